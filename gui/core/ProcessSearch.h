// Finding running programs by their file name, as the trace operations do
// before they touch a browser whose files a running copy holds open.
#pragma once

#include <list>
#include <string>

#include "win/types.h"

// Appends to `ids` the processes whose image file name (the text after the
// last backslash of the image path) equals `file_name` without regard to
// case. Processes that cannot be opened or whose path cannot be read are
// skipped. 0, or EnumProcesses's error with `ids` unchanged.
DWORD FindProcessesByName(const std::u16string& file_name, std::list<DWORD>& ids);

// The image path of a process, asked as the running Windows allows: the
// limited query right and QueryFullProcessImageNameW from version 6 on,
// GetModuleFileNameExW before. 0 or a Win32 error code.
DWORD GetProcessImagePath(DWORD process_id, std::u16string& path);

// QueryFullProcessImageNameW looked up in Kernel32.dll, for an open
// process. 0 or a Win32 error code.
DWORD QueryProcessImagePath(HANDLE process, std::u16string& path);

// Whether a process named firefox.exe runs.
bool IsFirefoxRunning();

// Whether a program of the browser (one browser bit: 1 Internet Explorer,
// 2 Firefox, 4 Opera, 8 Netscape) runs; false for any other value.
bool IsBrowserRunning(unsigned browser);
