// Sector and cluster transfers on a disk that counts them, the boot-sector
// write guard, and the identification of a volume (partition extent, disk
// signature, boot sector).
#include <numeric>

#include "VolumeFixture.h"

using namespace trevfs;

namespace trevfstest {
namespace {

class VolumeIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_.bytes.resize(4 << 20);
    std::iota(disk_.bytes.begin(), disk_.bytes.end(), 0);
    CreateMemoryDisk(&disk_);
    volume_.TargetDevice = disk_.device;
    volume_.SectorSize = 512;
    volume_.SectorShift = 9;
    volume_.ClusterSize = 4096;
    volume_.ClusterShift = 12;
    volume_.TotalClusters = 1024;
    volume_.FileRecordSize = 1024;
    saved_max_io_ = DriverState.MaxIoSize;
  }
  void TearDown() override {
    DriverState.MaxIoSize = saved_max_io_;
    DeleteMemoryDisk();
  }
  MemoryDisk disk_;
  VolumeControlBlock volume_{};
  ULONG saved_max_io_ = 0;
};

TEST_F(VolumeIoTest, SectorReadsCheckTheirRangeAndOwnTheBufferTheyMake) {
  PVOID buffer = nullptr;
  EXPECT_EQ(ReadSectors(disk_.device, 0, 0, &buffer, 9), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadSectors(disk_.device, ~0ull >> 8, 1, &buffer, 9), STATUS_INVALID_PARAMETER) << "offset overflows";
  EXPECT_EQ(ReadSectors(disk_.device, 0, 0x800000, &buffer, 9), STATUS_INVALID_PARAMETER) << "length overflows";
  EXPECT_TRUE(disk_.reads.empty()) << "nothing is sent for a refused range";
  EXPECT_EQ(buffer, nullptr);
  // Past the disk's end: the device's failure, and no buffer left behind.
  EXPECT_EQ(ReadSectors(disk_.device, 8192, 1, &buffer, 9), STATUS_END_OF_FILE);
  EXPECT_EQ(buffer, nullptr);
  ASSERT_EQ(ReadSectors(disk_.device, 3, 2, &buffer, 9), STATUS_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::memcmp(buffer, disk_.bytes.data() + 1536, 1024), 0);
  ExFreePoolWithTag(buffer, kPoolTag);
}

TEST_F(VolumeIoTest, ClusterTransfersAreSplitAtMaxIoSize) {
  DriverState.MaxIoSize = 65536;
  std::vector<UCHAR> data(1 << 20);
  ASSERT_EQ(ReadClusters(&volume_, 16, 256, data.data()), STATUS_SUCCESS);
  ASSERT_EQ(disk_.reads.size(), 16u);
  for (std::size_t i = 0; i < disk_.reads.size(); ++i) {
    EXPECT_EQ(disk_.reads[i].first, 65536u + i * 65536u);
    EXPECT_EQ(disk_.reads[i].second, 128u * 512u);
  }
  EXPECT_EQ(std::memcmp(data.data(), disk_.bytes.data() + 65536, data.size()), 0);
  std::fill(data.begin(), data.end(), 0x5A);
  ASSERT_EQ(WriteClusters(&volume_, 1, 3, data.data()), STATUS_SUCCESS);
  EXPECT_EQ(disk_.writes.size(), 1u);
  EXPECT_EQ(disk_.bytes[4096], 0x5A);
  EXPECT_EQ(disk_.bytes[4 * 4096], static_cast<UCHAR>(4 * 4096));
}

TEST_F(VolumeIoTest, OnlyAnNtfsBootSectorMayBeWrittenToSectorZero) {
  std::vector<UCHAR> sector(512, 0);
  std::memcpy(&sector[3], "NTFS    ", 8);
  EXPECT_EQ(WriteSectors(disk_.device, 0, 1, sector.data(), 9), STATUS_SUCCESS);
  sector[3] = 'X';
  const UCHAR before = disk_.bytes[3];
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(WriteSectors(disk_.device, 0, 1, sector.data(), 9), "STOP: 0x00000022");
  EXPECT_EQ(disk_.bytes[3], before);
  EXPECT_EQ(disk_.writes.size(), 1u) << "the refused write never reached the disk";
  EXPECT_EQ(WriteSectors(disk_.device, 1, 1, sector.data(), 9), STATUS_SUCCESS) << "other sectors take anything";
}

