// The temporary-file cleaner's check of an advice a client hands back: the
// independent codec's advice is taken as it is and with a BSTR's pad byte;
// anything else, and a path longer than the system allows, is refused with
// the destination left as it was.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "state/space/TempRecycleReports.h"
#include "tests/support/include/ToolBlobGolden.h"

namespace {

using Bytes = std::vector<BYTE>;

TEST(ReportBytesTest, AnAdviceHandedBackIsTakenWholeOrNotAtAll) {
  const auto golden = GoldenToolBlobs();
  ASSERT_FALSE(golden.empty()) << "the golden codec did not run (python3)";
  const Bytes advice(golden.at("temp_advice.drives").begin(), golden.at("temp_advice.drives").end());
  const std::list<TempDriveAdvice> kept = {{u"kept", {}, 0, u"", 0, 0}};

  Bytes padded = advice;
  padded.push_back(0);
  Bytes two_over = padded;
  two_over.push_back(0);
  const Bytes cut(advice.begin(), advice.end() - 1);
  const std::u16string longest(kLongestAdvicePath, u'x');
  const Bytes at_limit = WriteTempDriveAdvice({{u"C:\\", {{u"C:\\" + longest.substr(3), 1}}, 0, u"", 0, 0}});
  const Bytes over_file = WriteTempDriveAdvice({{u"C:\\", {{u"C:\\" + longest, 1}}, 0, u"", 0, 0}});
  const Bytes over_drive = WriteTempDriveAdvice({{longest + u"x", {}, 0, u"", 0, 0}});
  const Bytes over_bin = WriteTempDriveAdvice({{u"C:\\", {}, 1, longest + u"x", 0, 0}});

  const struct {
    const char* name;
    const Bytes& bytes;
    HRESULT expected;
  } cases[] = {
      {"as written", advice, S_OK},
      {"one pad byte", padded, S_OK},
      {"two bytes over", two_over, E_INVALIDARG},
      {"cut short", cut, E_INVALIDARG},
      {"path at the limit", at_limit, S_OK},
      {"file path over", over_file, E_INVALIDARG},
      {"drive over", over_drive, E_INVALIDARG},
      {"bin root over", over_bin, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::list<TempDriveAdvice> read = kept;
    EXPECT_EQ(ParseTempRecycleAdvice(c.bytes.data(), c.bytes.size(), read), c.expected);
    if (c.expected == S_OK) {
      std::list<TempDriveAdvice> expected;
      ASSERT_EQ(ReadTempDriveAdvice(c.bytes.data(), c.bytes.size(), expected, 1), S_OK);
      EXPECT_EQ(read, expected);
    } else {
      EXPECT_EQ(read, kept);
    }
  }
  std::list<TempDriveAdvice> read = kept;
  EXPECT_EQ(ParseTempRecycleAdvice(nullptr, 0, read), E_INVALIDARG);
  EXPECT_EQ(ParseTempRecycleAdvice(advice.data(), 0, read), E_INVALIDARG);
  EXPECT_EQ(read, kept);
}

}  // namespace
