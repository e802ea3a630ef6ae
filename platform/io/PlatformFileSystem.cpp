// The platform's own file systems as a driver of the I/O manager: one
// device per mounted volume, which answers create, read, information,
// directory and file-system control requests from the NTFS or FAT volume
// behind it, and passes device control requests down to the volume device.
//
// A volume is first mounted read-only; the writer's lock on the image is
// taken only when something must be written (a move, a locked volume's raw
// writes), and is let go with the last handle. Lock detaches the file
// system so that the locking handle alone reaches the image; dismount drops
// it and every file opened before answers STATUS_VOLUME_DISMOUNTED.
//
// Sharing modes hold between the handles of a process (the openers list of
// each device) and across the processes of the prefix, through the sharing
// table of the folder-backed drives keyed by volume and file reference.
//
// Several processes may have one volume mounted while one of them moves
// clusters: each request runs under the volume's request lock, and a
// process whose view is older than the image's write generation mounts the
// volume again before it answers (ImageCoherence.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/core/NameExpression.h"
#include "platform/fs/FsInternal.h"
#include "platform/io/BlockDevice.h"
#include "platform/io/ClaimsRecord.h"
#include "platform/io/FsctlDispatch.h"
#include "platform/io/ImageCoherence.h"
#include "platform/io/IoManager.h"
#include "platform/io/Names.h"
#include "platform/io/fat/FatVolume.h"
#include "platform/io/ntfs/NtfsVolume.h"
#include "win/prefix.h"
#include "win/text.h"

namespace win::io {
namespace {

struct FileContext {
  VolumeFilePtr file;
  std::uint64_t generation = 0;
  std::uint64_t file_id = 0;
  bool by_id = false;
  std::u16string stream;  // opened as a stream of the file with `file_id`
  // This handle's place in the prefix-wide sharing table.
  std::unique_ptr<fs::detail::CShareEntry> share_entry;
  // A folder's listing, read on the first query and on a restart, so that
  // the following queries go on from it.
  std::vector<FileEntry> listing;
  bool listed = false;
};

// The sharing table is keyed by a host file's device and inode. A file of
// an image volume takes the volume and stream in the device (with the top
// bit set, which no host device number has, so the two never meet) and
// its file reference in the inode.
dev_t ShareDevice(const GUID& volume, std::u16string_view upcased_stream) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a: the same in every process
  auto mix = [&h](const void* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      h ^= static_cast<const std::uint8_t*>(data)[i];
      h *= 0x100000001b3ull;
    }
  };
  mix(&volume, sizeof volume);
  mix(upcased_stream.data(), upcased_stream.size() * sizeof(char16_t));
  return static_cast<dev_t>((h >> 1) | (std::uint64_t{1} << 63));
}

NTSTATUS MountImage(const std::filesystem::path& image, bool writable, std::unique_ptr<CFileSystemVolume>* fs) {
  std::unique_ptr<CBlockDevice> device;
  NTSTATUS status = CBlockDevice::Open(image, writable, &device);
  if (!NT_SUCCESS(status)) return status;
  status = fat::Mount(std::move(device), fs);
  if (status != STATUS_UNRECOGNIZED_VOLUME) return status;
  return ntfs::Mount(image, writable, fs);
}

// A read-only mount of a volume that a writer of this suite left marked
// dirty (ClaimsRecord.h): the clusters its stopped moves claimed go back
// first, through a writable mount (which gets the writer's lock only when
// no writer is alive), so that nobody works from free space the mount
// would report short. Where the image cannot be written, or a writer is
// alive, the mark stays for a later mount. True when clusters went back.
bool MountGivingBackClaims(const std::filesystem::path& image, std::unique_ptr<CFileSystemVolume>* fs) {
  bool dirty = false;
  if (!NT_SUCCESS((*fs)->IsDirty(&dirty)) || !dirty || !ClaimsNoted(image)) return false;
  std::unique_ptr<CFileSystemVolume> writer;
  if (!NT_SUCCESS(MountImage(image, true, &writer))) return false;
  writer.reset();
  std::unique_ptr<CFileSystemVolume> again;
  if (NT_SUCCESS(MountImage(image, false, &again))) *fs = std::move(again);
  return true;
}

// A listing's mask is an expression in the file system's form (with the DOS
// wildcards), matched without regard to case.
bool MatchesMask(std::u16string_view name, std::u16string_view mask) {
  if (mask.empty() || mask == u"*" || mask == u"*.*") return true;
  return win::core::IsNameInExpression(win::core::Upcase(mask), win::core::Upcase(name));
}

class CPlatformFsDevice;

// The devices that write their image now. Moves keep their last commits
// back until a flush (WriteHold.h), so a process that ends without closing
// its handles flushes them on the way out.
struct LiveWriters {
  std::mutex lock;
  std::set<CPlatformFsDevice*> devices;
};
LiveWriters& Writers() {
  static LiveWriters* writers = new LiveWriters;  // never destroyed: used at exit
  return *writers;
}
void FlushWritersAtExit();

