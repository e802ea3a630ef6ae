// Volume verification on a real volume held in memory: a clean volume
// passes with a map of exactly its base records in use; a cluster marked
// in the bitmap that no record maps, a cluster a record maps that the
// bitmap calls free, and a record in use that the MFT's bitmap calls free
// each fail with their status and leave the volume not Verified; a cancel
// stops the run at the next record and drops the earlier result.
#include <functional>

#include "NtfsTestImage.h"
#include "VolumeFixture.h"

using namespace trevfs;

namespace trevfstest {
namespace {

class VolumeVerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ntfstest::TempDir;
    image_ = new ntfstest::RichImage(ntfstest::BuildRichImage(dir_->Path() / "verify.img", 4096));
  }
  static void TearDownTestSuite() {
    delete image_;
    delete dir_;
  }
  void SetUp() override {
    disk_.bytes = ntfstest::ReadFileBytes(image_->path);
    CreateMemoryDisk(&disk_);
    Reopen();
  }
  void TearDown() override {
    volume_.Close();
    DeleteMemoryDisk();
  }
  void Reopen() {
    volume_.Close();
    std::string error;
    ASSERT_TRUE(volume_.Open(disk_.device, &error)) << error;
  }
  NTSTATUS Verify() {
    FsControlRequest request(FSCTL_TREVFS_VERIFY_VOLUME, nullptr, 0, nullptr, 0);
    volume_.NewRequest();
    return VerifyVolume(volume_.Get(), request.irp, request.location);
  }
  // The byte of the image that holds bit `bit` of an attribute of record 0
  // or 6 (the MFT's bitmap, the volume bitmap).
  std::uint8_t& BitmapByte(ULONG record, ULONG type, ULONG bit) {
    std::vector<ExtentPair> extents;
    EXPECT_EQ(ExtentsOf(volume_, record, type, 0, &extents), STATUS_SUCCESS);
    const ULONG vcn = bit / 8 / volume_->ClusterSize;
    std::uint64_t first = 0;
    for (const ExtentPair& extent : extents) {
      if (vcn < extent.NextVcn)
        return disk_.bytes[(extent.Lcn + vcn - first) * volume_->ClusterSize + bit / 8 % volume_->ClusterSize];
      first = extent.NextVcn;
    }
    ADD_FAILURE() << "bit " << bit << " lies beyond the attribute";
    static std::uint8_t none;
    return none;
  }
  ULONG FirstClusterOf(ULONG record) {
    std::vector<ExtentPair> extents;
    EXPECT_EQ(ExtentsOf(volume_, record, DataType, 0, &extents), STATUS_SUCCESS);
    return extents.empty() ? 0 : static_cast<ULONG>(extents.front().Lcn);
  }

  static ntfstest::TempDir* dir_;
  static ntfstest::RichImage* image_;
  MemoryDisk disk_;
  TestVolume volume_;
};
ntfstest::TempDir* VolumeVerifyTest::dir_ = nullptr;
ntfstest::RichImage* VolumeVerifyTest::image_ = nullptr;

