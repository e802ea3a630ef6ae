// The drive manager's extent questions in one process: the records made
// from retrieval replies (a table of replies), and EnumFileExtents with
// GetFileExtentsCount on a real NTFS image against sleuthkit's istat.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/drives/Drive.h"
#include "engine/drives/DriveManager.h"
#include "engine/drives/ExtentRecords.h"
#include "engine/server/tests/EngineTestSupport.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "win/atl.h"
#include "win/fs.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

// One retrieval reply and the records expected from it. An extent holds the VCN after its end, so
// its length is that value less the previous extent's, or less starting_vcn for the first; an LCN
// of -1 marks a hole.
struct ReplyCase {
  const char* what;
  LONGLONG starting_vcn;
  std::vector<std::pair<LONGLONG, LONGLONG>> extents;  // (next VCN, LCN)
  // The cursor: runs that end at or before this VCN give no record.
  LONGLONG start;
  std::vector<std::pair<ULONG, ULONG>> records;  // (start, length + 1)
};

// In the later batch the runs are 520 - 512 = 8 and 530 - 520 = 10 clusters long, recorded as 9
// and 11. In the hole case 1000 + 5 = 1005, so the two runs touch on disk and become one of 10
// clusters, recorded as 11.
TEST(ExtentRecordsTest, RepliesBecomeMergedRunsWithTheirLengthPlusOne) {
  const ReplyCase cases[] = {
      {"one run of 10 at 1000", 0, {{10, 1000}}, 0, {{1000, 11}}},
      {"split only by the reply", 0, {{5, 1000}, {10, 1005}}, 0, {{1000, 11}}},
      {"a hole between contiguous runs", 0, {{5, 1000}, {8, -1}, {13, 1005}}, 0, {{1000, 11}}},
      {"two places", 0, {{5, 1000}, {10, 2000}}, 0, {{1000, 6}, {2000, 6}}},
      {"leading hole", 0, {{4, -1}, {6, 300}}, 0, {{300, 3}}},
      {"runs before the cursor skipped", 0, {{5, 1000}, {10, 2000}}, 5, {{2000, 6}}},
      {"a later batch", 512, {{520, 70}, {530, 90}}, 512, {{70, 9}, {90, 11}}},
      {"only holes", 0, {{8, -1}}, 0, {}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto buffer = std::make_unique<RetrievalBuffer>();
    buffer->ExtentCount = static_cast<DWORD>(c.extents.size());
    buffer->StartingVcn = c.starting_vcn;
    for (std::size_t i = 0; i < c.extents.size(); ++i) buffer->Extents[i] = {c.extents[i].first, c.extents[i].second};
    std::vector<_ExtentInfo> out(CDriveManager::kExtentBatch);
    const ULONG written = RecordRuns(*buffer, static_cast<ULONG>(c.extents.size()), c.start, 4096, out.data());
    std::vector<std::pair<ULONG, ULONG>> records;
    for (ULONG i = 0; i < written; ++i) records.emplace_back(out[i].nExtentStartIndex, out[i].nExtentLength);
    EXPECT_EQ(records, c.records);
  }

  // A run that goes on across a batch boundary counts once.
  const _ExtentInfo last{1000, 11};
  // The last record's 11 means 10 clusters, 1000 to 1009, so a run at 1010 continues it and only
  // the run at 3000 is new. A run at 1011 leaves a gap of one cluster and counts, although 1000 +
  // 11 taken without the correction would seem to meet it.
  const _ExtentInfo continued[] = {{1010, 5}, {3000, 2}};
  const _ExtentInfo fresh[] = {{1011, 5}, {3000, 2}};
  // A null last record means that no batch came before, so both runs count.
  EXPECT_EQ(CountBatch(nullptr, continued, 2), 2u);
  EXPECT_EQ(CountBatch(&last, continued, 2), 1u);
  EXPECT_EQ(CountBatch(&last, fresh, 2), 2u);
}

class FileRequestsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD cookie = 0;
    // The registration keeps its own reference to the factory, so the test's is released straight
    // after; the cookie is what TearDown revokes it with.
    IClassFactory* factory = new win::atl::CComClassFactorySingleton<CDriveManager>();
    ASSERT_EQ(CoRegisterClassObject(CLSID_DriveManager, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    factory->Release();
    m_cookies.push_back(cookie);
    factory = new win::atl::CComClassFactory<CDrive>();
    ASSERT_EQ(CoRegisterClassObject(CLSID_Drive, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    factory->Release();
    m_cookies.push_back(cookie);
    ASSERT_EQ(m_manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    // EnumFileExtents is called on the class itself. The cast is valid only because the factory
    // registered above creates the object in this process; a proxy would not be a CDriveManager.
    m_impl = static_cast<CDriveManager*>(static_cast<IDriveManager*>(m_manager));
  }
  void TearDown() override {
    m_manager.Release();
    for (DWORD cookie : m_cookies) CoRevokeClassObject(cookie);
    CoUninitialize();
    EngineTest::TearDown();
  }

  std::vector<DWORD> m_cookies;
  CComPtr<IDriveManager> m_manager;
  // Borrowed from m_manager without a reference of its own, so it must not be used once TearDown
  // has released that.
  CDriveManager* m_impl = nullptr;
};

// istat's runs of the unnamed data: clusters in file order, holes (0) left
// out, consecutive clusters joined.
std::vector<std::pair<std::uint64_t, std::uint64_t>> IstatRuns(const std::filesystem::path& image,
                                                               std::uint32_t record) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (const ntfstest::IstatAttribute& attribute : ntfstest::Istat(image, record)) {
    // Type 0x80 is the NTFS $DATA attribute. Named streams are other data, and resident data lies
    // in the file record and has no clusters.
    if (attribute.type != 0x80 || !attribute.name.empty() || attribute.resident) continue;
    for (std::uint64_t cluster : attribute.clusters) {
      if (cluster == 0) continue;
      // The length here is the true one, without the added 1. As holes are skipped before this
      // test, runs on both sides of a hole join when their clusters touch, just as the records do.
      if (!runs.empty() && runs.back().first + runs.back().second == cluster)
        ++runs.back().second;
      else
        runs.emplace_back(cluster, 1);
    }
  }
  return runs;
}

TEST_F(FileRequestsTest, ExtentsAndTheirCountAgreeWithIstat) {
  const std::filesystem::path image = m_prefix->path() / "rich.img";
  const ntfstest::RichImage built = ntfstest::BuildRichImage(image, 4096);
  ASSERT_EQ(win::fs::AttachDrive('N', image), 0u);

  for (const char* name : {"frag0", "frag1", "frag2", "frag3", "bigfrag", "holes"}) {
    SCOPED_TRACE(name);
    const auto expected = IstatRuns(image, built.records.at(name));
    // An empty list would let the comparison below pass without proving anything.
    ASSERT_FALSE(expected.empty());
    const CComBSTR path(u"N:\\" + std::u16string(name, name + std::char_traits<char>::length(name)));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    LONGLONG cursor = 0;
    int batches = 0;
    // A cursor of -1 marks the end; the limit of 100 keeps a cursor that never gets there from
    // hanging the test.
    while (cursor != -1 && batches < 100) {
      // The call is given no array size, so the array always has room for a whole batch.
      std::vector<_ExtentInfo> batch(CDriveManager::kExtentBatch);
      ULONG count = 0;
      ASSERT_EQ(m_impl->EnumFileExtents(path, &cursor, &count, batch.data()), S_OK);
      ++batches;
      for (ULONG i = 0; i < count; ++i) {
        // Takes off the 1 that each record adds, to compare with istat's true lengths.
        const std::uint64_t length = batch[i].nExtentLength - 1;
        // The run that the previous batch ended with may go on here.
        if (i == 0 && !runs.empty() && runs.back().first + runs.back().second == batch[i].nExtentStartIndex)
          runs.back().second += length;
        else
          runs.emplace_back(batch[i].nExtentStartIndex, length);
      }
    }
    EXPECT_EQ(runs, expected);
    ULONG total = 0;
    ASSERT_EQ(m_manager->GetFileExtentsCount(path, &total), S_OK);
    // The count has to match the runs after joining across batches, not the number of records
    // returned.
    EXPECT_EQ(total, expected.size());
  }

  // A file without clusters: nothing, the array zeroed, the end at once.
  std::vector<_ExtentInfo> batch(CDriveManager::kExtentBatch, _ExtentInfo{7, 7});
  LONGLONG cursor = 0;
  ULONG count = 99;
  ASSERT_EQ(m_impl->EnumFileExtents(CComBSTR(u"N:\\empty"), &cursor, &count, batch.data()), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(cursor, -1);
  EXPECT_EQ(batch[0].nExtentStartIndex, 0u);
  // The array was filled with 7s, so a 0 this far in shows that the zeroing goes beyond the first
  // record.
  EXPECT_EQ(batch[511].nExtentLength, 0u);
  ULONG total = 9;
  EXPECT_EQ(m_manager->GetFileExtentsCount(CComBSTR(u"N:\\empty"), &total), S_OK);
  EXPECT_EQ(total, 0u);

  // Names that are neither drive nor volume paths, the finished cursor, a
  // missing file.
  cursor = 0;
  EXPECT_EQ(m_impl->EnumFileExtents(CComBSTR(u"frag0"), &cursor, &count, batch.data()), E_INVALIDARG);
  cursor = -1;
  count = 42;
  // A finished cursor succeeds and leaves the count as it was, here 42, so a caller must stop on
  // the cursor and not on the count.
  EXPECT_EQ(m_impl->EnumFileExtents(CComBSTR(u"N:\\frag0"), &cursor, &count, batch.data()), S_OK);
  EXPECT_EQ(count, 42u);
  EXPECT_EQ(m_impl->EnumFileExtents(CComBSTR(u"N:\\frag0"), nullptr, &count, batch.data()), E_POINTER);
  EXPECT_EQ(m_manager->GetFileExtentsCount(CComBSTR(u"N:\\missing"), &total), E_FAIL);
  CComPtr<IErrorInfo> info;
  // The HRESULT is only E_FAIL; the reason travels in the thread's COM error object, which
  // GetErrorInfo hands over and clears, so it is fetched right after the failing call. The closing
  // 2 in the text is ERROR_FILE_NOT_FOUND.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR description;
  info->GetDescription(&description);
  EXPECT_EQ(description.str(), u"Unable to query file N:\\missing extents information.  2");
}

}  // namespace
