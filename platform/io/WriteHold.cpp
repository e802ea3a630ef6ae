// Writes held back until flushes (see WriteHold.h).
#include "platform/io/WriteHold.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/HostCalls.h"
#include "platform/io/BlockDevice.h"

namespace win::io {

bool CWriteHold::WriteOut(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
  // Set before the write, since a write that fails may still have put down some of its bytes, and
  // BeginFlush has to report those too.
  unsynced_ = true;
  if (image_.Write(offset, data, length) < length) return false;
  CBlockDevice::NotifyWritten();
  return true;
}

// Puts an entry for index into pages_, from a spare node if there is one; fresh_ counts the
// allocations. A reused node still has its old bytes in seen, so the callers fill them with Load
// or take the page out again.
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

// Gives the change mask of one slot, adding one if the page has none. Write XORs into it, so a
// mask from the spares must be all zero; EndFlush clears each before handing it back.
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
  page->seen.fill(0);
  // Past the end the page was never written and stays zero.
  return image_.Read(index * kPage, page->seen.data(), kPage) == kPage || errno == 0;
}

// Works out what the image holds for n bytes of the page: what the owner sees, with each pending
// change XORed away again. An empty span must give from >= to, as its mask pointer may be null.
void CWriteHold::OnDisk(const Page& page, std::size_t at, std::size_t n, std::uint8_t* out) const {
  std::memcpy(out, page.seen.data() + at, n);
  for (std::size_t k = 0; k < kMaxFlushes; ++k) {
    const Span span = page.span[k];
    const std::size_t from = std::max<std::size_t>(at, span.first), to = std::min<std::size_t>(at + n, span.end);
    for (std::size_t i = from; i < to; ++i) out[i - at] ^= (*page.change[k])[i];
  }
}

void CWriteHold::Recycle(Run&& run) {
  // Over the limit the run is not moved from, and its bytes are freed when the caller erases the
  // map entry.
  if (spare_run_bytes_ + run.capacity > kSpareRunBytes) return;
  spare_run_bytes_ += run.capacity;
  spare_runs_.push_back(std::move(run));
}

// Keeps whole pages as one block instead of a page and mask each. Nothing held may overlap the
// range: emplace would leave an existing run with the same key in place and drop this one.
bool CWriteHold::HoldRun(std::uint64_t offset, const std::uint8_t* data, std::size_t length, std::size_t slot) {
  Run run;
  // The smallest spare that fits, so that the large ones stay for large runs.
  auto spare = spare_runs_.end();
  for (auto it = spare_runs_.begin(); it != spare_runs_.end(); ++it)
    if (it->capacity >= length && (spare == spare_runs_.end() || it->capacity < spare->capacity)) spare = it;
  if (spare != spare_runs_.end()) {
    // Swapped to the end so that taking it out shifts no other entries; the order of the spares
    // has no meaning.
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

// Turns each run that touches the range into pages with masks, so that a partial or overlapping
// write can be merged byte by byte. The range is widened to whole pages: 10 bytes at 3 * kPage + 5
// give first = 3 and end = 4.
bool CWriteHold::SplitRuns(std::uint64_t offset, std::size_t length) {
  const std::uint64_t first = offset / kPage, end = (offset + length + kPage - 1) / kPage;
  auto it = runs_.upper_bound(first);
  // The last run starting at or before the first page may reach into the range, so the search
  // begins there; the check below skips it if it ends earlier.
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
      // seen holds the image's bytes here, just loaded. With 0x0F on disk and 0x3C in the run the
      // mask is 0x33, and 0x3C ^ 0x33 gives OnDisk its 0x0F back. The mask must be taken before
      // seen is overwritten.
      for (std::size_t b = 0; b < kPage; ++b) level[b] = page.seen[b] ^ bytes[b];
      std::memcpy(page.seen.data(), bytes, kPage);
      page.span[run.slot] = Span{0, static_cast<std::uint16_t>(kPage)};
    }
    run_pages_ -= count;
    Recycle(std::move(run));
    it = runs_.erase(it);
  }
  return true;
}

