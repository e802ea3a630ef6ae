// Writes held back until flushes (see WriteHold.h).
#include "WriteHold.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "BlockDevice.h"
#include "HostCalls.h"

namespace win::io {

bool CWriteHold::WriteOut(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
  if (image_.Write(offset, data, length) < length) return false;
  CBlockDevice::NotifyWritten();
  return true;
}

CWriteHold::Pages::iterator CWriteHold::NewPage(Pages::iterator hint, std::uint64_t index) {
  if (spare_.empty()) return pages_.try_emplace(hint, index);
  Pages::node_type node = std::move(spare_.back());
  spare_.pop_back();
  node.key() = index;
  for (auto& change : node.mapped().change) change.fill(0);
  return pages_.insert(hint, std::move(node));
}

bool CWriteHold::Load(std::uint64_t index, Page* page) {
  page->disk.fill(0);
  // Past the end the page was never written and stays zero.
  return image_.Read(index * kPage, page->disk.data(), kPage) == kPage || errno == 0;
}

bool CWriteHold::Write(std::uint64_t offset, const void* data_in, std::size_t length) {
  const auto* data = static_cast<const std::uint8_t*>(data_in);
  if (hold_ < 0 || hold_ > kMaxFlushes) {
    errno = EINVAL;
    return false;
  }
  if (hold_ == 0 && pages_.empty()) return WriteOut(offset, data, length);
  while (length > 0) {
    const std::uint64_t index = offset / kPage;
    const std::size_t at = static_cast<std::size_t>(offset % kPage);
    auto it = pages_.lower_bound(index);
    if (hold_ == 0 && (it == pages_.end() || it->first != index)) {
      // Up to the next page with held changes the bytes go out in one write,
      // not a page at a time: moved clusters are written here in megabytes.
      const std::uint64_t stop =
          it == pages_.end() ? offset + length : std::min<std::uint64_t>(offset + length, it->first * kPage);
      const std::size_t n = static_cast<std::size_t>(stop - offset);
      if (!WriteOut(offset, data, n)) return false;
      data += n;
      offset += n;
      length -= n;
      continue;
    }
    const std::size_t n = std::min(length, kPage - at);
    if (it == pages_.end() || it->first != index) {
      it = NewPage(it, index);
      if (!Load(index, &it->second)) {
        pages_.erase(it);
        return false;
      }
    }
    Page& page = it->second;
    // What the owner sees now changes by (seen ^ data): that goes into the
    // level the write waits for, so every level's change stays as made.
    std::array<std::uint8_t, kPage> delta;
    for (std::size_t i = 0; i < n; ++i) delta[i] = page.disk[at + i] ^ data[i];
    for (const auto& change : page.change)
      for (std::size_t i = 0; i < n; ++i) delta[i] ^= change[at + i];
    auto& level = hold_ == 0 ? page.disk : page.change[static_cast<std::size_t>(hold_ - 1)];
    for (std::size_t i = 0; i < n; ++i) level[at + i] ^= delta[i];
    if (hold_ == 0 && !WriteOut(offset, page.disk.data() + at, n)) return false;
    data += n;
    offset += n;
    length -= n;
  }
  return true;
}

bool CWriteHold::Read(std::uint64_t offset, void* data_in, std::size_t length) {
  auto* data = static_cast<std::uint8_t*>(data_in);
  if (image_.Read(offset, data, length) < length) {
    if (errno == 0) errno = EIO;  // the image ended early
    return false;
  }
  if (pages_.empty()) return true;
  for (auto it = pages_.lower_bound(offset / kPage); it != pages_.end() && it->first * kPage < offset + length; ++it) {
    const std::uint64_t start = std::max(offset, it->first * kPage);
    const std::uint64_t end = std::min(offset + length, (it->first + 1) * kPage);
    const std::size_t at = static_cast<std::size_t>(start % kPage), n = static_cast<std::size_t>(end - start);
    std::uint8_t* out = data + (start - offset);
    // Level by level over the range, which the compiler does in wide words.
    std::memcpy(out, it->second.disk.data() + at, n);
    for (const auto& change : it->second.change)
      for (std::size_t i = 0; i < n; ++i) out[i] ^= change[at + i];
  }
  return true;
}

bool CWriteHold::Flushed() {
  for (auto it = pages_.begin(); it != pages_.end();) {
    Page& page = it->second;
    // The bytes that change now, written as few runs as they form.
    std::size_t first = kPage, last = 0;
    for (std::size_t i = 0; i < kPage; ++i) {
      if (!page.change[0][i]) continue;
      page.disk[i] ^= page.change[0][i];
      first = std::min(first, i);
      last = i + 1;
    }
    if (first < last && !WriteOut(it->first * kPage + first, page.disk.data() + first, last - first)) return false;
    for (int k = 0; k + 1 < kMaxFlushes; ++k) page.change[static_cast<std::size_t>(k)] = page.change[static_cast<std::size_t>(k) + 1];
    page.change[kMaxFlushes - 1].fill(0);
    const bool idle = std::all_of(page.change.begin(), page.change.end(), [](const auto& change) {
      return std::all_of(change.begin(), change.end(), [](std::uint8_t b) { return b == 0; });
    });
    if (!idle) {
      ++it;
    } else if (spare_.size() < kSparePages) {
      spare_.push_back(pages_.extract(it++));
    } else {
      it = pages_.erase(it);
    }
  }
  ++flushes_;
  return true;
}

}  // namespace win::io
