// Block reads of the master file table and its bitmap (see NtfsRecordCache.h).
#include "platform/io/ntfs/NtfsRecordCache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/io/ntfs/NtfsDevice.h"
// Last: the library's headers define names that the platform's also use.
#include "platform/io/ntfs/NtfsLibrary.h"

namespace win::io::ntfs {
using namespace ntfs3g;

std::uint64_t CNtfsRecordCache::Records() const {
  return static_cast<std::uint64_t>(volume_->mft_na->initialized_size) / volume_->mft_record_size;
}

void CNtfsRecordCache::Revalidate() {
  const std::uint64_t writes = DeviceWrites(volume_->dev);
  const std::uint64_t records = Records();
  if (writes == writes_seen_ && records == records_seen_) return;
  writes_seen_ = writes;
  records_seen_ = records;
  bitmap_loaded_ = false;
  for (Block& block : blocks_) {
    block.first = ~std::uint64_t{0};
    block.span = block.valid = 0;
  }
  last_first_ = last_end_ = ~std::uint64_t{0};
}

void CNtfsRecordCache::LoadBitmap() {
  bitmap_loaded_ = true;
  bitmap_.resize(static_cast<std::size_t>((records_seen_ + 7) / 8));
  const s64 read = Ntfs3gCalls().attr_pread(volume_->mftbmp_na, 0, static_cast<s64>(bitmap_.size()), bitmap_.data());
  // Bytes past a short read are read one by one when asked for, as before.
  bitmap_.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
}

NTSTATUS CNtfsRecordCache::ReadBitmapByte(std::uint64_t index, std::uint8_t* byte) {
  if (!bitmap_loaded_) LoadBitmap();
  if (index < bitmap_.size()) {
    *byte = bitmap_[static_cast<std::size_t>(index)];
    return STATUS_SUCCESS;
  }
  if (Ntfs3gCalls().attr_pread(volume_->mftbmp_na, static_cast<s64>(index), 1, byte) != 1)
    return STATUS_FILE_CORRUPT_ERROR;
  return STATUS_SUCCESS;
}

NTSTATUS CNtfsRecordCache::NearestInUse(std::uint64_t record, std::uint64_t* found) {
  Revalidate();
  std::uint64_t number = record;
  for (;;) {
    std::uint8_t byte = 0;
    NTSTATUS status = ReadBitmapByte(number / 8, &byte);
    if (!NT_SUCCESS(status)) return status;
    // The highest bit in use at or below `number` within this byte.
    const unsigned below = static_cast<unsigned>(number % 8);
    const std::uint8_t candidates = static_cast<std::uint8_t>(byte & ((2u << below) - 1));
    if (candidates != 0) {
      *found = number - below + (31 - static_cast<unsigned>(__builtin_clz(candidates)));
      return STATUS_SUCCESS;
    }
    if (number < 8) return STATUS_INVALID_PARAMETER;
    number = number - below - 1;
  }
}

const CNtfsRecordCache::Block* CNtfsRecordCache::FindOrLoad(std::uint64_t record) {
  const std::uint32_t size = volume_->mft_record_size;
  const std::uint64_t per_block = std::max<std::uint64_t>(1, block_bytes_ / size);
  Block* oldest = &blocks_[0];
  for (Block& block : blocks_) {
    if (block.span != 0 && record >= block.first && record - block.first < block.span) {
      block.used = ++clock_;
      return &block;
    }
    if (block.used < oldest->used) oldest = &block;
  }
  // Where the block begins and how many records it takes: a read that goes
  // on from the last block (either way, over records not in use) doubles
  // it, any other starts small, aligned to its own size.
  const std::uint64_t first_span = std::min(per_block, std::max<std::uint64_t>(1, kFirstBlockBytes / size));
  const bool after = last_end_ != ~std::uint64_t{0} && record >= last_end_ && record - last_end_ < next_span_;
  const bool before = last_first_ != ~std::uint64_t{0} && record < last_first_ && last_first_ - record <= next_span_;
  std::uint64_t first = 0, span = 0;
  if (after) {
    span = next_span_;
    first = record;
  } else if (before) {
    span = std::min(next_span_, record + 1);
    first = record + 1 - span;
  } else {
    span = first_span;
    first = record / span * span;
  }
  span = std::min(span, records_seen_ - first);
  next_span_ = std::min(per_block, span * 2);
  last_first_ = first;
  last_end_ = first + span;

  Block& block = *oldest;
  if (!block.records) {
    block.records.reset(new (std::nothrow) std::uint8_t[per_block * size]);
    if (!block.records) return nullptr;
  }
  block.first = first;
  block.span = span;
  block.used = ++clock_;
  // The library applies each record's update sequence, as for one record.
  // The region walk reads each record of a region once: what it reads is
  // not kept, so that it does not push out the pages moves read again.
  CReadsNotKept passing(volume_->dev);
  const s64 read = Ntfs3gCalls().attr_mst_pread(volume_->mft_na, static_cast<s64>(first * size), static_cast<s64>(span),
                                                size, block.records.get());
  block.valid = read > 0 ? static_cast<std::uint64_t>(read) : 0;
  return &block;
}

NTSTATUS CNtfsRecordCache::Read(std::uint64_t record, std::uint8_t* destination) {
  Revalidate();
  const std::uint32_t size = volume_->mft_record_size;
  if (record < records_seen_) {
    const Block* block = FindOrLoad(record);
    if (block != nullptr && record - block->first < block->valid) {
      std::memcpy(destination, block->records.get() + (record - block->first) * size, size);
      return STATUS_SUCCESS;
    }
  }
  // Past what the block read could deliver: the record alone.
  if (Ntfs3gCalls().attr_mst_pread(volume_->mft_na, static_cast<s64>(record * size), 1, size, destination) != 1)
    return STATUS_FILE_CORRUPT_ERROR;
  return STATUS_SUCCESS;
}

}  // namespace win::io::ntfs
