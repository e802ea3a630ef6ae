// Sector and cluster transfers on a disk that counts them, the boot-sector
// write guard, and the identification of a volume (partition extent, disk
// signature, boot sector).
#include <numeric>

#include "driver/tests/VolumeFixture.h"

using namespace trevfs;

namespace trevfstest {
namespace {

// The volume block is filled in by hand with just the fields these transfers need; no volume is
// opened.
class VolumeIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_disk.bytes.resize(4 << 20);
    // Each byte holds the low 8 bits of its own offset, so expected contents can be worked out
    // from a position.
    std::iota(m_disk.bytes.begin(), m_disk.bytes.end(), 0);
    CreateMemoryDisk(&m_disk);
    m_volume.TargetDevice = m_disk.device;
    m_volume.SectorSize = 512;
    // The shifts have to agree with the sizes (1 << 9 is 512, 1 << 12 is 4096), and 1024 clusters
    // of 4096 bytes cover exactly the 4 MiB of the disk.
    m_volume.SectorShift = 9;
    m_volume.ClusterSize = 4096;
    m_volume.ClusterShift = 12;
    m_volume.TotalClusters = 1024;
    m_volume.FileRecordSize = 1024;
    // MaxIoSize is global driver state. It is saved here and put back in TearDown so that one
    // test's limit does not reach the next.
    m_savedMaxIo = DriverState.MaxIoSize;
  }
  void TearDown() override {
    DriverState.MaxIoSize = m_savedMaxIo;
    DeleteMemoryDisk();
  }
  MemoryDisk m_disk;
  VolumeControlBlock m_volume{};
  ULONG m_savedMaxIo = 0;
};

TEST_F(VolumeIoTest, SectorReadsCheckTheirRangeAndOwnTheBufferTheyMake) {
  PVOID buffer = nullptr;
  EXPECT_EQ(ReadSectors(m_disk.device, 0, 0, &buffer, 9), STATUS_INVALID_PARAMETER);
  // The sector number is 2^56 - 1; shifted left by 9 it no longer fits in 64 bits.
  EXPECT_EQ(ReadSectors(m_disk.device, ~0ull >> 8, 1, &buffer, 9), STATUS_INVALID_PARAMETER) << "offset overflows";
  // 0x800000 sectors of 512 bytes are 2^32 bytes, which would become 0 in a 32-bit length.
  EXPECT_EQ(ReadSectors(m_disk.device, 0, 0x800000, &buffer, 9), STATUS_INVALID_PARAMETER) << "length overflows";
  EXPECT_TRUE(m_disk.reads.empty()) << "nothing is sent for a refused range";
  EXPECT_EQ(buffer, nullptr);
  // Past the disk's end: the device's failure, and no buffer left behind.
  EXPECT_EQ(ReadSectors(m_disk.device, 8192, 1, &buffer, 9), STATUS_END_OF_FILE);
  EXPECT_EQ(buffer, nullptr);
  // Given a null pointer, ReadSectors allocates the buffer itself and the caller has to free it.
  // Sector 3 starts at byte 1536, and two sectors are 1024 bytes.
  ASSERT_EQ(ReadSectors(m_disk.device, 3, 2, &buffer, 9), STATUS_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::memcmp(buffer, m_disk.bytes.data() + 1536, 1024), 0);
  ExFreePoolWithTag(buffer, kPoolTag);
}

