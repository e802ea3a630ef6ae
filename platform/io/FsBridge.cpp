// The I/O manager under the Win32 file API: the openers that CreateFileW
// uses for image drives, device names and volume GUID names; the file
// object methods behind ReadFile, SetFilePointer, GetFileInformationByHandle,
// DeviceIoControl and FindFirstFileW; and the volume facts of image drives
// (GetVolumeInformationW, GetDiskFreeSpaceExW).
#include <condition_variable>
#include <cstring>

#include "platform/io/IoManager.h"
#include "platform/io/Names.h"
#include "win/core.h"
#include "win/sync.h"

namespace win::io {
namespace {

// Carries Win32 file calls to the I/O manager's drivers. At load, RegisterWithFileApi hands the
// file API its openers, the volume name resolver and the volume query; an opener turns the Win32
// request into NT options, opens the file and returns a handle. The CFileObject methods build
// requests (CIrp), pass them to SendAndWait, which blocks until the driver has finished, and turn
// the NTSTATUS into a Win32 error. Reads and writes without an offset share the object's position
// with Seek.
DWORD ErrorOf(NTSTATUS status) { return NT_SUCCESS(status) ? ERROR_SUCCESS : RtlNtStatusToDosError(status); }

// A FILETIME holds the 64-bit tick count as two halves: 0x100000005 gives low 5 and high 1.
FILETIME Ft(std::int64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
}

// `image_drive`: the request names a path on an image drive (request.image).
HANDLE OpenFromWin32(const fs::OpenRequest& request, std::u16string nt_name, bool image_drive = false) {
  if (request.create_directory) {
    SetLastError(ERROR_WRITE_PROTECT);
    return INVALID_HANDLE_VALUE;
  }
  // Indexed by the Win32 disposition, CREATE_NEW (1) to TRUNCATE_EXISTING (5): CREATE_ALWAYS (2)
  // gives FILE_OVERWRITE_IF and OPEN_ALWAYS (4) gives FILE_OPEN_IF. Slot 0 is no Win32 value; it
  // and anything above 5 open an existing file only.
  static const ULONG kDispositions[] = {FILE_OPEN, FILE_CREATE,  FILE_OVERWRITE_IF,
                                        FILE_OPEN, FILE_OPEN_IF, FILE_OVERWRITE};
  const ULONG disposition = request.disposition <= 5 ? kDispositions[request.disposition] : FILE_OPEN;
  ULONG options = 0;
  // Both NT options stand for a missing Win32 flag: without FILE_FLAG_OVERLAPPED the handle is
  // synchronous, and without FILE_FLAG_BACKUP_SEMANTICS a folder is refused.
  if (!(request.flags_and_attributes & FILE_FLAG_OVERLAPPED)) options |= FILE_SYNCHRONOUS_IO_NONALERT;
  if (!(request.flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS)) options |= FILE_NON_DIRECTORY_FILE;
  FilePtr file;
  NTSTATUS status =
      image_drive ? OpenOnImageDrive(request.image, request.path, request.access, request.share, disposition, options,
                                     &file, nullptr)
                  : OpenFile(nt_name, nullptr, request.access, request.share, disposition, options, &file, nullptr);
  // A volume or device is no directory, whatever the flags say.
  if (status == STATUS_FILE_IS_A_DIRECTORY && nt_name.size() > 1 && nt_name.back() != u'\\')
    status = STATUS_ACCESS_DENIED;
  if (!NT_SUCCESS(status)) {
    SetLastError(ErrorOf(status));
    return INVALID_HANDLE_VALUE;
  }
  file->SetSignaled(true);
  return InsertHandle(file);
}

}  // namespace

// Sends one request and returns its final status, whether the driver answers at once or later from
// another thread. The lock, condition and flag live on this stack and the callback refers to them,
// so a pending request must be waited for before returning.
NTSTATUS SendAndWait(const FilePtr& file, const IrpPtr& irp) {
  if (!file->device) return STATUS_INVALID_HANDLE;
  irp->file = file;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  // Set before the call, since the driver may complete the request before CallDriver returns.
  irp->on_complete = [&](CIrp&) {
    std::lock_guard<std::mutex> guard(lock);
    finished = true;
    // Notifying under the lock keeps the waiter from returning, and destroying done, while
    // notify_all still runs.
    done.notify_all();
  };
  NTSTATUS status = CallDriver(*file->device, irp);
  if (status == STATUS_PENDING) {
    std::unique_lock<std::mutex> guard(lock);
    // The flag covers a completion that came before this wait began, whose notification nobody
    // heard.
    done.wait(guard, [&] { return finished; });
    status = irp->status;
  }
  return status;
}

// A null offset reads at the object's position and moves it on by the bytes transferred: from 100,
// a read of 50 leaves 150. A given offset leaves the position alone.
DWORD CFileObject::Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset) {
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kRead;
  irp->out = buffer;
  irp->out_length = size;
  irp->offset = offset ? *offset : position;
  NTSTATUS status = SendAndWait(std::static_pointer_cast<CFileObject>(shared_from_this()), irp);
  *done = static_cast<DWORD>(irp->information);
  if (status == STATUS_END_OF_FILE) {  // a read at the end reads nothing
    *done = 0;
    return ERROR_SUCCESS;
  }
  if (NT_SUCCESS(status) && !offset) position += irp->information;
  return ErrorOf(status);
}

