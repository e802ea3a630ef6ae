// Kept pages of an image file (see ImagePages.h).
#include "platform/io/ImagePages.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/HostCalls.h"

namespace win::io {

std::size_t CImagePages::ReadThrough(std::uint64_t offset, void* data, std::size_t length) {
  ++file_reads_;
  return win::host::PreadFull(fd_, data, length, offset);
}

CImagePages::Order::iterator CImagePages::Find(std::uint64_t index) {
  const auto found = pages_.find(index);
  if (found == pages_.end()) return order_.end();
  order_.splice(order_.begin(), order_, found->second);
  return found->second;
}

std::uint8_t* CImagePages::NewPageBytes() {
  if (!dropped_bytes_.empty()) {
    std::uint8_t* bytes = dropped_bytes_.back();
    dropped_bytes_.pop_back();
    return bytes;
  }
  if (slab_used_ == kSlabPages) {
    slabs_.emplace_back(new std::uint8_t[kSlabPages * kPage]);
    slab_used_ = 0;
  }
  return slabs_.back().get() + kPage * slab_used_++;
}

bool CImagePages::Load(std::uint64_t first, std::size_t count, std::uint64_t offset, std::uint8_t* data,
                       std::size_t length) {
  // One read for the run of missing pages; the pages then take their part,
  // and so does the caller's buffer.
  thread_local std::vector<std::uint8_t> buffer;
  buffer.resize(count * kPage);
  ++file_reads_;
  if (win::host::PreadFull(fd_, buffer.data(), buffer.size(), first * kPage) < buffer.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (order_.size() < max_pages_) {
      order_.emplace_front();
      order_.front().bytes = NewPageBytes();
    } else {
      // The page used longest ago makes room; the pages of this read were
      // all put in front, so it is never one of them.
      pages_.erase(order_.back().index);
      order_.splice(order_.begin(), order_, std::prev(order_.end()));
    }
    Page& page = order_.front();
    page.index = first + i;
    std::memcpy(page.bytes, buffer.data() + i * kPage, kPage);
    pages_[page.index] = order_.begin();
  }
  const std::uint64_t from = std::max(offset, first * kPage);
  const std::uint64_t to = std::min(offset + length, (first + count) * kPage);
  std::memcpy(data + (from - offset), buffer.data() + (from - first * kPage), static_cast<std::size_t>(to - from));
  return true;
}

std::size_t CImagePages::Read(std::uint64_t offset, void* data_in, std::size_t length) {
  if (max_pages_ == 0 || bulk_ || length == 0) return ReadThrough(offset, data_in, length);
  const std::uint64_t first = offset / kPage, end = (offset + length + kPage - 1) / kPage;
  // A read of many pages is data, not the metadata worth keeping.
  if (end - first > max_pages_ / 4) return ReadThrough(offset, data_in, length);
  auto* data = static_cast<std::uint8_t*>(data_in);
  // One pass: each kept page is looked up once and copied out; each run of
  // missing pages is one read of the file.
  for (std::uint64_t index = first; index < end;) {
    const auto found = Find(index);
    if (found != order_.end()) {
      const std::uint64_t from = std::max(offset, index * kPage);
      const std::uint64_t to = std::min(offset + length, (index + 1) * kPage);
      std::memcpy(data + (from - offset), found->bytes + (from - index * kPage), static_cast<std::size_t>(to - from));
      ++index;
      continue;
    }
    std::uint64_t missing_end = index + 1;
    while (missing_end < end && pages_.find(missing_end) == pages_.end()) ++missing_end;
    if (!keep_reads_) {
      // Only the caller's bytes of the missing pages, straight into its buffer.
      const std::uint64_t from = std::max(offset, index * kPage);
      const std::uint64_t to = std::min(offset + length, missing_end * kPage);
      const std::size_t n = static_cast<std::size_t>(to - from);
      if (ReadThrough(from, data + (from - offset), n) < n) return ReadThrough(offset, data_in, length);
      index = missing_end;
      continue;
    }
    // Past the end of the file, or failing: read as asked, nothing kept.
    if (!Load(index, static_cast<std::size_t>(missing_end - index), offset, data, length))
      return ReadThrough(offset, data_in, length);
    index = missing_end;
  }
  errno = 0;
  return length;
}

void CImagePages::Drop(std::uint64_t first, std::uint64_t end) {
  for (std::uint64_t index = first; index < end; ++index) {
    const auto found = pages_.find(index);
    if (found == pages_.end()) continue;
    dropped_bytes_.push_back(found->second->bytes);
    order_.erase(found->second);
    pages_.erase(found);
  }
}

std::size_t CImagePages::Write(std::uint64_t offset, const void* data_in, std::size_t length) {
  const std::size_t written = win::host::PwriteFull(fd_, data_in, length, offset);
  // Moved clusters start on their way to the disk now, so that the flush
  // which must make them durable finds them written or being written
  // instead of sending them all at once. Only the start is earlier: nothing
  // counts as durable before that flush ends, so no order changes. A
  // failure here costs only the early start.
  if (written == length && length >= kStartWriteback)
    ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  if (pages_.empty() || length == 0) return written;
  const std::uint64_t first = offset / kPage, end = (offset + length + kPage - 1) / kPage;
  if (written < length) {
    // What reached the file is unknown: read it again when asked.
    const int error = errno;
    Drop(first, end);
    errno = error;
    return written;
  }
  const auto* data = static_cast<const std::uint8_t*>(data_in);
  // Few pages are kept: a long write looks each of them up, not each of its pages.
  if (end - first > pages_.size()) {
    for (const Page& page : order_) {
      if (page.index < first || page.index >= end) continue;
      const std::uint64_t from = std::max(offset, page.index * kPage);
      const std::uint64_t to = std::min(offset + length, (page.index + 1) * kPage);
      std::memcpy(page.bytes + (from - page.index * kPage), data + (from - offset),
                  static_cast<std::size_t>(to - from));
    }
    return written;
  }
  for (std::uint64_t index = first; index < end; ++index) {
    const auto found = pages_.find(index);
    if (found == pages_.end()) continue;
    const std::uint64_t from = std::max(offset, index * kPage);
    const std::uint64_t to = std::min(offset + length, (index + 1) * kPage);
    std::memcpy(found->second->bytes + (from - index * kPage), data + (from - offset),
                static_cast<std::size_t>(to - from));
  }
  return written;
}

}  // namespace win::io
