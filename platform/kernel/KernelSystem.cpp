// The system's answers to drivers: version, time and its conversions,
// privileges, routine look-up by name, the debugger print and the boot
// screen, and the last resorts: a restart (the process ends with
// kRestartExitCode, as the machine would go down) and the bug check (the
// process stops loudly with the stop code).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/core/CaseFold.h"
#include "platform/core/HostCalls.h"
#include "platform/kernel/KernelInternal.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/time.h"

namespace win::kernel {
namespace {

// Both sinks are read and called with g_sink_lock held, so a sink must not call DbgPrint,
// ZwDisplayString or a setter: the mutex is not recursive. Null selects the fallback of the
// function that prints.
TextSink g_debug_sink = nullptr;
TextSink g_display_sink = nullptr;
std::mutex g_sink_lock;

using win::host::kTicksPerSecond;

// Starts signalled, so volumes count as safe for writing until SetVolumesSafeForWrite(false). As a
// notification event it stays set however many waits it satisfies.
KEVENT g_safe_write_event{{NotificationEvent, 0, sizeof(KEVENT) / 4, 0, 1}};

}  // namespace

// DbgPrint calls the sink under the same lock, so once this returns no other thread is still
// inside the old sink.
void SetDebugPrintSink(TextSink sink) {
  std::lock_guard<std::mutex> guard(g_sink_lock);
  g_debug_sink = sink;
}

void SetDisplaySink(TextSink sink) {
  std::lock_guard<std::mutex> guard(g_sink_lock);
  g_display_sink = sink;
}

PKEVENT SafeWriteEvent() { return &g_safe_write_event; }

void SetVolumesSafeForWrite(bool safe) {
  if (safe)
    KeSetEvent(&g_safe_write_event, 0, FALSE);
  else
    KeClearEvent(&g_safe_write_event);
}

// Tests the effective user, not the real one: a program running set-uid root counts as an
// administrator.
bool CallerIsAdministrator() { return geteuid() == 0; }

}  // namespace win::kernel

using namespace win::kernel;

extern "C" {

ULONG InitSafeBootMode = 0;
BOOLEAN KdDebuggerEnabled = FALSE;

BOOLEAN PsGetVersion(PULONG major, PULONG minor, PULONG build, PUNICODE_STRING csd_version) {
  OSVERSIONINFOEXW info{};
  // The size tells GetVersionExW that the longer structure was passed; it has to be set before the
  // call.
  info.dwOSVersionInfoSize = sizeof info;
  GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info));
  if (major) *major = info.dwMajorVersion;
  if (minor) *minor = info.dwMinorVersion;
  if (build) *build = info.dwBuildNumber;
  // At least 2 bytes are needed for the terminator; with 0 the subtraction below would wrap to a
  // huge length.
  if (csd_version && csd_version->Buffer && csd_version->MaximumLength >= 2) {
    std::size_t length = 0;
    while (length < 128 && info.szCSDVersion[length]) ++length;
    // Keeps one unit for the terminator: a MaximumLength of 8 bytes leaves room for 8 / 2 - 1 = 3
    // characters, and a longer text is cut.
    length = std::min<std::size_t>(length, csd_version->MaximumLength / 2 - 1);
    std::memcpy(csd_version->Buffer, info.szCSDVersion, length * 2);
    csd_version->Buffer[length] = 0;
    csd_version->Length = static_cast<USHORT>(length * 2);
  }
  return FALSE;  // a free build
}

// The "process" and "thread" objects are identities only: a process is
// represented by a 4 KiB record whose image-name field holds the program
// name, as drivers look for it there.
PVOID PsGetCurrentProcess() {
  // The initializer runs once, even with several threads calling, so callers see one unchanging
  // address; the block is kept until the process ends.
  static std::uint8_t* record = [] {
    // One page, page-aligned, so that a driver scanning the rest of the
    // record's page finds the name wherever the heap puts other blocks.
    auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(4096, 4096));
    // aligned_alloc does not clear memory; the zeros also terminate the six-byte name copied next.
    std::memset(block, 0, 4096);
    std::memcpy(block + 0x2E0, "System", 6);
    return block;
  }();
  return record;
}