DWORD CFileObject::Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset) {
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kWrite;
  irp->in = buffer;
  irp->in_length = size;
  irp->offset = offset ? *offset : position;
  NTSTATUS status = SendAndWait(std::static_pointer_cast<CFileObject>(shared_from_this()), irp);
  *done = static_cast<DWORD>(irp->information);
  if (NT_SUCCESS(status) && !offset) position += irp->information;
  return ErrorOf(status);
}

DWORD CFileObject::Flush() {
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kFlushBuffers;
  const NTSTATUS status = SendAndWait(std::static_pointer_cast<CFileObject>(shared_from_this()), irp);
  // A device that keeps nothing back has nothing to flush.
  return status == STATUS_INVALID_DEVICE_REQUEST ? ERROR_SUCCESS : ErrorOf(status);
}

// Works out the base, adds the distance and stores the position only when that succeeds. From an
// end of 1000, -200 gives 800, and -1200 gives ERROR_NEGATIVE_SEEK with the position unchanged. A
// target beyond the end is accepted.
DWORD CFileObject::Seek(LONGLONG distance, DWORD method, ULONGLONG* new_position) {
  LONGLONG base = 0;
  if (method == FILE_CURRENT) {
    base = static_cast<LONGLONG>(position);
  } else if (method == FILE_END) {
    if (is_volume_open) {
      GET_LENGTH_INFORMATION length{};
      DWORD returned = 0;
      if (DWORD error = DeviceControl(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned))
        return error;
      base = length.Length.QuadPart;
    } else {
      FILE_STANDARD_INFORMATION standard{};
      auto irp = std::make_shared<CIrp>();
      irp->major = EIrpMajor::kQueryInformation;
      irp->code = FileStandardInformation;
      irp->out = &standard;
      irp->out_length = sizeof standard;
      NTSTATUS status = SendAndWait(std::static_pointer_cast<CFileObject>(shared_from_this()), irp);
      if (!NT_SUCCESS(status)) return ErrorOf(status);
      base = standard.EndOfFile.QuadPart;
    }
  } else if (method != FILE_BEGIN) {
    return ERROR_INVALID_PARAMETER;
  }
  if (base + distance < 0) return ERROR_NEGATIVE_SEEK;
  position = static_cast<std::uint64_t>(base + distance);
  if (new_position) *new_position = position;
  return ERROR_SUCCESS;
}

