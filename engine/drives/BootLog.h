// The boot log file: the support driver writes the boot-time pass's log
// into "RuDizeLog" during the boot, at the place its value "BootLogFileId"
// names. Before each scheduling of an NTFS volume the previous log's text
// is appended to the archive beside it and a fresh zero-filled log is made.
// Every function answers a Win32 error code.
#pragma once

#include <cstddef>

#include "win/types.h"

// Size of a freshly made log.
inline constexpr DWORD kBootLogSize = 0x100000;
// The driver's parameters key, under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kSupportDriverParametersKey[] = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS\\Parameters";

// "<common application data>\Ostrel\Dunmarra\10.0\RuDizeLog" into
// `buffer` (`size` units); ERROR_BUFFER_OVERFLOW when it does not fit.
DWORD GetBootLogPath(WCHAR* buffer, std::size_t size);
// Appends the lines of the previous log to "<log>.log" under a banner;
// nothing when there is no log or no line.
DWORD ArchiveBootLog();
// Archives, recreates the log at its full size, and names it to the driver.
DWORD PrepareBootLog();
// Removes "BootLogFileId"; the code of opening the key.
DWORD DeleteBootLogFileId();
