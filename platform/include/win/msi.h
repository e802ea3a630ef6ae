// The Windows Installer's custom-action interface: the calls a custom
// action makes on its installation's handle (properties, records, messages)
// and, for the platform's installer program and tests, the host side that
// opens an installation session and runs a library's action in it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"
#include "win/winuser.h"

using MSIHANDLE = DWORD;

// Message types of MsiProcessMessage (the high byte), combined with the
// message-box flags for user messages.
using INSTALLMESSAGE = DWORD;
inline constexpr INSTALLMESSAGE INSTALLMESSAGE_FATALEXIT = 0x00000000;
inline constexpr INSTALLMESSAGE INSTALLMESSAGE_ERROR = 0x01000000;
inline constexpr INSTALLMESSAGE INSTALLMESSAGE_WARNING = 0x02000000;
inline constexpr INSTALLMESSAGE INSTALLMESSAGE_USER = 0x03000000;
inline constexpr INSTALLMESSAGE INSTALLMESSAGE_INFO = 0x04000000;
inline constexpr INSTALLMESSAGE INSTALLMESSAGE_ACTIONSTART = 0x08000000;
inline constexpr INSTALLMESSAGE INSTALLMESSAGE_TYPEMASK = 0xFF000000;

// A custom action: the installation's handle in, a Win32 code out.
using CustomActionEntry = UINT (*)(MSIHANDLE install);

extern "C" {
// `size` counts characters without the terminator; a value that does not
// fit is ERROR_MORE_DATA with the length needed. A property never set
// reads as empty.
CALVORIX_EXPORT UINT MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR value, DWORD* size);
CALVORIX_EXPORT UINT MsiSetPropertyW(MSIHANDLE install, LPCWSTR name, LPCWSTR value);
// Fields 0 (the template) to `count`; 0 when no handle is left.
CALVORIX_EXPORT MSIHANDLE MsiCreateRecord(UINT count);
CALVORIX_EXPORT UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value);
CALVORIX_EXPORT UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value);
CALVORIX_EXPORT UINT MsiRecordGetFieldCount(MSIHANDLE record);
// The record's template with "[n]" replaced by field n.
CALVORIX_EXPORT UINT MsiFormatRecordW(MSIHANDLE install, MSIHANDLE record, LPWSTR result, DWORD* size);
// Info, warning and error messages go to the session's log; a user
// message is logged and, when the session shows dialogs, shown in a
// message box (IDOK). -1 for a bad handle, 0 when nothing was shown.
CALVORIX_EXPORT int MsiProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE record);
CALVORIX_EXPORT UINT MsiCloseHandle(MSIHANDLE handle);
}

namespace win::msi {

// The host side (not Windows API).
struct SessionOptions {
  std::map<std::u16string, std::u16string> properties;  // names match exactly, as the installer's do
  std::filesystem::path log_file;                       // appended to; empty: in memory only
  bool show_dialogs = false;                            // user messages through MessageBoxW
};

CALVORIX_EXPORT MSIHANDLE OpenInstallSession(const SessionOptions& options);
// Every line logged in the session so far.
CALVORIX_EXPORT std::vector<std::u16string> SessionLog(MSIHANDLE install);
// The session's properties as its actions left them (an immediate action's
// changes reach the installation through them).
CALVORIX_EXPORT std::map<std::u16string, std::u16string> SessionProperties(MSIHANDLE install);
// Appends one UTF-8 line to an install log file without following a link
// planted under its name (the log may lie in a folder others can write).
CALVORIX_EXPORT bool AppendInstallLog(const std::filesystem::path& log_file, std::string_view line);
// Writes one line of the host's own (action start, result) to the log.
CALVORIX_EXPORT void LogLine(MSIHANDLE install, const std::u16string& line);
// Loads `library` through the module loader, finds `entry` and calls it
// with the session: the loader's error when the library or the entry is
// missing, else 0 with the action's own result in `result`.
CALVORIX_EXPORT DWORD RunCustomAction(MSIHANDLE install, const std::u16string& library, const std::string& entry,
                                      UINT* result);

}  // namespace win::msi