// Writes out the runs waiting in this slot. Each is erased once written, so after a failure the
// failed run and those behind it are still held.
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
  // A flush begun and not ended still owns its slot of the ring.
  if (hold_ < 0 || hold_ > kMaxFlushes - static_cast<int>(flushes_ - ended_)) {
    errno = EINVAL;
    return false;
  }
  if (hold_ == 0 && pages_.empty() && runs_.empty()) return WriteOut(offset, data, length);
  // Must come before the page lookups below, which search pages_ alone and would miss bytes held
  // in a run.
  if (!runs_.empty() && !SplitRuns(offset, length)) return false;
  if (hold_ > 0 && length > 0 && offset % kPage == 0 && length % kPage == 0) {
    const auto next = pages_.lower_bound(offset / kPage);
    // A run is made only where no page is held, which keeps runs and pages from overlapping. Runs
    // in the way have just become pages, so this test catches them as well.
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
    if (hold_ == 0) {
      // The disk takes the same change as what the owner sees, so every
      // level's change stays as made.
      std::memcpy(page.seen.data() + at, data, n);
      std::array<std::uint8_t, kPage> out;
      // Say a held change set bit 0, so seen is 0x01, the mask 0x01 and the disk 0x00. Writing
      // 0x03 now sends 0x02 to the disk, and the flush that drops the mask sends 0x03.
      OnDisk(page, at, n, out.data());
      if (!WriteOut(offset, out.data(), n)) return false;
    } else {
      // What the owner sees changes by (seen ^ data): that goes into the
      // level the write waits for.
      const std::size_t slot =
          static_cast<std::size_t>((flushes_ + static_cast<std::uint64_t>(hold_) - 1) % kMaxFlushes);
      Mask& level = TakeMask(page, slot);
      // Repeated writes add up in the mask: a byte going 0x0F, 0x3C, 0x30 in one slot gives 0x33 ^
      // 0x0C = 0x3F, which is 0x0F ^ 0x30. The old seen is needed, so the copy follows.
      for (std::size_t i = 0; i < n; ++i) level[at + i] ^= page.seen[at + i] ^ data[i];
      std::memcpy(page.seen.data() + at, data, n);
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
  const std::uint64_t end = offset + length;
  // Held pages and runs answer for their bytes (they never overlap); only
  // the stretches between them are read, each in one read of the image.
  auto page = pages_.lower_bound(offset / kPage);
  // Steps back to the last run starting at or before the first page, as it may cover the offset;
  // runs ending before it are then passed over.
  auto run = runs_.upper_bound(offset / kPage);
  if (run != runs_.begin()) --run;
  while (run != runs_.end() && (run->first * kPage + run->second.length) <= offset) ++run;
  for (std::uint64_t at = offset; at < end;) {
    // A page that starts before the current position counts as starting at it. With no page left
    // this is end, which is beyond at inside the loop, so page_at == at below implies a valid
    // page.
    const std::uint64_t page_at = page == pages_.end() ? end : std::max(at, page->first * kPage);
    const std::uint64_t run_at = run == runs_.end() ? end : std::max(at, run->first * kPage);
    const std::uint64_t held_at = std::min({page_at, run_at, end});
    if (held_at > at) {
      const std::size_t n = static_cast<std::size_t>(held_at - at);
      if (image_.Read(at, data + (at - offset), n) < n) {
        if (errno == 0) errno = EIO;  // the image ended early
        return false;
      }
      at = held_at;
      continue;
    }
    if (page_at == at) {
      const std::uint64_t stop = std::min(end, (page->first + 1) * kPage);
      std::memcpy(data + (at - offset), page->second.seen.data() + (at - page->first * kPage),
                  static_cast<std::size_t>(stop - at));
      at = stop;
      ++page;
    } else {
      const std::uint64_t first = run->first * kPage;
      const std::uint64_t stop = std::min(end, first + run->second.length);
      std::memcpy(data + (at - offset), run->second.bytes.get() + (at - first), static_cast<std::size_t>(stop - at));
      at = stop;
      ++run;
    }
  }
  return true;
}

bool CWriteHold::Flushed() {
  BeginFlush();  // the caller has just synced
  return EndFlush();
}

// Tells whether anything was written to the image since the last flush began. Raising flushes_
// here means a write arriving before EndFlush with a hold of 1 waits for the next flush, not this
// one.
bool CWriteHold::BeginFlush() {
  const bool written = unsynced_;
  unsynced_ = false;
  ++flushes_;
  return written;
}

// Releases the changes that waited for the oldest flush not yet ended. Write files a change under
// flushes_ + hold_ - 1, so with flushes_ at 5 and a hold of 1 it goes out when ended_ is 5.
bool CWriteHold::EndFlush() {
  const std::size_t slot = static_cast<std::size_t>(ended_ % kMaxFlushes);
  if (!FlushRuns(slot)) return false;
  for (auto it = pages_.begin(); it != pages_.end();) {
    Page& page = it->second;
    Span& span = page.span[slot];
    if (!span.Empty()) {
      // The bytes that change now, written as few runs as they form; the
      // mask is left zero for the writes it takes next.
      Mask& change = *page.change[slot];
      std::size_t first = kPage, last = 0;
      // Narrows the span to bytes that really differ. If the span is 10 to 20 and only bytes 12
      // and 15 changed, first is 12 and last 16, so four bytes go out; 13 and 14 are rewritten
      // with what the disk has.
      for (std::size_t i = span.first; i < span.end; ++i) {
        if (!change[i]) continue;
        change[i] = 0;
        first = std::min(first, i);
        last = i + 1;
      }
      // Emptied before OnDisk runs, so that this level no longer counts as pending and its mask,
      // moved away next, is not touched.
      span = Span{};
      spare_masks_.push_back(std::move(page.change[slot]));
      if (first < last) {
        std::array<std::uint8_t, kPage> out;
        OnDisk(page, first, last - first, out.data());
        if (!WriteOut(it->first * kPage + first, out.data(), last - first)) return false;
      }
    }
    // With no change pending the disk matches seen, so the page need not be held and reads can go
    // to the image.
    const bool idle = std::all_of(page.span.begin(), page.span.end(), [](const Span& s) { return s.Empty(); });
    if (idle)
      spare_.push_back(pages_.extract(it++));
    else
      ++it;
  }
  // Reached only after the writes have succeeded; until then Write still counts the slot as taken.
  ++ended_;
  return true;
}

void CWriteHold::ReleaseSpares() {
  // Assigning a new container gives back its own storage too, which clear() need not do. Held
  // pages and runs are untouched.
  spare_ = decltype(spare_)();
  spare_masks_ = decltype(spare_masks_)();
  spare_runs_ = decltype(spare_runs_)();
  spare_run_bytes_ = 0;
}

}  // namespace win::io
