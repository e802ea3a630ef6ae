// The console session's programs (see SessionPrograms.h).
#include "agent/service/SessionPrograms.h"

#include <vector>

#include "win/module.h"
#include "win/process.h"
#include "win/strings.h"
#include "win/svc.h"
#include "win/sysinfo.h"
#include "win/wtsapi.h"

namespace {

// Owns a library loaded by name.
class CLibrary {
 public:
  // A failed load leaves m_module null and Find then returns null, so callers need only check the
  // function pointer. That pointer must not be called once this object is gone, because the
  // destructor frees the library.
  explicit CLibrary(const char16_t* name) : m_module(LoadLibraryW(name)) {}
  ~CLibrary() {
    if (m_module) FreeLibrary(m_module);
  }
  CLibrary(const CLibrary&) = delete;
  CLibrary& operator=(const CLibrary&) = delete;
  template <typename Function>
  Function Find(const char* name) const {
    return m_module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(m_module, name))) : nullptr;
  }

 private:
  HMODULE m_module;
};

// Closes a handle once.
class CHandle {
 public:
  explicit CHandle(HANDLE handle = nullptr) : m_handle(handle) {}
  ~CHandle() {
    // Windows calls differ in how they report failure, some with null and some with
    // INVALID_HANDLE_VALUE; neither is closed.
    if (m_handle && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  HANDLE Get() const { return m_handle; }
  // For calls that return a handle through a pointer. Use it on an empty object only: a handle
  // already held would be overwritten without being closed.
  HANDLE* Receive() { return &m_handle; }

 private:
  HANDLE m_handle;
};

struct PathParts {
  WCHAR drive[3] = {};
  WCHAR folder[256] = {};
  WCHAR name[256] = {};
  WCHAR extension[256] = {};
};

// The sizes passed must match the arrays of PathParts. A part that does not fit makes the split
// fail, and the callers then return an empty string.
bool Split(const std::u16string& path, PathParts* parts) {
  return _wsplitpath_s(path.c_str(), parts->drive, 3, parts->folder, 256, parts->name, 256, parts->extension, 256) == 0;
}

DWORD StartDirectly(const std::u16string& command_line, HANDLE* started) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so it gets a private, null-terminated copy.
  std::u16string writable = command_line;
  writable.push_back(0);
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE, nullptr, nullptr,
                      &startup, &process))
    return GetLastError();
  // The process handle goes to the caller if one was asked for, else it is closed here. Closing it
  // does not end the program.
  if (started)
    *started = process.hProcess;
  else
    CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return 0;
}

}  // namespace

std::u16string AgentS1ProgramName(const std::u16string& agent_path) {
  PathParts parts;
  if (!Split(agent_path, &parts)) return {};
  return std::u16string(parts.name) + u"S1" + parts.extension;
}

std::u16string AgentS1ProgramPath(const std::u16string& agent_path) {
  PathParts parts;
  if (!Split(agent_path, &parts)) return {};
  // The folder part keeps its slashes, so none is added: "C:\Agent\Nq2Agent.exe" splits into "C:",
  // "\Agent\", "Nq2Agent" and ".exe", and gives "C:\Agent\Nq2AgentS1.exe".
  return std::u16string(parts.drive) + parts.folder + parts.name + u"S1" + parts.extension;
}

std::u16string OwnProgramPath() {
  WCHAR path[512] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, 512);
  // A path that was cut short is returned with the length 512, so that value counts as a failure
  // and gives an empty string.
  return length > 0 && length < 512 ? std::u16string(path, length) : std::u16string();
}

