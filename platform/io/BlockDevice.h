// The storage under a volume: an image file or a block device of the host,
// read and written at byte offsets. A writable open holds an exclusive lock
// on the image, so that only one process (and one open in it) ever writes a
// volume; a second writer gets a sharing violation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/io/WriteHold.h"
#include "win/errors.h"
#include "win/types.h"

namespace win::io {

class CBlockDevice {
 public:
  ~CBlockDevice();
  CBlockDevice(const CBlockDevice&) = delete;
  CBlockDevice& operator=(const CBlockDevice&) = delete;

  // STATUS_OBJECT_NAME_NOT_FOUND when the path is missing,
  // STATUS_SHARING_VIOLATION when another open writes it.
  static NTSTATUS Open(const std::filesystem::path& path, bool writable, std::unique_ptr<CBlockDevice>* device);

  std::uint64_t Size() const { return size_; }
  bool IsWritable() const { return writable_; }
  bool IsBlockDevice() const { return block_device_; }
  const std::filesystem::path& Path() const { return path_; }

  // Which file and which state of it: another file at the path, or any
  // change to its bytes, size or attributes, gives another stamp.
  struct Stamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  // False for a block device (its times do not follow writes) and when
  // the host cannot tell.
  bool ReadStamp(Stamp* stamp) const;

  // Whole transfers or an error (STATUS_END_OF_FILE past the end).
  NTSTATUS ReadAt(std::uint64_t offset, void* buffer, std::size_t length);
  NTSTATUS WriteAt(std::uint64_t offset, const void* buffer, std::size_t length);
  // Makes every write so far durable before any later one; then the
  // writes that waited for this flush go to disk.
  NTSTATUS Flush();
  // The next writes wait for this many flushes (see WriteHold.h).
  void HoldWrites(int flushes) {
    if (hold_) hold_->HoldFor(flushes);
  }
  std::size_t HeldPages() const { return hold_ ? hold_->HeldPages() : 0; }
  // At the end of a run of moves, once nothing waits: the memory the held
  // writes kept for reuse goes back.
  void ReleaseSpares() {
    if (hold_) hold_->ReleaseSpares();
  }
  std::uint64_t Flushes() const { return hold_ ? hold_->Flushes() : 0; }

  // Called after every write and flush reaches the host. Lets a test stop
  // the process between two writes, to prove the order of writes is safe.
  static void SetWriteObserver(std::function<void()> observer);
  // For file systems that write through a library of their own (NTFS).
  static void NotifyWritten();

 private:
  CBlockDevice() = default;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool writable_ = false;
  bool block_device_ = false;
  std::filesystem::path path_;
  std::unique_ptr<CImagePages> pages_;  // writable opens only, with the hold
  std::unique_ptr<CWriteHold> hold_;
};

}  // namespace win::io