// Gathers the record from three requests: attributes, times and size must succeed, the file id may
// be unsupported, and the serial number is optional. An error return leaves info untouched, since
// it is filled only after the last request.
DWORD CFileObject::QueryInformation(BY_HANDLE_FILE_INFORMATION* info) {
  auto self = std::static_pointer_cast<CFileObject>(shared_from_this());
  FILE_NETWORK_OPEN_INFORMATION open{};
  FILE_INTERNAL_INFORMATION internal{};
  alignas(8) std::uint8_t volume_info[128] = {};
  for (auto [klass, out, length] :
       {std::tuple{FileNetworkOpenInformation, static_cast<void*>(&open), sizeof open},
        std::tuple{FileInternalInformation, static_cast<void*>(&internal), sizeof internal}}) {
    auto irp = std::make_shared<CIrp>();
    irp->major = EIrpMajor::kQueryInformation;
    irp->code = klass;
    irp->out = out;
    irp->out_length = static_cast<ULONG>(length);
    NTSTATUS status = SendAndWait(self, irp);
    // A file system without file ids (a driver's own) leaves the index 0.
    if (klass == FileInternalInformation && (status == STATUS_INVALID_PARAMETER || status == STATUS_INVALID_INFO_CLASS))
      continue;
    if (!NT_SUCCESS(status)) return ErrorOf(status);
  }
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kQueryVolumeInformation;
  irp->code = FileFsVolumeInformation;
  irp->out = volume_info;
  irp->out_length = sizeof volume_info;
  // The status is not looked at: a driver that writes nothing leaves the serial number 0 from the
  // zeroed buffer.
  SendAndWait(self, irp);
  std::memset(info, 0, sizeof *info);
  info->dwFileAttributes = open.FileAttributes;
  info->ftCreationTime = Ft(open.CreationTime.QuadPart);
  info->ftLastAccessTime = Ft(open.LastAccessTime.QuadPart);
  info->ftLastWriteTime = Ft(open.LastWriteTime.QuadPart);
  info->dwVolumeSerialNumber = reinterpret_cast<FILE_FS_VOLUME_INFORMATION*>(volume_info)->VolumeSerialNumber;
  // The size is split into halves: 5 GiB (0x140000000) gives high 1 and low 0x40000000.
  info->nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(open.EndOfFile.QuadPart) >> 32);
  info->nFileSizeLow = static_cast<DWORD>(open.EndOfFile.QuadPart);
  info->nNumberOfLinks = 1;
  info->nFileIndexHigh = static_cast<DWORD>(static_cast<std::uint64_t>(internal.IndexNumber.QuadPart) >> 32);
  info->nFileIndexLow = static_cast<DWORD>(internal.IndexNumber.QuadPart);
  return ERROR_SUCCESS;
}

DWORD CFileObject::DeviceControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                                 DWORD* returned) {
  auto irp = std::make_shared<CIrp>();
  // The device type is the code's upper 16 bits: FSCTL_GET_RETRIEVAL_POINTERS (0x00090073) has
  // type 9 and goes out as file-system control, IOCTL_DISK_GET_LENGTH_INFO (0x0007405C) has type 7
  // and goes out as device control.
  irp->major = DEVICE_TYPE_FROM_CTL_CODE(code) == FILE_DEVICE_FILE_SYSTEM ? EIrpMajor::kFileSystemControl
                                                                          : EIrpMajor::kDeviceControl;
  irp->code = code;
  irp->in = in;
  irp->in_length = in_size;
  irp->out = out;
  irp->out_length = out_size;
  NTSTATUS status = SendAndWait(std::static_pointer_cast<CFileObject>(shared_from_this()), irp);
  if (returned) *returned = static_cast<DWORD>(irp->information);
  // Warnings are reported as errors too: STATUS_BUFFER_OVERFLOW (0x80000005) becomes
  // ERROR_MORE_DATA, with the byte count already stored for the caller.
  return static_cast<ULONG>(status) >= 0x80000000u ? RtlNtStatusToDosError(status) : ERROR_SUCCESS;
}

