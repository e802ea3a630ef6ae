// The request transport of the Defrag functions and the control-device open.
#include "engine/volume/defragapi/DriverTransport.h"

#include <string>

#include "win/core.h"
#include "win/handles.h"
#include "win/sync.h"

namespace defragapi {

// Warnings are translated too, not just failures: STATUS_BUFFER_OVERFLOW comes out as
// ERROR_MORE_DATA, which DefragOnlineMoveFile accepts as a usable partial answer.
DWORD ToError(NTSTATUS status) { return RtlNtStatusToDosError(status); }

NTSTATUS SendRequest(HANDLE handle, bool file_system, ULONG code, const void* in, ULONG in_length, void* out,
                     ULONG out_length, ULONG_PTR* information) {
  IO_STATUS_BLOCK io{};
  void* input = const_cast<void*>(in);
  NTSTATUS status =
      file_system
          ? NtFsControlFile(handle, nullptr, nullptr, nullptr, &io, code, input, in_length, out, out_length)
          : NtDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io, code, input, in_length, out, out_length);
  if (status == STATUS_PENDING) {
    // No event was given: the handle itself is signalled at completion.
    const DWORD waited = WaitForSingleObject(handle, INFINITE);
    if (waited == WAIT_OBJECT_0) {
      status = io.Status;
    } else {
      status = waited == WAIT_FAILED ? STATUS_INVALID_HANDLE : static_cast<NTSTATUS>(waited);
    }
  }
  // Warnings pass this test as well: STATUS_BUFFER_OVERFLOW (0x80000005) has top bits 10, not 11,
  // so a caller with a too small buffer still learns how many bytes were filled in.
  if (!IsErrorStatus(status) && information != nullptr) *information = io.Information;
  return status;
}

NTSTATUS OpenObject(const char16_t* nt_name, ACCESS_MASK access, ULONG share, HANDLE* handle) {
  *handle = INVALID_HANDLE_VALUE;
  std::u16string name(nt_name);
  // UNICODE_STRING counts bytes in 16 bits: 32767 characters give 65534 (0xFFFE) and still fit,
  // while 32768 would wrap to 0 in the cast below.
  if (name.size() * 2 > 0xFFFE) return STATUS_OBJECT_NAME_INVALID;
  UNICODE_STRING text{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  access |= FILE_READ_ATTRIBUTES;
  // GENERIC_READ alone does not carry the SYNCHRONIZE bit, so such a handle is opened for
  // asynchronous I/O and its requests may come back pending, which SendRequest has to wait out.
  const ULONG options = (access & SYNCHRONIZE) != 0 ? FILE_SYNCHRONOUS_IO_NONALERT : 0;
  HANDLE opened = nullptr;
  NTSTATUS status = NtCreateFile(&opened, access, &attributes, &io, nullptr, 0, share, FILE_OPEN, options, nullptr, 0);
  if (status == STATUS_UNABLE_TO_DELETE_SECTION) status = STATUS_SHARING_VIOLATION;
  if (NT_SUCCESS(status)) *handle = opened;
  return status;
}

NTSTATUS OpenControlDevice(HANDLE* device, trevfs::DriverVersionReply* version) {
  NTSTATUS status = OpenObject(trevfs::kControlDeviceLink, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, device);
  if (!NT_SUCCESS(status)) return status;
  ULONG_PTR returned = 0;
  *version = {};
  status =
      SendRequest(*device, false, trevfs::IOCTL_TREVFS_QUERY_VERSION, nullptr, 0, version, sizeof *version, &returned);
  // A request can succeed with a short reply, which would leave part of the version zeroed;
  // turning that into a failure also sends it through the close below.
  if (NT_SUCCESS(status) && returned != sizeof *version) status = STATUS_INFO_LENGTH_MISMATCH;
  if (!NT_SUCCESS(status)) CloseIfOpen(device);
  return status;
}

void CloseIfOpen(HANDLE* handle) {
  // Null and INVALID_HANDLE_VALUE both count as nothing to close, and the reset afterwards makes a
  // second call on the same variable harmless.
  if (*handle != INVALID_HANDLE_VALUE && *handle != nullptr) NtClose(*handle);
  *handle = INVALID_HANDLE_VALUE;
}

}  // namespace defragapi