TEST_F(VolumeIoTest, ClusterTransfersAreSplitAtMaxIoSize) {
  DriverState.MaxIoSize = 65536;
  std::vector<UCHAR> data(1 << 20);
  // 256 clusters of 4096 bytes are 1 MiB, which the limit of 65536 bytes splits into 16 reads.
  // Cluster 16 starts at byte 65536, so read i starts at 65536 * (i + 1).
  ASSERT_EQ(ReadClusters(&m_volume, 16, 256, data.data()), STATUS_SUCCESS);
  ASSERT_EQ(m_disk.reads.size(), 16u);
  for (std::size_t i = 0; i < m_disk.reads.size(); ++i) {
    EXPECT_EQ(m_disk.reads[i].first, 65536u + i * 65536u);
    EXPECT_EQ(m_disk.reads[i].second, 128u * 512u);
  }
  EXPECT_EQ(std::memcmp(data.data(), m_disk.bytes.data() + 65536, data.size()), 0);
  std::fill(data.begin(), data.end(), 0x5A);
  // Three clusters are 12288 bytes, below the limit, so one write is enough. It covers clusters 1
  // to 3, and the first byte of cluster 4 must keep its pattern.
  ASSERT_EQ(WriteClusters(&m_volume, 1, 3, data.data()), STATUS_SUCCESS);
  EXPECT_EQ(m_disk.writes.size(), 1u);
  EXPECT_EQ(m_disk.bytes[4096], 0x5A);
  EXPECT_EQ(m_disk.bytes[4 * 4096], static_cast<UCHAR>(4 * 4096));
}

TEST_F(VolumeIoTest, OnlyAnNtfsBootSectorMayBeWrittenToSectorZero) {
  std::vector<UCHAR> sector(512, 0);
  // These eight bytes at offset 3 are enough for the guard; the rest of the sector is zeros.
  std::memcpy(&sector[3], "NTFS    ", 8);
  EXPECT_EQ(WriteSectors(m_disk.device, 0, 1, sector.data(), 9), STATUS_SUCCESS);
  sector[3] = 'X';
  const UCHAR before = m_disk.bytes[3];
  // In this style the death statement runs in a freshly started child process, so the stop ends
  // the child and the test goes on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(WriteSectors(m_disk.device, 0, 1, sector.data(), 9), "STOP: 0x00000022");
  EXPECT_EQ(m_disk.bytes[3], before);
  EXPECT_EQ(m_disk.writes.size(), 1u) << "the refused write never reached the disk";
  EXPECT_EQ(WriteSectors(m_disk.device, 1, 1, sector.data(), 9), STATUS_SUCCESS) << "other sectors take anything";
}

