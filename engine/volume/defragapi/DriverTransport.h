// How the Defrag functions talk to the kernel interface: one synchronous
// request on a handle (a pending answer is waited for on the same handle),
// opening the support driver's control device and checking its version, and
// turning statuses into Win32 error codes.
#pragma once

#include <cstdint>

#include "driver/contract/TrevfsRequests.h"
#include "win/errors.h"
#include "win/io.h"
#include "win/types.h"

namespace defragapi {

// The error class: both top bits set.
inline bool IsErrorStatus(NTSTATUS status) { return (static_cast<std::uint32_t>(status) >> 30) == 3; }

DWORD ToError(NTSTATUS status);

// Sends one control code (`file_system`: NtFsControlFile, else
// NtDeviceIoControlFile). *information is written only when the final status
// is not of the error class.
NTSTATUS SendRequest(HANDLE handle, bool file_system, ULONG code, const void* in, ULONG in_length, void* out,
                     ULONG out_length, ULONG_PTR* information);

// Opens `nt_name` with FILE_READ_ATTRIBUTES besides `access`, existing
// objects only, names compared without case; synchronous I/O exactly when
// SYNCHRONIZE is asked. A lock conflict is reported as a sharing violation.
NTSTATUS OpenObject(const char16_t* nt_name, ACCESS_MASK access, ULONG share, HANDLE* handle);

// Opens the control device and asks its version. On failure the handle is
// closed and INVALID_HANDLE_VALUE; a reply of other than 16 bytes is
// STATUS_INFO_LENGTH_MISMATCH.
NTSTATUS OpenControlDevice(HANDLE* device, trevfs::DriverVersionReply* version);

void CloseIfOpen(HANDLE* handle);

}  // namespace defragapi