PVOID PsGetCurrentThread() {
  // The address of a thread-local serves as the identity: stable within a thread and different
  // between threads alive at the same time, though a later thread may get an ended one's address.
  static thread_local char identity;
  return &identity;
}

// The privilege asked for plays no part: kernel mode passes, and user mode passes for effective
// root.
BOOLEAN SeSinglePrivilegeCheck(LARGE_INTEGER, KPROCESSOR_MODE mode) {
  return mode == KernelMode || CallerIsAdministrator();
}

// The match is exact, case included, on Length bytes, so the name needs no terminator. Null tells
// the driver that the routine is not offered.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING name) {
  if (!name || !name->Buffer) return nullptr;
  const std::u16string wanted(name->Buffer, name->Length / 2);
  if (wanted == u"NtShutdownSystem") return reinterpret_cast<PVOID>(&NtShutdownSystem);
  if (wanted == u"CmRegisterCallback") return reinterpret_cast<PVOID>(&CmRegisterCallback);
  if (wanted == u"CmUnRegisterCallback") return reinterpret_cast<PVOID>(&CmUnRegisterCallback);
  return nullptr;
}

void KeQuerySystemTime(PLARGE_INTEGER time) { time->QuadPart = static_cast<LONGLONG>(win::host::SystemClockNow()); }

BOOLEAN RtlTimeToSecondsSince1980(PLARGE_INTEGER time, PULONG seconds) {
  // On either refusal *seconds keeps its old value, so the caller must look at the result first.
  if (time->QuadPart < win::kFileTime1980) return FALSE;
  const LONGLONG value = (time->QuadPart - win::kFileTime1980) / kTicksPerSecond;
  // A ULONG of seconds from 1980 runs out early in 2116.
  if (value > 0xFFFFFFFFLL) return FALSE;
  *seconds = static_cast<ULONG>(value);
  return TRUE;
}

void RtlTimeToTimeFields(PLARGE_INTEGER time, TIME_FIELDS* fields) {
  const LONGLONG ticks = time->QuadPart;
  // For 130000000001234567 ticks this gives 150462 days and a rest of 832001234567: 23 hours, 1386
  // % 60 = 6 minutes, 83200 % 60 = 40 seconds and 123 milliseconds; the weekday is 150463 % 7 = 5,
  // a Friday.
  const LONGLONG days = ticks / (kTicksPerSecond * 86400);
  const LONGLONG rest = ticks % (kTicksPerSecond * 86400);
  std::int64_t year;
  unsigned month, day;
  // The ticks count from 1601 but CivilFromDays counts from 1970, hence the shift.
  win::host::CivilFromDays(days - win::host::kDaysFrom1601To1970, year, month, day);
  fields->Year = static_cast<CSHORT>(year);
  fields->Month = static_cast<CSHORT>(month);
  fields->Day = static_cast<CSHORT>(day);
  fields->Hour = static_cast<CSHORT>(rest / (kTicksPerSecond * 3600));
  fields->Minute = static_cast<CSHORT>(rest / (kTicksPerSecond * 60) % 60);
  fields->Second = static_cast<CSHORT>(rest / kTicksPerSecond % 60);
  fields->Milliseconds = static_cast<CSHORT>(rest / 10000 % 1000);
  fields->Weekday = static_cast<CSHORT>((days + 1) % 7);  // 1601-01-01 was a Monday
}

// Nothing is copied: the string points at source, which must outlive it. Lengths are bytes in 16
// bits, so source may have at most 32766 units; u"abc" gives Length 6 and MaximumLength 8, null
// gives zeros.
void RtlInitUnicodeString(PUNICODE_STRING string, PCWSTR source) {
  std::size_t length = 0;
  if (source)
    while (source[length]) ++length;
  string->Buffer = const_cast<PWSTR>(source);
  string->Length = static_cast<USHORT>(length * 2);
  string->MaximumLength = static_cast<USHORT>(source ? length * 2 + 2 : 0);
}

