/*
 * Lists the process ids, resolves each to its image path and compares the file name at its end;
 * the browser test runs that search for each program name in its table. The way a path is read
 * depends on the Windows version, which is asked anew for each process. Nothing is kept between
 * calls, so an answer describes only the moment of the call.
 */
#include "gui/core/ProcessSearch.h"

#include <vector>

#include "win/module.h"
#include "win/process.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/uniquehandle.h"

namespace {

constexpr DWORD kFirstIdCount = 1024;
constexpr DWORD kPathLength = MAX_PATH;

}  // namespace

DWORD FindProcessesByName(const std::u16string& file_name, std::list<DWORD>& ids) {
  std::vector<DWORD> found(kFirstIdCount, 0);
  DWORD bytes = 0;
  for (;;) {
    // EnumProcesses does not say that ids were left out, so only a buffer with space to spare
    // proves the list whole: 1024 ids are 4096 bytes, and an answer of 4096 leads to a second try
    // with 2048 ids.
    const DWORD room = static_cast<DWORD>(found.size() * sizeof(DWORD));
    if (!EnumProcesses(found.data(), room, &bytes)) return GetLastError();
    // A full buffer may have been cut short: ask again with twice the room.
    if (bytes < room) break;
    found.assign(found.size() * 2, 0);
  }
  found.resize(bytes / sizeof(DWORD));
  for (DWORD id : found) {
    std::u16string path;
    if (GetProcessImagePath(id, path) != ERROR_SUCCESS) continue;
    const std::size_t slash = path.find_last_of(u'\\');
    const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (_wcsicmp(name.c_str(), file_name.c_str()) == 0) ids.push_back(id);
  }
  return ERROR_SUCCESS;
}

DWORD GetProcessImagePath(DWORD process_id, std::u16string& path) {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  const bool known = GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)) != FALSE;
  // This choice and the version test below must agree: GetModuleFileNameExW needs PROCESS_VM_READ,
  // which the limited right does not include. An unknown version takes the older right and the
  // older call.
  const DWORD access = known && version.dwMajorVersion > 5 ? PROCESS_QUERY_LIMITED_INFORMATION
                                                           : PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
  win::UniqueHandle process(OpenProcess(access, FALSE, process_id));
  if (!process) return GetLastError();
  if (!known || version.dwMajorVersion < 6) {
    WCHAR name[kPathLength] = {};
    if (GetModuleFileNameExW(process.Get(), nullptr, name, kPathLength) > 0) path = name;
    return ERROR_SUCCESS;
  }
  return QueryProcessImagePath(process.Get(), path);
}

// The function is looked up at run time because Windows before version 6 does not export it, and a
// static import would keep the program from loading there.
DWORD QueryProcessImagePath(HANDLE process, std::u16string& path) {
  using QueryFullProcessImageNameFn = BOOL (*)(HANDLE, DWORD, LPWSTR, PDWORD);
  win::UniqueLibrary kernel32(LoadLibraryW(u"Kernel32.dll"));
  if (!kernel32) return GetLastError();
  auto query = reinterpret_cast<QueryFullProcessImageNameFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32.Get(), "QueryFullProcessImageNameW")));
  if (!query) return ERROR_PROC_NOT_FOUND;
  WCHAR name[kPathLength] = {};
  DWORD size = kPathLength;
  if (!query(process, 0, name, &size)) return GetLastError();
  // On success the call has set size to the length without the terminating null.
  path.assign(name, size);
  return ERROR_SUCCESS;
}

bool IsFirefoxRunning() { return IsBrowserRunning(2); }

bool IsBrowserRunning(unsigned browser) {
  // The program files each browser runs as; Netscape's last versions ran
  // as navigator.exe.
  struct BrowserImages {
    unsigned browser;
    const char16_t* names[2];
  };
  static constexpr BrowserImages kImages[] = {
      {1, {u"iexplore.exe", nullptr}},
      {2, {u"firefox.exe", nullptr}},
      {4, {u"opera.exe", nullptr}},
      {8, {u"netscape.exe", u"navigator.exe"}},
  };
  for (const BrowserImages& images : kImages) {
    // The value is compared whole, not tested bit by bit: 3, Internet Explorer and Firefox
    // together, matches no row and gives false.
    if (images.browser != browser) continue;
    for (const char16_t* name : images.names) {
      if (name == nullptr) continue;
      std::list<DWORD> ids;
      FindProcessesByName(name, ids);
      if (!ids.empty()) return true;
    }
  }
  return false;
}