// Replaces entries with the whole listing, asking for one buffer after another until the driver
// reports no more files. A failure midway returns its error with the entries collected so far
// still in the vector.
DWORD CFileObject::QueryDirectory(std::vector<WIN32_FIND_DATAW>* entries) {
  auto self = std::static_pointer_cast<CFileObject>(shared_from_this());
  entries->clear();
  // Many entries per request: the file system answers from the listing it
  // keeps for the handle.
  std::vector<std::uint64_t> storage(64 * 1024 / 8);
  auto* buffer = reinterpret_cast<std::uint8_t*>(storage.data());
  // Only the first request restarts the scan; the others go on where the last one stopped.
  for (bool restart = true;; restart = false) {
    auto irp = std::make_shared<CIrp>();
    irp->major = EIrpMajor::kDirectoryControl;
    irp->code = FileIdBothDirectoryInformation;
    irp->out = buffer;
    irp->out_length = static_cast<ULONG>(storage.size() * 8);
    irp->restart_scan = restart;
    NTSTATUS status = SendAndWait(self, irp);
    if (status == STATUS_NO_MORE_FILES || status == STATUS_NO_SUCH_FILE) return ERROR_SUCCESS;
    if (!NT_SUCCESS(status)) return ErrorOf(status);
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer + at);
      WIN32_FIND_DATAW data{};
      data.dwFileAttributes = e->FileAttributes;
      data.ftCreationTime = Ft(e->CreationTime.QuadPart);
      data.ftLastAccessTime = Ft(e->LastAccessTime.QuadPart);
      data.ftLastWriteTime = Ft(e->LastWriteTime.QuadPart);
      data.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(e->EndOfFile.QuadPart) >> 32);
      data.nFileSizeLow = static_cast<DWORD>(e->EndOfFile.QuadPart);
      // FileNameLength is in bytes, so 24 means 12 units. Longer names are cut to 259 units, and
      // the zeroed data supplies the terminator.
      const std::size_t units = std::min<std::size_t>(e->FileNameLength / 2, MAX_PATH - 1);
      std::memcpy(data.cFileName, e->FileName, units * 2);
      const std::size_t short_units = std::min<std::size_t>(static_cast<std::size_t>(e->ShortNameLength) / 2, 13);
      std::memcpy(data.cAlternateFileName, e->ShortName, short_units * 2);
      entries->push_back(data);
      // A zero offset marks the last record; the second test stops a link from leading past the
      // bytes returned: at 200 with a link of 120, a 300-byte answer ends here.
      if (e->NextEntryOffset == 0 || at + e->NextEntryOffset >= irp->information) break;
      at += e->NextEntryOffset;
    }
  }
}

