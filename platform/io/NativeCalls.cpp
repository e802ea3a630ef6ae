// The NT native I/O calls, DeviceIoControl and the volume-name functions,
// on top of the I/O manager (see win/io.h).
#include <cstring>

#include "platform/io/IoManager.h"
#include "platform/io/Names.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/sync.h"
#include "win/text.h"

namespace win::io {
namespace {

// Turns the native calls' arguments into I/O request packets and hands them to the driver of the
// file's device. The read, write, control and query calls fill a CIrp and pass it to Submit, with
// reads and writes going through SubmitTransfer first to settle their offset. Submit installs the
// completion callback that fills the status block and raises the signals. DeviceIoControl sits on
// top of the two control calls and turns their NTSTATUS into a last-error code. The volume-name
// functions send no request: they answer from DriveLetters(), and an enumeration keeps its place
// in an object behind its handle.
constexpr LONGLONG kUseFilePointer = -2;  // FILE_USE_FILE_POINTER_POSITION

// Either option is enough. The answer decides whether Submit waits and whether SubmitTransfer may
// use the file pointer.
bool IsSynchronous(const CFileObject& file) {
  return (file.options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) != 0;
}

// Sends a request on a file handle. The status block and the event (or
// the file itself) are set when the request completes; a synchronous
// handle waits for that before returning.
NTSTATUS Submit(HANDLE handle, HANDLE event, PIO_STATUS_BLOCK io_status, const IrpPtr& irp) {
  auto file = LookupHandleAs<CFileObject>(handle);
  // A file object without a device has no driver to send to, so it gets the same answer as a bad
  // handle. Nothing has been signalled or written at this point.
  if (!file || !file->device) return STATUS_INVALID_HANDLE;
  irp->file = file;
  // Both signals are cleared before the driver sees the request. A driver may complete it inside
  // CallDriver, and a reset after that would wipe out the completion.
  if (event) ResetEvent(event);
  file->SetSignaled(false);
  // The callback keeps the caller's raw status block pointer, so for a pending request the block
  // must stay valid until completion.
  irp->on_complete = [io_status, event, file](CIrp& done) {
    if (io_status) {
      // The results are stored before either signal is raised, so a thread woken by the event or
      // the file finds them filled in.
      io_status->Status = done.status;
      io_status->Information = done.information;
    }
    if (event) SetEvent(event);
    file->SetSignaled(true);
  };
  NTSTATUS status = CallDriver(*file->device, irp);
  if (status == STATUS_PENDING && IsSynchronous(*file)) {
    // The wait is on the file and not on the caller's event, because the callback signals the file
    // in either case while the event may be null.
    WaitForSingleObject(handle, INFINITE);
    // The local status still says STATUS_PENDING here. The final one is read from the request,
    // since io_status may be null.
    status = irp->status;
  }
  return status;
}

std::u16string NameOf(const OBJECT_ATTRIBUTES* attributes) {
  if (!attributes || !attributes->ObjectName || !attributes->ObjectName->Buffer) return {};
  // Length counts bytes, so 8 gives 4 UTF-16 units. The string needs no terminating NUL.
  return std::u16string(attributes->ObjectName->Buffer, attributes->ObjectName->Length / 2);
}

// Copies a NUL-terminated string into a caller's buffer of `size` units.
bool CopyString(const std::u16string& text, LPWSTR buffer, DWORD size) {
  // The size must cover the NUL too: a text of 3 units needs at least 4. On failure the buffer is
  // left untouched.
  if (!buffer || text.size() + 1 > size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(buffer, text.data(), text.size() * 2);
  buffer[text.size()] = 0;
  return true;
}

// The state behind a FindFirstVolumeW handle. The names are gathered once, so drives that come or
// go later do not shift the enumeration.
class CVolumeFind : public KObject {
 public:
  const char* TypeName() const override { return "VolumeFind"; }
  std::vector<std::u16string> names;
  // Index of the next name to hand out; equal to names.size() when the enumeration is exhausted.
  std::size_t next = 0;
};

// Reads and writes go at the given offset, or at the file pointer of a
// synchronous file, which then moves past what was transferred.
NTSTATUS SubmitTransfer(HANDLE file_handle, HANDLE event, PIO_STATUS_BLOCK io_status, const std::shared_ptr<CIrp>& irp,
                        PLARGE_INTEGER byte_offset) {
  auto file = win::LookupHandleAs<CFileObject>(file_handle);
  if (!file) return STATUS_INVALID_HANDLE;
  // Both a null offset and the special value -2 select the file pointer.
  const bool use_position = !byte_offset || byte_offset->QuadPart == kUseFilePointer;
  if (use_position && !IsSynchronous(*file)) return STATUS_INVALID_PARAMETER;
  irp->offset = use_position ? file->position : static_cast<std::uint64_t>(byte_offset->QuadPart);
  NTSTATUS status = Submit(file_handle, event, io_status, irp);
  // The pointer follows an explicit offset as well: a read at 4096 that returns 512 bytes leaves
  // it at 4608. Submit has already waited for a synchronous file, so the count is final. A failed
  // transfer leaves the pointer where it was.
  if (NT_SUCCESS(status) && IsSynchronous(*file)) file->position = irp->offset + irp->information;
  return status;
}

}  // namespace
}  // namespace win::io

using namespace win::io;

extern "C" {

// The unnamed parameters (allocation size, file attributes and the extended attributes) are
// accepted and ignored.
NTSTATUS NtCreateFile(PHANDLE file_handle, ACCESS_MASK desired_access, POBJECT_ATTRIBUTES object_attributes,
                      PIO_STATUS_BLOCK io_status, PLARGE_INTEGER, ULONG, ULONG share_access, ULONG create_disposition,
                      ULONG create_options, PVOID, ULONG) {
  if (!file_handle || !object_attributes || !io_status) return STATUS_ACCESS_VIOLATION;
  // FILE_OVERWRITE_IF is the highest disposition, and the type is unsigned, so one comparison
  // covers the range.
  if (create_disposition > FILE_OVERWRITE_IF) return STATUS_INVALID_PARAMETER;
  FilePtr root;
  if (object_attributes->RootDirectory) {
    root = win::LookupHandleAs<CFileObject>(object_attributes->RootDirectory);
    if (!root) return STATUS_INVALID_HANDLE;
  }
  FilePtr file;
  ULONG_PTR information = 0;
  NTSTATUS status = OpenFile(NameOf(object_attributes), root, desired_access, share_access, create_disposition,
                             create_options, &file, &information);
  // The status block is filled for a failed open too, but not when one of the checks above returns
  // early. The handle is written on success alone.
  io_status->Status = status;
  io_status->Information = information;
  if (!NT_SUCCESS(status)) return status;
  // No request is outstanding on a new file, so a wait on its handle must not block.
  file->SetSignaled(true);
  *file_handle = win::InsertHandle(file);
  return status;
}

NTSTATUS NtOpenFile(PHANDLE file_handle, ACCESS_MASK desired_access, POBJECT_ATTRIBUTES object_attributes,
                    PIO_STATUS_BLOCK io_status, ULONG share_access, ULONG open_options) {
  return NtCreateFile(file_handle, desired_access, object_attributes, io_status, nullptr, 0, share_access, FILE_OPEN,
                      open_options, nullptr, 0);
}

// The APC routine, its context and the key are ignored; completion shows in the status block, the
// event and the file. The request keeps the caller's buffer pointer, so the buffer must stay valid
// until then.
NTSTATUS NtReadFile(HANDLE file_handle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK io_status, PVOID buffer,
                    ULONG length, PLARGE_INTEGER byte_offset, PULONG) {
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kRead;
  irp->out = buffer;
  irp->out_length = length;
  return SubmitTransfer(file_handle, event, io_status, irp, byte_offset);
}

NTSTATUS NtWriteFile(HANDLE file_handle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK io_status, PVOID buffer,
                     ULONG length, PLARGE_INTEGER byte_offset, PULONG) {
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kWrite;
  irp->in = buffer;
  irp->in_length = length;
  return SubmitTransfer(file_handle, event, io_status, irp, byte_offset);
}

// Differs from NtDeviceIoControlFile in the major code alone. The platform's file system driver
// answers this kind itself and passes device control down to the volume device.
NTSTATUS NtFsControlFile(HANDLE file_handle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK io_status,
                         ULONG fs_control_code, PVOID input_buffer, ULONG input_length, PVOID output_buffer,
                         ULONG output_length) {
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kFileSystemControl;
  irp->code = fs_control_code;
  irp->in = input_buffer;
  irp->in_length = input_length;
  irp->out = output_buffer;
  irp->out_length = output_length;
  return Submit(file_handle, event, io_status, irp);
}

NTSTATUS NtDeviceIoControlFile(HANDLE file_handle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK io_status,
                               ULONG io_control_code, PVOID input_buffer, ULONG input_length, PVOID output_buffer,
                               ULONG output_length) {
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kDeviceControl;
  irp->code = io_control_code;
  irp->in = input_buffer;
  irp->in_length = input_length;
  irp->out = output_buffer;
  irp->out_length = output_length;
  return Submit(file_handle, event, io_status, irp);
}

// There is no event parameter, so completion is signalled through the file alone.
NTSTATUS NtQueryInformationFile(HANDLE file_handle, PIO_STATUS_BLOCK io_status, PVOID file_information, ULONG length,
                                FILE_INFORMATION_CLASS information_class) {
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kQueryInformation;
  irp->code = information_class;
  irp->out = file_information;
  irp->out_length = length;
  return Submit(file_handle, nullptr, io_status, irp);
}

NTSTATUS NtQueryDirectoryFile(HANDLE file_handle, HANDLE event, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK io_status,
                              PVOID file_information, ULONG length, FILE_INFORMATION_CLASS information_class,
                              BOOLEAN return_single_entry, PUNICODE_STRING file_name, BOOLEAN restart_scan) {
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kDirectoryControl;
  irp->code = information_class;
  irp->out = file_information;
  irp->out_length = length;
  irp->single_entry = return_single_entry;
  irp->restart_scan = restart_scan;
  // Without a name the mask stays empty, and the platform's file system driver then keeps the mask
  // the handle already has. Length is in bytes, hence the halving.
  if (file_name && file_name->Buffer) irp->mask.assign(file_name->Buffer, file_name->Length / 2);
  return Submit(file_handle, event, io_status, irp);
}

NTSTATUS NtQueryVolumeInformationFile(HANDLE file_handle, PIO_STATUS_BLOCK io_status, PVOID fs_information,
                                      ULONG length, FS_INFORMATION_CLASS information_class) {
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kQueryVolumeInformation;
  irp->code = information_class;
  irp->out = fs_information;
  irp->out_length = length;
  return Submit(file_handle, nullptr, io_status, irp);
}

NTSTATUS NtClose(HANDLE handle) { return win::RemoveHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE; }

BOOL DeviceIoControl(HANDLE device, DWORD io_control_code, LPVOID in_buffer, DWORD in_buffer_size, LPVOID out_buffer,
                     DWORD out_buffer_size, LPDWORD bytes_returned, LPOVERLAPPED overlapped) {
  if (!win::LookupHandleAs<CFileObject>(device)) {
    // Files of folder drives answer their own few codes.
    auto other = win::LookupHandleAs<win::fs::IFileObject>(device);
    if (!other) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    DWORD returned = 0;
    DWORD error =
        other->DeviceControl(io_control_code, in_buffer, in_buffer_size, out_buffer, out_buffer_size, &returned);
    // The count is handed back before the error check, so a failing call reports it too.
    if (bytes_returned) *bytes_returned = returned;
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return FALSE;
    }
    return TRUE;
  }
  // The status block of an overlapped request lives in the OVERLAPPED.
  IO_STATUS_BLOCK own{};
  // OVERLAPPED starts with Internal and InternalHigh, which line up with Status and Information of
  // the status block. The caller's structure must therefore outlive a pending request.
  PIO_STATUS_BLOCK io_status = overlapped ? reinterpret_cast<PIO_STATUS_BLOCK>(overlapped) : &own;
  HANDLE event = overlapped ? overlapped->hEvent : nullptr;
  io_status->Status = STATUS_PENDING;
  io_status->Information = 0;
  // The device type is the upper 16 bits of the code: FSCTL_MOVE_FILE is 0x00090074, which gives
  // 9, FILE_DEVICE_FILE_SYSTEM.
  const bool file_system = DEVICE_TYPE_FROM_CTL_CODE(io_control_code) == FILE_DEVICE_FILE_SYSTEM;
  NTSTATUS status = file_system ? NtFsControlFile(device, event, nullptr, nullptr, io_status, io_control_code,
                                                  in_buffer, in_buffer_size, out_buffer, out_buffer_size)
                                : NtDeviceIoControlFile(device, event, nullptr, nullptr, io_status, io_control_code,
                                                        in_buffer, in_buffer_size, out_buffer, out_buffer_size);
  if (status == STATUS_PENDING) {
    if (overlapped) {
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    // Without an OVERLAPPED the status block is on this stack frame, so the function may not
    // return before completion. No event was passed, so the file's own signal ends the wait.
    WaitForSingleObject(device, INFINITE);
    status = io_status->Status;
  }
  if (bytes_returned) *bytes_returned = static_cast<DWORD>(io_status->Information);
  // Errors and warnings (a partial answer) both fail, with the Win32 code.
  if (static_cast<ULONG>(status) >= 0x80000000u) {
    SetLastError(RtlNtStatusToDosError(status));
    return FALSE;
  }
  return TRUE;
}

HANDLE FindFirstVolumeW(LPWSTR volume_name, DWORD size) {
  auto find = std::make_shared<CVolumeFind>();
  for (const auto& drive : DriveLetters()) find->names.push_back(VolumeGuidName(drive.guid));
  if (find->names.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // The name is copied before a handle exists, so a buffer that is too short leaves nothing to
  // close.
  if (!CopyString(find->names[0], volume_name, size)) return INVALID_HANDLE_VALUE;
  find->next = 1;
  return win::InsertHandle(find);
}

BOOL FindNextVolumeW(HANDLE handle, LPWSTR volume_name, DWORD size) {
  auto find = win::LookupHandleAs<CVolumeFind>(handle);
  if (!find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (find->next >= find->names.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  if (!CopyString(find->names[find->next], volume_name, size)) return FALSE;
  // The index moves on after a successful copy, so a caller whose buffer was too short can ask for
  // the same name again.
  ++find->next;
  return TRUE;
}

BOOL FindVolumeClose(HANDLE handle) {
  // The type is checked first so that a handle to some other object is refused rather than closed.
  if (!win::LookupHandleAs<CVolumeFind>(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return win::RemoveHandle(handle) ? TRUE : FALSE;
}

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR volume_name, DWORD size) {
  const std::u16string point(win::WideView(mount_point));
  // "X:\" (the final backslash is required).
  if (point.size() != 3 || point[1] != u':' || point[2] != u'\\') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Drive letters are matched in upper case, so "d:\" finds drive D.
  const char letter = static_cast<char>(UpcaseUnit(point[0]));
  for (const auto& drive : DriveLetters())
    if (drive.letter == letter) return CopyString(VolumeGuidName(drive.guid), volume_name, size) ? TRUE : FALSE;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR volume_name, LPWSTR names, DWORD size, LPDWORD returned) {
  const std::u16string wanted(win::WideView(volume_name));
  bool known = false;
  std::u16string list;
  for (const auto& drive : DriveLetters()) {
    // The loop goes on after a match, so each drive letter with this volume name is listed.
    if (!EqualNoCase(VolumeGuidName(drive.guid), wanted)) continue;
    known = true;
    list += std::u16string(1, static_cast<char16_t>(drive.letter)) + u":\\";
    list.push_back(0);
  }
  if (!known) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // A second NUL ends the list. One drive takes 5 units ("C:\", NUL, NUL) and two take 9.
  list.push_back(0);
  // The needed size in units is reported before the buffer is checked, so a call with a null or
  // short buffer can be repeated with the right size.
  if (returned) *returned = static_cast<DWORD>(list.size());
  if (!names || size < list.size()) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(names, list.data(), list.size() * 2);
  return TRUE;
}

}  // extern "C"
