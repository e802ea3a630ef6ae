// The device under libntfs-3g's volumes: the image file read and written at
// byte offsets, as the library's own host device does, but without the
// whole-file lock the library takes. That lock would refuse a writer while
// any other process has the volume mounted to read; the platform keeps the
// single-writer rule with its own lock (CBlockDevice) and keeps readers
// coherent through the request lock (ImageCoherence.h). Every write and
// sync reaches the platform's write observer, and writes can be held back
// until flushes (WriteHold.h), as on CBlockDevice. A writable open keeps
// what it reads of the image's metadata (ImagePages.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ntfs3g {
struct ntfs_device;
struct ntfs_device_operations;
}  // namespace ntfs3g

namespace win::io::ntfs {

ntfs3g::ntfs_device_operations* ImageDeviceOperations();

// On a device opened through those operations: the next writes wait for
// this many flushes (WriteHold.h); how many pages wait; and a flush that
// also sends what waited for it (the library's own skips a device with no
// new writes).
void HoldWrites(ntfs3g::ntfs_device* dev, int flushes);
std::size_t HeldPages(ntfs3g::ntfs_device* dev);
// Gives back what the held writes kept for reuse (CWriteHold::ReleaseSpares).
void ReleaseSpares(ntfs3g::ntfs_device* dev);
int SyncDevice(ntfs3g::ntfs_device* dev);
// Flushes run beside the caller (NtfsDevice.cpp). Until `count` flushes
// have begun (DeviceFlushes), or ended, or nothing is held any more: the
// caller waits only for the flushes before those. AskFlush asks for one
// more and does not wait.
int BeginFlushes(ntfs3g::ntfs_device* dev, std::uint64_t count);
int EndFlushes(ntfs3g::ntfs_device* dev, std::uint64_t count);
void AskFlush(ntfs3g::ntfs_device* dev);
// How many flushes have ended (CWriteHold::Ended).
std::uint64_t DeviceFlushesEnded(ntfs3g::ntfs_device* dev);
// How many writes the device has been sent since it was opened: what was
// read from it before a change of this count may be stale.
std::uint64_t DeviceWrites(ntfs3g::ntfs_device* dev);
// How many flushes the device has had (CWriteHold::Flushes).
std::uint64_t DeviceFlushes(ntfs3g::ntfs_device* dev);
// How many reads reached the image file: a writable open keeps the pages
// of its small reads and answers them again from memory (ImagePages.h).
std::uint64_t DeviceReads(ntfs3g::ntfs_device* dev);
// While on, reads are not kept: moved clusters and file data.
void SetBulkTransfers(ntfs3g::ntfs_device* dev, bool bulk);

// While off, reads take the kept pages but keep nothing new (ImagePages.h).
void SetKeepReads(ntfs3g::ntfs_device* dev, bool keep);

// A device setting switched to `During` for the life of a scope, and back.
template <void (*Set)(ntfs3g::ntfs_device*, bool), bool During>
class CDeviceSwitch {
 public:
  explicit CDeviceSwitch(ntfs3g::ntfs_device* dev) : dev_(dev) { Set(dev_, During); }
  ~CDeviceSwitch() { Set(dev_, !During); }
  CDeviceSwitch(const CDeviceSwitch&) = delete;
  CDeviceSwitch& operator=(const CDeviceSwitch&) = delete;

 private:
  ntfs3g::ntfs_device* dev_;
};

// Bulk transfers on the device while alive.
using CBulkTransfers = CDeviceSwitch<SetBulkTransfers, true>;
// Reads that keep nothing new on the device while alive.
using CReadsNotKept = CDeviceSwitch<SetKeepReads, false>;

}  // namespace win::io::ntfs
