#include "CleanerReportFile.h"

#include <string>

#include "CleanerLogPath.h"
#include "win/fs.h"
#include "win/uniquehandle.h"

namespace {

// The report is only ever appended to; a read stops at this size so that a
// runaway file cannot take the program's memory.
constexpr LONGLONG kMostReportBytes = 64LL * 1024 * 1024;

}  // namespace

QString ReadCleanerReport() {
  const std::u16string path = GetCleanerLogPath();
  if (path.empty()) return {};
  win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0) return {};
  const LONGLONG wanted = size.QuadPart < kMostReportBytes ? size.QuadPart : kMostReportBytes;
  std::u16string text(static_cast<size_t>(wanted / 2), u'\0');
  DWORD read = 0;
  if (!ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size() * 2), &read, nullptr)) return {};
  text.resize(read / 2);
  if (!text.empty() && text.front() == u'\xFEFF') text.erase(0, 1);
  return QString::fromStdU16String(text);
}

bool EmptyCleanerReport() {
  const std::u16string path = GetCleanerLogPath();
  if (path.empty()) return false;
  win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A report never written is as empty as a cleared one.
  return static_cast<bool>(file) || GetLastError() == ERROR_FILE_NOT_FOUND;
}
