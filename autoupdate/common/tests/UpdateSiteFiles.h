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
