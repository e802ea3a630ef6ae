// The disk-space tools' reports byte for byte: the duplicate finder's
// report and the temporary-file cleaner's advice and results, read back.
#include <gtest/gtest.h>

#include <vector>

#include "DuplicateReport.h"
#include "TempRecycleReports.h"
#include "ToolBlobGolden.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes Le(std::initializer_list<BYTE> bytes) { return Bytes(bytes); }
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

TEST(ReportBytesTest, DuplicateReportHasItsGoldenBytes) {
  DeletedFileRecord entry{u"A", 0x0102030405060708ull, 5};
  DuplicateGroup group;
  group.kept_path = u"K";
  group.other_paths = {u"O"};
  group.other_times = {0x1112131415161718ull};
  group.size = 9;
  group.kept_time = 0x2122232425262728ull;
  const Bytes bytes = SerializeDuplicateReport({entry}, {group});

  Bytes golden;
  Append(golden, Le({1, 0, 0, 0, 1, 0, 0, 0, 'A', 0, 8, 7, 6, 5, 4, 3, 2, 1, 5, 0, 0, 0}));
  Append(golden, Le({1, 0, 0, 0, 1, 0, 0, 0, 'K', 0, 1, 0, 0, 0, 1, 0, 0, 0, 'O', 0}));
  Append(golden, Le({1, 0, 0, 0, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11}));
  Append(golden, Le({9, 0, 0, 0, 0, 0, 0, 0, 0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21}));
  EXPECT_EQ(bytes, golden);

  std::vector<DeletedFileRecord> entries;
  std::vector<DuplicateGroup> groups;
  ASSERT_TRUE(DeserializeDuplicateReport(bytes, &entries, &groups));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, u"A");
  EXPECT_EQ(entries[0].size, entry.size);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].other_times, group.other_times);
  EXPECT_EQ(groups[0].kept_time, group.kept_time);

  // Cut anywhere, or one byte too long, the report is refused.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(DeserializeDuplicateReport(Bytes(bytes.begin(), bytes.begin() + cut), &entries, &groups)) << cut;
  Bytes longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(DeserializeDuplicateReport(longer, &entries, &groups));
}

TEST(ReportBytesTest, TempRecycleAdviceAndResultsHaveTheirGoldenBytes) {
  TempRecycleDriveAdvice advice;
  advice.drive = u"C";
  advice.files = {FoundFileRecord{u"f", 3}};
  advice.recycle_flag = 1;
  advice.recycle_drive = u"D";
  advice.recycle_bytes = 4;
  advice.recycle_files = 2;
  const Bytes advice_bytes = SerializeTempRecycleAdvice({advice});
  Bytes golden;
  Append(golden, Le({1, 0, 0, 0, 1, 0, 0, 0, 'C', 0, 1, 0, 0, 0, 1, 0, 0, 0, 'f', 0, 3, 0, 0, 0, 0, 0, 0, 0}));
  Append(golden, Le({1, 1, 0, 0, 0, 'D', 0, 4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(advice_bytes, golden);
  std::vector<TempRecycleDriveAdvice> advice_read;
  ASSERT_EQ(ParseTempRecycleAdvice(advice_bytes.data(), advice_bytes.size(), advice_read), S_OK);
  ASSERT_EQ(advice_read.size(), 1u);
  EXPECT_EQ(advice_read[0].recycle_drive, u"D");
  EXPECT_EQ(ParseTempRecycleAdvice(nullptr, 0, advice_read), E_INVALIDARG);
  EXPECT_EQ(ParseTempRecycleAdvice(advice_bytes.data(), advice_bytes.size() - 1, advice_read), E_INVALIDARG);

  TempRecycleDriveResult result;
  result.drive = u"C";
  result.files = {DeletedFileRecord{u"g", 7, 32}};
  result.recycle_flag = 1;
  result.recycle_done = 1;
  result.recycle_result = static_cast<HRESULT>(0x80070005);
  result.recycle_bytes = 6;
  result.recycle_files = 1;
  result.free_before = 1.5;
  result.free_after = 2.0;
  const Bytes result_bytes = SerializeTempRecycleResults({result});
  golden.clear();
  Append(golden, Le({1, 0, 0, 0, 1, 0, 0, 0, 'C', 0, 1, 0, 0, 0, 1, 0, 0, 0, 'g', 0}));
  Append(golden, Le({7, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 1, 1, 0x05, 0x00, 0x07, 0x80}));
  Append(golden, Le({6, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  Append(golden, Le({0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40}));
  EXPECT_EQ(result_bytes, golden);
  std::vector<TempRecycleDriveResult> results_read;
  ASSERT_TRUE(ParseTempRecycleResults(result_bytes.data(), result_bytes.size(), results_read));
  ASSERT_EQ(results_read.size(), 1u);
  EXPECT_EQ(results_read[0].free_after, 2.0);
  EXPECT_FALSE(ParseTempRecycleResults(nullptr, 8, results_read));
  EXPECT_FALSE(ParseTempRecycleResults(result_bytes.data(), result_bytes.size() - 1, results_read));
}

}  // namespace

// The finder's and the cleaner's writers give the bytes of the independent
// codec's samples: the main program reads what these tools write.
TEST(ReportBytesTest, ReportsMatchTheIndependentCodec) {
  const auto golden = GoldenToolBlobs();
  ASSERT_FALSE(golden.empty()) << "the golden codec did not run (python3)";
  auto at = [&](const char* name) { return std::vector<BYTE>(golden.at(name).begin(), golden.at(name).end()); };
  EXPECT_EQ(SerializeDuplicateReport({}, {}), at("duplicates.empty"));
  EXPECT_EQ(SerializeDuplicateReport({}, {{u"C:\\x.jpg", {u"D:\\x.jpg", u"D:\\y.jpg"}, {111, 222}, 4096, 100}}),
            at("duplicates.groups"));
  EXPECT_EQ(SerializeDuplicateReport({{u"D:\\x.jpg", 4096, 0}, {u"D:\\y.jpg", 4096, 5}}, {}),
            at("duplicates.deletions"));

  TempRecycleDriveAdvice c{u"C:\\", {{u"C:\\T\\a.tmp", 1}, {u"C:\\T\\\u00e9.tmp", 2}}, 1, u"C:\\", 5000, 2};
  TempRecycleDriveAdvice d{u"D:\\", {}, 0, u"", 0, 0};
  EXPECT_EQ(SerializeTempRecycleAdvice({c, d}), at("temp_advice.drives"));
  TempRecycleDriveResult rc{u"C:\\", {{u"C:\\T\\a.tmp", 1, 0}, {u"C:\\T\\b.tmp", 2, 32}}, 1, 1, S_OK, 5000, 2,
                            1.5e9, 1.6e9};
  TempRecycleDriveResult rd{u"D:\\", {}, 0, 0, E_FAIL, 0, 0, 0.0, 0.0};
  EXPECT_EQ(SerializeTempRecycleResults({rc, rd}), at("temp_results.drives"));
}