class CPlatformFsDevice : public CDeviceObject {
 public:
  CPlatformFsDevice(std::shared_ptr<IDriver> driver, VolumeDevicePtr volume)
      : CDeviceObject(volume->Name() + u"\\Fs", FILE_DEVICE_DISK_FILE_SYSTEM, std::move(driver)),
        volume(std::move(volume)) {}
  ~CPlatformFsDevice() override {
    {
      std::lock_guard<std::mutex> guard(Writers().lock);
      Writers().devices.erase(this);
    }
    FlushWriter();
  }
  // A writer's held writes (its last commits and the clusters its moves
  // freed) go out under the request lock, announced to the other processes.
  void FlushWriter() {
    if (!fs || !writable) return;
    CImageCoherence::CRequest request(coherence, true);
    seen = coherence.Advance();
    fs->Flush();
  }
  // Presence, the request lock and the write generation, shared with the
  // other processes that have this volume mounted.
  CImageCoherence coherence;
  std::uint64_t seen = 0;  // the write generation `fs` reflects
  VolumeDevicePtr volume;
  std::mutex lock;
  std::unique_ptr<CFileSystemVolume> fs;
  bool writable = false;
  bool recognised = false;
  std::uint64_t generation = 1;
  std::uint64_t dismounted_before = 0;  // files of older generations are cut off
  CFileObject* locked_by = nullptr;
  std::unique_ptr<CBlockDevice> raw;  // the locking handle's access to the image

  // Mounts (again) when needed; with `write`, with the writer's lock.
  // Only the locking handle reaches a locked volume, and only to read.
  NTSTATUS Ready(bool write, const CFileObject* caller = nullptr) {
    if (locked_by && (locked_by != caller || write)) return STATUS_ACCESS_DENIED;
    if (fs && (writable || !write)) return STATUS_SUCCESS;
    std::unique_ptr<CFileSystemVolume> mounted;
    NTSTATUS status = MountImage(volume->image, write, &mounted);
    if (!NT_SUCCESS(status)) return status;
    if (!write) MountGivingBackClaims(volume->image, &mounted);
    if (fs) fs->Flush();
    fs = std::move(mounted);
    writable = write;
    ++generation;
    if (write) {
      static std::once_flag once;
      std::call_once(once, [] { std::atexit(FlushWritersAtExit); });
      std::lock_guard<std::mutex> guard(Writers().lock);
      Writers().devices.insert(this);
    }
    return STATUS_SUCCESS;
  }

  // Called with the request lock held: when another process changed the
  // image since `fs` was mounted, it is dropped (and mounted again on the
  // next use), and every open file is looked up again.
  void Refresh() {
    const std::uint64_t now = coherence.Generation();
    if (now == seen) return;
    seen = now;
    if (!fs) return;
    fs.reset();
    writable = false;
    ++generation;
  }

  // The file's open object on the current file system, opened again after
  // a remount.
  NTSTATUS Resolve(CFileObject& file, VolumeFilePtr* out) {
    auto* context = static_cast<FileContext*>(file.context.get());
    if (!context) return STATUS_INVALID_HANDLE;
    if (context->generation <= dismounted_before) return STATUS_VOLUME_DISMOUNTED;
    NTSTATUS status = Ready(false, &file);
    if (!NT_SUCCESS(status)) return status;
    if (context->generation != generation) {
      status = context->by_id ? fs->OpenById(context->file_id, &context->file) : fs->Open(file.path, &context->file);
      if (NT_SUCCESS(status) && context->by_id && !context->stream.empty())
        status = fs->OpenStream(*VolumeFilePtr(context->file), context->stream, &context->file);
      if (!NT_SUCCESS(status)) return status;
      context->generation = generation;
    }
    *out = context->file;
    return STATUS_SUCCESS;
  }

  // Files other than volume opens keep a volume from being locked.
  std::size_t open_files = 0;

  // Sharing between the handles of this process: each open file (or the
  // volume itself) with the access and sharing it was opened with.
  struct Opener {
    CFileObject* file;
    ACCESS_MASK access;
    ULONG share;
  };
  std::map<std::pair<std::uint64_t, std::u16string>, std::vector<Opener>> openers;

  static ACCESS_MASK DataAccess(ACCESS_MASK access) {
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) return FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;
    ACCESS_MASK data = access & (FILE_READ_DATA | FILE_EXECUTE | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE);
    if (access & (GENERIC_READ | GENERIC_EXECUTE)) data |= FILE_READ_DATA;
    if (access & GENERIC_WRITE) data |= FILE_WRITE_DATA | FILE_APPEND_DATA;
    return data;
  }
  // Windows' rule: each side's access must be allowed by the other's sharing.
  static bool Compatible(ACCESS_MASK a, ULONG a_share, ACCESS_MASK b, ULONG b_share) {
    auto allowed = [](ACCESS_MASK access, ULONG share) {
      if ((access & (FILE_READ_DATA | FILE_EXECUTE)) && !(share & FILE_SHARE_READ)) return false;
      if ((access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) && !(share & FILE_SHARE_WRITE)) return false;
      if ((access & DELETE) && !(share & FILE_SHARE_DELETE)) return false;
      return true;
    };
    return allowed(a, b_share) && allowed(b, a_share);
  }
  NTSTATUS Share(const std::pair<std::uint64_t, std::u16string>& key, CFileObject& file) {
    const ACCESS_MASK access = DataAccess(file.access);
    auto& list = openers[key];
    for (const auto& other : list)
      if (!Compatible(access, file.share, other.access, other.share)) return STATUS_SHARING_VIOLATION;
    list.push_back({&file, access, file.share});
    return STATUS_SUCCESS;
  }
  void Unshare(CFileObject& file) {
    for (auto it = openers.begin(); it != openers.end();) {
      auto& list = it->second;
      list.erase(std::remove_if(list.begin(), list.end(), [&](const Opener& o) { return o.file == &file; }),
                 list.end());
      it = list.empty() ? openers.erase(it) : std::next(it);
    }
  }
};