TEST_F(VolumeIoTest, MftRecordsAreReadThroughTheRunMapWithHolesAsZeros) {
  FsRtlInitializeMcb(&m_volume.MftRunMap, PagedPool);
  // The arguments are virtual cluster, logical cluster and count. A 4096-byte cluster holds four
  // 1024-byte records.
  ASSERT_TRUE(FsRtlAddMcbEntry(&m_volume.MftRunMap, 0, 10, 2));  // records 0-7
  ASSERT_TRUE(FsRtlAddMcbEntry(&m_volume.MftRunMap, 3, 50, 1));  // records 12-15; 8-11 a hole
  m_volume.MftRecordCount = 16;
  std::vector<UCHAR> records(3 * 1024);
  // The three records cross from a mapped run into the hole: record 7 is the last one in logical
  // cluster 11, and records 8 and 9 must come back as zeros.
  ASSERT_EQ(ReadMftRecords(&m_volume, 7, 3, records.data()), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(records.data(), m_disk.bytes.data() + 10 * 4096 + 7 * 1024, 1024), 0);
  EXPECT_EQ(records[1024], 0);
  EXPECT_EQ(records[3 * 1024 - 1], 0);
  EXPECT_EQ(ReadMftRecords(&m_volume, 15, 1, records.data()), STATUS_SUCCESS) << "the last record";
  // Record 15 is the fourth record of virtual cluster 3, which the map puts at logical cluster 50.
  EXPECT_EQ(std::memcmp(records.data(), m_disk.bytes.data() + 50 * 4096 + 3 * 1024, 1024), 0);
  // With 16 records the valid numbers are 0 to 15. The refused calls start past the end, run past
  // it (15 + 2 = 17) and ask for nothing.
  EXPECT_EQ(ReadMftRecords(&m_volume, 16, 1, records.data()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadMftRecords(&m_volume, 15, 2, records.data()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadMftRecords(&m_volume, 3, 0, records.data()), STATUS_INVALID_PARAMETER);
  // A write never goes to a hole: logical cluster 0 is the boot sector.
  EXPECT_EQ(WriteThroughRunMap(&m_volume, &m_volume.MftRunMap, 16, 2, records.data()), STATUS_INVALID_PARAMETER);
  FsRtlUninitializeMcb(&m_volume.MftRunMap);
}

TEST_F(VolumeIoTest, PartitionExtentFallsBackThroughTheThreeQueries) {
  // Starting from -1 makes an output that was not filled in show up.
  LONGLONG offset = -1, length = -1;
  ASSERT_EQ(QueryPartitionExtent(m_disk.device, &offset, &length), STATUS_SUCCESS);
  EXPECT_EQ(offset, 1048576);
  m_disk.answer_partition_info = false;
  ASSERT_EQ(QueryPartitionExtent(m_disk.device, &offset, &length), STATUS_SUCCESS);
  EXPECT_EQ(offset, 2097152) << "only the extended query works";
  EXPECT_EQ(length, 4 << 20);
  m_disk.answer_partition_info_ex = false;
  ASSERT_EQ(QueryPartitionExtent(m_disk.device, &offset, &length), STATUS_SUCCESS);
  // With both partition queries refused, the answer is an extent that starts at 0 and spans the
  // whole 4 MiB disk.
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(length, 4 << 20);
  ULONG signature = 0;
  ASSERT_EQ(QueryDiskSignature(m_disk.device, &signature), STATUS_SUCCESS);
  EXPECT_EQ(signature, 0x1234ABCDu);
}

TEST(VolumeIdentity, BootSectorTestFollowsTheFields) {
  std::vector<UCHAR> boot(512, 0);
  std::memcpy(&boot[3], "NTFS    ", 8);
  // Byte 12 is the high half of the little-endian sector size at offset 11, so 2 means 2 * 256 =
  // 512.
  boot[12] = 2;  // 512 bytes per sector
  boot[13] = 8;
  Put64(&boot[0x28], 100000);
  Put64(&boot[0x30], 4);
  Put64(&boot[0x38], 12000);
  // Read as a signed byte, 0xF6 is -10, which stands for a size of 2^10 bytes. Positive values
  // count clusters.
  boot[0x40] = 0xF6;  // 1024-byte records
  boot[0x44] = 1;
  EXPECT_TRUE(IsNtfsBootSector(boot.data(), 100000, 512));
  EXPECT_FALSE(IsNtfsBootSector(boot.data(), 100000, 4096)) << "the device's sector size must match";
  EXPECT_FALSE(IsNtfsBootSector(boot.data(), 99999, 512)) << "more sectors than the partition";
  struct Change {
    std::size_t at;
    UCHAR value;
  };
  // Each change alone must make the sector invalid. Among them are cluster sizes of 3 and 0
  // sectors, a sector size of 513 (byte 11 set to 1), records of 2^8 = 256 bytes (0xF8 is -8) or 3
  // clusters, and index blocks of 0 clusters or 2^32 bytes (0xE0 is -32).
  for (const Change c : {Change{13, 3}, Change{13, 0}, Change{16, 1}, Change{22, 1}, Change{34, 1}, Change{0x40, 0xF8},
                         Change{0x40, 3}, Change{0x44, 0}, Change{0x44, 0xE0}, Change{11, 1}}) {
    std::vector<UCHAR> changed = boot;
    changed[c.at] = c.value;
    EXPECT_FALSE(IsNtfsBootSector(changed.data(), 100000, 512)) << c.at << " = " << int{c.value};
  }
  std::vector<UCHAR> large = boot;
  large[12] = 16;  // 4096 bytes per sector
  // One sector of 4096 bytes per cluster keeps the cluster size at 4096, so only the sector size
  // differs from the first case.
  large[13] = 1;
  EXPECT_TRUE(IsNtfsBootSector(large.data(), 100000, 4096));
  EXPECT_FALSE(IsNtfsBootSector(large.data(), 100000, 512));
}

}  // namespace
}  // namespace trevfstest
