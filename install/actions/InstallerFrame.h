// What every custom action of the installer library shares: its export
// form, the property read, the three kinds of installer message, the
// Windows-version tests and the pause between retries.
#pragma once

#include <string>

#include "win/msi.h"
#include "win/types.h"

#define INSTALLER_ACTION extern "C" CALVORIX_EXPORT UINT

inline constexpr UINT kActionSucceeded = 0;

// MsiGetPropertyW into 260 characters; a value of 260 or more characters
// fails as the installer reports it (ERROR_MORE_DATA). The Win32 result.
UINT ReadProperty(MSIHANDLE install, const char16_t* name, std::u16string& value);

// A message box with OK when the installation shows dialogs.
void ShowInstallerMessage(MSIHANDLE install, const std::u16string& text);
// "Function <step> failed with errorcode <code>" in the installer's log.
void LogActionFailure(MSIHANDLE install, const std::u16string& step, DWORD code);
// "<text> = <value>." in the installer's log.
void LogActionValue(MSIHANDLE install, const std::u16string& text, DWORD value);

// Major version exactly 6 (a later Windows answers false).
bool IsWindowsMajorVersion6();
bool IsWindows2000();

// The waits between retries and polls: each ends when `object` (a
// process, an event) is signalled, at the latest after `milliseconds`; a
// pause without an object lasts its time. Tests put a shorter pause in
// place so that the waits' count, not their length, is what they check.
void InstallerPause(DWORD milliseconds, HANDLE object = nullptr);
using InstallerPauseFunction = void (*)(DWORD milliseconds, HANDLE object);
InstallerPauseFunction SetInstallerPause(InstallerPauseFunction pause);
