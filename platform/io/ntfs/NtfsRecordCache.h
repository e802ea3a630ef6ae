// The master file table of a mounted NTFS volume as FSCTL_GET_NTFS_FILE_RECORD
// reads it: records fetched in blocks of many at a time and the table's
// bitmap whole, kept for the following requests instead of two small reads
// per record.
//
// What is kept is exactly what the single reads would return (the records
// pass through the library's update-sequence fix-ups one by one as they
// arrive); where a block read falls short, the record or bitmap byte past it
// is read alone as before, so a damaged or unreadable place still answers
// as it always did.
//
// Kept in step with the image: every write this process sends to the
// device (a move's commits and bitmap changes, anything else the library
// writes) drops what is kept, and so does a change of the table's size.
// Writes of other processes make the volume mount again, and the cache
// goes with the volume that owns it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "win/errors.h"

namespace ntfs3g {
struct _ntfs_volume;
}

namespace win::io::ntfs {

class CNtfsRecordCache {
 public:
  // Blocks of about `block_bytes` (at least one record), at most
  // `max_blocks` of them kept.
  explicit CNtfsRecordCache(ntfs3g::_ntfs_volume* volume, std::uint32_t block_bytes = kBlockBytes,
                            std::size_t max_blocks = kMaxBlocks)
      : volume_(volume), block_bytes_(block_bytes), blocks_(std::max<std::size_t>(1, max_blocks)) {}

  // The nearest record in use at or below `record` (which must be below
  // Records()); STATUS_INVALID_PARAMETER when there is none,
  // STATUS_FILE_CORRUPT_ERROR when the bitmap cannot be read.
  NTSTATUS NearestInUse(std::uint64_t record, std::uint64_t* found);
  // The record with its update sequence applied (the volume's record size).
  NTSTATUS Read(std::uint64_t record, std::uint8_t* destination);

  // How many records the table holds now (its initialised size).
  std::uint64_t Records() const;

  // A sequential pass reads a quarter of a megabyte at a time and keeps
  // four megabytes at most. A read that follows no other (the first after
  // a write, as after each move) starts with a few records, and the block
  // doubles while the reads go on in one direction: a record read again
  // after a move costs four kilobytes, not a quarter of a megabyte.
  static constexpr std::uint32_t kBlockBytes = 256 * 1024;
  static constexpr std::uint32_t kFirstBlockBytes = 4 * 1024;
  static constexpr std::size_t kMaxBlocks = 16;

 private:
  // A block's storage stays allocated once made: fresh pages cost more
  // than reading into pages already there.
  struct Block {
    std::uint64_t first = ~std::uint64_t{0};  // record number of its first record
    std::uint64_t span = 0;                   // records asked for from `first`
    std::uint64_t valid = 0;                  // records read whole from `first`
    std::uint64_t used = 0;                   // when it was last used
    std::unique_ptr<std::uint8_t[]> records;
  };

  // Forgets everything when the device was written or the table changed
  // size since it was read.
  void Revalidate();
  void LoadBitmap();
  NTSTATUS ReadBitmapByte(std::uint64_t index, std::uint8_t* byte);
  const Block* FindOrLoad(std::uint64_t record);

  ntfs3g::_ntfs_volume* volume_;
  std::uint32_t block_bytes_;
  std::uint64_t writes_seen_ = 0;
  std::uint64_t records_seen_ = 0;
  std::uint64_t clock_ = 0;
  std::uint64_t last_first_ = ~std::uint64_t{0};  // the last block read: where it began and ended
  std::uint64_t last_end_ = ~std::uint64_t{0};
  std::uint64_t next_span_ = 0;  // records the next block read in the same direction takes
  bool bitmap_loaded_ = false;
  std::vector<std::uint8_t> bitmap_;  // the bytes read whole from the start
  std::vector<Block> blocks_;
};

}  // namespace win::io::ntfs