TEST_F(VolumeVerifyTest, ACleanVolumePassesWithAMapOfItsBaseRecords) {
  ASSERT_EQ(Verify(), STATUS_SUCCESS);
  EXPECT_EQ(volume_->VolumeFlags & (VolumeFlag::Verified | VolumeFlag::VerifyActive), VolumeFlag::Verified);
  const ULONG records = static_cast<ULONG>(volume_->VolumeData.MftValidDataLength.QuadPart / volume_->FileRecordSize);
  EXPECT_EQ(volume_->VerifyTotal, records);
  EXPECT_EQ(volume_->VerifyDone, records);
  ASSERT_NE(volume_->VerifiedRecordMap.Buffer, nullptr);
  ASSERT_EQ(volume_->VerifiedRecordMap.SizeOfBitMap, records);
  // The map against the decoder's reading of the same image: base records
  // in use only (the rich image has extension records).
  ntfstest::CImageRecordSource source(image_->path);
  ULONG extension_records = 0;
  for (ULONG i = 0; i < records; ++i) {
    const auto raw = source.RawRecord(i);
    const bool in_use = raw.size() > 32 && std::memcmp(raw.data(), "FILE", 4) == 0 && (Get16(&raw[kRecordFlags]) & 1);
    const bool base = in_use && Get64(&raw[kRecordBaseReference]) == 0;
    if (in_use && !base) ++extension_records;
    EXPECT_EQ(RtlCheckBit(&volume_->VerifiedRecordMap, i) != 0, base) << "record " << i;
  }
  EXPECT_GT(extension_records, 0u);
  // A second run replaces the map.
  EXPECT_EQ(Verify(), STATUS_SUCCESS);
  EXPECT_TRUE(volume_->VolumeFlags & VolumeFlag::Verified);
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
         ULONG free = static_cast<ULONG>(volume_->TotalClusters) - 40;
         while (RtlCheckBit(&volume_->VolumeBitmap, free)) --free;
         BitmapByte(6, DataType, free) |= static_cast<std::uint8_t>(1u << (free % 8));
       },
       STATUS_DISK_CORRUPT_ERROR, true},
      {"a file's cluster free in the volume bitmap",
       [&] {
         const ULONG lcn = FirstClusterOf(image_->records.at("frag2"));
         BitmapByte(6, DataType, lcn) &= static_cast<std::uint8_t>(~(1u << (lcn % 8)));
       },
       STATUS_FILE_CORRUPT_ERROR, false},
      {"a record in use free in the MFT's bitmap",
       [&] {
         const ULONG record = image_->records.at("hard");
         BitmapByte(0, 0xB0, record) &= static_cast<std::uint8_t>(~(1u << (record % 8)));
       },
       STATUS_DISK_CORRUPT_ERROR, false},
      {"a free record marked in the MFT's bitmap",
       [&] {
         ULONG record = static_cast<ULONG>(volume_->VolumeData.MftValidDataLength.QuadPart /
                                           volume_->FileRecordSize) - 1;
         for (PUCHAR buffer = volume_->ScratchRecord;
              ReadFileRecord(volume_.Get(), record, false, &buffer) != STATUS_NO_SUCH_FILE; buffer = volume_->ScratchRecord)
           --record;
         BitmapByte(0, 0xB0, record) |= static_cast<std::uint8_t>(1u << (record % 8));
       },
       STATUS_DISK_CORRUPT_ERROR, false},
  };
  const std::vector<std::uint8_t> clean = disk_.bytes;
  for (const Case& c : cases) {
    disk_.bytes = clean;
    Reopen();
    ASSERT_EQ(Verify(), STATUS_SUCCESS) << c.what;  // the map of a run before
    c.damage();
    Reopen();
    EXPECT_EQ(Verify(), c.status) << c.what;
    EXPECT_EQ(volume_->VolumeFlags & (VolumeFlag::Verified | VolumeFlag::VerifyActive), 0u) << c.what;
    EXPECT_EQ(volume_->VerifiedRecordMap.Buffer, nullptr) << c.what;
    EXPECT_EQ(volume_->VerifyDone == volume_->VerifyTotal, c.all_examined) << c.what;
  }
}

TEST_F(VolumeVerifyTest, ACancelStopsTheRunAtTheNextRecordAndDropsTheOldMap) {
  ASSERT_EQ(Verify(), STATUS_SUCCESS);
  // The cancel arrives while the first batch of records is read (the run
  // sets its total just before).
  volume_->VerifyTotal = 0;
  disk_.on_read = [&] {
    if (volume_->VerifyTotal != 0)
      __atomic_and_fetch(&volume_->VolumeFlags, ~VolumeFlag::VerifyActive, __ATOMIC_SEQ_CST);
  };
  EXPECT_EQ(Verify(), STATUS_CANCELLED);
  disk_.on_read = nullptr;
  EXPECT_EQ(volume_->VerifyDone, 1u);
  EXPECT_GT(volume_->VerifyTotal, 1u);
  EXPECT_EQ(volume_->VolumeFlags & (VolumeFlag::Verified | VolumeFlag::VerifyActive), 0u);
  EXPECT_EQ(volume_->VerifiedRecordMap.Buffer, nullptr);
}

}  // namespace
}  // namespace trevfstest
