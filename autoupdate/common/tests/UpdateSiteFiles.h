// What the update tests need of a local update site and its machine: a
// file's bytes, the SHA-256 a version file announces for a package, and
// the installed version in the registry.
#pragma once

#include <filesystem>
#include <string>

std::string ReadFileBytes(const std::filesystem::path& path);
// 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& data);

// HKLM\Software\Ostrel\Calvorix\2.0 "Version" as a REG_DWORD; false when
// it could not be written.
bool WriteInstalledVersion(unsigned long version);

// A site under `root` ("upd/update.ini" offering Calvorix 2.1 as `version`,
// "upd/pkg.exe" the test package beside the test program, its digest
// announced); false when the package could not be read or written.
bool WriteUpdateSite(const std::filesystem::path& root, unsigned long version);
// The update settings of an HTTP site on 127.0.0.1:`port` ("/upd"), checked
// automatically, installing or only notifying; false when any could not
// be written.
bool WriteUpdateSettings(unsigned short port, bool install);
