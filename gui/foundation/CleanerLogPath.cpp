/*
 * Locates the log, reads its tail as UTF-16 text and truncates it. An empty path stands for an
 * unknown folder, and both file functions turn it away before opening anything.
 */
#include "gui/foundation/CleanerLogPath.h"

#include <vector>

#include "win/core.h"
#include "win/fs.h"
#include "win/shell.h"
#include "win/uniquehandle.h"

std::u16string GetCleanerLogPath() {
  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
  return std::u16string(folder) + u"\\Ostrel\\Calvorix\\2.0\\cleaner_log.log";
}

QString ReadCleanerLog(const std::u16string& path, std::size_t limit) {
  if (path.empty()) return {};
  // Sharing for writing lets the log be read while another process has it open to append.
  win::UniqueHandle owner(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  HANDLE file = owner.Get();
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) return {};
  std::size_t bytes = static_cast<std::size_t>(size.QuadPart);
  if (bytes > limit) {
    // Keep the newest part, at most `limit` bytes, from a whole UTF-16 unit.
    LARGE_INTEGER start{};
    // Rounding up to an even offset keeps units whole and the rest within the limit: for 11 bytes
    // and a limit of 4 it starts at 8 and leaves 3.
    start.QuadPart = static_cast<LONGLONG>((bytes - limit + 1) & ~std::size_t{1});
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
    bytes -= static_cast<std::size_t>(start.QuadPart);
  }
  // The division drops an odd last byte.
  std::vector<char16_t> units(bytes / sizeof(char16_t));
  DWORD read = 0;
  if (units.empty() ||
      !ReadFile(file, units.data(), static_cast<DWORD>(units.size() * sizeof(char16_t)), &read, nullptr))
    return {};
  // Uses the count really read, which can be smaller than the size asked for.
  QString text = QString::fromUtf16(units.data(), static_cast<qsizetype>(read / sizeof(char16_t)));
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return text;
}

bool EmptyCleanerLog(const std::u16string& path) {
  if (path.empty()) return false;
  // TRUNCATE_EXISTING does not create a file, so a missing log fails here with
  // ERROR_FILE_NOT_FOUND.
  win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A log never written is as empty as a cleared one.
  return static_cast<bool>(file) || GetLastError() == ERROR_FILE_NOT_FOUND;
}
