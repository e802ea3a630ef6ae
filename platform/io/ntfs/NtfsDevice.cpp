// libntfs-3g's device over an image file (see NtfsDevice.h).
#include "NtfsDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "../BlockDevice.h"
#include "../WriteHold.h"
#include "win/synctally.h"
// Last: the library's headers define names that the platform's also use.
#include "HostCalls.h"
#include "Ntfs3g.h"

namespace win::io::ntfs {
using namespace ntfs3g;

namespace {

// What an open device holds: the image, the pages of it kept in memory (a
// writable open only: the writer's lock keeps other writers out) and the
// writes waiting for flushes.
struct DeviceFile {
  DeviceFile(int fd, bool writable) : fd(fd), pages(fd, writable ? CImagePages::kDefaultPages : 0), hold(pages) {}
  int fd;
  CImagePages pages;
  CWriteHold hold;
  std::uint64_t writes = 0;
};

DeviceFile& File(ntfs_device* dev) { return *static_cast<DeviceFile*>(dev->d_private); }

int Open(ntfs_device* dev, int flags) {
  if (NDevOpen(dev)) {
    errno = EBUSY;
    return -1;
  }
  const int fd = ::open(dev->d_name, (flags & O_ACCMODE) | O_CLOEXEC);
  if (fd < 0) return -1;
  struct ::stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (S_ISBLK(st.st_mode)) NDevSetBlock(dev);
  if ((flags & O_ACCMODE) == O_RDONLY) NDevSetReadOnly(dev);
  dev->d_private = new DeviceFile(fd, (flags & O_ACCMODE) != O_RDONLY);
  NDevSetOpen(dev);
  return 0;
}

int Close(ntfs_device* dev) {
  if (!NDevOpen(dev)) {
    errno = EBADF;
    return -1;
  }
  auto* file = static_cast<DeviceFile*>(dev->d_private);
  // Whatever still waits goes out in order, as a flush would send it.
  if (!NDevReadOnly(dev)) {
    win::CSyncCause stage(win::ESyncCause::kStageEnd);
    while (file->hold.Holding())
      if ((file->hold.Unsynced() && (win::CountSync(), ::fdatasync(file->fd) != 0)) || !file->hold.Flushed()) break;
    if (NDevDirty(dev) || file->hold.Unsynced()) {
      win::CountSync();
      ::fdatasync(file->fd);
    }
  }
  ::close(file->fd);
  delete file;
  dev->d_private = nullptr;
  NDevClearOpen(dev);
  return 0;
}

s64 Seek(ntfs_device* dev, s64 offset, int whence) { return ::lseek(File(dev).fd, offset, whence); }

s64 Pread(ntfs_device* dev, void* buffer, s64 count, s64 offset) {
  DeviceFile& file = File(dev);
  if (!file.hold.Holding()) {
    const std::size_t n = file.pages.Read(static_cast<std::uint64_t>(offset), buffer, static_cast<std::size_t>(count));
    return n < static_cast<std::size_t>(count) && errno != 0 ? -1 : static_cast<s64>(n);
  }
  return file.hold.Read(static_cast<std::uint64_t>(offset), buffer, static_cast<std::size_t>(count)) ? count : -1;
}

s64 Pwrite(ntfs_device* dev, const void* buffer, s64 count, s64 offset) {
  if (NDevReadOnly(dev)) {
    errno = EROFS;
    return -1;
  }
  NDevSetDirty(dev);
  ++File(dev).writes;
  return File(dev).hold.Write(static_cast<std::uint64_t>(offset), buffer, static_cast<std::size_t>(count)) ? count
                                                                                                         : -1;
}

// The sequential calls, on the file position.
s64 Read(ntfs_device* dev, void* buffer, s64 count) {
  const off_t at = ::lseek(File(dev).fd, 0, SEEK_CUR);
  const s64 n = at < 0 ? -1 : Pread(dev, buffer, count, at);
  if (n > 0) ::lseek(File(dev).fd, at + n, SEEK_SET);
  return n;
}

s64 Write(ntfs_device* dev, const void* buffer, s64 count) {
  const off_t at = ::lseek(File(dev).fd, 0, SEEK_CUR);
  const s64 n = at < 0 ? -1 : Pwrite(dev, buffer, count, at);
  if (n > 0) ::lseek(File(dev).fd, at + n, SEEK_SET);
  return n;
}

int Sync(ntfs_device* dev) {
  DeviceFile& file = File(dev);
  if (NDevReadOnly(dev) || (!NDevDirty(dev) && !file.hold.Holding())) return 0;
  // Nothing written since the last sync: nothing it could make durable,
  // and held writes keep their order without it.
  if (file.hold.Unsynced()) {
    win::CountSync();
    if (::fdatasync(file.fd) != 0) return -1;
    CBlockDevice::NotifyWritten();
  }
  NDevClearDirty(dev);
  if (!file.hold.Flushed()) return -1;
  if (file.hold.Unsynced()) NDevSetDirty(dev);  // what went out becomes durable at the next flush
  return 0;
}

// The library's headers, read into a namespace of their own, name the host's
// struct stat as a type of that namespace; it is the same structure.
int Stat(ntfs_device* dev, ntfs3g::stat* buffer) {
  return ::fstat(File(dev).fd, reinterpret_cast<struct ::stat*>(buffer));
}

int Ioctl(ntfs_device* dev, unsigned long request, void* argument) { return ::ioctl(File(dev).fd, request, argument); }

}  // namespace

void HoldWrites(ntfs3g::ntfs_device* dev, int flushes) { File(dev).hold.HoldFor(flushes); }

std::size_t HeldPages(ntfs3g::ntfs_device* dev) { return File(dev).hold.HeldPages(); }

void ReleaseSpares(ntfs3g::ntfs_device* dev) { File(dev).hold.ReleaseSpares(); }

int SyncDevice(ntfs3g::ntfs_device* dev) { return Sync(dev); }

std::uint64_t DeviceWrites(ntfs3g::ntfs_device* dev) { return File(dev).writes; }

std::uint64_t DeviceFlushes(ntfs3g::ntfs_device* dev) { return File(dev).hold.Flushes(); }

std::uint64_t DeviceReads(ntfs3g::ntfs_device* dev) { return File(dev).pages.FileReads(); }

void SetBulkTransfers(ntfs3g::ntfs_device* dev, bool bulk) { File(dev).pages.SetBulk(bulk); }

void SetKeepReads(ntfs3g::ntfs_device* dev, bool keep) { File(dev).pages.SetKeepReads(keep); }

ntfs_device_operations* ImageDeviceOperations() {
  static ntfs_device_operations operations = [] {
    // The library reports problems through our status codes, not stderr.
    ntfs_log_clear_levels(~0u);
    ntfs_device_operations ops{};
    ops.open = Open;
    ops.close = Close;
    ops.seek = Seek;
    ops.read = Read;
    ops.write = Write;
    ops.pread = Pread;
    ops.pwrite = Pwrite;
    ops.sync = Sync;
    ops.stat = Stat;
    ops.ioctl = Ioctl;
    return ops;
  }();
  return &operations;
}

}  // namespace win::io::ntfs
