// The Defrag functions that steer the support driver: verification of a
// volume it mounted, its volume state, debug log and messages, unload
// intent, restart, the end of the boot-time pass, and the boot-mount intent
// in the driver's Parameters values.
#include <string.h>
#include <cstring>

#include "engine/volume/defragapi/DriverTransport.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "win/handles.h"
#include "win/sync.h"
#include "win/time.h"

using namespace defragapi;

namespace {

// Which driver versions a request accepts.
enum class EVersionRule { kMajorFour, kNotNewerThanOwn };

// Opens the control device, checks its version and sends one code without buffers.
DWORD SendCommand(EVersionRule rule, ULONG code, const void* in, ULONG in_length) {
  // The device is opened for this one request and closed on each path after a successful open, so
  // callers hold no handle between commands.
  HANDLE device = INVALID_HANDLE_VALUE;
  trevfs::DriverVersionReply version{};
  NTSTATUS status = OpenControlDevice(&device, &version);
  if (!NT_SUCCESS(status)) return ToError(status);
  // For an own version M.n, kMajorFour takes major M with whatever minor. The other rule takes
  // older majors too, and refuses a newer major or a minor above n within major M.
  const bool accepted = rule == EVersionRule::kMajorFour
                            ? version.Major == trevfs::kVersionMajor
                            : !(version.Major > trevfs::kVersionMajor ||
                                (version.Major == trevfs::kVersionMajor && version.Minor > trevfs::kVersionMinor));
  if (!accepted) {
    CloseIfOpen(&device);
    return ERROR_REVISION_MISMATCH;
  }
  status = SendRequest(device, false, code, in, in_length, nullptr, 0, nullptr);
  CloseIfOpen(&device);
  return ToError(status);
}

// One control code serves both query and cancel, and the Cancel field selects which. The request
// goes to the control device, so the volume is named by its handle value inside the buffer.
NTSTATUS VolumeState(HANDLE control_device, HANDLE volume, bool cancel, trevfs::VolumeStateReply* reply,
                     ULONG_PTR* returned) {
  trevfs::VolumeStateRequest request{};
  request.VolumeHandle = reinterpret_cast<std::uintptr_t>(volume);
  request.Cancel = cancel ? 1 : 0;
  return SendRequest(control_device, false, trevfs::IOCTL_TREVFS_VOLUME_STATE, &request, sizeof request, reply,
                     sizeof *reply, returned);
}

HANDLE EventOf(const trevfs::VerifyRecord* verify) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(verify->Event));
}

// Marks a record with no event to wait for, either because the request did not start or because
// its wait has ended. Zero is not used for this, and DefragWaitVerifyVolume compares against
// exactly this value.
constexpr std::uint64_t kNoEvent = ~std::uint64_t{0};

// Opens the existing subkey and does not create it, so a service without Parameters gives an
// error. The access must cover both setting and deleting values. The caller closes the key.
DWORD OpenParameters(HKEY service_key, HKEY* parameters) {
  return static_cast<DWORD>(RegOpenKeyExW(service_key, u"Parameters", 0, KEY_ALL_ACCESS, parameters));
}

}  // namespace

