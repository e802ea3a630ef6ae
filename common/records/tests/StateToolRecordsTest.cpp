// The state tools' blob readers and writers against the
// golden bytes of the independent codec (ToolBlobGolden.h): each sample
// writes to exactly its golden bytes and reads back from them; every cut
// of a blob, a count its bytes cannot hold and bytes over are refused with
// the destination left as it was.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "common/records/RegCleanerAdvice.h"
#include "common/records/StateToolRecords.h"
#include "tests/support/include/ToolBlobGolden.h"

namespace {

const std::u16string kUser = u"S-1-5-21-1-2-3-1001";

// One sample of the golden codec: how the main program writes its value,
// and whether reading the given bytes gives that value back (S_OK) or
// fails leaving the destination as it was (E_FAIL).
struct BlobSample {
  const char* name;
  std::function<std::vector<BYTE>()> write;
  std::function<HRESULT(const std::vector<BYTE>&)> read_back;
};

// Reads `bytes` into a destination holding `sentinel`: S_OK and the value
// `expected`, or a failure that left the sentinel untouched (E_FAIL), or
// E_UNEXPECTED when the reader broke either rule.
template <typename T>
HRESULT ReadBack(HRESULT (*read)(const BYTE*, size_t, T&), const std::vector<BYTE>& bytes, const T& expected,
                 const T& sentinel) {
  T value = sentinel;
  const HRESULT hr = read(bytes.data(), bytes.size(), value);
  if (SUCCEEDED(hr)) return value == expected ? S_OK : E_UNEXPECTED;
  return value == sentinel ? E_FAIL : E_UNEXPECTED;
}

template <typename T>
BlobSample MakeSample(const char* name, HRESULT (*read)(const BYTE*, size_t, T&), std::vector<BYTE> (*write)(const T&),
                      T value, T sentinel) {
  return {name, [write, value] { return write(value); },
          [read, value, sentinel](const std::vector<BYTE>& bytes) { return ReadBack(read, bytes, value, sentinel); }};
}

HRESULT ReadRegAdvice(const BYTE* data, size_t size, CRegCleanerAdvice& advice) {
  return CRegCleanerAdvice::Read(data, size, advice);
}
std::vector<BYTE> WriteRegAdvice(const CRegCleanerAdvice& advice) {
  std::vector<BYTE> bytes(advice.ByteSize());
  advice.Write(bytes.data());
  return bytes;
}

std::vector<BlobSample> Samples() {
  CRegCleanerAdvice issues;
  issues.lists[kComActiveX].push_back({3, u"", u"", {2, {u"InprocServer32"}, {}, {{u"v", u"d"}}}});
  issues.lists[kMruList].push_back({4, kUser + u"\\Software\\Mru", u"PC\\J\u00fcrgen", {1, {}, {u"a", u"b"}, {}}});
  CRegCleanerAdvice sentinel_advice;
  sentinel_advice.lists[kFonts].push_back({3, u"kept", u"", {}});

  DuplicateGroupList groups;
  groups.groups.push_back({u"C:\\x.jpg", {u"D:\\x.jpg", u"D:\\y.jpg"}, {111, 222}, 4096, 100});
  DuplicateGroupList deletions;
  deletions.deletions = {{u"D:\\x.jpg", 4096, 0}, {u"D:\\y.jpg", 4096, 5}};
  DuplicateGroupList kept_groups;
  kept_groups.deletions.push_back({u"kept", 1, 2});

  CAllUsersBrowserAdvice browser;
  browser.cleaningMethod = 31;
  browser.browsers = 3;
  browser.users.push_back({kUser,
                           {{1, 2, 10, S_OK}, {8, 0, 3, static_cast<HRESULT>(0x80070005)}},
                           {{2, S_OK, {{u"name", u"", u"host.example"}}}}});
  browser.internetExplorerItems = 1;
  CAllUsersBrowserAdvice kept_browser;
  kept_browser.browsers = 9;

  return {
      MakeSample("reg_advice.empty", ReadRegAdvice, WriteRegAdvice, CRegCleanerAdvice{}, sentinel_advice),
      MakeSample("reg_advice.issues", ReadRegAdvice, WriteRegAdvice, issues, sentinel_advice),
      MakeSample("duplicates.empty", ReadDuplicateGroupList, WriteDuplicateGroupList, DuplicateGroupList{},
                 kept_groups),
      MakeSample("duplicates.groups", ReadDuplicateGroupList, WriteDuplicateGroupList, groups, kept_groups),
      MakeSample("duplicates.deletions", ReadDuplicateGroupList, WriteDuplicateGroupList, deletions, kept_groups),
      MakeSample("shred.results", ReadShredResults, WriteShredResults,
                 std::list<ShredResult>{{u"C:\\s.doc", 0x01D0000000000001, 1234, S_OK},
                                        {u"C:\\gone.doc", 0, -1, static_cast<HRESULT>(0x80070002)}},
                 std::list<ShredResult>{{u"kept", 1, 1, S_OK}}),
      MakeSample(
          "temp_advice.drives", ReadTempDriveAdvice, WriteTempDriveAdvice,
          std::list<TempDriveAdvice>{{u"C:\\", {{u"C:\\T\\a.tmp", 1}, {u"C:\\T\\\u00e9.tmp", 2}}, 1, u"C:\\", 5000, 2},
                                     {u"D:\\", {}, 0, u"", 0, 0}},
          std::list<TempDriveAdvice>{{u"kept", {}, 0, u"", 0, 0}}),
      MakeSample("temp_results.drives", ReadTempDriveResults, WriteTempDriveResults,
                 std::list<TempDriveResult>{
                     {u"C:\\", {{u"C:\\T\\a.tmp", 1, 0}, {u"C:\\T\\b.tmp", 2, 32}}, 1, 1, S_OK, 5000, 2, 1.5e9, 1.6e9},
                     {u"D:\\", {}, 0, 0, E_FAIL, 0, 0, 0.0, 0.0}},
                 std::list<TempDriveResult>{{u"kept", {}, 0, 0, E_FAIL, 0, 0, 0.0, 0.0}}),
      MakeSample("temp_statistics.points", ReadTempStatistics, WriteTempStatistics,
                 std::list<TempStatisticsPoint>{{45000.5, 123.0}, {45001.0, 0.0}},
                 std::list<TempStatisticsPoint>{{1.0, 1.0}}),
      MakeSample("browser_advice.users", ReadBrowserAdvice, WriteBrowserAdvice, browser, kept_browser),
      MakeSample("browser_advice.empty", ReadBrowserAdvice, WriteBrowserAdvice, CAllUsersBrowserAdvice{}, kept_browser),
      MakeSample("trace_results.list", ReadTraceResults, WriteTraceResults,
                 std::list<TraceResult>{{2, 2, 5, 0, S_OK, kUser}, {8, 0, 3, 3, static_cast<HRESULT>(0x80070005), u""}},
                 std::list<TraceResult>{{1, 1, 1, 1, S_OK, u"kept"}}),
      // The set orders its entries; the repeat collapses.
      MakeSample("whitelist.entries", ReadCookieWhitelistBlob, WriteCookieWhitelistBlob,
                 std::set<cookie_whitelist>{{u"b", u"", 1}, {u"a", u"h", 4}, {u"a", u"h", 2}, {u"a", u"h", 2}},
                 std::set<cookie_whitelist>{{u"kept", u"", 1}}),
      MakeSample("whitelist.keys", ReadCookieWhitelistBlob, WriteCookieWhitelistBlob,
                 std::set<cookie_whitelist>{{u"id", u"Cookie:user@host.com/", 1},
                                            {u"All Opera Cookies", u"All Opera Cookies", 4},
                                            {u"idx", u"h", 2},
                                            {u"\U0001F36A", u"h", 2},
                                            {u"\uFFFD", u"h", 2}},
                 std::set<cookie_whitelist>{{u"kept", u"", 1}}),
      MakeSample("trace_statistics.points", ReadTraceStatistics, WriteTraceStatistics,
                 std::list<TraceStatisticsPoint>{{45000.25, 17}}, std::list<TraceStatisticsPoint>{{1.0, 1}}),
  };
}

class ToolRecordsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_golden = GoldenToolBlobs(); }
  static std::map<std::string, std::vector<std::uint8_t>> s_golden;
};
std::map<std::string, std::vector<std::uint8_t>> ToolRecordsTest::s_golden;

