// Registry script files (.reg), as the Windows registry editor reads and
// writes them. Implemented by the `registry` module.
//
// Export writes "Windows Registry Editor Version 5.00" files: UTF-16LE with
// a byte-order mark, CRLF line ends, [HKEY_...\path] sections, @ for the
// default value, "strings" with \\ and \" escapes, dword:xxxxxxxx, hex: and
// hex(N): byte lists wrapped with "\" as the editor wraps them.
// Import also reads UTF-8 and ANSI (Windows-1252) files and "REGEDIT4"
// files, [-HKEY_...] key deletions and "name"=- value deletions.
//
// Import is all-or-nothing: the whole file is parsed and checked first and
// then applied in one transaction per hive, so a bad file changes nothing.
// A file that is not a registry script, or has a malformed line, gives
// ERROR_INVALID_DATA (13) and a message naming the line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "win/registry.h"

namespace win::registry {

inline constexpr LSTATUS kRegFileInvalid = 13;  // ERROR_INVALID_DATA

// "HKEY_LOCAL_MACHINE\SOFTWARE\X" (or HKLM, HKCU, HKCR, HKU, HKCC) -> root and path.
// ERROR_INVALID_PARAMETER for an unknown root.
LSTATUS ParseKeyName(std::u16string_view full_name, HKEY* root, std::u16string* path);
std::u16string RootKeyName(HKEY root);  // "HKEY_LOCAL_MACHINE" ...

// Imports a file; `message` (optional) receives a readable reason on failure.
LSTATUS ImportRegFile(const std::filesystem::path& file, std::string* message = nullptr);
// Imports the bytes of a file (any of the encodings above).
LSTATUS ImportRegData(std::string_view bytes, std::string* message = nullptr);

// The text of an export of `path` below `root` and everything under it,
// header included. With a null root the whole registry is exported
// (HKEY_LOCAL_MACHINE and HKEY_USERS).
LSTATUS ExportRegText(HKEY root, const std::u16string& path, std::u16string* text);
// Writes that text to a file as UTF-16LE with a byte-order mark.
LSTATUS ExportRegFile(HKEY root, const std::u16string& path, const std::filesystem::path& file,
                      std::string* message = nullptr);

}  // namespace win::registry