// With allocate the buffer comes from the pool and the caller must free it; otherwise the
// destination's own buffer is filled. The result is counted, and no terminator is written.
NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
  const USHORT length = source->Length;
  if (allocate) {
    destination->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, length + 2u, 0));
    if (!destination->Buffer) return STATUS_NO_MEMORY;
    destination->MaximumLength = static_cast<USHORT>(length + 2);
  } else if (destination->MaximumLength < length) {
    return STATUS_BUFFER_OVERFLOW;
  }
  // Each unit maps to one unit, so the length is unchanged and source and destination may share a
  // buffer.
  for (USHORT i = 0; i < length / 2; ++i) destination->Buffer[i] = win::core::UpcaseUnit(source->Buffer[i]);
  destination->Length = length;
  return STATUS_SUCCESS;
}

WCHAR RtlUpcaseUnicodeChar(WCHAR c) { return win::core::UpcaseUnit(c); }

namespace {
// A null string or buffer becomes an empty view, so the comparisons below treat null and empty as
// equal. The view borrows the caller's buffer.
std::u16string_view ViewOf(PCUNICODE_STRING text) {
  if (!text || !text->Buffer) return {};
  return std::u16string_view(text->Buffer, text->Length / sizeof(WCHAR));
}
}  // namespace

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN case_insensitive) {
  const std::u16string_view x = ViewOf(a), y = ViewOf(b);
  return case_insensitive ? win::core::EqualNoCase(x, y) : x == y;
}

// Orders by code unit, not by language: u"Z" (0x5A) comes before u"a" (0x61) when case counts, and
// a prefix comes before the longer string.
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN case_insensitive) {
  const std::u16string_view x = ViewOf(a), y = ViewOf(b);
  if (case_insensitive) return win::core::CompareNoCase(x, y);
  const int order = x.compare(y);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

ULONG DbgPrint(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut. Formatting happens before the lock is taken, so the lock
  // covers only the output.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(g_sink_lock);
  // A sink gets the text whatever KdDebuggerEnabled says; with neither, the text is dropped.
  if (g_debug_sink)
    g_debug_sink(buffer);
  else if (KdDebuggerEnabled)
    std::fputs(buffer, stderr);
  return STATUS_SUCCESS;
}

NTSTATUS ZwDisplayString(PUNICODE_STRING text) {
  if (!text || !text->Buffer) return STATUS_INVALID_PARAMETER;
  const std::string utf8 = win::ToUtf8(std::u16string(text->Buffer, text->Length / 2));
  std::lock_guard<std::mutex> guard(g_sink_lock);
  if (g_display_sink)
    g_display_sink(utf8);
  else
    std::fputs(utf8.c_str(), stderr);
  return STATUS_SUCCESS;
}

// Needs no return value because HalReturnToFirmware ends the process; the requested action is
// ignored.
NTSTATUS NtShutdownSystem(int) { HalReturnToFirmware(HalRebootRoutine); }

void HalReturnToFirmware(FIRMWARE_REENTRY) {
  std::fputs("HalReturnToFirmware: the machine restarts\n", stderr);
  // _exit does not flush stdio buffers, so pending output would be lost without this.
  std::fflush(nullptr);
  // Skips exit handlers and static destructors, as a machine going down would; a parent process
  // recognizes the restart by the code.
  _exit(kRestartExitCode);
}

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
  std::fprintf(stderr, "*** STOP: 0x%08X (0x%016llX,0x%016llX,0x%016llX,0x%016llX)\n", code,
               static_cast<unsigned long long>(p1), static_cast<unsigned long long>(p2),
               static_cast<unsigned long long>(p3), static_cast<unsigned long long>(p4));
  std::fflush(nullptr);
  // Raises SIGABRT, so a parent can tell a bug check from the plain exit code of a restart.
  std::abort();
}

BOOLEAN IoSetThreadHardErrorMode(BOOLEAN enable) {
  // Each thread has its own mode, TRUE at first. Callers keep the returned value to restore it
  // later.
  static thread_local BOOLEAN mode = TRUE;
  const BOOLEAN previous = mode;
  mode = enable;
  return previous;
}

}  // extern "C"
