// Writes that must wait for flushes before they reach the image.
//
// Moving clusters needs only one ordering: the data (and its claim on the
// clusters) must be on disk before the metadata that points to it, and the
// metadata must be on disk before the old clusters are marked free. A flush
// per move would give that order at the price of one flush per request;
// instead the file system marks its commit writes to wait for one flush and
// its frees for two, and the image gets them in that order whenever the
// device is flushed (CBlockDevice::Flush, libntfs-3g's sync). A kill before
// then loses only moves: the files stay where they were and the claimed
// clusters are lost. A move whose target an earlier move freed holds its
// claim and data too, so that they follow that move's commit to disk
// without a flush of their own (NtfsMove.cpp): up to 32 flushes in all,
// so that a chain of such moves, each into what the one before it freed,
// needs the flushes of its dependency stages (two a link) and no more: with
// eight levels a third of a heavy run's flushes were made because the hold
// ran out; with 32 none are, at 384 bytes a held page.
//
// A flush may also run beside the owner's work (NtfsDevice.cpp): it is
// begun (BeginFlush: the writes so far are the ones its sync covers, and
// the writes after it count from the next one), synced, and ended
// (EndFlush: the writes that waited for it go out), in that order, one
// flush at a time.
//
// Held bytes are kept per page of the image as what the owner sees (its
// own writes, held or not) and the changes still to come (as exclusive-or
// masks, one per flush to wait for): the value on disk is the one with
// every mask applied. So a read of a held page is a copy, not the image
// read again, and a write that goes straight to disk over a page with held
// changes keeps them held. That is exact for what shares bytes here:
// allocation table entries and bitmap bits, each changed as bits of their
// own. The masks are a ring turned by each flush (no copying), and each
// knows the bytes it may have changed, so that writes and flushes look at
// those alone: a move holds a few bytes of a record and a few bits of the
// bitmap, not whole pages.
//
// Moved clusters that must wait (their target is still named on disk by
// the file an earlier move took them from) are whole pages that nothing
// else shares: they wait as their bytes, a run of pages at one level,
// without the pages on disk read first. Anything else that touches such a
// run turns it into held pages first, so the two forms never overlap.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/io/ImagePages.h"

namespace win::io {

class CWriteHold {
 public:
  // Reads and writes the image through `image`.
  explicit CWriteHold(CImagePages& image) : image_(image) {}

  // The most flushes a write can wait for.
  static constexpr int kMaxFlushes = 32;
  // The next writes wait for this many flushes (0: they go to disk now; at
  // most kMaxFlushes less the flush begun and not yet ended, beyond that
  // Write fails).
  void HoldFor(int flushes) { hold_ = flushes; }
  // Whether writes still wait, and how many pages they touch.
  bool Holding() const { return !pages_.empty() || !runs_.empty(); }
  std::size_t HeldPages() const { return pages_.size() + run_pages_; }
  // Whether a write reached the image since the last Flushed: without one,
  // a flush has nothing to make durable and its sync can be left out.
  bool Unsynced() const { return unsynced_; }
  // How many flushes have come (Flushed) or begun (BeginFlush): a write
  // held for n flushes when this count was c reaches the disk at the end of
  // flush c + n and is durable at the end of c + n + 1.
  std::uint64_t Flushes() const { return flushes_; }
  // How many flushes have ended: what they let go of is on its way to disk.
  std::uint64_t Ended() const { return ended_; }

  // pwrite and pread with the held writes taken into account: whole
  // transfers or false (errno set).
  bool Write(std::uint64_t offset, const void* data, std::size_t length);
  bool Read(std::uint64_t offset, void* data, std::size_t length);
  // Called after each flush of the image: the writes whose last flush has
  // come go to disk (and become durable at the next flush).
  bool Flushed();
  // The same in two steps, for a sync made meanwhile: BeginFlush before it
  // (answers whether anything was written that it must make durable) and
  // EndFlush after it. Flushed is the two with the sync before both.
  bool BeginFlush();
  bool EndFlush();

  // Pages, masks and run storage that flushes let go of are kept for the
  // next writes (fresh memory for each cost more than the bytes they
  // hold); at the end of a run of moves, once nothing waits, the owner
  // gives them back. Fresh() counts the pages, masks and runs made anew.
  void ReleaseSpares();
  std::uint64_t Fresh() const { return fresh_; }

 private:
  static constexpr std::size_t kPage = 4096;
  // The bytes [first, end) of a page that one mask may have changed; every
  // byte outside is zero in it.
  struct Span {
    std::uint16_t first = kPage, end = 0;
    bool Empty() const { return first >= end; }
  };
  using Mask = std::array<std::uint8_t, kPage>;
  struct Page {
    std::array<std::uint8_t, kPage> seen;
    // Mask k waits for the flush that makes Flushes() reach k (mod
    // kMaxFlushes) again: slot (Flushes() + n) % kMaxFlushes goes out with
    // the (n + 1)th flush from now.
    // A mask is taken only while it holds something: a page of moved
    // clusters waits at one level, a record or bitmap page at one or two.
    std::array<std::unique_ptr<Mask>, kMaxFlushes> change;
    std::array<Span, kMaxFlushes> span{};
  };
  using Pages = std::map<std::uint64_t, Page>;
  // Whole pages held at one level, as their bytes.
  struct Run {
    std::size_t slot = 0;
    std::size_t length = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
  };
  using Runs = std::map<std::uint64_t, Run>;  // by first page
  bool Load(std::uint64_t index, Page* page);
  // The bytes [at, at + n) of a held page as they are on disk: what the
  // owner sees with every mask undone.
  void OnDisk(const Page& page, std::size_t at, std::size_t n, std::uint8_t* out) const;
  bool HoldRun(std::uint64_t offset, const std::uint8_t* data, std::size_t length, std::size_t slot);
  // The runs that meet [offset, offset + length) become held pages.
  bool SplitRuns(std::uint64_t offset, std::size_t length);
  void Recycle(Run&& run);
  bool FlushRuns(std::size_t slot);
  bool WriteOut(std::uint64_t offset, const std::uint8_t* data, std::size_t length);
  Pages::iterator NewPage(Pages::iterator hint, std::uint64_t index);
  Mask& TakeMask(Page& page, std::size_t slot);

  CImagePages& image_;
  int hold_ = 0;
  std::uint64_t flushes_ = 0;
  std::uint64_t ended_ = 0;
  Pages pages_;
  // Pages and masks a flush let go of, kept until ReleaseSpares: every
  // move holds a few pages until the flushes after it. One is made only
  // when none is spare, so what is in use and what is kept together never
  // exceed what was once in use.
  std::vector<Pages::node_type> spare_;
  std::vector<std::unique_ptr<Mask>> spare_masks_;  // all zero
  Runs runs_;
  std::size_t run_pages_ = 0;
  // Storage of runs gone out, for the next ones: a move's run is up to a
  // megabyte, and fresh memory for each cost more than copying into it.
  // A run takes the smallest that fits, so at most as many bytes as a
  // file system lets wait before it flushes (NtfsVolume.h) are kept.
  static constexpr std::size_t kSpareRunBytes = 2112 * kPage;
  std::vector<Run> spare_runs_;
  std::size_t spare_run_bytes_ = 0;
  std::uint64_t fresh_ = 0;
  bool unsynced_ = false;
};

}  // namespace win::io
