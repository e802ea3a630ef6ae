// The boot log file (see BootLog.h).
#include "engine/drives/BootLog.h"

#include <cstring>
#include <string>
#include <vector>

#include "win/fs.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/uniquehandle.h"

namespace {

constexpr char16_t kBootLogFolder[] = u"\\Ostrel\\Dunmarra\\10.0";
constexpr char16_t kBootLogName[] = u"RuDizeLog";
constexpr char16_t kBootLogFileIdValue[] = u"BootLogFileId";
constexpr char kArchiveBanner[] = "\r\n\r\n>Revure32 File Log:**********************************\r\n";
// Counts UTF-16 units, not bytes, and includes the terminator.
constexpr std::size_t kBootLogPathUnits = 512;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A short write counts as failure, even when WriteFile itself succeeds. The count is narrowed to a
// DWORD, so it must fit in 32 bits.
bool WriteAll(HANDLE file, const char* bytes, std::size_t count) {
  DWORD written = 0;
  return WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
}

// The text of the log after its leading zero bytes, up to the first zero
// after them, cut into its non-empty lines.
std::vector<std::string> LogLines(const std::vector<char>& bytes) {
  // For the bytes "\0\0AB\r\nC\0D" this skips two zeros, yields "AB" and "C", and never reaches
  // "D".
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] == '\0') ++at;
  std::vector<std::string> lines;
  std::string line;
  for (; at < bytes.size() && bytes[at] != '\0'; ++at) {
    if (bytes[at] == '\r' || bytes[at] == '\n') {
      if (!line.empty()) lines.push_back(std::move(line));
      // A moved-from string has an unspecified value, so it is cleared before reuse. The "\n" of a
      // "\r\n" pair then finds an empty line and adds nothing.
      line.clear();
    } else {
      line.push_back(bytes[at]);
    }
  }
  // Text that ends without a line break still counts as a line.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Success with present left false means there is nothing to archive: the file could not be opened
// or is empty. Callers must check both results.
DWORD ReadWholeLog(const WCHAR* path, std::vector<char>& bytes, bool* present) {
  *present = false;
  win::UniqueHandle log(
      CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!log.Valid()) return ERROR_SUCCESS;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(log.Get(), &size)) return GetLastError();
  if (size.QuadPart == 0) return ERROR_SUCCESS;
  try {
    bytes.assign(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  DWORD read = 0;
  if (!ReadFile(log.Get(), bytes.data(), static_cast<DWORD>(size.QuadPart), &read, nullptr)) return GetLastError();
  *present = true;
  return ERROR_SUCCESS;
}

// Creates the folders of a file's path that do not exist yet.
void CreateFolderChain(const std::u16string& file) {
  // The search starts at index 3 to pass the root of a drive path: "C:\A\B\f" creates "C:\A", then
  // "C:\A\B", and leaves "f" alone. Parents come first because CreateDirectoryW makes one level at
  // a time. Its failures are ignored, as an existing folder is also reported as one.
  for (std::size_t at = file.find(u'\\', 3); at != std::u16string::npos; at = file.find(u'\\', at + 1))
    CreateDirectoryW(file.substr(0, at).c_str(), nullptr);
}

}  // namespace

DWORD GetBootLogPath(WCHAR* buffer, std::size_t size) {
  WCHAR common[MAX_PATH] = {};
  HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_FLAG_CREATE | CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common);
  if (FAILED(hr)) return HRESULT_CODE(hr);
  const std::u16string folder = std::u16string(common) + kBootLogFolder;
  const std::u16string path = folder + u"\\" + kBootLogName;
  // The extra unit is the terminator, so a path of 511 units just fits a buffer of 512. On
  // overflow the buffer is left untouched.
  if (path.size() + 1 > size) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return ERROR_SUCCESS;
}

DWORD ArchiveBootLog() {
  WCHAR path[kBootLogPathUnits] = {};
  if (DWORD error = GetBootLogPath(path, kBootLogPathUnits)) return error;
  std::vector<char> bytes;
  bool present = false;
  if (DWORD error = ReadWholeLog(path, bytes, &present); error || !present) return error;
  const std::vector<std::string> lines = LogLines(bytes);
  const std::u16string archive_path = std::u16string(path) + u".log";
  // OPEN_ALWAYS keeps an existing archive, and the move to its end makes each run append to it.
  win::UniqueHandle archive(CreateFileW(archive_path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!archive.Valid()) return GetLastError();
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(archive.Get(), zero, nullptr, FILE_END)) return GetLastError();
  if (lines.empty()) return ERROR_SUCCESS;
  // The array size includes the literal's terminating zero, which must not reach the archive.
  if (!WriteAll(archive.Get(), kArchiveBanner, sizeof kArchiveBanner - 1)) return GetLastError();
  for (const std::string& line : lines)
    if (!WriteAll(archive.Get(), line.data(), line.size()) || !WriteAll(archive.Get(), "\r\n", 2))
      return GetLastError();
  return ERROR_SUCCESS;
}

DWORD PrepareBootLog() {
  // Must run before the deletion below, since it reads the previous log from the same path. Its
  // result is dropped, so a failed archive does not stop a new log from being made.
  ArchiveBootLog();
  WCHAR path[kBootLogPathUnits] = {};
  if (DWORD error = GetBootLogPath(path, kBootLogPathUnits)) return error;
  // A machine whose product folder is missing would never get a log.
  CreateFolderChain(path);
  // CREATE_NEW fails if the old file is still there.
  DeleteFileW(path);
  win::UniqueHandle log(
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!log.Valid()) return GetLastError();
  LARGE_INTEGER end{};
  // Extending the file here fixes its length before anything is logged. The unwritten rest reads
  // as zeros, which is why LogLines stops at a zero.
  end.QuadPart = kBootLogSize;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!SetFilePointerEx(log.Get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(log.Get()) ||
      !GetFileInformationByHandle(log.Get(), &info))
    return GetLastError();
  log.Reset();

  win::UniqueKey key;
  if (LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kSupportDriverParametersKey, KEY_ALL_ACCESS)) return status;
  // The cast must precede the shift, because a DWORD has only 32 bits. High 1 and low 2 give
  // 0x100000002.
  const ULONGLONG file_id = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return RegSetValueExW(key.Get(), kBootLogFileIdValue, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&file_id),
                        sizeof file_id);
}

DWORD DeleteBootLogFileId() {
  win::UniqueKey key;
  if (LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kSupportDriverParametersKey, KEY_ALL_ACCESS)) return status;
  // The result is ignored, so a value that is already absent still counts as success.
  RegDeleteValueW(key.Get(), kBootLogFileIdValue);
  return ERROR_SUCCESS;
}
