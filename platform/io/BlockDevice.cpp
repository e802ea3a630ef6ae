// Image files and block devices under volumes (see BlockDevice.h).
#include "platform/io/BlockDevice.h"

#include "win/synctally.h"

#include "platform/core/HostCalls.h"
#include "platform/io/ImageAccess.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace win::io {
namespace {

// Opens a host image file or block device as byte-addressed storage and reads, writes and flushes
// it within the size found at open. Open takes the writer's lock before it reads the size, and
// gives a writable device kept pages and a write hold. From then on that device's reads and writes
// go through the hold, while a read-only device reads the descriptor directly. Flush syncs what
// was written before it tells the hold that a flush is done. The write observer is one function
// shared by the whole process.
std::function<void()>& Observer() {
  // Never deleted, so a device that outlives static destruction still finds the function.
  static std::function<void()>* observer = new std::function<void()>;
  return *observer;
}

void Observe() {
  if (auto& observer = Observer(); observer) observer();
}

}  // namespace

void CBlockDevice::NotifyWritten() { Observe(); }

void CBlockDevice::SetWriteObserver(std::function<void()> observer) { Observer() = std::move(observer); }

CBlockDevice::~CBlockDevice() {
  if (fd_ >= 0) ::close(fd_);  // also drops the writer's lock
}

NTSTATUS CBlockDevice::Open(const std::filesystem::path& path, bool writable, std::unique_ptr<CBlockDevice>* device) {
  int fd = OpenImageFile(path, writable ? O_RDWR : O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (errno == EACCES || errno == EPERM || errno == EROFS) return STATUS_ACCESS_DENIED;
    return STATUS_UNSUCCESSFUL;
  }
  // The lock belongs to this open, so a second writable open in the same
  // process is refused as well.
  if (writable && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return STATUS_SHARING_VIOLATION;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return STATUS_UNSUCCESSFUL;
  }
  std::unique_ptr<CBlockDevice> d(new CBlockDevice);
  // From here the device owns fd, so the later error returns close it through the destructor.
  d->fd_ = fd;
  d->writable_ = writable;
  if (writable) {
    // Kept pages pay where a file system reads back its own metadata (NTFS);
    // these opens go without (ImagePages.h).
    d->pages_ = std::make_unique<CImagePages>(fd, 0);
    // The hold is built on the pages, so they must exist first.
    d->hold_ = std::make_unique<CWriteHold>(*d->pages_);
  }
  d->path_ = path;
  if (S_ISBLK(st.st_mode)) {
    // st_size does not give the capacity of a block device, so the kernel is asked.
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return STATUS_UNSUCCESSFUL;
    d->size_ = bytes;
    d->block_device_ = true;
  } else if (S_ISREG(st.st_mode)) {
    d->size_ = static_cast<std::uint64_t>(st.st_size);
  } else {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  *device = std::move(d);
  return STATUS_SUCCESS;
}

bool CBlockDevice::ReadStamp(Stamp* stamp) const {
  struct stat st;
  if (block_device_ || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp->device = st.st_dev;
  stamp->inode = st.st_ino;
  stamp->size = static_cast<std::uint64_t>(st.st_size);
  stamp->modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  stamp->changed_ns = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

NTSTATUS CBlockDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) {
  // Subtracting avoids an overflow of offset + length: with size_ 4096 and offset 4000, 96 bytes
  // pass and 97 fail.
  if (offset > size_ || length > size_ - offset) return STATUS_END_OF_FILE;
  if (hold_) return hold_->Read(offset, buffer, length) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  if (win::host::PreadFull(fd_, buffer, length, offset) == length) return STATUS_SUCCESS;
  return errno == 0 ? STATUS_END_OF_FILE : STATUS_UNSUCCESSFUL;
}

NTSTATUS CBlockDevice::WriteAt(std::uint64_t offset, const void* buffer, std::size_t length) {
  // Also guards hold_ below, which is null in a read-only device.
  if (!writable_) return STATUS_MEDIA_WRITE_PROTECTED;
  if (offset > size_ || length > size_ - offset) return STATUS_END_OF_FILE;
  if (hold_->Write(offset, buffer, length)) return STATUS_SUCCESS;
  return errno == ENOSPC ? STATUS_DISK_FULL : STATUS_UNSUCCESSFUL;
}

NTSTATUS CBlockDevice::Flush() {
  if (!writable_) return STATUS_SUCCESS;
  // Nothing written since the last flush: nothing to make durable.
  if (hold_->Unsynced()) {
    win::CountSync();
    // A failure returns before Flushed(), so the hold does not count this flush as done.
    if (::fdatasync(fd_) != 0) return STATUS_UNSUCCESSFUL;
  }
  Observe();
  return hold_->Flushed() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace win::io
