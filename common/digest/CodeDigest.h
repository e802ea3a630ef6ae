// The digest of a program's code and the update program's command line,
// shared by the agent's scheduled update check and the main program's
// "check for updates": both hand the update program the same key and the
// same digest of the installed engine. Our programs are ELF files: the code
// digest is the MD5 of the ELF ".text" section.
#pragma once

#include <string>

// The engine's registration, whose default value names its program.
inline constexpr char16_t kEngineServerKey[] =
    u"SOFTWARE\\Classes\\CLSID\\{420EF7C6-E981-41D0-80BA-CA0BF3C1A2DE}\\LocalServer32";

// The MD5 of the code section of one executable file (the first section
// whose name begins with ".text"), 32 lower-case hexadecimal digits; false
// for a file that is not a 64-bit ELF executable or has no such section.
bool FileCodeDigest(const std::u16string& path, std::u16string& digest);
// The program path in the default value of `key_path` under
// HKEY_LOCAL_MACHINE, quotation marks and blanks removed at both ends;
// empty when the key or value is missing.
std::u16string RegisteredProgramPath(const std::u16string& key_path);
// FileCodeDigest of the program RegisteredProgramPath names; empty when
// any step fails.
void ComputeEngineDigest(const std::u16string& key_path, std::u16string& digest);
// Drive and folder of the program RegisteredProgramPath names, ending in a
// backslash; empty when it names none.
std::u16string GetEngineInstallFolder(const std::u16string& key_path);
// "<program> \" HKLM\...\AutoUpdSettings\ \" [/scheduledrun][ /s:<digest>]":
// the program quoted when its path holds a blank, since it is also given
// as the application name and both must split alike.
std::u16string UpdateCommandLine(const std::u16string& program, const std::u16string& digest, bool scheduled);
