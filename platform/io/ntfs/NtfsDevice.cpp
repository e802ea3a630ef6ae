// libntfs-3g's device over an image file (see NtfsDevice.h).
#include "platform/io/ntfs/NtfsDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/io/BlockDevice.h"
#include "platform/io/ImageAccess.h"
#include "platform/io/WriteHold.h"
#include "win/synctally.h"
// Last: the library's headers define names that the platform's also use.
#include "platform/core/HostCalls.h"
#include "platform/io/ntfs/NtfsLibrary.h"

namespace win::io::ntfs {
using namespace ntfs3g;

namespace {

// What an open device holds: the image, the pages of it kept in memory (a
// writable open only: the writer's lock keeps other writers out) and the
// writes waiting for flushes.
//
// Flushes run on a thread of the device's own, one after another, while
// the moves go on: a flush is begun (the writes so far are what its sync
// covers), synced without the lock, and ended (what waited for it goes
// out), so the owner waits for the disk only when it needs a flush to have
// begun or ended (CWriteHold). Everything the device holds is used under
// `lock`.
struct DeviceFile {
  DeviceFile(int fd, bool writable) : fd(fd), pages(fd, writable ? CImagePages::kDefaultPages : 0), hold(pages) {}
  ~DeviceFile() {
    {
      std::lock_guard<std::mutex> guard(lock);
      stop = true;
    }
    wake.notify_all();
    if (flusher.joinable()) flusher.join();
  }
  int fd;
  CImagePages pages;
  CWriteHold hold;
  std::uint64_t writes = 0;

  std::mutex lock;
  std::condition_variable wake;        // the flusher: a flush is asked for
  std::condition_variable changed;     // the owner: a flush began or ended
  std::uint64_t asked = 0;             // flushes asked for, begun or not
  std::deque<win::ESyncCause> causes;  // of those not yet begun
  bool failed = false;                 // a sync failed: every later flush fails
  bool stop = false;
  std::thread flusher;

  // Asks that flushes be begun until `count` have (the owner holds `lock`).
  void Ask(std::uint64_t count) {
    if (!flusher.joinable()) flusher = std::thread([this] { Flusher(); });
    while (asked < count) {
      ++asked;
      causes.push_back(win::CurrentSyncCause());
    }
    wake.notify_one();
  }

  void Flusher() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      wake.wait(guard, [&] { return stop || asked > hold.Flushes(); });
      if (asked <= hold.Flushes()) return;
      const win::ESyncCause cause = causes.front();
      causes.pop_front();
      const bool written = hold.BeginFlush();
      changed.notify_all();
      guard.unlock();
      bool synced = true;
      if (written) {
        win::CountSync(cause);
        synced = ::fdatasync(fd) == 0;
      }
      guard.lock();
      if (written) CBlockDevice::NotifyWritten();
      if (!synced || failed || !hold.EndFlush()) failed = true;
      changed.notify_all();
    }
  }
};

DeviceFile& File(ntfs_device* dev) { return *static_cast<DeviceFile*>(dev->d_private); }

// A flush begun from now on, and ended: every write so far is durable.
int FlushNow(DeviceFile& file, std::unique_lock<std::mutex>& guard) {
  const std::uint64_t target = file.hold.Flushes() + 1;
  file.Ask(target);
  file.changed.wait(guard, [&] { return file.failed || file.hold.Ended() >= target; });
  return file.failed ? -1 : 0;
}

int Open(ntfs_device* dev, int flags) {
  if (NDevOpen(dev)) {
    errno = EBUSY;
    return -1;
  }
  const int fd = OpenImageFile(dev->d_name, flags & O_ACCMODE);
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
    std::unique_lock<std::mutex> guard(file->lock);
    while (file->hold.Holding() && !file->failed) FlushNow(*file, guard);
    if (!file->failed && (NDevDirty(dev) || file->hold.Unsynced())) FlushNow(*file, guard);
  }
  ::close(file->fd);
  delete file;
  dev->d_private = nullptr;
  NDevClearOpen(dev);
  return 0;
}

s64 Seek(ntfs_device* dev, s64 offset, int whence) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  return ::lseek(File(dev).fd, offset, whence);
}

s64 PreadLocked(ntfs_device* dev, void* buffer, s64 count, s64 offset) {
  DeviceFile& file = File(dev);
  if (!file.hold.Holding()) {
    const std::size_t n = file.pages.Read(static_cast<std::uint64_t>(offset), buffer, static_cast<std::size_t>(count));
    return n < static_cast<std::size_t>(count) && errno != 0 ? -1 : static_cast<s64>(n);
  }
  return file.hold.Read(static_cast<std::uint64_t>(offset), buffer, static_cast<std::size_t>(count)) ? count : -1;
}

s64 PwriteLocked(ntfs_device* dev, const void* buffer, s64 count, s64 offset) {
  if (NDevReadOnly(dev)) {
    errno = EROFS;
    return -1;
  }
  NDevSetDirty(dev);
  ++File(dev).writes;
  return File(dev).hold.Write(static_cast<std::uint64_t>(offset), buffer, static_cast<std::size_t>(count)) ? count : -1;
}