extern "C" {

// Goes to the volume itself, which is what the true argument accompanies here; requests to the
// control device pass false.
DWORD DefragOfflineComplete(HANDLE volume) {
  return ToError(SendRequest(volume, true, trevfs::FSCTL_TREVFS_OFFLINE_COMPLETE, nullptr, 0, nullptr, 0, nullptr));
}

// Starts the verification without waiting for it. The system writes the outcome into the caller's
// record when the request completes, so the record must stay at its address until
// DefragWaitVerifyVolume has returned something other than a timeout. The fields are reset first
// so that no result of an earlier run can be read as this one's.
DWORD DefragVerifyVolume(HANDLE volume, trevfs::VerifyRecord* verify) {
  if (verify == nullptr) return ERROR_INVALID_PARAMETER;
  verify->Status = 0;
  verify->StatusPad = 0;
  verify->Information = 0;
  verify->Event = kNoEvent;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return GetLastError();
  verify->Event = reinterpret_cast<std::uintptr_t>(event);
  // The record itself is the status block the request completes into.
  const NTSTATUS status = NtFsControlFile(volume, event, nullptr, nullptr, reinterpret_cast<PIO_STATUS_BLOCK>(verify),
                                          trevfs::FSCTL_TREVFS_VERIFY_VOLUME, nullptr, 0, nullptr, 0);
  // A request that failed at once will not signal the event, so the event is closed here. The
  // status is kept in the record, and a later wait then returns the same error instead of
  // blocking.
  if (IsErrorStatus(status)) {
    CloseHandle(event);
    verify->Event = kNoEvent;
    verify->Status = status;
  }
  return ToError(status);
}

DWORD DefragWaitVerifyVolume(trevfs::VerifyRecord* verify, DWORD timeout_ms) {
  if (verify == nullptr) return ERROR_INVALID_PARAMETER;
  // Covers a failed start and a repeated call after the wait has ended: both get the stored status
  // without touching a closed handle.
  if (verify->Event == kNoEvent) return ToError(verify->Status);
  const DWORD waited = WaitForSingleObject(EventOf(verify), timeout_ms);
  if (waited == WAIT_TIMEOUT) return ERROR_TIMEOUT;  // the event stays for a later wait
  // Every outcome except a timeout ends the event's life, and the marker keeps a second call from
  // closing it again.
  CloseHandle(EventOf(verify));
  verify->Event = kNoEvent;
  if (waited != WAIT_OBJECT_0) {
    // The wait itself failed, so Status may still hold the initial 0, which would read as success.
    // An error takes its place.
    verify->Status = waited == WAIT_FAILED ? STATUS_INVALID_HANDLE : static_cast<NTSTATUS>(waited);
  }
  return ToError(verify->Status);
}

// The reply is needed only because the shared request has an output buffer; its contents are
// dropped.
DWORD DefragCancelVerifyVolume(HANDLE control_device, HANDLE volume) {
  trevfs::VolumeStateReply reply{};
  return ToError(VolumeState(control_device, volume, true, &reply, nullptr));
}

DWORD DefragQueryVolumeState(HANDLE control_device, HANDLE volume, DWORD* volume_flags, DWORD* records_examined,
                             DWORD* records_to_examine) {
  trevfs::VolumeStateReply reply{};
  ULONG_PTR returned = 0;
  const NTSTATUS status = VolumeState(control_device, volume, false, &reply, &returned);
  if (!NT_SUCCESS(status)) return ToError(status);
  // A reply of another size would leave some fields at their initial zero, so nothing is handed
  // out. The caller's variables are written only after this check, and a null pointer skips that
  // figure.
  if (returned != sizeof reply) return ERROR_INVALID_PARAMETER;
  if (volume_flags != nullptr) *volume_flags = reply.VolumeFlags;
  if (records_examined != nullptr) *records_examined = reply.RecordsExamined;
  if (records_to_examine != nullptr) *records_to_examine = reply.RecordsToExamine;
  return ToError(status);
}

DWORD DefragDebugMessage(HANDLE control_device, const char* text) {
  if (text == nullptr || text[0] == '\0') return ERROR_INVALID_PARAMETER;
  // The driver takes at most kDebugMessageMaxBytes with the terminating
  // zero; a longer line is refused here rather than cut, so nothing is lost
  // without the caller knowing.
  const std::size_t length = strnlen(text, trevfs::kDebugMessageMaxBytes);
  // strnlen stops at the limit, so an equal length means no terminator was found within it. With a
  // limit of N, a text of N - 1 characters is sent as N bytes and one of N characters is refused.
  if (length >= trevfs::kDebugMessageMaxBytes) return ERROR_FILENAME_EXCED_RANGE;
  return ToError(SendRequest(control_device, false, trevfs::IOCTL_TREVFS_DEBUG_MESSAGE, text,
                             static_cast<ULONG>(length + 1), nullptr, 0, nullptr));
}

DWORD DefragSpecifyDebugFile(HANDLE file, DWORD reserved1, ULONGLONG reserved0) {
  trevfs::DebugFileRequest request{};
  request.Reserved0 = reserved0;
  request.Reserved1 = reserved1;
  request.FileHandle = reinterpret_cast<std::uintptr_t>(file);
  return SendCommand(EVersionRule::kMajorFour, trevfs::IOCTL_TREVFS_SET_DEBUG_FILE, &request, sizeof request);
}

// The looser version rule lets this request reach a driver of an older major version, which the
// other commands here refuse.
DWORD DefragUnloadIntent() {
  return SendCommand(EVersionRule::kNotNewerThanOwn, trevfs::IOCTL_TREVFS_UNLOAD_INTENT, nullptr, 0);
}

DWORD DefragReboot() { return SendCommand(EVersionRule::kMajorFour, trevfs::IOCTL_TREVFS_REBOOT, nullptr, 0); }

DWORD DefragRuDizeComplete() {
  return SendCommand(EVersionRule::kMajorFour, trevfs::IOCTL_TREVFS_BOOT_PASS_COMPLETE, nullptr, 0);
}

DWORD DefragSetBootMountIntent(HKEY service_key, LPCWSTR log_file_name) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts 100-nanosecond units in two 32-bit halves; widening the high half before the
  // shift keeps its bits.
  const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  constexpr std::uint64_t kEpoch = win::kFileTime1980;
  // The first test keeps the unsigned subtraction from wrapping, the second keeps the seconds
  // within a REG_DWORD. A time 600000000 units after the epoch gives 60 seconds.
  if (ticks < kEpoch || (ticks - kEpoch) / 10000000 > 0xFFFFFFFFull) return ERROR_INVALID_TIME;
  const DWORD seconds = static_cast<DWORD>((ticks - kEpoch) / 10000000);
  HKEY parameters = nullptr;
  DWORD error = OpenParameters(service_key, &parameters);
  if (error != ERROR_SUCCESS) return error;
  error = static_cast<DWORD>(RegSetValueExW(parameters, u"BootMountTimestamp", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&seconds), sizeof seconds));
  if (error == ERROR_SUCCESS) {
    // An earlier name goes first, so that a call without a log name does not leave the old one in
    // force. The value may be absent, hence the ignored result.
    RegDeleteValueW(parameters, u"BootErrorLogFile");
    if (log_file_name != nullptr && log_file_name[0] != u'\0') {
      // Counts UTF-16 units without the terminator, while the registry size is in bytes and
      // includes it: "boot.log" has length 8 and is stored as 18 bytes.
      std::size_t length = 0;
      bool plain = true;
      for (; log_file_name[length] != u'\0'; ++length) {
        if (log_file_name[length] == u'\\' || log_file_name[length] == u':') plain = false;
      }
      // Only a plain file name: the driver places it itself.
      error = plain ? static_cast<DWORD>(RegSetValueExW(parameters, u"BootErrorLogFile", 0, REG_SZ,
                                                        reinterpret_cast<const BYTE*>(log_file_name),
                                                        static_cast<DWORD>((length + 1) * 2)))
                    : ERROR_INVALID_PARAMETER;
    }
  }
  RegCloseKey(parameters);
  return error;
}

// The timestamp is set to zero rather than deleted, so the value exists afterwards. The log name
// is removed only once that write has succeeded.
DWORD DefragClearBootMountIntent(HKEY service_key) {
  HKEY parameters = nullptr;
  DWORD error = OpenParameters(service_key, &parameters);
  if (error != ERROR_SUCCESS) return error;
  const DWORD zero = 0;
  error = static_cast<DWORD>(RegSetValueExW(parameters, u"BootMountTimestamp", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&zero), sizeof zero));
  if (error == ERROR_SUCCESS) RegDeleteValueW(parameters, u"BootErrorLogFile");
  RegCloseKey(parameters);
  return error;
}

}  // extern "C"
