// libntfs-3g's device over an image file (see NtfsDevice.h).
#include "NtfsDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "../BlockDevice.h"
// Last: the library's headers define names that the platform's also use.
#include "Ntfs3g.h"

namespace win::io::ntfs {
using namespace ntfs3g;

namespace {

int Fd(ntfs_device* dev) { return *static_cast<int*>(dev->d_private); }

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
  dev->d_private = new int(fd);
  NDevSetOpen(dev);
  return 0;
}

int Close(ntfs_device* dev) {
  if (!NDevOpen(dev)) {
    errno = EBADF;
    return -1;
  }
  int* fd = static_cast<int*>(dev->d_private);
  if (NDevDirty(dev) && !NDevReadOnly(dev)) ::fdatasync(*fd);
  ::close(*fd);
  delete fd;
  dev->d_private = nullptr;
  NDevClearOpen(dev);
  return 0;
}

s64 Seek(ntfs_device* dev, s64 offset, int whence) { return ::lseek(Fd(dev), offset, whence); }

s64 Read(ntfs_device* dev, void* buffer, s64 count) {
  ssize_t n;
  while ((n = ::read(Fd(dev), buffer, static_cast<std::size_t>(count))) < 0 && errno == EINTR) {
  }
  return n;
}

s64 Pread(ntfs_device* dev, void* buffer, s64 count, s64 offset) {
  ssize_t n;
  while ((n = ::pread(Fd(dev), buffer, static_cast<std::size_t>(count), offset)) < 0 && errno == EINTR) {
  }
  return n;
}

s64 Write(ntfs_device* dev, const void* buffer, s64 count) {
  if (NDevReadOnly(dev)) {
    errno = EROFS;
    return -1;
  }
  NDevSetDirty(dev);
  ssize_t n;
  while ((n = ::write(Fd(dev), buffer, static_cast<std::size_t>(count))) < 0 && errno == EINTR) {
  }
  CBlockDevice::NotifyWritten();
  return n;
}

s64 Pwrite(ntfs_device* dev, const void* buffer, s64 count, s64 offset) {
  if (NDevReadOnly(dev)) {
    errno = EROFS;
    return -1;
  }
  NDevSetDirty(dev);
  ssize_t n;
  while ((n = ::pwrite(Fd(dev), buffer, static_cast<std::size_t>(count), offset)) < 0 && errno == EINTR) {
  }
  CBlockDevice::NotifyWritten();
  return n;
}

int Sync(ntfs_device* dev) {
  if (NDevReadOnly(dev) || !NDevDirty(dev)) return 0;
  if (::fdatasync(Fd(dev)) != 0) return -1;
  NDevClearDirty(dev);
  CBlockDevice::NotifyWritten();
  return 0;
}

// The library's headers, read into a namespace of their own, name the host's
// struct stat as a type of that namespace; it is the same structure.
int Stat(ntfs_device* dev, ntfs3g::stat* buffer) { return ::fstat(Fd(dev), reinterpret_cast<struct ::stat*>(buffer)); }

int Ioctl(ntfs_device* dev, unsigned long request, void* argument) { return ::ioctl(Fd(dev), request, argument); }

}  // namespace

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
