// The browser cleaners' shared routines (see BrowserSupport.h).
#include "state/privacy/browsers/BrowserSupport.h"

#include <algorithm>

#include "common/toolframe/ToolServices.h"
#include "common/toolframe/ToolTranslation.h"
#include "kvdb/FolderDatabase.h"
#include "state/privacy/FileRoutines.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/uniquehandle.h"

namespace {

constexpr LONG kRefusalEventId = 0x400000CC;

// The full image path of a process, empty when it cannot be had.
std::u16string ImagePathOf(DWORD process_id) {
  const bool vista = IsWindowsVistaOrLater();
  win::UniqueHandle process(OpenProcess(
      vista ? PROCESS_QUERY_LIMITED_INFORMATION : PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id));
  if (!process) return {};
  WCHAR path[MAX_PATH] = {};
  if (!vista) {
    const DWORD length = GetModuleFileNameExW(process.Get(), nullptr, path, MAX_PATH);
    return std::u16string(path, length);
  }
  HMODULE kernel = LoadLibraryW(u"Kernel32.dll");
  if (!kernel) return {};
  using QueryFn = BOOL (*)(HANDLE, DWORD, LPWSTR, PDWORD);
  auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "QueryFullProcessImageNameW")));
  DWORD size = MAX_PATH;
  const bool ok = query && query(process.Get(), 0, path, &size);
  FreeLibrary(kernel);
  return ok ? std::u16string(path, size) : std::u16string();
}

std::u16string FullPathOf(const std::u16string& path) {
  std::vector<WCHAR> buffer(32768, 0);
  const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  if (length == 0 || length >= buffer.size()) return {};
  return std::u16string(buffer.data(), length);
}

}  // namespace

bool IsWindowsVistaOrLater() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExW(&version) && version.dwMajorVersion >= 6;
}

std::u16string AccountOfProfile(const ProfileFolders& user) {
  return user.key.empty() ? win::CurrentUser().sid : user.key;
}

bool IsReparsePoint(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

HRESULT CProfileDatabase::Open(const std::u16string& path) {
  return m_file.Open(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

kvdb::ConnectionPtr CProfileDatabase::Connect() const {
  return kvdb::OpenSqliteWithinFolder(m_file.Folder(), m_file.Name());
}

DWORD FindProcessesByName(const std::u16string& image_name, std::vector<DWORD>& process_ids) {
  std::vector<DWORD> ids(1024, 0);
  DWORD bytes = 0;
  for (;;) {
    const DWORD room = static_cast<DWORD>(ids.size() * sizeof(DWORD));
    if (!EnumProcesses(ids.data(), room, &bytes)) return GetLastError();
    if (bytes != room) break;
    ids.assign(ids.size() * 2, 0);
  }
  ids.resize(bytes / sizeof(DWORD));
  for (DWORD id : ids) {
    const std::u16string path = ImagePathOf(id);
    if (path.empty()) continue;
    const std::u16string name = SplitPathAtLast(path, u'\\').second;
    if (_wcsicmp(name.c_str(), image_name.c_str()) == 0) process_ids.push_back(id);
  }
  return 0;
}

bool IsFirefoxRunning() {
  std::vector<DWORD> ids;
  FindProcessesByName(u"firefox.exe", ids);
  return !ids.empty();
}

void LogBrowserRefusal(const char* english_text) {
  LogCleanerEvent(kLogError, kRefusalEventId, CToolTranslatable().Translate(english_text));
}

DWORD ProbePath(const std::u16string& path, bool& present) {
  present = false;
  win::UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    present = true;
    return 0;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    present = true;
    return 0;
  }
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
  return error;
}

DWORD ProbeBrowserFile(const std::u16string& path, bool& present) {
  const DWORD error = ProbePath(path, present);
  if (error == 0 && present && IsReparsePoint(path)) present = false;
  return error;
}

bool IsPlainRelativePath(const std::u16string& path) {
  if (path.empty()) return false;
  std::u16string text = path;
  std::replace(text.begin(), text.end(), u'/', u'\\');
  if (text.front() == u'\\' || text.find(u':') != std::u16string::npos) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u'\\', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string part = text.substr(start, end - start);
    if (part == u".." || part == u".") return false;
    start = end + 1;
  }
  return true;
}

bool LiesInsideProfile(const ProfileFolders& user, const std::u16string& folder) {
  if (user.profile_folder.empty() || folder.empty()) return false;
  const std::u16string root = FullPathOf(user.profile_folder);
  if (root.size() < 2) return false;
  // Every entry below the profile folder down to `folder` that exists must
  // be a plain folder, looked at from the profile folder down.
  std::u16string full = folder;
  while (full.size() > 3 && full.back() == u'\\') full.pop_back();
  return win::fs::LiesWithinWithoutLinks(root, full);
}
