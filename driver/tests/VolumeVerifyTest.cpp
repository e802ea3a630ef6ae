// Volume verification on a real volume held in memory: a clean volume
// passes with a map of exactly its base records in use; a cluster marked
// in the bitmap that no record maps, a cluster a record maps that the
// bitmap calls free, and a record in use that the MFT's bitmap calls free
// each fail with their status and leave the volume not Verified; a cancel
// stops the run at the next record and drops the earlier result.
#include <functional>

#include "driver/tests/RichImageVolumeTest.h"
#include "driver/tests/VolumeFixture.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"

using namespace trevfs;

namespace trevfstest {
namespace {

class VolumeVerifyTest : public RichImageVolumeTest<VolumeVerifyTest> {
 protected:
  void Reopen() {
    m_volume.Close();
    std::string error;
    ASSERT_TRUE(m_volume.Open(m_disk.device, &error)) << error;
  }
  NTSTATUS Verify() {
    FsControlRequest request(FSCTL_TREVFS_VERIFY_VOLUME, nullptr, 0, nullptr, 0);
    m_volume.NewRequest();
    return VerifyVolume(m_volume.Get(), request.irp, request.location);
  }
  // The byte of the image that holds bit `bit` of an attribute of record 0
  // or 6 (the MFT's bitmap, the volume bitmap).
  std::uint8_t& BitmapByte(ULONG record, ULONG type, ULONG bit) {
    std::vector<ExtentPair> extents;
    EXPECT_EQ(ExtentsOf(m_volume, record, type, 0, &extents), STATUS_SUCCESS);
    const ULONG vcn = bit / 8 / m_volume->ClusterSize;
    std::uint64_t first = 0;
    for (const ExtentPair& extent : extents) {
      if (vcn < extent.NextVcn)
        return m_disk.bytes[(extent.Lcn + vcn - first) * m_volume->ClusterSize + bit / 8 % m_volume->ClusterSize];
      first = extent.NextVcn;
    }
    ADD_FAILURE() << "bit " << bit << " lies beyond the attribute";
    static std::uint8_t none;
    return none;
  }
  ULONG FirstClusterOf(ULONG record) {
    std::vector<ExtentPair> extents;
    EXPECT_EQ(ExtentsOf(m_volume, record, kTypeData, 0, &extents), STATUS_SUCCESS);
    return extents.empty() ? 0 : static_cast<ULONG>(extents.front().Lcn);
  }
};

TEST_F(VolumeVerifyTest, ACleanVolumePassesWithAMapOfItsBaseRecords) {
  ASSERT_EQ(Verify(), STATUS_SUCCESS);
  EXPECT_EQ(m_volume->VolumeFlags & (VolumeFlag::Verified | VolumeFlag::VerifyActive), VolumeFlag::Verified);
  const ULONG records = static_cast<ULONG>(m_volume->VolumeData.MftValidDataLength.QuadPart / m_volume->FileRecordSize);
  EXPECT_EQ(m_volume->VerifyTotal, records);
  EXPECT_EQ(m_volume->VerifyDone, records);
  ASSERT_NE(m_volume->VerifiedRecordMap.Buffer, nullptr);
  ASSERT_EQ(m_volume->VerifiedRecordMap.SizeOfBitMap, records);
  // The map against the decoder's reading of the same image: base records
  // in use only (the rich image has extension records).
  ntfstest::CImageRecordSource source(m_image->path);
  ULONG extension_records = 0;
  for (ULONG i = 0; i < records; ++i) {
    const auto raw = source.RawRecord(i);
    const bool in_use = raw.size() > 32 && std::memcmp(raw.data(), "FILE", 4) == 0 && (Get16(&raw[kRecFlags]) & 1);
    const bool base = in_use && Get64(&raw[kRecBaseRecord]) == 0;
    if (in_use && !base) ++extension_records;
    EXPECT_EQ(RtlCheckBit(&m_volume->VerifiedRecordMap, i) != 0, base) << "record " << i;
  }
  EXPECT_GT(extension_records, 0u);
  // A second run replaces the map.
  EXPECT_EQ(Verify(), STATUS_SUCCESS);
  EXPECT_TRUE(m_volume->VolumeFlags & VolumeFlag::Verified);
}

TEST_F(VolumeVerifyTest, DisagreeingBitmapsFailWithTheirStatus) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    NTSTATUS status;
    bool all_examined;
  };
  const std::vector<Case> cases = {
      {"a free cluster marked in the volume bitmap",
       [&] {
         ULONG free = static_cast<ULONG>(m_volume->TotalClusters) - 40;
         while (RtlCheckBit(&m_volume->VolumeBitmap, free)) --free;
         BitmapByte(6, kTypeData, free) |= static_cast<std::uint8_t>(1u << (free % 8));
       },
       STATUS_DISK_CORRUPT_ERROR, true},
      {"a file's cluster free in the volume bitmap",
       [&] {
         const ULONG lcn = FirstClusterOf(m_image->records.at("frag2"));
         BitmapByte(6, kTypeData, lcn) &= static_cast<std::uint8_t>(~(1u << (lcn % 8)));
       },
       STATUS_FILE_CORRUPT_ERROR, false},
      {"a record in use free in the MFT's bitmap",
       [&] {
         const ULONG record = m_image->records.at("hard");
         BitmapByte(0, 0xB0, record) &= static_cast<std::uint8_t>(~(1u << (record % 8)));
       },
       STATUS_DISK_CORRUPT_ERROR, false},
      {"a free record marked in the MFT's bitmap",
       [&] {
         ULONG record =
             static_cast<ULONG>(m_volume->VolumeData.MftValidDataLength.QuadPart / m_volume->FileRecordSize) - 1;
         for (PUCHAR buffer = m_volume->ScratchRecord;
              ReadFileRecord(m_volume.Get(), record, false, &buffer) != STATUS_NO_SUCH_FILE;
              buffer = m_volume->ScratchRecord)
           --record;
         BitmapByte(0, 0xB0, record) |= static_cast<std::uint8_t>(1u << (record % 8));
       },
       STATUS_DISK_CORRUPT_ERROR, false},
  };
  const std::vector<std::uint8_t> clean = m_disk.bytes;
  for (const Case& c : cases) {
    m_disk.bytes = clean;
    Reopen();
    ASSERT_EQ(Verify(), STATUS_SUCCESS) << c.what;  // the map of a run before
    c.damage();
    Reopen();
    EXPECT_EQ(Verify(), c.status) << c.what;
    EXPECT_EQ(m_volume->VolumeFlags & (VolumeFlag::Verified | VolumeFlag::VerifyActive), 0u) << c.what;
    EXPECT_EQ(m_volume->VerifiedRecordMap.Buffer, nullptr) << c.what;
    EXPECT_EQ(m_volume->VerifyDone == m_volume->VerifyTotal, c.all_examined) << c.what;
  }
}

TEST_F(VolumeVerifyTest, ACancelStopsTheRunAtTheNextRecordAndDropsTheOldMap) {
  ASSERT_EQ(Verify(), STATUS_SUCCESS);
  // The cancel arrives while the first batch of records is read (the run
  // sets its total just before).
  m_volume->VerifyTotal = 0;
  m_disk.on_read = [&] {
    if (m_volume->VerifyTotal != 0)
      __atomic_and_fetch(&m_volume->VolumeFlags, ~VolumeFlag::VerifyActive, __ATOMIC_SEQ_CST);
  };
  EXPECT_EQ(Verify(), STATUS_CANCELLED);
  m_disk.on_read = nullptr;
  EXPECT_EQ(m_volume->VerifyDone, 1u);
  EXPECT_GT(m_volume->VerifyTotal, 1u);
  EXPECT_EQ(m_volume->VolumeFlags & (VolumeFlag::Verified | VolumeFlag::VerifyActive), 0u);
  EXPECT_EQ(m_volume->VerifiedRecordMap.Buffer, nullptr);
}

}  // namespace
}  // namespace trevfstest
