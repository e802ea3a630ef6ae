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
  unsynced_ = true;
  if (image_.Write(offset, data, length) < length) return false;
  CBlockDevice::NotifyWritten();
  return true;
}

CWriteHold::Pages::iterator CWriteHold::NewPage(Pages::iterator hint, std::uint64_t index) {
  if (spare_.empty()) {
    ++fresh_;
    return pages_.try_emplace(hint, index);
  }
  // A spare page holds no masks.
  Pages::node_type node = std::move(spare_.back());
  spare_.pop_back();
  node.key() = index;
  return pages_.insert(hint, std::move(node));
}

CWriteHold::Mask& CWriteHold::TakeMask(Page& page, std::size_t slot) {
  if (!page.change[slot]) {
    if (spare_masks_.empty()) {
      ++fresh_;
      page.change[slot] = std::make_unique<Mask>();  // zero
    } else {
      page.change[slot] = std::move(spare_masks_.back());
      spare_masks_.pop_back();
    }
  }
  return *page.change[slot];
}

bool CWriteHold::Load(std::uint64_t index, Page* page) {
  page->disk.fill(0);
  // Past the end the page was never written and stays zero.
  return image_.Read(index * kPage, page->disk.data(), kPage) == kPage || errno == 0;
}

void CWriteHold::Recycle(Run&& run) {
  if (spare_run_bytes_ + run.capacity > kSpareRunBytes) return;
  spare_run_bytes_ += run.capacity;
  spare_runs_.push_back(std::move(run));
}

bool CWriteHold::HoldRun(std::uint64_t offset, const std::uint8_t* data, std::size_t length, std::size_t slot) {
  Run run;
  // The smallest spare that fits, so that the large ones stay for large runs.
  auto spare = spare_runs_.end();
  for (auto it = spare_runs_.begin(); it != spare_runs_.end(); ++it)
    if (it->capacity >= length && (spare == spare_runs_.end() || it->capacity < spare->capacity)) spare = it;
  if (spare != spare_runs_.end()) {
    std::iter_swap(spare, std::prev(spare_runs_.end()));
    run = std::move(spare_runs_.back());
    spare_runs_.pop_back();
    spare_run_bytes_ -= run.capacity;
  } else {
    ++fresh_;
    run.bytes.reset(new std::uint8_t[length]);
    run.capacity = length;
  }
  std::memcpy(run.bytes.get(), data, length);
  run.slot = slot;
  run.length = length;
  runs_.emplace(offset / kPage, std::move(run));
  run_pages_ += length / kPage;
  return true;
}

bool CWriteHold::SplitRuns(std::uint64_t offset, std::size_t length) {
  const std::uint64_t first = offset / kPage, end = (offset + length + kPage - 1) / kPage;
  auto it = runs_.upper_bound(first);
  if (it != runs_.begin()) --it;
  while (it != runs_.end() && it->first < end) {
    Run& run = it->second;
    const std::uint64_t count = run.length / kPage;
    if (it->first + count <= first) {
      ++it;
      continue;
    }
    // Every page is read before any takes the run's place, so that a
    // failed read leaves the run as it was.
    std::vector<Pages::iterator> made;
    made.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t index = it->first + i;
      made.push_back(NewPage(pages_.lower_bound(index), index));
      if (!Load(index, &made.back()->second)) {
        for (const auto& page : made) spare_.push_back(pages_.extract(page));
        return false;
      }
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      Page& page = made[i]->second;
      Mask& level = TakeMask(page, run.slot);
      const std::uint8_t* bytes = run.bytes.get() + i * kPage;
      for (std::size_t b = 0; b < kPage; ++b) level[b] = page.disk[b] ^ bytes[b];
      page.span[run.slot] = Span{0, static_cast<std::uint16_t>(kPage)};
    }
    run_pages_ -= count;
    Recycle(std::move(run));
    it = runs_.erase(it);
  }
  return true;
}

bool CWriteHold::FlushRuns(std::size_t slot) {
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (it->second.slot != slot) {
      ++it;
      continue;
    }
    if (!WriteOut(it->first * kPage, it->second.bytes.get(), it->second.length)) return false;
    run_pages_ -= it->second.length / kPage;
    Recycle(std::move(it->second));
    it = runs_.erase(it);
  }
  return true;
}