void RegisterWithFileApi() {
  fs::RegisterOpener(fs::EOpenerKind::kImageDrive, [](const fs::OpenRequest& request) {
    // The image and path in the request do the opening; the NT name built here serves only the
    // folder check in OpenFromWin32.
    return OpenFromWin32(request, u"\\??\\" + request.path, true);
  });
  fs::RegisterOpener(fs::EOpenerKind::kDevice, [](const fs::OpenRequest& request) {
    return OpenFromWin32(request, Win32ToNtName(request.path));
  });
  fs::RegisterOpener(fs::EOpenerKind::kVolumeGuid, [](const fs::OpenRequest& request) {
    return OpenFromWin32(request, Win32ToNtName(request.path));
  });
  // Matches a volume GUID name, given without its final backslash, to a drive letter; 0 means no
  // drive has it.
  fs::RegisterVolumeNameResolver([](std::u16string_view name) -> char {
    for (const auto& drive : DriveLetters()) {
      std::u16string known = VolumeGuidName(drive.guid);
      known.pop_back();  // the final backslash
      if (EqualNoCase(known, name)) return drive.letter;
    }
    return 0;
  });
  // Fills facts from up to four queries on one open of the volume. status carries the outcome
  // along, so a failure skips the remaining main queries, and what earlier ones stored stays in
  // facts even when an error is returned.
  fs::RegisterVolumeQuery([](const fs::DriveInfo& drive, fs::VolumeFacts* facts) -> DWORD {
    FilePtr volume;
    NTSTATUS status =
        OpenFile(u"\\??\\" + std::u16string(1, static_cast<char16_t>(drive.letter)) + u":", nullptr,
                 FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0, &volume, nullptr);
    if (!NT_SUCCESS(status)) return ErrorOf(status);
    alignas(8) std::uint8_t buffer[256];
    // The queries share one buffer, cleared each time, so an answer must be copied into facts
    // before the next query.
    auto query = [&](FS_INFORMATION_CLASS klass) {
      auto irp = std::make_shared<CIrp>();
      irp->major = EIrpMajor::kQueryVolumeInformation;
      irp->code = klass;
      irp->out = buffer;
      irp->out_length = sizeof buffer;
      std::memset(buffer, 0, sizeof buffer);
      return SendAndWait(volume, irp);
    };
    DWORD error = ERROR_SUCCESS;
    if (NT_SUCCESS(status = query(FileFsVolumeInformation))) {
      const auto* v = reinterpret_cast<const FILE_FS_VOLUME_INFORMATION*>(buffer);
      facts->serial = v->VolumeSerialNumber;
      facts->label.assign(v->VolumeLabel, v->VolumeLabelLength / 2);
    }
    if (NT_SUCCESS(status) && NT_SUCCESS(status = query(FileFsAttributeInformation))) {
      const auto* a = reinterpret_cast<const FILE_FS_ATTRIBUTE_INFORMATION*>(buffer);
      facts->flags = a->FileSystemAttributes;
      facts->max_component_length = static_cast<DWORD>(a->MaximumComponentNameLength);
      facts->file_system.assign(a->FileSystemName, a->FileSystemNameLength / 2);
    }
    if (NT_SUCCESS(status) && NT_SUCCESS(status = query(FileFsFullSizeInformation))) {
      const auto* f = reinterpret_cast<const FILE_FS_FULL_SIZE_INFORMATION*>(buffer);
      facts->bytes_per_sector = f->BytesPerSector;
      facts->sectors_per_cluster = f->SectorsPerAllocationUnit;
      // Widened before multiplying so the product is not cut to 32 bits: 512-byte sectors, 8 to a
      // cluster, give 4096, and 1000 clusters 4096000 bytes.
      const ULONGLONG cluster = ULONGLONG{f->BytesPerSector} * f->SectorsPerAllocationUnit;
      facts->total_bytes = static_cast<ULONGLONG>(f->TotalAllocationUnits.QuadPart) * cluster;
      facts->free_bytes = static_cast<ULONGLONG>(f->ActualAvailableAllocationUnits.QuadPart) * cluster;
      facts->free_bytes_to_caller = static_cast<ULONGLONG>(f->CallerAvailableAllocationUnits.QuadPart) * cluster;
    } else if (status == STATUS_INVALID_PARAMETER || status == STATUS_INVALID_INFO_CLASS) {
      // A file system without the full sizes (a driver's own) answers the
      // plain ones, as Windows then asks: no quota, so the caller's free
      // space is all of it.
      if (NT_SUCCESS(status = query(FileFsSizeInformation))) {
        const auto* f = reinterpret_cast<const FILE_FS_SIZE_INFORMATION*>(buffer);
        facts->bytes_per_sector = f->BytesPerSector;
        facts->sectors_per_cluster = f->SectorsPerAllocationUnit;
        const ULONGLONG cluster = ULONGLONG{f->BytesPerSector} * f->SectorsPerAllocationUnit;
        facts->total_bytes = static_cast<ULONGLONG>(f->TotalAllocationUnits.QuadPart) * cluster;
        facts->free_bytes = static_cast<ULONGLONG>(f->AvailableAllocationUnits.QuadPart) * cluster;
        facts->free_bytes_to_caller = facts->free_bytes;
      }
    }
    if (!NT_SUCCESS(status)) error = ErrorOf(status);
    // No handle was inserted for this file, so its close is signalled by hand once the last query
    // is done.
    volume->OnHandleClosed();
    return error;
  });
}

namespace {
// The platform library registers the I/O manager as it loads.
const bool g_registered = (RegisterWithFileApi(), true);
}  // namespace

}  // namespace win::io
