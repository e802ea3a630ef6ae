// File operations left for the next restart, and the restart itself.
//
// MoveFileExW(MOVEFILE_DELAY_UNTIL_REBOOT) records its operation as Windows
// does, in HKLM\SYSTEM\CurrentControlSet\Control\Session Manager value
// "PendingFileRenameOperations" (REG_MULTI_SZ): pairs of NT names, the
// source "\??\C:\…" and the target "\??\C:\…", an empty target meaning
// "delete" and a target starting with "!" meaning "replace an existing
// file"; the list ends with one more NUL. The simulated restart (the prefix
// tool's `boot`) carries the pairs out in order and clears the value, then
// runs the restart steps other modules registered.
//
// A delete on a folder drive walks its path at the restart one folder at a
// time from the drive's root (openat, O_NOFOLLOW), following no link on
// its way: whoever may write a folder on the path between the request and
// the restart can replace it with a link, and the restart must still
// delete the entry the path named when it was checked, never one the link
// leads to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/core/HostCalls.h"
#include "platform/fs/FsInternal.h"
#include "win/registry.h"
#include "win/text.h"

namespace win::fs {
namespace {

constexpr char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingValue[] = u"PendingFileRenameOperations";

using Pair = std::pair<std::u16string, std::u16string>;

// Reads the pairs; a damaged value (odd count, missing terminator) gives
// the complete pairs it holds.
std::vector<Pair> ReadPairs(HKEY key) {
  std::vector<Pair> pairs;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return pairs;
  if (type != REG_MULTI_SZ || size < 2) return pairs;
  std::u16string units(size / 2, u'\0');
  if (RegQueryValueExW(key, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &size) !=
      ERROR_SUCCESS)
    return pairs;
  units.resize(size / 2);
  std::vector<std::u16string> strings;
  std::size_t start = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] == u'\0') {
      strings.push_back(units.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < units.size()) strings.push_back(units.substr(start));
  // The last string is the list's terminating empty string.
  if (!strings.empty() && strings.back().empty() && strings.size() % 2 == 1) strings.pop_back();
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2) pairs.emplace_back(strings[i], strings[i + 1]);
  return pairs;
}

std::u16string NtName(const detail::WinPath& path) { return u"\\??\\" + path.text; }

std::u16string StripNtPrefix(std::u16string name) {
  if (name.size() >= 4 && (name.compare(0, 4, u"\\??\\") == 0 || name.compare(0, 4, u"\\\\?\\") == 0))
    name = name.substr(4);
  return name;
}