TEST_F(VolumeIoTest, MftRecordsAreReadThroughTheRunMapWithHolesAsZeros) {
  FsRtlInitializeMcb(&volume_.MftRunMap, PagedPool);
  ASSERT_TRUE(FsRtlAddMcbEntry(&volume_.MftRunMap, 0, 10, 2));  // records 0-7
  ASSERT_TRUE(FsRtlAddMcbEntry(&volume_.MftRunMap, 3, 50, 1));  // records 12-15; 8-11 a hole
  volume_.MftRecordCount = 16;
  std::vector<UCHAR> records(3 * 1024);
  ASSERT_EQ(ReadMftRecords(&volume_, 7, 3, records.data()), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(records.data(), disk_.bytes.data() + 10 * 4096 + 7 * 1024, 1024), 0);
  EXPECT_EQ(records[1024], 0);
  EXPECT_EQ(records[3 * 1024 - 1], 0);
  EXPECT_EQ(ReadMftRecords(&volume_, 15, 1, records.data()), STATUS_SUCCESS) << "the last record";
  EXPECT_EQ(std::memcmp(records.data(), disk_.bytes.data() + 50 * 4096 + 3 * 1024, 1024), 0);
  EXPECT_EQ(ReadMftRecords(&volume_, 16, 1, records.data()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadMftRecords(&volume_, 15, 2, records.data()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadMftRecords(&volume_, 3, 0, records.data()), STATUS_INVALID_PARAMETER);
  // A write never goes to a hole: logical cluster 0 is the boot sector.
  EXPECT_EQ(WriteThroughRunMap(&volume_, &volume_.MftRunMap, 16, 2, records.data()), STATUS_INVALID_PARAMETER);
  FsRtlUninitializeMcb(&volume_.MftRunMap);
}

TEST_F(VolumeIoTest, PartitionExtentFallsBackThroughTheThreeQueries) {
  LONGLONG offset = -1, length = -1;
  ASSERT_EQ(QueryPartitionExtent(disk_.device, &offset, &length), STATUS_SUCCESS);
  EXPECT_EQ(offset, 1048576);
  disk_.answer_partition_info = false;
  ASSERT_EQ(QueryPartitionExtent(disk_.device, &offset, &length), STATUS_SUCCESS);
  EXPECT_EQ(offset, 2097152) << "only the extended query works";
  EXPECT_EQ(length, 4 << 20);
  disk_.answer_partition_info_ex = false;
  ASSERT_EQ(QueryPartitionExtent(disk_.device, &offset, &length), STATUS_SUCCESS);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(length, 4 << 20);
  ULONG signature = 0;
  ASSERT_EQ(QueryDiskSignature(disk_.device, &signature), STATUS_SUCCESS);
  EXPECT_EQ(signature, 0x1234ABCDu);
}

TEST(VolumeIdentity, BootSectorTestFollowsTheFields) {
  std::vector<UCHAR> boot(512, 0);
  std::memcpy(&boot[3], "NTFS    ", 8);
  boot[12] = 2;  // 512 bytes per sector
  boot[13] = 8;
  Put64(&boot[0x28], 100000);
  Put64(&boot[0x30], 4);
  Put64(&boot[0x38], 12000);
  boot[0x40] = 0xF6;  // 1024-byte records
  boot[0x44] = 1;
  EXPECT_TRUE(IsNtfsBootSector(boot.data(), 100000, 512));
  EXPECT_FALSE(IsNtfsBootSector(boot.data(), 100000, 4096)) << "the device's sector size must match";
  EXPECT_FALSE(IsNtfsBootSector(boot.data(), 99999, 512)) << "more sectors than the partition";
  struct Change {
    std::size_t at;
    UCHAR value;
  };
  for (const Change c : {Change{13, 3}, Change{13, 0}, Change{16, 1}, Change{22, 1}, Change{34, 1}, Change{0x40, 0xF8},
                         Change{0x40, 3}, Change{0x44, 0}, Change{0x44, 0xE0}, Change{11, 1}}) {
    std::vector<UCHAR> changed = boot;
    changed[c.at] = c.value;
    EXPECT_FALSE(IsNtfsBootSector(changed.data(), 100000, 512)) << c.at << " = " << int{c.value};
  }
  std::vector<UCHAR> large = boot;
  large[12] = 16;  // 4096 bytes per sector
  large[13] = 1;
  EXPECT_TRUE(IsNtfsBootSector(large.data(), 100000, 4096));
  EXPECT_FALSE(IsNtfsBootSector(large.data(), 100000, 512));
}

}  // namespace
}  // namespace trevfstest
