// The image file as a writer's file system reads and writes it: pread and
// pwrite, with the pages of its small reads kept in memory.
//
// A file system reads the same few places again and again while it moves
// clusters: the moved file's record (for every open of it), the allocation
// bitmap around the claim and the release, the table's own bitmap. Each of
// those was a system call, most of them for bytes this process had just
// read or written. Kept pages answer them instead.
//
// What is kept is exactly what is on the image: a write goes to the file
// first and then updates the kept pages it covers (a failed one drops
// them), and only a writable open keeps pages, whose exclusive lock on the
// image (CBlockDevice) means no other process writes it meanwhile. So a
// stop at any moment loses nothing but memory, and the order in which
// writes reach the disk is the caller's as before (WriteHold.h sits above).
// Bulk transfers (moved clusters, file data) pass through without being
// kept: they would push the metadata out; so do reads made while keeping
// is off, though they still take the pages already kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace win::io {

class CImagePages {
 public:
  // `keep_pages` 4 KB pages at most; 0 keeps none (plain pread and pwrite).
  CImagePages(int fd, std::size_t keep_pages) : fd_(fd), max_pages_(keep_pages) {}
  CImagePages(const CImagePages&) = delete;
  CImagePages& operator=(const CImagePages&) = delete;

  // As win::host::PreadFull and PwriteFull: the bytes moved; fewer means
  // the end of the file (errno 0) or an error (errno set).
  std::size_t Read(std::uint64_t offset, void* data, std::size_t length);
  std::size_t Write(std::uint64_t offset, const void* data, std::size_t length);

  // While a bulk transfer is on, reads are not kept (writes still update
  // what is kept).
  void SetBulk(bool bulk) { bulk_ = bulk; }
  // While off, reads still take what is kept but keep nothing they had to
  // read from the file: a pass that reads each of many records once (the
  // region walk's) would push out the pages that moves read again and again.
  void SetKeepReads(bool keep) { keep_reads_ = keep; }

  // How many reads reached the file: what the kept pages save is seen here.
  std::uint64_t FileReads() const { return file_reads_; }

  static constexpr std::size_t kPage = 4096;
  // A move reads a few pages of records and the bitmaps around its runs
  // again and again; the pages of the table's bitmap and of the volume's
  // bitmap stay in use for the whole run: 4 MB holds all of them.
  static constexpr std::size_t kDefaultPages = 1024;
  // A write of at least this many bytes (moved clusters, not metadata) has
  // its writeback started at once (Write).
  static constexpr std::size_t kStartWriteback = 256 * 1024;

 private:
  struct Page {
    std::uint64_t index = 0;
    std::uint8_t* bytes = nullptr;  // in one of the slabs
  };
  using Order = std::list<Page>;  // most recently used first
  // The pages' bytes come from slabs of many pages, made as the kept pages
  // grow and held until the open ends: one allocation per slab, not per
  // page (a kept page's bytes are read and written in place for as long
  // as the page is kept).
  static constexpr std::size_t kSlabPages = 64;
  std::uint8_t* NewPageBytes();

  std::size_t ReadThrough(std::uint64_t offset, void* data, std::size_t length);
  // Reads pages [first, first + count) into the kept ones and their part of
  // the caller's read [offset, offset + length) into `data`; false when the
  // file ends or fails inside them (nothing is kept then).
  bool Load(std::uint64_t first, std::size_t count, std::uint64_t offset, std::uint8_t* data, std::size_t length);
  Order::iterator Find(std::uint64_t index);
  void Drop(std::uint64_t first, std::uint64_t end);

  int fd_;
  std::size_t max_pages_;
  bool bulk_ = false;
  bool keep_reads_ = true;
  std::uint64_t file_reads_ = 0;
  Order order_;
  std::unordered_map<std::uint64_t, Order::iterator> pages_;
  std::vector<std::unique_ptr<std::uint8_t[]>> slabs_;
  std::size_t slab_used_ = kSlabPages;        // pages of the last slab handed out
  std::vector<std::uint8_t*> dropped_bytes_;  // of pages dropped, for the next
};

}  // namespace win::io