void FlushWritersAtExit() {
  std::lock_guard<std::mutex> guard(Writers().lock);
  for (CPlatformFsDevice* device : Writers().devices) {
    // A device busy in another thread is left alone: its moves are lost,
    // never its files.
    std::unique_lock<std::mutex> busy(device->lock, std::try_to_lock);
    if (busy) device->FlushWriter();
  }
}

NTSTATUS CopyOut(const void* data, std::size_t size, void* out, ULONG out_length, ULONG_PTR* information,
                 std::size_t minimum) {
  if (out_length < minimum) return STATUS_INFO_LENGTH_MISMATCH;
  const std::size_t n = std::min<std::size_t>(size, out_length);
  std::memcpy(out, data, n);
  *information = n;
  return n < size ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

class CPlatformFsDriver : public IDriver {
 public:
  NTSTATUS Dispatch(CDeviceObject& device_object, const IrpPtr& irp) override {
    auto& device = static_cast<CPlatformFsDevice&>(device_object);
    std::lock_guard<std::mutex> guard(device.lock);
    CFileObject& file = *irp->file;
    switch (irp->major) {
      case EIrpMajor::kCleanup:
        device.Unshare(file);
        if (auto* context = static_cast<FileContext*>(file.context.get())) {
          context->share_entry.reset();
          // A file opened before a dismount stopped counting then.
          if (context->generation <= device.dismounted_before) return STATUS_SUCCESS;
        }
        if (device.locked_by == &file) Unlock(device);
        if (!file.is_volume_open && device.open_files > 0) --device.open_files;
        return STATUS_SUCCESS;
      case EIrpMajor::kClose:
        return STATUS_SUCCESS;
      case EIrpMajor::kDeviceControl:
        return CallDriver(*device.volume, irp);
      // The moves' held commits and frees go to the image now.
      case EIrpMajor::kFlushBuffers:
        device.FlushWriter();
        return STATUS_SUCCESS;
      default:
        break;
    }
    // Whatever reads the file system answers from the image as it is now;
    // whatever changes it keeps every other process out meanwhile.
    const bool changes = irp->major == EIrpMajor::kFileSystemControl && ChangesImage(irp->code);
    CImageCoherence::CRequest request(device.coherence, changes);
    device.Refresh();
    if (changes) device.seen = device.coherence.Advance();
    switch (irp->major) {
      case EIrpMajor::kCreate:
        return Create(device, *irp);
      case EIrpMajor::kRead:
        return Read(device, *irp);
      case EIrpMajor::kWrite:
        return Write(device, *irp);
      case EIrpMajor::kQueryInformation:
        return QueryInformation(device, *irp);
      case EIrpMajor::kQueryVolumeInformation:
        return QueryVolumeInformation(device, *irp);
      case EIrpMajor::kDirectoryControl:
        return DirectoryControl(device, *irp);
      case EIrpMajor::kFileSystemControl:
        return FileSystemControl(device, *irp);
      default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
  }

 private:
  static bool ChangesImage(ULONG code) {
    return code == FSCTL_MOVE_FILE || code == FSCTL_LOCK_VOLUME || code == FSCTL_UNLOCK_VOLUME ||
           code == FSCTL_DISMOUNT_VOLUME;
  }

  static NTSTATUS Create(CPlatformFsDevice& device, CIrp& irp) {
    CFileObject& file = *irp.file;
    if (device.locked_by) return STATUS_ACCESS_DENIED;
    if (file.is_volume_open) {
      NTSTATUS shared = device.Share({~std::uint64_t{0}, u""}, file);
      if (!NT_SUCCESS(shared)) return shared;
      // The volume opens whether or not a file system recognised it.
      if (device.fs) {
        auto context = std::make_shared<FileContext>();
        context->generation = device.generation;
        file.context = context;
      }
      irp.information = FILE_OPENED;
      return STATUS_SUCCESS;
    }
    NTSTATUS status = device.Ready(false);
    if (!NT_SUCCESS(status)) return status;
    if (!device.recognised) return STATUS_UNRECOGNIZED_VOLUME;
    auto context = std::make_shared<FileContext>();
    if (file.stream_of) {
      // A stream relative to an open file: found from that file itself,
      // however it was opened, and opened again by its id after a remount.
      VolumeFilePtr base;
      status = device.Resolve(*file.stream_of, &base);
      if (!NT_SUCCESS(status)) return status;
      status = device.fs->OpenStream(*base, file.stream, &context->file);
      context->by_id = true;
      context->file_id = base->Entry().file_id;
      context->stream = file.stream;
    } else if (irp.options & FILE_OPEN_BY_FILE_ID) {
      std::memcpy(&context->file_id, irp.in, 8);
      context->by_id = true;
      status = device.fs->OpenById(context->file_id, &context->file);
      if (status == STATUS_INVALID_PARAMETER) status = STATUS_INVALID_PARAMETER;
    } else {
      status = device.fs->Open(file.path, &context->file);
    }
    if (!NT_SUCCESS(status)) {
      if (status == STATUS_OBJECT_NAME_NOT_FOUND &&
          (irp.disposition == FILE_CREATE || irp.disposition == FILE_OPEN_IF || irp.disposition == FILE_OVERWRITE_IF ||
           irp.disposition == FILE_SUPERSEDE))
        return STATUS_MEDIA_WRITE_PROTECTED;  // files are not created on these volumes
      return status;
    }
    if (irp.disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
    if (irp.disposition == FILE_OVERWRITE || irp.disposition == FILE_OVERWRITE_IF || irp.disposition == FILE_SUPERSEDE)
      return STATUS_MEDIA_WRITE_PROTECTED;
    const bool directory = context->file->IsDirectory();
    if ((irp.options & FILE_DIRECTORY_FILE) && !directory) return STATUS_NOT_A_DIRECTORY;
    if ((irp.options & FILE_NON_DIRECTORY_FILE) && directory) return STATUS_FILE_IS_A_DIRECTORY;
    // The stream the handle is on: named after the relative open, or by
    // the path ("file:stream"); the unnamed data stream otherwise.
    std::u16string stream = file.stream;
    if (stream.empty()) {
      const std::size_t name_start = file.path.rfind(u'\\') == std::u16string::npos ? 0 : file.path.rfind(u'\\');
      if (const std::size_t colon = file.path.find(u':', name_start); colon != std::u16string::npos)
        stream = file.path.substr(colon + 1);
    }
    if (const std::size_t type = stream.find(u':'); type != std::u16string::npos) stream.resize(type);
    status = device.Share({context->file->Entry().file_id, Upcase(stream)}, file);
    if (!NT_SUCCESS(status)) return status;
    context->share_entry = std::make_unique<fs::detail::CShareEntry>();
    if (context->share_entry->Acquire(ShareDevice(device.volume->guid, Upcase(stream)),
                                      static_cast<ino_t>(context->file->Entry().file_id),
                                      fs::detail::MapFileAccess(file.access), file.share) != ERROR_SUCCESS) {
      device.Unshare(file);
      return STATUS_SHARING_VIOLATION;
    }
    context->generation = device.generation;
    file.context = context;
    ++device.open_files;
    irp.information = FILE_OPENED;
    return STATUS_SUCCESS;
  }

  static NTSTATUS Read(CPlatformFsDevice& device, CIrp& irp) {
    CFileObject& file = *irp.file;
    if (file.is_volume_open) {
      // Raw sectors: through the locking handle's own access, else a
      // read-only view of the image.
      std::unique_ptr<CBlockDevice> temporary;
      CBlockDevice* raw = device.raw.get();
      if (!raw) {
        NTSTATUS status = CBlockDevice::Open(device.volume->image, false, &temporary);
        if (!NT_SUCCESS(status)) return status;
        raw = temporary.get();
      }
      if (irp.offset >= raw->Size()) return STATUS_END_OF_FILE;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(irp.out_length, raw->Size() - irp.offset));
      // The file system's own writes still held for a flush are part of
      // what it answers; the image lacks them until then.
      NTSTATUS status = device.fs ? device.fs->ReadAsSeen(irp.offset, irp.out, n) : STATUS_NOT_SUPPORTED;
      if (status == STATUS_NOT_SUPPORTED) status = raw->ReadAt(irp.offset, irp.out, n);
      if (!NT_SUCCESS(status)) return status;
      irp.information = n;
      return STATUS_SUCCESS;
    }
    VolumeFilePtr target;
    NTSTATUS status = device.Resolve(file, &target);
    if (!NT_SUCCESS(status)) return status;
    std::size_t done = 0;
    status = device.fs->Read(*target, irp.offset, irp.out, irp.out_length, &done);
    irp.information = done;
    return status;
  }

  static NTSTATUS Write(CPlatformFsDevice& device, CIrp& irp) {
    CFileObject& file = *irp.file;
    if (!file.is_volume_open) return STATUS_MEDIA_WRITE_PROTECTED;
    // Raw writes only from the handle that holds the volume locked.
    if (device.locked_by != &file || !device.raw) return STATUS_ACCESS_DENIED;
    // Such a writer may claim clusters (the boot-time pass does): a mark it
    // leaves is ours.
    NoteClaims(device.volume->image);
    NTSTATUS status = device.raw->WriteAt(irp.offset, irp.in, irp.in_length);
    if (NT_SUCCESS(status)) irp.information = irp.in_length;
    return status;
  }

  static void Unlock(CPlatformFsDevice& device) {
    device.coherence.ReturnShared();
    device.locked_by = nullptr;
    device.raw.reset();
    ++device.generation;  // whatever was cached before the lock is stale
  }

  static NTSTATUS FileSystemControl(CPlatformFsDevice& device, CIrp& irp) {
    CFileObject& file = *irp.file;
    std::uint32_t returned = 0;
    switch (irp.code) {
      case FSCTL_LOCK_VOLUME: {
        if (!file.is_volume_open) return STATUS_INVALID_PARAMETER;
        if (device.locked_by) return STATUS_ACCESS_DENIED;
        if (device.open_files > 0) return STATUS_ACCESS_DENIED;
        if (!device.coherence.TakeExclusive()) {
          device.coherence.ReturnShared();
          return STATUS_ACCESS_DENIED;  // another process has the volume open
        }
        NTSTATUS status = CBlockDevice::Open(device.volume->image, true, &device.raw);
        if (!NT_SUCCESS(status)) {
          // Our own file system may hold the writer's lock: let it go first.
          if (device.fs && device.writable) {
            device.fs.reset();
            status = CBlockDevice::Open(device.volume->image, true, &device.raw);
          }
          if (!NT_SUCCESS(status)) {
            device.coherence.ReturnShared();
            return status == STATUS_SHARING_VIOLATION ? STATUS_ACCESS_DENIED : status;
          }
        }
        if (device.fs) device.fs->Flush();
        device.fs.reset();
        device.locked_by = &file;
        return STATUS_SUCCESS;
      }
      case FSCTL_UNLOCK_VOLUME:
        if (device.locked_by != &file) return STATUS_NOT_LOCKED;
        Unlock(device);
        return STATUS_SUCCESS;
      case FSCTL_DISMOUNT_VOLUME:
        if (!file.is_volume_open) return STATUS_INVALID_PARAMETER;
        if (device.fs) device.fs->Flush();
        device.fs.reset();
        {
          std::lock_guard<std::mutex> guard(device.volume->mount_lock);
          device.volume->offer_after_dismount = true;
        }
        device.dismounted_before = device.generation;
        ++device.generation;
        // Files opened before answer nothing any more: they no longer keep
        // the volume from being locked.
        device.open_files = 0;
        if (auto* context = static_cast<FileContext*>(file.context.get())) context->generation = device.generation;
        return STATUS_SUCCESS;
      case FSCTL_IS_VOLUME_MOUNTED:
        return STATUS_SUCCESS;
      default:
        break;
    }
    const bool move = irp.code == FSCTL_MOVE_FILE;
    NTSTATUS status = device.Ready(move, &file);
    if (!NT_SUCCESS(status)) return status;
    if (!device.recognised) return STATUS_INVALID_DEVICE_REQUEST;
    VolumeFilePtr target;
    if (!file.is_volume_open) {
      status = device.Resolve(file, &target);
      if (!NT_SUCCESS(status)) return status;
    }
    FileResolver resolve = [&device](HANDLE handle) -> VolumeFilePtr {
      auto other = LookupHandleAs<CFileObject>(handle);
      if (!other || other->device.get() != &device || other->is_volume_open) return nullptr;
      VolumeFilePtr resolved;
      return NT_SUCCESS(device.Resolve(*other, &resolved)) ? resolved : nullptr;
    };
    status = win::io::FileSystemControl(*device.fs, target.get(), irp.code, irp.in, irp.in_length, irp.out,
                                        irp.out_length, &returned, resolve);
    irp.information = returned;
    // Alone, the mover lets its commits wait for a later flush; watched by
    // another process, it sends them before answering, so that the other
    // sees the new layout on its next request.
    if (move && NT_SUCCESS(status) && device.coherence.OthersPresent()) {
      NTSTATUS published = device.fs->Publish();
      if (!NT_SUCCESS(published)) return published;
    }
    return status;
  }

  static NTSTATUS QueryInformation(CPlatformFsDevice& device, CIrp& irp) {
    CFileObject& file = *irp.file;
    FileEntry entry;
    if (!file.is_volume_open) {
      VolumeFilePtr target;
      NTSTATUS status = device.Resolve(file, &target);
      if (!NT_SUCCESS(status)) return status;
      entry = target->Entry();
    } else {
      entry.attributes = 0x10;
    }
    const bool directory = (entry.attributes & 0x10) != 0;
    switch (irp.code) {
      case FileBasicInformation: {
        FILE_BASIC_INFORMATION info{};
        info.CreationTime.QuadPart = static_cast<LONGLONG>(entry.creation_time);
        info.LastAccessTime.QuadPart = static_cast<LONGLONG>(entry.last_access_time);
        info.LastWriteTime.QuadPart = static_cast<LONGLONG>(entry.last_write_time);
        info.ChangeTime.QuadPart = static_cast<LONGLONG>(entry.change_time);
        info.FileAttributes = entry.attributes;
        return CopyOut(&info, sizeof info, irp.out, irp.out_length, &irp.information, sizeof info);
      }
      case FileStandardInformation: {
        FILE_STANDARD_INFORMATION info{};
        info.AllocationSize.QuadPart = static_cast<LONGLONG>(entry.allocation_size);
        info.EndOfFile.QuadPart = static_cast<LONGLONG>(entry.size);
        info.NumberOfLinks = 1;
        info.Directory = directory;
        return CopyOut(&info, sizeof info, irp.out, irp.out_length, &irp.information, sizeof info);
      }
      case FileInternalInformation: {
        FILE_INTERNAL_INFORMATION info{};
        info.IndexNumber.QuadPart = static_cast<LONGLONG>(entry.file_id);
        return CopyOut(&info, sizeof info, irp.out, irp.out_length, &irp.information, sizeof info);
      }
      case FilePositionInformation: {
        FILE_POSITION_INFORMATION info{};
        info.CurrentByteOffset.QuadPart = static_cast<LONGLONG>(file.position);
        return CopyOut(&info, sizeof info, irp.out, irp.out_length, &irp.information, sizeof info);
      }
      case FileAttributeTagInformation: {
        FILE_ATTRIBUTE_TAG_INFORMATION info{entry.attributes, 0};
        return CopyOut(&info, sizeof info, irp.out, irp.out_length, &irp.information, sizeof info);
      }
      case FileNetworkOpenInformation: {
        FILE_NETWORK_OPEN_INFORMATION info{};
        info.CreationTime.QuadPart = static_cast<LONGLONG>(entry.creation_time);
        info.LastAccessTime.QuadPart = static_cast<LONGLONG>(entry.last_access_time);
        info.LastWriteTime.QuadPart = static_cast<LONGLONG>(entry.last_write_time);
        info.ChangeTime.QuadPart = static_cast<LONGLONG>(entry.change_time);
        info.AllocationSize.QuadPart = static_cast<LONGLONG>(entry.allocation_size);
        info.EndOfFile.QuadPart = static_cast<LONGLONG>(entry.size);
        info.FileAttributes = entry.attributes;
        return CopyOut(&info, sizeof info, irp.out, irp.out_length, &irp.information, sizeof info);
      }
      case FileNameInformation: {
        const std::u16string name = file.path.empty() ? u"\\" : file.path;
        std::vector<std::uint8_t> buffer(offsetof(FILE_NAME_INFORMATION, FileName) + name.size() * 2);
        const ULONG length = static_cast<ULONG>(name.size() * 2);
        std::memcpy(buffer.data(), &length, 4);
        std::memcpy(buffer.data() + 4, name.data(), length);
        return CopyOut(buffer.data(), buffer.size(), irp.out, irp.out_length, &irp.information,
                       offsetof(FILE_NAME_INFORMATION, FileName));
      }
      default:
        return STATUS_INVALID_INFO_CLASS;
    }
  }

  static NTSTATUS QueryVolumeInformation(CPlatformFsDevice& device, CIrp& irp) {
    NTSTATUS status = device.Ready(false);
    if (!NT_SUCCESS(status)) return status;
    const VolumeGeometry g = device.recognised ? device.fs->Geometry() : VolumeGeometry{};
    switch (irp.code) {
      case FileFsVolumeInformation: {
        std::vector<std::uint8_t> buffer(offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel) + g.label.size() * 2);
        FILE_FS_VOLUME_INFORMATION info{};
        info.VolumeSerialNumber = static_cast<ULONG>(g.serial_number);
        info.VolumeLabelLength = static_cast<ULONG>(g.label.size() * 2);
        std::memcpy(buffer.data(), &info, offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel));
        std::memcpy(buffer.data() + offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel), g.label.data(),
                    g.label.size() * 2);
        return CopyOut(buffer.data(), buffer.size(), irp.out, irp.out_length, &irp.information,
                       offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel));
      }
      case FileFsSizeInformation: {
        FILE_FS_SIZE_INFORMATION info{};
        info.TotalAllocationUnits.QuadPart = static_cast<LONGLONG>(g.total_clusters);
        info.AvailableAllocationUnits.QuadPart = static_cast<LONGLONG>(g.free_clusters);
        info.BytesPerSector = g.bytes_per_sector;
        info.SectorsPerAllocationUnit = g.bytes_per_sector ? g.bytes_per_cluster / g.bytes_per_sector : 0;
        return CopyOut(&info, sizeof info, irp.out, irp.out_length, &irp.information, sizeof info);
      }
      case FileFsFullSizeInformation: {
        FILE_FS_FULL_SIZE_INFORMATION info{};
        info.TotalAllocationUnits.QuadPart = static_cast<LONGLONG>(g.total_clusters);
        info.CallerAvailableAllocationUnits.QuadPart = static_cast<LONGLONG>(g.free_clusters);
        info.ActualAvailableAllocationUnits.QuadPart = static_cast<LONGLONG>(g.free_clusters);
        info.BytesPerSector = g.bytes_per_sector;
        info.SectorsPerAllocationUnit = g.bytes_per_sector ? g.bytes_per_cluster / g.bytes_per_sector : 0;
        return CopyOut(&info, sizeof info, irp.out, irp.out_length, &irp.information, sizeof info);
      }
      case FileFsDeviceInformation: {
        FILE_FS_DEVICE_INFORMATION info{FILE_DEVICE_DISK, device.volume->removable ? FILE_REMOVABLE_MEDIA : 0u};
        return CopyOut(&info, sizeof info, irp.out, irp.out_length, &irp.information, sizeof info);
      }
      case FileFsAttributeInformation: {
        const std::u16string name = device.recognised ? g.file_system : u"RAW";
        std::vector<std::uint8_t> buffer(offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName) + name.size() * 2);
        FILE_FS_ATTRIBUTE_INFORMATION info{};
        info.FileSystemAttributes = g.file_system_flags;
        info.MaximumComponentNameLength = static_cast<LONG>(g.max_component_length);
        info.FileSystemNameLength = static_cast<ULONG>(name.size() * 2);
        std::memcpy(buffer.data(), &info, offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName));
        std::memcpy(buffer.data() + offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName), name.data(),
                    name.size() * 2);
        return CopyOut(buffer.data(), buffer.size(), irp.out, irp.out_length, &irp.information,
                       offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName));
      }
      default:
        return STATUS_INVALID_INFO_CLASS;
    }
  }

  // The entries of a folder; "." and ".." first in folders other than the root.
  static NTSTATUS ListFolder(CPlatformFsDevice& device, CFileObject& file, CVolumeFile& folder,
                             std::vector<FileEntry>* entries) {
    entries->clear();
    NTSTATUS status = device.fs->List(folder, entries);
    if (!NT_SUCCESS(status)) return status;
    if (!SplitPath(file.path).empty()) {
      FileEntry dot = folder.Entry();
      dot.name = u".";
      dot.short_name.clear();
      FileEntry dotdot = dot;
      dotdot.name = u"..";
      entries->insert(entries->begin(), {dot, dotdot});
    }
    return STATUS_SUCCESS;
  }

  // One entry per FileIdBothDirectoryInformation / FileBothDirectoryInformation
  // record, from the listing the handle keeps.
  static NTSTATUS DirectoryControl(CPlatformFsDevice& device, CIrp& irp) {
    CFileObject& file = *irp.file;
    if (irp.code != FileIdBothDirectoryInformation && irp.code != FileBothDirectoryInformation)
      return STATUS_INVALID_INFO_CLASS;
    VolumeFilePtr folder;
    NTSTATUS status = device.Resolve(file, &folder);
    if (!NT_SUCCESS(status)) return status;
    if (!folder->IsDirectory()) return STATUS_INVALID_PARAMETER;
    auto* context = static_cast<FileContext*>(file.context.get());
    // As on Windows, a name mask counts on the first query and on a restart
    // only: callers that pass it again on every call go on, not over.
    if (irp.restart_scan || !context->listed) {
      status = ListFolder(device, file, *folder, &context->listing);
      if (!NT_SUCCESS(status)) return status;
      context->listed = true;
      file.scan_index = 0;
      if (!irp.mask.empty()) file.scan_mask = irp.mask;
    }
    const std::vector<FileEntry>& entries = context->listing;
    const bool with_id = irp.code == FileIdBothDirectoryInformation;
    const std::size_t name_offset =
        with_id ? offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) : offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
    auto* out = static_cast<std::uint8_t*>(irp.out);
    std::size_t used = 0, previous = 0;
    bool any = false;
    while (file.scan_index < entries.size()) {
      const FileEntry& e = entries[file.scan_index];
      if (!MatchesMask(e.name, file.scan_mask)) {
        ++file.scan_index;
        continue;
      }
      const std::size_t start = (used + 7) & ~std::size_t{7};
      const std::size_t size = name_offset + e.name.size() * 2;
      if (start + size > irp.out_length) {
        if (!any) return STATUS_BUFFER_OVERFLOW;
        break;
      }
      std::vector<std::uint8_t> record(size, 0);
      FILE_ID_BOTH_DIR_INFORMATION head{};
      head.CreationTime.QuadPart = static_cast<LONGLONG>(e.creation_time);
      head.LastAccessTime.QuadPart = static_cast<LONGLONG>(e.last_access_time);
      head.LastWriteTime.QuadPart = static_cast<LONGLONG>(e.last_write_time);
      head.ChangeTime.QuadPart = static_cast<LONGLONG>(e.change_time);
      head.EndOfFile.QuadPart = static_cast<LONGLONG>(e.size);
      head.AllocationSize.QuadPart = static_cast<LONGLONG>(e.allocation_size);
      head.FileAttributes = e.attributes;
      head.FileNameLength = static_cast<ULONG>(e.name.size() * 2);
      const std::size_t short_units = std::min<std::size_t>(e.short_name.size(), 12);
      head.ShortNameLength = static_cast<CHAR>(short_units * 2);
      std::memcpy(head.ShortName, e.short_name.data(), short_units * 2);
      head.FileId.QuadPart = static_cast<LONGLONG>(e.file_id);
      // The two layouts agree up to ShortName; the id sits between it and the name.
      std::memcpy(record.data(), &head, offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileId));
      if (with_id) std::memcpy(record.data() + offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileId), &head.FileId, 8);
      std::memcpy(record.data() + name_offset, e.name.data(), e.name.size() * 2);
      if (any) {
        const ULONG next = static_cast<ULONG>(start - previous);
        std::memcpy(out + previous, &next, 4);
      }
      std::memset(out + used, 0, start - used);
      std::memcpy(out + start, record.data(), size);
      previous = start;
      used = start + size;
      any = true;
      ++file.scan_index;
      if (irp.single_entry) break;
    }
    if (!any) return file.scan_index == 0 && entries.empty() ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;
    irp.information = used;
    return STATUS_SUCCESS;
  }
};