bool CWriteHold::Write(std::uint64_t offset, const void* data_in, std::size_t length) {
  const auto* data = static_cast<const std::uint8_t*>(data_in);
  if (hold_ < 0 || hold_ > kMaxFlushes) {
    errno = EINVAL;
    return false;
  }
  if (hold_ == 0 && pages_.empty() && runs_.empty()) return WriteOut(offset, data, length);
  if (!runs_.empty() && !SplitRuns(offset, length)) return false;
  if (hold_ > 0 && length > 0 && offset % kPage == 0 && length % kPage == 0) {
    const auto next = pages_.lower_bound(offset / kPage);
    if (next == pages_.end() || next->first >= (offset + length) / kPage)
      return HoldRun(offset, data, length,
                     static_cast<std::size_t>((flushes_ + static_cast<std::uint64_t>(hold_) - 1) % kMaxFlushes));
  }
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
        spare_.push_back(pages_.extract(it));
        return false;
      }
    }
    Page& page = it->second;
    // What the owner sees now changes by (seen ^ data): that goes into the
    // level the write waits for, so every level's change stays as made.
    std::array<std::uint8_t, kPage> delta;
    for (std::size_t i = 0; i < n; ++i) delta[i] = page.disk[at + i] ^ data[i];
    for (std::size_t k = 0; k < kMaxFlushes; ++k) {
      const Span span = page.span[k];
      const std::size_t from = std::max<std::size_t>(at, span.first), to = std::min<std::size_t>(at + n, span.end);
      for (std::size_t i = from; i < to; ++i) delta[i - at] ^= (*page.change[k])[i];
    }
    if (hold_ == 0) {
      for (std::size_t i = 0; i < n; ++i) page.disk[at + i] ^= delta[i];
      if (!WriteOut(offset, page.disk.data() + at, n)) return false;
    } else {
      const std::size_t slot = static_cast<std::size_t>((flushes_ + static_cast<std::uint64_t>(hold_) - 1) % kMaxFlushes);
      Mask& level = TakeMask(page, slot);
      for (std::size_t i = 0; i < n; ++i) level[at + i] ^= delta[i];
      Span& span = page.span[slot];
      span.first = static_cast<std::uint16_t>(std::min<std::size_t>(span.first, at));
      span.end = static_cast<std::uint16_t>(std::max<std::size_t>(span.end, at + n));
    }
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
  if (!runs_.empty()) {
    auto run = runs_.upper_bound(offset / kPage);
    if (run != runs_.begin()) --run;
    for (; run != runs_.end() && run->first * kPage < offset + length; ++run) {
      const std::uint64_t start = std::max(offset, run->first * kPage);
      const std::uint64_t end = std::min(offset + length, run->first * kPage + run->second.length);
      if (start < end)
        std::memcpy(data + (start - offset), run->second.bytes.get() + (start - run->first * kPage),
                    static_cast<std::size_t>(end - start));
    }
  }
  if (pages_.empty()) return true;
  for (auto it = pages_.lower_bound(offset / kPage); it != pages_.end() && it->first * kPage < offset + length; ++it) {
    const std::uint64_t start = std::max(offset, it->first * kPage);
    const std::uint64_t end = std::min(offset + length, (it->first + 1) * kPage);
    const std::size_t at = static_cast<std::size_t>(start % kPage), n = static_cast<std::size_t>(end - start);
    std::uint8_t* out = data + (start - offset);
    std::memcpy(out, it->second.disk.data() + at, n);
    // Each mask over the bytes it may have changed, which the compiler
    // does in wide words.
    for (std::size_t k = 0; k < kMaxFlushes; ++k) {
      const Span span = it->second.span[k];
      const std::size_t from = std::max<std::size_t>(at, span.first), to = std::min<std::size_t>(at + n, span.end);
      if (from >= to) continue;
      const std::uint8_t* change = it->second.change[k]->data();
      for (std::size_t i = from; i < to; ++i) out[i - at] ^= change[i];
    }
  }
  return true;
}

bool CWriteHold::Flushed() {
  unsynced_ = false;  // the caller has just synced
  const std::size_t slot = static_cast<std::size_t>(flushes_ % kMaxFlushes);
  if (!FlushRuns(slot)) return false;
  for (auto it = pages_.begin(); it != pages_.end();) {
    Page& page = it->second;
    Span& span = page.span[slot];
    if (!span.Empty()) {
      // The bytes that change now, written as few runs as they form; the
      // mask is left zero for the writes it takes next.
      Mask& change = *page.change[slot];
      std::size_t first = kPage, last = 0;
      for (std::size_t i = span.first; i < span.end; ++i) {
        if (!change[i]) continue;
        page.disk[i] ^= change[i];
        change[i] = 0;
        first = std::min(first, i);
        last = i + 1;
      }
      span = Span{};
      spare_masks_.push_back(std::move(page.change[slot]));
      if (first < last && !WriteOut(it->first * kPage + first, page.disk.data() + first, last - first)) return false;
    }
    const bool idle = std::all_of(page.span.begin(), page.span.end(), [](const Span& s) { return s.Empty(); });
    if (idle)
      spare_.push_back(pages_.extract(it++));
    else
      ++it;
  }
  ++flushes_;
  return true;
}

void CWriteHold::ReleaseSpares() {
  spare_ = decltype(spare_)();
  spare_masks_ = decltype(spare_masks_)();
  spare_runs_ = decltype(spare_runs_)();
  spare_run_bytes_ = 0;
}

}  // namespace win::io