s64 Pread(ntfs_device* dev, void* buffer, s64 count, s64 offset) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  return PreadLocked(dev, buffer, count, offset);
}

s64 Pwrite(ntfs_device* dev, const void* buffer, s64 count, s64 offset) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  return PwriteLocked(dev, buffer, count, offset);
}

// The sequential calls, on the file position.
s64 Read(ntfs_device* dev, void* buffer, s64 count) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  const off_t at = ::lseek(File(dev).fd, 0, SEEK_CUR);
  const s64 n = at < 0 ? -1 : PreadLocked(dev, buffer, count, at);
  if (n > 0) ::lseek(File(dev).fd, at + n, SEEK_SET);
  return n;
}

s64 Write(ntfs_device* dev, const void* buffer, s64 count) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  const off_t at = ::lseek(File(dev).fd, 0, SEEK_CUR);
  const s64 n = at < 0 ? -1 : PwriteLocked(dev, buffer, count, at);
  if (n > 0) ::lseek(File(dev).fd, at + n, SEEK_SET);
  return n;
}

// A flush that has ended: what was written before it is durable. Nothing
// written since the last one skips the sync itself (CWriteHold), and held
// writes keep their order without it.
int Sync(ntfs_device* dev) {
  DeviceFile& file = File(dev);
  std::unique_lock<std::mutex> guard(file.lock);
  if (NDevReadOnly(dev) || (!NDevDirty(dev) && !file.hold.Holding())) return 0;
  if (FlushNow(file, guard) != 0) return -1;
  NDevClearDirty(dev);
  if (file.hold.Unsynced()) NDevSetDirty(dev);  // what went out becomes durable at the next flush
  return 0;
}

// The library's headers, read into a namespace of their own, name the host's
// struct stat as a type of that namespace; it is the same structure.
int Stat(ntfs_device* dev, ntfs3g::stat* buffer) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  return ::fstat(File(dev).fd, reinterpret_cast<struct ::stat*>(buffer));
}

int Ioctl(ntfs_device* dev, unsigned long request, void* argument) { return ::ioctl(File(dev).fd, request, argument); }

}  // namespace

void HoldWrites(ntfs3g::ntfs_device* dev, int flushes) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  File(dev).hold.HoldFor(flushes);
}

std::size_t HeldPages(ntfs3g::ntfs_device* dev) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  return File(dev).hold.HeldPages();
}

void ReleaseSpares(ntfs3g::ntfs_device* dev) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  File(dev).hold.ReleaseSpares();
}

int SyncDevice(ntfs3g::ntfs_device* dev) { return Sync(dev); }

namespace {

// One flush asked for at a time, so that none is made once nothing is held
// (it would sync for nothing).
int FlushesUntil(ntfs3g::ntfs_device* dev, std::uint64_t count, bool ended) {
  DeviceFile& file = File(dev);
  std::unique_lock<std::mutex> guard(file.lock);
  const auto reached = [&] { return (ended ? file.hold.Ended() : file.hold.Flushes()) >= count; };
  while (!file.failed && !reached() && file.hold.Holding()) {
    if (file.asked <= file.hold.Flushes()) file.Ask(file.hold.Flushes() + 1);
    const std::uint64_t begun = file.hold.Flushes(), done = file.hold.Ended();
    file.changed.wait(guard, [&] { return file.failed || file.hold.Flushes() != begun || file.hold.Ended() != done; });
  }
  return file.failed ? -1 : 0;
}

}  // namespace

int BeginFlushes(ntfs3g::ntfs_device* dev, std::uint64_t count) { return FlushesUntil(dev, count, false); }

int EndFlushes(ntfs3g::ntfs_device* dev, std::uint64_t count) { return FlushesUntil(dev, count, true); }

std::uint64_t DeviceFlushesEnded(ntfs3g::ntfs_device* dev) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  return File(dev).hold.Ended();
}

void AskFlush(ntfs3g::ntfs_device* dev) {
  DeviceFile& file = File(dev);
  std::lock_guard<std::mutex> guard(file.lock);
  if (file.asked <= file.hold.Flushes()) file.Ask(file.hold.Flushes() + 1);
}

std::uint64_t DeviceWrites(ntfs3g::ntfs_device* dev) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  return File(dev).writes;
}

std::uint64_t DeviceFlushes(ntfs3g::ntfs_device* dev) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  return File(dev).hold.Flushes();
}

std::uint64_t DeviceReads(ntfs3g::ntfs_device* dev) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  return File(dev).pages.FileReads();
}

void SetBulkTransfers(ntfs3g::ntfs_device* dev, bool bulk) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  File(dev).pages.SetBulk(bulk);
}

void SetKeepReads(ntfs3g::ntfs_device* dev, bool keep) {
  std::lock_guard<std::mutex> guard(File(dev).lock);
  File(dev).pages.SetKeepReads(keep);
}

ntfs_device_operations* ImageDeviceOperations() {
  static ntfs_device_operations operations = [] {
    // The library reports problems through our status codes, not stderr.
    Ntfs3gCalls().log_clear_levels(~0u);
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