// Storage and disk control codes of a volume device: one disk holding one
// partition that is the whole image.
class CVolumeDriver : public IDriver {
 public:
  NTSTATUS Dispatch(CDeviceObject& device_object, const IrpPtr& irp_ptr) override {
    auto& volume = static_cast<CVolumeDevice&>(device_object);
    CIrp& irp = *irp_ptr;
    if (irp.major != EIrpMajor::kDeviceControl) return STATUS_INVALID_DEVICE_REQUEST;
    std::error_code ec;
    std::uint64_t length = 0;
    {
      std::unique_ptr<CBlockDevice> raw;
      if (NT_SUCCESS(CBlockDevice::Open(volume.image, false, &raw))) length = raw->Size();
    }
    const DWORD signature = volume.guid.Data1;
    switch (irp.code) {
      case IOCTL_DISK_GET_LENGTH_INFO: {
        GET_LENGTH_INFORMATION info{};
        info.Length.QuadPart = static_cast<LONGLONG>(length);
        return Answer(irp, &info, sizeof info);
      }
      case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
        DISK_GEOMETRY info{};
        info.Cylinders.QuadPart = static_cast<LONGLONG>(length / (255ull * 63 * 512));
        info.MediaType = volume.removable ? RemovableMedia : FixedMedia;
        info.TracksPerCylinder = 255;
        info.SectorsPerTrack = 63;
        info.BytesPerSector = 512;
        return Answer(irp, &info, sizeof info);
      }
      case IOCTL_DISK_GET_PARTITION_INFO: {
        PARTITION_INFORMATION info{};
        info.PartitionLength.QuadPart = static_cast<LONGLONG>(length);
        info.PartitionNumber = 1;
        info.PartitionType = PARTITION_IFS;
        info.RecognizedPartition = TRUE;
        return Answer(irp, &info, sizeof info);
      }
      case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        PARTITION_INFORMATION_EX info{};
        info.PartitionStyle = PARTITION_STYLE_MBR;
        info.PartitionLength.QuadPart = static_cast<LONGLONG>(length);
        info.PartitionNumber = 1;
        info.Mbr.PartitionType = PARTITION_IFS;
        info.Mbr.RecognizedPartition = TRUE;
        return Answer(irp, &info, sizeof info);
      }
      case IOCTL_DISK_GET_DRIVE_LAYOUT: {
        DRIVE_LAYOUT_INFORMATION info{};
        info.PartitionCount = 1;
        info.Signature = signature;
        info.PartitionEntry[0].PartitionLength.QuadPart = static_cast<LONGLONG>(length);
        info.PartitionEntry[0].PartitionNumber = 1;
        info.PartitionEntry[0].PartitionType = PARTITION_IFS;
        info.PartitionEntry[0].RecognizedPartition = TRUE;
        return Answer(irp, &info, sizeof info);
      }
      case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        STORAGE_DEVICE_NUMBER info{FILE_DEVICE_DISK, static_cast<DWORD>(volume.letter - 'A'), 1};
        return Answer(irp, &info, sizeof info);
      }
      case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        VOLUME_DISK_EXTENTS info{};
        info.NumberOfDiskExtents = 1;
        info.Extents[0].DiskNumber = static_cast<DWORD>(volume.letter - 'A');
        info.Extents[0].ExtentLength.QuadPart = static_cast<LONGLONG>(length);
        return Answer(irp, &info, sizeof info);
      }
      case IOCTL_STORAGE_QUERY_PROPERTY: {
        if (!irp.in || irp.in_length < 8) return STATUS_INVALID_PARAMETER;
        STORAGE_PROPERTY_QUERY query{};
        std::memcpy(&query, irp.in, 8);
        if (query.PropertyId != StorageDeviceProperty) return STATUS_NOT_SUPPORTED;
        if (query.QueryType == PropertyExistsQuery) return STATUS_SUCCESS;
        if (query.QueryType != PropertyStandardQuery) return STATUS_INVALID_PARAMETER;
        static const char kStrings[] =
            "Calvorix\0Image Disk\0"
            "1.0\0";
        std::vector<std::uint8_t> buffer(sizeof(STORAGE_DEVICE_DESCRIPTOR) + sizeof kStrings);
        STORAGE_DEVICE_DESCRIPTOR d{};
        d.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
        d.Size = static_cast<DWORD>(buffer.size());
        d.RemovableMedia = volume.removable;
        d.VendorIdOffset = sizeof d;
        d.ProductIdOffset = sizeof d + 9;
        d.ProductRevisionOffset = sizeof d + 20;
        d.BusType = volume.bus;
        std::memcpy(buffer.data(), &d, sizeof d);
        std::memcpy(buffer.data() + sizeof d, kStrings, sizeof kStrings);
        // A short buffer gets the part that fits (callers ask for 40 bytes).
        if (irp.out_length < 8) return STATUS_INVALID_PARAMETER;
        const std::size_t n = std::min<std::size_t>(buffer.size(), irp.out_length);
        std::memcpy(irp.out, buffer.data(), n);
        irp.information = n;
        return STATUS_SUCCESS;
      }
      default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
  }

 private:
  static NTSTATUS Answer(CIrp& irp, const void* data, std::size_t size) {
    if (!irp.out || irp.out_length < size) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(irp.out, data, size);
    irp.information = size;
    return STATUS_SUCCESS;
  }
};