DWORD StartProcessInConsoleSession(const std::u16string& command_line, HANDLE* started_process) {
  if (started_process) *started_process = nullptr;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // Version 5.0 is Windows 2000, which has no WTSGetActiveConsoleSessionId. There the program
  // starts with the caller's own account.
  if (GetVersionExW(&version) && version.dwMajorVersion == 5 && version.dwMinorVersion == 0)
    return StartDirectly(command_line, started_process);

  DWORD session = 0;
  {
    CLibrary kernel(u"Kernel32.dll");
    auto active = kernel.Find<DWORD (*)()>("WTSGetActiveConsoleSessionId");
    if (!active) return kSessionFunctionMissing;
    session = active();
  }
  CHandle user_token;
  {
    CLibrary wts(u"Wtsapi32.dll");
    auto query = wts.Find<BOOL (*)(ULONG, PHANDLE)>("WTSQueryUserToken");
    if (!query) return kSessionFunctionMissing;
    // The call needs a caller with the "act as part of the operating system" privilege, as the
    // LocalSystem account has. With no user logged on it fails, and its error ends the start.
    if (!query(session, user_token.Receive())) return GetLastError();
  }
  CHandle token;
  if (!DuplicateTokenEx(user_token.Get(), MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary,
                        token.Receive()))
    return GetLastError();

  DWORD flags = NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE;
  LPVOID environment = nullptr;
  // The block holds the user's variables, without those of the calling process. It is Unicode, so
  // the flag must go with it; if it cannot be made, the null pointer lets the program inherit the
  // caller's environment.
  if (CreateEnvironmentBlock(&environment, token.Get(), FALSE)) flags |= CREATE_UNICODE_ENVIRONMENT;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // lpDesktop takes a writable string, hence the copy, which must live until the process is
  // created.
  std::u16string desktop = kConsoleDesktop;
  startup.lpDesktop = desktop.data();
  PROCESS_INFORMATION process{};
  std::u16string writable = command_line;
  writable.push_back(0);
  const BOOL started = CreateProcessAsUserW(token.Get(), nullptr, writable.data(), nullptr, nullptr, FALSE, flags,
                                            environment, nullptr, &startup, &process);
  // Taken before the clean-up below, whose calls could change the last error.
  const DWORD error = started ? 0 : GetLastError();
  if (started) {
    if (started_process)
      *started_process = process.hProcess;
    else
      CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  if (environment) DestroyEnvironmentBlock(environment);
  return error;
}

DWORD IsProcessRunning(const std::u16string& base_name, bool* found) {
  *found = false;
  // As many ids as there are processes: the buffer grows until one is left over.
  std::vector<DWORD> ids(1024);
  DWORD bytes = 0;
  for (;;) {
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return GetLastError();
    // EnumProcesses does not say when the buffer was too small. With 1024 ids, 4096 bytes returned
    // may mean that more exist, so the buffer doubles to 2048 and the list is read again.
    if (bytes < ids.size() * sizeof(DWORD)) break;
    ids.resize(ids.size() * 2);
  }
  ids.resize(bytes / sizeof(DWORD));
  // With no session on the console this is 0xFFFFFFFF, which matches no process, so nothing is
  // found.
  const DWORD console = WTSGetActiveConsoleSessionId();
  for (DWORD id : ids) {
    // Another user's session (or a service's) does not count: what is
    // looked for is the console user's program.
    DWORD session = 0;
    if (!ProcessIdToSessionId(id, &session) || session != console) continue;
    CHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    // A process that has ended or may not be opened is passed over, as are failures below; the
    // result stays 0.
    if (!process.Get()) continue;
    HMODULE module = nullptr;
    DWORD needed = 0;
    // There is room for one module only: the first one listed is the program's own file, and a
    // larger `needed` is no failure.
    if (!EnumProcessModules(process.Get(), &module, sizeof module, &needed)) continue;
    WCHAR name[260] = {};
    if (GetModuleBaseNameW(process.Get(), module, name, 260) == 0) continue;
    if (name[0] != 0 && _wcsicmp(name, base_name.c_str()) == 0) {
      *found = true;
      return 0;
    }
  }
  return 0;
}

bool IsVistaOrLater() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // Newer systems may report 6.2 to a program whose manifest does not name them, which still
  // passes this test.
  return GetVersionExW(&version) && version.dwMajorVersion >= 6;
}
