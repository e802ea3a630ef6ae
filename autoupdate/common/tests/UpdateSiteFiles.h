// What the update tests need of the files of a local update site: a
// file's bytes, and the SHA-256 a version file announces for a package.
#pragma once

#include <filesystem>
#include <string>

std::string ReadFileBytes(const std::filesystem::path& path);
// 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& data);
