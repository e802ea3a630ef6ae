// The master file table read in blocks must answer every record exactly as
// reading that record alone does: with blocks of a few records and room for
// only a few blocks (so that they are read, pushed out and read again),
// records asked for in any order, a record whose update sequence is
// damaged, and records the library rewrote in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "platform/io/ntfs/NtfsDevice.h"
#include "platform/io/ntfs/NtfsRecordCache.h"
#include "platform/io/tests/VolumeImage.h"
// Last: the library's headers define names that the platform's also use.
#include "platform/io/ntfs/Ntfs3g.h"

using namespace win::io::ntfs;
using namespace iotest;

namespace {

// The library's volume over an image, through the platform's device.
class CLibraryVolume {
 public:
  CLibraryVolume(const std::filesystem::path& image, bool writable) {
    ntfs3g::ntfs_device* device = ntfs3g::ntfs_device_alloc(image.c_str(), 0, ImageDeviceOperations(), nullptr);
    if (!device) return;
    // A mounted volume frees its device when unmounted; one that did not mount leaves it to us.
    volume_.Reset(ntfs3g::ntfs_device_mount(device, writable ? ntfs3g::NTFS_MNT_NONE : ntfs3g::NTFS_MNT_RDONLY));
    if (!volume_) ntfs3g::ntfs_device_free(device);
  }
  ntfs3g::ntfs_volume* Get() const { return volume_.Get(); }

 private:
  ntfs3g::UniqueVolume volume_;
};

std::uint64_t RecordCount(ntfs3g::ntfs_volume* volume) {
  return static_cast<std::uint64_t>(volume->mft_na->initialized_size) / volume->mft_record_size;
}

// The answers as they were made before blocks: the bitmap a byte at a time
// and each record alone.
NTSTATUS NearestAlone(ntfs3g::ntfs_volume* volume, std::uint64_t number, std::uint64_t* found) {
  for (;;) {
    std::uint8_t byte = 0;
    if (ntfs3g::ntfs_attr_pread(volume->mftbmp_na, static_cast<ntfs3g::s64>(number / 8), 1, &byte) != 1)
      return STATUS_FILE_CORRUPT_ERROR;
    if (byte & (1u << (number % 8))) {
      *found = number;
      return STATUS_SUCCESS;
    }
    if (number == 0) return STATUS_INVALID_PARAMETER;
    --number;
  }
}

std::vector<std::uint8_t> RecordAlone(ntfs3g::ntfs_volume* volume, std::uint64_t number) {
  const std::uint32_t size = volume->mft_record_size;
  std::vector<std::uint8_t> record(size);
  if (ntfs3g::ntfs_attr_mst_pread(volume->mft_na, static_cast<ntfs3g::s64>(number * size), 1, size, record.data()) != 1)
    record.clear();
  return record;
}

// Every record through `cache` and alone: in a shuffled order (seed > 0),
// or one after another upwards (0) or downwards (-1), as a pass reads them.
void ExpectSameAnswers(CNtfsRecordCache& cache, ntfs3g::ntfs_volume* volume, int seed, const std::string& when) {
  std::vector<std::uint64_t> order(static_cast<std::size_t>(RecordCount(volume)));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (seed > 0) std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<std::uint32_t>(seed)));
  if (seed < 0) std::reverse(order.begin(), order.end());
  std::vector<std::uint8_t> record(volume->mft_record_size);
  for (std::uint64_t number : order) {
    std::uint64_t cached = ~0ull, alone = ~0ull;
    ASSERT_EQ(cache.NearestInUse(number, &cached), NearestAlone(volume, number, &alone)) << when << " " << number;
    EXPECT_EQ(cached, alone) << when << " " << number;
    const std::vector<std::uint8_t> expected = RecordAlone(volume, number);
    const NTSTATUS status = cache.Read(number, record.data());
    ASSERT_EQ(status == STATUS_SUCCESS, !expected.empty()) << when << " " << number;
    if (status == STATUS_SUCCESS) {
      EXPECT_TRUE(record == expected) << when << " record " << number;
    }
  }
}

TEST(NtfsRecordCache, BlocksAnswerEveryRecordAsAReadOfItAloneDoes) {
  TempFolder temp;
  const auto image = temp / "v.img";
  MakeFragmentedNtfs(image, 4096, 8, 12, 3, 41);

  // The last record in use gets a damaged update sequence: the end of its
  // first sector no longer holds the sequence number.
  std::uint64_t damaged = 0, damaged_at = 0;
  {
    CLibraryVolume library(image, false);
    ASSERT_TRUE(library.Get());
    ntfs3g::ntfs_volume* volume = library.Get();
    ASSERT_EQ(NearestAlone(volume, RecordCount(volume) - 1, &damaged), STATUS_SUCCESS);
    const std::uint64_t byte = damaged * volume->mft_record_size;
    const auto lcn =
        ntfs3g::ntfs_attr_vcn_to_lcn(volume->mft_na, static_cast<ntfs3g::s64>(byte >> volume->cluster_size_bits));
    ASSERT_GE(lcn, 0);
    damaged_at = (static_cast<std::uint64_t>(lcn) << volume->cluster_size_bits) + byte % volume->cluster_size +
                 volume->sector_size - 2;
  }
  {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(damaged_at));
    file.write("\xA5\x5A", 2);
  }

  CLibraryVolume library(image, true);
  ASSERT_TRUE(library.Get());
  ntfs3g::ntfs_volume* volume = library.Get();
  ASSERT_GT(RecordCount(volume), 40u);
  // Whole blocks, a block of one record and blocks that split a cluster.
  for (const std::uint32_t block_bytes : {CNtfsRecordCache::kBlockBytes, 1024u, 3 * 1024u}) {
    CNtfsRecordCache cache(volume, block_bytes, 3);
    const std::string with = std::to_string(block_bytes) + "-byte blocks";
    ExpectSameAnswers(cache, volume, 1, with);
    ExpectSameAnswers(cache, volume, 2, with + ", again");
    ExpectSameAnswers(cache, volume, 0, with + ", upwards");
    ExpectSameAnswers(cache, volume, -1, with + ", downwards");

    // The library rewrites a file's record (its times), as a move does.
    std::uint64_t file_record = 0;
    ASSERT_EQ(NearestAlone(volume, damaged - 1, &file_record), STATUS_SUCCESS);
    ASSERT_GE(file_record, static_cast<std::uint64_t>(ntfs3g::FILE_first_user));
    const auto before = RecordAlone(volume, file_record);
    ntfs3g::ntfs_inode* inode = ntfs3g::ntfs_inode_open(volume, file_record);
    ASSERT_TRUE(inode);
    ntfs3g::ntfs_inode_update_times(
        inode, static_cast<ntfs3g::ntfs_time_update_flags>(ntfs3g::NTFS_UPDATE_MTIME | ntfs3g::NTFS_UPDATE_CTIME));
    ASSERT_EQ(ntfs3g::ntfs_inode_close(inode), 0);
    ASSERT_FALSE(RecordAlone(volume, file_record) == before);
    ExpectSameAnswers(cache, volume, 3, with + ", after a write");
    ntfs3g::ntfs_inode* again = ntfs3g::ntfs_inode_open(volume, file_record);
    ASSERT_TRUE(again);
    ntfs3g::ntfs_inode_update_times(again, ntfs3g::NTFS_UPDATE_MTIME);
    ASSERT_EQ(ntfs3g::ntfs_inode_close(again), 0);
    ExpectSameAnswers(cache, volume, -1, with + ", downwards after a write");
  }
}

}  // namespace