class CPlatformFileSystems : public IFileSystem {
 public:
  NTSTATUS Mount(const VolumeDevicePtr& volume, DevicePtr* file_system_device) override {
    auto device = std::make_shared<CPlatformFsDevice>(driver_, volume);
    if (!device->coherence.Arrive(volume->guid)) return STATUS_ACCESS_DENIED;  // locked by another process
    // Alone with the image while mounting, so that what a mount repairs is
    // never half seen; the generation is read first, so a change made
    // after it is refreshed on the first request.
    CImageCoherence::CRequest request(device->coherence, true);
    device->seen = device->coherence.Generation();
    // An image that holds no file system we know still opens as a volume.
    NTSTATUS status = MountImage(volume->image, false, &device->fs);
    if (status == STATUS_UNRECOGNIZED_VOLUME) {
      device->fs.reset();
    } else if (!NT_SUCCESS(status)) {
      return status;
    } else {
      device->recognised = true;
      if (MountGivingBackClaims(volume->image, &device->fs)) device->seen = device->coherence.Advance();
    }
    *file_system_device = device;
    return STATUS_SUCCESS;
  }

 private:
  std::shared_ptr<IDriver> driver_ = std::make_shared<CPlatformFsDriver>();
};

}  // namespace

std::shared_ptr<IDriver> VolumeDriverInstance() {
  static std::shared_ptr<IDriver> driver = std::make_shared<CVolumeDriver>();
  return driver;
}

void EnsurePlatformFileSystems() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterBaseFileSystem(std::make_shared<CPlatformFileSystems>()); });
}

}  // namespace win::io