// Deletes the file or empty folder that a path on a folder drive names,
// opening each folder on the way without following a link. A link on the
// way fails with ERROR_CANT_ACCESS_FILE; a link as the last component is
// itself deleted, never what it points at.
DWORD DeleteWithoutFollowingLinks(const std::u16string& name) {
  detail::WinPath path;
  if (DWORD error = detail::ParseFilePath(name.c_str(), &path)) return error;
  DriveInfo drive;
  if (path.kind != detail::EPathKind::kDrive || path.parts.empty() || !detail::FindDrive(path.drive, &drive))
    return ERROR_PATH_NOT_FOUND;
  if (!drive.is_folder) return DeleteFileW(name.c_str()) ? ERROR_SUCCESS : GetLastError();
  // The drive's root is the machine's own set-up, trusted as configured.
  host::CHostFd folder(::open(drive.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return ERROR_PATH_NOT_FOUND;
  for (std::size_t i = 0; i + 1 < path.parts.size(); ++i) {
    const std::string child = detail::ChildNameAt(folder.get(), path.parts[i]);
    if (child.empty()) return ERROR_PATH_NOT_FOUND;
    int next = -1;
    if (DWORD error = detail::OpenFolderAt(folder.get(), child, &next))
      return error == ERROR_DIRECTORY ? ERROR_CANT_ACCESS_FILE : error;
    folder.Reset(next);
  }
  const std::string last = detail::ChildNameAt(folder.get(), path.parts.back());
  struct stat st;
  if (last.empty() || ::fstatat(folder.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ERROR_FILE_NOT_FOUND;
  if (::unlinkat(folder.get(), last.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return detail::ErrorFromErrno(errno);
  detail::ForgetStoredValues(st);
  return ERROR_SUCCESS;
}

struct Step {
  std::string name;
  RestartStep step;
};
std::mutex g_steps_lock;
std::multimap<int, Step>& Steps() {
  static auto* steps = new std::multimap<int, Step>;
  return *steps;
}

}  // namespace

DWORD CarryOutPendingFileOperations() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return 0;
  std::vector<Pair> pairs = ReadPairs(key);
  // Cleared first: an operation that fails is dropped, as Windows drops it,
  // rather than retried at every restart.
  RegDeleteValueW(key, kPendingValue);
  RegCloseKey(key);
  DWORD failures = 0;
  for (const auto& [source_name, target_name] : pairs) {
    std::u16string source = StripNtPrefix(source_name);
    bool ok;
    if (target_name.empty()) {
      // A file or folder gone already (cleared by its owner since) is
      // deleted as asked.
      const DWORD error = DeleteWithoutFollowingLinks(source);
      ok = error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    } else {
      bool replace = target_name[0] == u'!';
      std::u16string target = StripNtPrefix(replace ? target_name.substr(1) : target_name);
      ok = MoveFileExW(source.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0);
    }
    if (!ok) ++failures;
  }
  return failures;
}

void RegisterRestartStep(int order, std::string name, RestartStep step) {
  std::lock_guard<std::mutex> guard(g_steps_lock);
  Steps().emplace(order, Step{std::move(name), std::move(step)});
}

std::vector<RestartResult> Restart() {
  std::vector<RestartResult> results;
  DWORD failures = CarryOutPendingFileOperations();
  results.push_back({"pending file operations", failures ? ERROR_CANT_ACCESS_FILE : ERROR_SUCCESS});
  std::vector<Step> steps;
  {
    std::lock_guard<std::mutex> guard(g_steps_lock);
    for (const auto& [order, step] : Steps()) steps.push_back(step);
  }
  for (const auto& step : steps) results.push_back({step.name, step.step ? step.step() : ERROR_SUCCESS});
  return results;
}

}  // namespace win::fs

namespace win::fs::detail {

DWORD RecordPendingOperation(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  WinPath source_path, target_path;
  if (DWORD error = ParseFilePath(existing, &source_path)) return error;
  if (source_path.kind != EPathKind::kDrive) return ERROR_INVALID_PARAMETER;
  // Windows looks at the source first: a missing one is 2 (or 3) now, not
  // a failure at the restart.
  if (GetFileAttributesW(existing) == INVALID_FILE_ATTRIBUTES) return GetLastError();
  std::u16string target_name;
  if (target && *target) {
    if (DWORD error = ParseFilePath(target, &target_path)) return error;
    if (target_path.kind != EPathKind::kDrive) return ERROR_INVALID_PARAMETER;
    target_name = NtName(target_path);
    if (flags & MOVEFILE_REPLACE_EXISTING) target_name = u"!" + target_name;
  }
  HKEY key = nullptr;
  if (LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr))
    return static_cast<DWORD>(status);
  std::vector<Pair> pairs = ReadPairs(key);
  pairs.emplace_back(NtName(source_path), target_name);
  std::u16string data;
  for (const auto& [source, destination] : pairs) {
    data += source;
    data += u'\0';
    data += destination;
    data += u'\0';
  }
  data += u'\0';
  LSTATUS status = RegSetValueExW(key, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                  static_cast<DWORD>(data.size() * sizeof(char16_t)));
  RegCloseKey(key);
  return static_cast<DWORD>(status);
}

}  // namespace win::fs::detail
