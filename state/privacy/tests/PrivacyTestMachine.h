// The machine of the privacy tools' tests: one fresh prefix (registry,
// drive C: as a folder, COM joined) for the test program, and helpers that
// make files on drive C: through the host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "win/types.h"

// The host path of a path on drive C:.
std::filesystem::path HostOf(const std::u16string& windows_path);
// Writes a file (creating its folders) on drive C:.
void WriteHostFile(const std::u16string& windows_path, const std::string& bytes);
std::string ReadHostFile(const std::u16string& windows_path);
bool Exists(const std::u16string& windows_path);
// A new empty folder on drive C: for one test ("C:\t\<name>-<n>").
std::u16string FreshFolder(const std::string& name);