TEST_F(ToolRecordsTest, EverySampleWritesAndReadsItsGoldenBytes) {
  ASSERT_FALSE(s_golden.empty()) << "the golden codec did not run (python3)";
  for (const BlobSample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    ASSERT_EQ(s_golden.count(sample.name), 1u);
    const std::vector<BYTE>& golden = s_golden[sample.name];
    EXPECT_EQ(sample.write(), golden);
    EXPECT_EQ(sample.read_back(golden), S_OK);
  }
  EXPECT_EQ(s_golden["reg_advice.empty"].size(), 36u);
  // An issue's empty key path and account are two zero counts.
  EXPECT_EQ(std::vector<BYTE>(s_golden["reg_advice.issues"].begin() + 4, s_golden["reg_advice.issues"].begin() + 16),
            (std::vector<BYTE>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ToolRecordsTest, CutCountedAndOverlongBlobsAreRefusedAndChangeNothing) {
  ASSERT_FALSE(s_golden.empty());
  for (const BlobSample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    const std::vector<BYTE>& golden = s_golden[sample.name];
    // Every cut short of the whole: the registry advice reads its nine
    // lists and ignores what follows, the others take exactly one blob.
    for (size_t cut = 0; cut < golden.size(); ++cut)
      EXPECT_EQ(sample.read_back(std::vector<BYTE>(golden.begin(), golden.begin() + static_cast<long>(cut))), E_FAIL)
          << cut;
    if (std::string(sample.name).rfind("reg_advice", 0) != 0) {
      std::vector<BYTE> over = golden;
      over.push_back(0);
      EXPECT_EQ(sample.read_back(over), E_FAIL);
    }
    // The first count made huge: nothing is allocated for it, the read fails.
    std::vector<BYTE> huge = golden;
    const size_t at = std::string(sample.name).rfind("browser_advice", 0) == 0 ? 8 : 0;
    huge[at] = huge[at + 1] = huge[at + 2] = huge[at + 3] = 0xFF;
    EXPECT_EQ(sample.read_back(huge), E_FAIL);
  }
}

}  // namespace
