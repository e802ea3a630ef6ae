// The service control manager: services registered in the registry, started
// as background processes of the prefix, controlled over their dispatcher's
// socket, and started at the simulated restart.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/CaseFold.h"
#include "platform/core/HostCalls.h"
#include "platform/svc/ServiceInternal.h"
#include "win/com.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"

// Keeps each service's configuration as a registry key and its running state as files in
// run/services, so separate processes can manage the same services. A start goes from
// StartServiceW, COM, the restart step or a failure watch into StartOne, which holds a lock file,
// starts dependencies, launches the program and waits until its dispatcher writes a ready record.
// A control goes through Control, which checks the recorded state first, and then over the
// service's socket by SendControl. Status is read through CurrentStatus, which corrects the record
// when the process behind it has died. Deletion is a registry flag first; key and files go once
// the service has stopped and no process holds a handle to it.
extern char** environ;

// The COM runtime is another module: its hook is taken when it is linked.
namespace win::com {
// An unresolved weak symbol has a null address, so each of these must have its address tested
// before it is called, as Registrar and StartServiceW do.
[[gnu::weak]] void SetServiceStarter(ServiceStarter starter);
[[gnu::weak]] HRESULT StartServiceByBroker(const std::vector<std::u16string>& name_and_arguments);
}  // namespace win::com

namespace win::svc::internal {

namespace stdfs = std::filesystem;

// A service's name as its files in run/ spell it: one spelling for every case.
std::string FileKey(const std::u16string& name) { return ToUtf8(win::core::CaseKey(name)); }

stdfs::path ServiceFolder() { return PrefixPath("run/services"); }
stdfs::path StatusFile(const std::u16string& name) { return ServiceFolder() / (FileKey(name) + ".status"); }
stdfs::path SocketFile(const std::u16string& name) { return ServiceFolder() / (FileKey(name) + ".sock"); }
stdfs::path ArgumentsFile(const std::u16string& name) { return ServiceFolder() / (FileKey(name) + ".args"); }
// Used for its lock alone: HoldHandle takes it shared and NoHandleOpen tries it exclusively.
stdfs::path HandlesFile(const std::u16string& name) { return ServiceFolder() / (FileKey(name) + ".handles"); }
// Who is starting the service: the starting process's id and, once
// launched, the service program's, until the dispatcher writes its record.
stdfs::path StarterFile(const std::u16string& name) { return ServiceFolder() / (FileKey(name) + ".starter"); }

// StartOne calls this twice: with 0 before the launch and with the program's process id after it.
// StartAbandoned reads the pair back.
void WriteStarter(const std::u16string& name, DWORD launched) {
  std::ofstream(StarterFile(name), std::ios::trunc) << ::getpid() << ' ' << launched << '\n';
}

// A start that can no longer end: the process that asked for it is gone
// and so is the program it launched (or it never launched one).
bool StartAbandoned(const std::u16string& name) {
  std::ifstream in(StarterFile(name));
  unsigned long starter = 0, launched = 0;
  // Without a readable pair nothing is known about the starter, so the start is not called
  // abandoned.
  if (!(in >> starter >> launched)) return false;
  // With "4100 0" the start is abandoned once process 4100 is gone; with "4100 4120" both
  // processes must be gone, since the launched program can still become ready after its starter
  // ends.
  return !ProcessAlive(static_cast<pid_t>(starter)) && (launched == 0 || !ProcessAlive(static_cast<pid_t>(launched)));
}

bool ReadStatusRecord(const std::u16string& name, StatusRecord* record) {
  std::ifstream in(StatusFile(name), std::ios::binary);
  StatusRecord r{};
  // A short file or a wrong magic counts as no record, and the caller's structure is then left
  // untouched.
  if (!in.read(reinterpret_cast<char*>(&r), sizeof r) || r.magic != kStatusMagic) return false;
  *record = r;
  return true;
}

bool WriteStatusRecord(const std::u16string& name, const StatusRecord& record) {
  std::error_code ec;
  stdfs::create_directories(ServiceFolder(), ec);
  stdfs::path temp = StatusFile(name);
  // The process and thread ids keep two writers of one service's status from sharing a temporary
  // file.
  temp += "." + std::to_string(::getpid()) + "." + std::to_string(CurrentThreadId()) + ".tmp";
  {
    // The inner scope closes the stream, and so flushes it, before the rename makes the file
    // visible to readers.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(&record), sizeof record)) return false;
  }
  // The temporary file lies in the same folder, so the rename replaces the old record in one step.
  stdfs::rename(temp, StatusFile(name), ec);
  return !ec;
}

// Tests the delete flag and nothing else. The caller must already know that the service has
// stopped and that no handle is open, as CloseServiceHandle and the dispatcher establish before
// they call it.
void RemoveIfMarked(const std::u16string& name) {
  DWORD flag = 0;
  if (registry::GetDword(HKEY_LOCAL_MACHINE, kServicesKey + u"\\" + name, u"DeleteFlag", &flag) != 0 || !flag) return;
  registry::DeleteTree(HKEY_LOCAL_MACHINE, kServicesKey + u"\\" + name);
  std::error_code ec;
  stdfs::remove(StatusFile(name), ec);
  stdfs::remove(ArgumentsFile(name), ec);
  stdfs::remove(StarterFile(name), ec);
  stdfs::remove(ServiceFolder() / (FileKey(name) + ".lock"), ec);
  stdfs::remove(HandlesFile(name), ec);
}

// The shared lock lasts as long as the returned object, so a process that ends without closing its
// handles does not keep the service from being removed.
std::unique_ptr<win::host::CLockFile> HoldHandle(const std::u16string& name) {
  std::error_code ec;
  stdfs::create_directories(ServiceFolder(), ec);
  return std::make_unique<win::host::CLockFile>(HandlesFile(name), win::host::CLockFile::EFolder::kPrivate, 0644,
                                                win::host::CLockFile::ELock::kSharedLock);
}

bool NoHandleOpen(const std::u16string& name) {
  std::error_code ec;
  // Without the file there is no lock to conflict with. Otherwise an exclusive lock is tried and
  // given up again at once, so the answer holds for that moment and does not keep new handles from
  // being opened.
  if (!stdfs::exists(HandlesFile(name), ec)) return true;
  return win::host::CLockFile(HandlesFile(name), win::host::CLockFile::EFolder::kPrivate, 0644,
                              win::host::CLockFile::ELock::kTryExclusive)
      .Held();
}

}  // namespace win::svc::internal

namespace {

using namespace win::svc::internal;
namespace stdfs = std::filesystem;

constexpr DWORD kGenericRead = 0x80000000, kGenericWrite = 0x40000000, kGenericExecute = 0x20000000,
                kGenericAll = 0x10000000, kMaximumAllowed = 0x02000000, kReadControl = 0x20000;

// What an SC_HANDLE points to, for the manager and for a service alike. NewHandle creates it,
// HandleOf checks it on use and CloseServiceHandle deletes it.
struct ScHandle {
  bool manager;
  std::u16string name;  // the service's key name as stored
  // Rights as GrantAccess resolved them, with generic rights already turned into specific ones, so
  // HandleOf can compare bits directly.
  DWORD access;
  std::unique_ptr<win::host::CLockFile> held;  // a service's handle, seen by every process
};
// Guards membership in g_handles, not the objects in it.
std::mutex g_handles_lock;
std::set<ScHandle*> g_handles;

// Null until the driver side registers its functions; until then starting or stopping a driver
// gives ERROR_NOT_SUPPORTED.
std::atomic<win::svc::DriverStarter> g_driver_starter{nullptr};
std::atomic<win::svc::DriverStarter> g_driver_stopper{nullptr};

bool IsAdministrator() { return win::CurrentUser().is_administrator; }
// The account services run as (LocalSystem): only its processes launch a
// service's program, so that no service ever runs as whoever started it.
bool IsServicesAccount() { return ::geteuid() == 0; }
bool IsDriver(DWORD type) { return (type & SERVICE_DRIVER) != 0; }
std::u16string KeyOf(const std::u16string& name) { return kServicesKey + u"\\" + name; }

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Turns a caller's handle into its object. The lock covers the lookup but not the later use of the
// pointer, so a handle must stay open until the call that uses it has returned.
ScHandle* HandleOf(SC_HANDLE handle, bool manager, DWORD needed) {
  auto* h = reinterpret_cast<ScHandle*>(handle);
  std::lock_guard<std::mutex> lock(g_handles_lock);
  // The pointer is looked up by value before it is dereferenced, so a closed or made-up handle
  // gives an error instead of a read of foreign memory. A manager handle given where a service
  // handle belongs is refused the same way.
  if (!g_handles.count(h) || h->manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // All the needed rights must have been granted at open time; having some of them is not enough.
  if ((h->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return h;
}

SC_HANDLE NewHandle(bool manager, std::u16string name, DWORD access) {
  auto* h = new ScHandle{manager, std::move(name), access, nullptr};
  // The lock is taken before the handle is handed out, so other processes see the service as in
  // use from the start. Manager handles hold none.
  if (!manager) h->held = HoldHandle(h->name);
  std::lock_guard<std::mutex> lock(g_handles_lock);
  g_handles.insert(h);
  return reinterpret_cast<SC_HANDLE>(h);
}

// Generic rights mapped to the object's own; rights the caller may not have
// refused (only the administrator changes services).
bool GrantAccess(bool manager, DWORD requested, DWORD* granted) {
  DWORD all = manager ? SC_MANAGER_ALL_ACCESS : SERVICE_ALL_ACCESS;
  DWORD read = manager
                   ? (SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | kReadControl)
                   : (SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                      kReadControl);
  DWORD write = manager ? (SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG | kReadControl)
                        : (SERVICE_CHANGE_CONFIG | kReadControl);
  DWORD execute = manager ? (SC_MANAGER_CONNECT | SC_MANAGER_LOCK | kReadControl)
                          : (SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE |
                             SERVICE_USER_DEFINED_CONTROL | kReadControl);
  // Callers who are not administrators may read, and on a service may also ask for user-defined
  // controls.
  DWORD allowed = IsAdministrator() ? all : (read | (manager ? 0 : SERVICE_USER_DEFINED_CONTROL));
  // The mask keeps the low 24 bits, which hold the specific and standard rights. The generic flags
  // sit above them and are expanded one at a time below.
  DWORD want = requested & 0x00FFFFFF & ~kMaximumAllowed;
  if (requested & kGenericRead) want |= read;
  if (requested & kGenericWrite) want |= write;
  if (requested & kGenericExecute) want |= execute;
  if (requested & kGenericAll) want |= all;
  if (requested & kMaximumAllowed) want |= allowed;
  // One right too many refuses the whole request. A plain user who asks for generic write on a
  // service wants SERVICE_CHANGE_CONFIG, which is not allowed, and gets nothing; asking for the
  // maximum gives exactly the allowed set.
  if ((want & ~allowed) != 0) return false;
  *granted = want;
  return true;
}

// The stored spelling of a service's name (names are matched without case).
bool FindService(const std::u16string& name, std::u16string* stored) {
  // The name becomes part of a registry path and of file names, so a separator in it would reach a
  // different key or folder.
  if (name.empty() || name.find(u'\\') != std::u16string::npos || name.find(u'/') != std::u16string::npos) return false;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, KEY_READ, &key) != 0) return false;
  RegCloseKey(key);
  *stored = name;
  // Opening the key has proved that it exists but does not tell how it is spelled, so the subkeys
  // are searched for the stored form. If none is found, the caller's spelling stands.
  HKEY services;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey.c_str(), 0, KEY_READ, &services) == 0) {
    WCHAR buffer[260];
    for (DWORD i = 0;; ++i) {
      // The call replaces the size with the length of the name it found, so it has to be reset for
      // each key.
      DWORD size = 260;
      if (RegEnumKeyExW(services, i, buffer, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
      if (FileKey(std::u16string(buffer, size)) == FileKey(name)) {
        *stored = std::u16string(buffer, size);
        break;
      }
    }
    RegCloseKey(services);
  }
  return true;
}

// Relies on GetDword leaving its output alone when the value is missing, so that the fallback
// survives.
DWORD ValueOr(const std::u16string& name, const char16_t* value, DWORD fallback) {
  DWORD v = fallback;
  win::registry::GetDword(HKEY_LOCAL_MACHINE, KeyOf(name), value, &v);
  return v;
}

// A value that is stored but empty comes back empty; the fallback is for a value that cannot be
// read.
std::u16string StringOr(const std::u16string& name, const char16_t* value, std::u16string fallback = {}) {
  std::u16string v;
  return win::registry::GetString(HKEY_LOCAL_MACHINE, KeyOf(name), value, &v) == 0 ? v : fallback;
}

bool MarkedForDelete(const std::u16string& name) { return ValueOr(name, u"DeleteFlag", 0) != 0; }

// The status every process sees; a service whose process has gone without
// reporting that it stopped is stopped with ERROR_PROCESS_ABORTED.
SERVICE_STATUS_PROCESS CurrentStatus(const std::u16string& name) {
  DWORD type = ValueOr(name, u"Type", SERVICE_WIN32_OWN_PROCESS);
  SERVICE_STATUS_PROCESS status{type, SERVICE_STOPPED, 0, 0, 0, 0, 0, 0, 0};
  StatusRecord record;
  // A service without a record has not been started since its files were last removed, and counts
  // as stopped with exit code 0.
  if (!ReadStatusRecord(name, &record)) return status;
  status = record.status;
  // Once a process id is recorded, that process decides. Before that, only a pending start can be
  // given up, and the starter file tells whether anyone is still working on it.
  const bool gone = status.dwProcessId != 0 ? !ProcessAlive(status.dwProcessId)
                                            : status.dwCurrentState == SERVICE_START_PENDING && StartAbandoned(name);
  // Drivers have no process of their own, and their records carry process id 0, so they are left
  // out of this test.
  if (status.dwCurrentState != SERVICE_STOPPED && !IsDriver(type) && gone) {
    // Only the returned copy changes. The record on disk keeps the dead process's id, which
    // WatchServiceProcess later needs to recognise the failure.
    status = SERVICE_STATUS_PROCESS{type, SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0, 0, 0, 0, 0};
  }
  return status;
}

// The ready flag is what StartOne waits for in a program's record. It is written as false for a
// start in progress or a failed one, and as true for a loaded driver.
void WriteStatus(const std::u16string& name, const SERVICE_STATUS_PROCESS& status, bool ready) {
  StatusRecord record{kStatusMagic, ready ? 1u : 0u, status};
  WriteStatusRecord(name, record);
}

// One limit in milliseconds, 30 seconds unless configured, shared by the wait for a new program,
// the wait hint in its pending status and the socket timeouts of a control.
DWORD PipeTimeoutMs() {
  DWORD ms = 30000;
  win::registry::GetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout", &ms);
  return ms;
}

// The ImagePath as a command line: "\SystemRoot\…" and "\??\…" forms are
// turned into drive paths and %variables% expanded.
std::u16string CommandLineOf(const std::u16string& name) {
  std::u16string path = StringOr(name, u"ImagePath");
  WCHAR expanded[4096];
  DWORD length = ExpandEnvironmentStringsW(path.c_str(), expanded, 4096);
  // The length counts the terminator, and one above 4096 means that the result did not fit; the
  // unexpanded path is then kept.
  if (length > 0 && length <= 4096) path = expanded;
  auto starts = [&](std::u16string_view prefix) {
    if (path.size() < prefix.size()) return false;
    return FileKey(path.substr(0, prefix.size())) == FileKey(std::u16string(prefix));
  };
  if (starts(u"\\SystemRoot\\"))
    path = u"C:\\Windows\\" + path.substr(12);
  else if (starts(u"System32\\"))
    path = u"C:\\Windows\\" + path;
  else if (starts(u"\\??\\"))
    path = path.substr(4);
  return path;
}

// Creates the folder as well, because this runs while CStartLock's base class gets its arguments,
// before the lock file is opened.
std::filesystem::path StartLockPath(const std::u16string& name) {
  std::error_code ec;
  stdfs::create_directories(ServiceFolder(), ec);
  return ServiceFolder() / (FileKey(name) + ".lock");
}

// Held while a service is being started, so that two processes starting it
// at once do not both launch it.
class CStartLock : public win::host::CLockFile {
 public:
  explicit CStartLock(const std::u16string& name) : CLockFile(StartLockPath(name), EFolder::kPrivate, 0644) {}
};

// ---- recovery
// The failure actions as ChangeServiceConfig2W stored them.
struct CFailureActions {
  DWORD reset_period = 0;  // seconds
  std::vector<SC_ACTION> actions;
};
// The stored value starts with five DWORDs, followed directly by the actions. Reading uses the
// first, the reset period, and the fourth, the number of actions.
constexpr DWORD kFailureActionsHeader = 5 * sizeof(DWORD);
constexpr DWORD kMaxFailureActions = 64;

// A value that is missing, of another type, or too short for its own count gives an empty list,
// which callers treat as no recovery.
CFailureActions ReadFailureActions(const std::u16string& name) {
  CFailureActions read;
  std::vector<BYTE> data;
  DWORD type = 0;
  if (win::registry::GetRaw(HKEY_LOCAL_MACHINE, KeyOf(name), u"FailureActions", &type, &data) != 0 ||
      type != REG_BINARY || data.size() < kFailureActionsHeader)
    return read;
  DWORD header[5];
  std::memcpy(header, data.data(), sizeof header);
  const DWORD count = header[3];
  // The count is capped before it is multiplied, so the size cannot overflow. Three actions of 8
  // bytes after the 20-byte header need at least 44 bytes.
  if (count > kMaxFailureActions || data.size() < kFailureActionsHeader + count * sizeof(SC_ACTION)) return read;
  read.reset_period = header[0];
  read.actions.resize(count);
  std::memcpy(read.actions.data(), data.data() + kFailureActionsHeader, count * sizeof(SC_ACTION));
  return read;
}

// One restart action anywhere in the list is enough, since later failures may reach it even when
// the first action is something else.
bool RestartsOnFailure(const std::u16string& name) {
  for (const SC_ACTION& action : ReadFailureActions(name).actions)
    if (action.Type == SC_ACTION_RESTART) return true;
  return false;
}

// Holds the number of recent failures as text; WatchServiceProcess reads and rewrites it.
stdfs::path FailuresFile(const std::u16string& name) { return ServiceFolder() / (FileKey(name) + ".failures"); }

// The machine's watch on a service's process, its own program in the system
// folder, started (as the services' account) once the service runs. A
// machine without it has no recovery.
void WatchService(const std::u16string& name, DWORD pid) {
  // A watch that is not wanted or cannot be launched is no error: the service has already started
  // and simply runs without recovery.
  if (!IsServicesAccount() || !RestartsOnFailure(name)) return;
  win::process::LaunchRequest request;
  request.application = u"C:\\Windows\\System32\\services.exe";
  request.command_line =
      u"services.exe " + win::process::QuoteArgument(name) + u" " + win::FromUtf8(std::to_string(pid));
  request.new_session = true;
  request.output_file = (win::PrefixPath("log/services") / (FileKey(name) + ".log")).string();
  HANDLE watcher = nullptr;
  if (win::process::Launch(request, nullptr, &watcher) == 0) CloseHandle(watcher);
}

// Starts one service and returns a Win32 error, 0 once it is running or its dispatcher is ready.
// The caller checks rights first. In args the first entry is the service's name; depth counts how
// far this call is down a chain of dependencies.
DWORD StartOne(const std::u16string& name, const std::vector<std::u16string>& args, int depth = 0) {
  if (MarkedForDelete(name)) return ERROR_SERVICE_MARKED_FOR_DELETE;
  // Held until the function returns, the wait for the dispatcher included. A second starter then
  // gets past this line only after the first has finished, and sees its result in the status
  // below.
  CStartLock start_lock(name);
  DWORD type = ValueOr(name, u"Type", SERVICE_WIN32_OWN_PROCESS);
  if (ValueOr(name, u"Start", SERVICE_DEMAND_START) == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  // Uses the corrected status, not the raw record, so a service whose process died can be started
  // again. Pending states count as running here.
  SERVICE_STATUS_PROCESS status = CurrentStatus(name);
  if (status.dwCurrentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
  if (IsDriver(type)) {
    // Loaded once into a local, so the null test and the call use the same function even if it is
    // replaced meanwhile.
    auto starter = g_driver_starter.load();
    if (starter == nullptr) return ERROR_NOT_SUPPORTED;
    DWORD error = starter(name);
    // A driver that is loaded already (a device of it was opened first, and
    // loaded it on demand) is running: its record says so.
    if (error == 0 || error == ERROR_SERVICE_ALREADY_RUNNING)
      WriteStatus(name, SERVICE_STATUS_PROCESS{type, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0, 0, 0}, true);
    // A driver that failed to load leaves the reason in its status, where
    // callers look for why its device is missing.
    else
      WriteStatus(name, SERVICE_STATUS_PROCESS{type, SERVICE_STOPPED, 0, error, 0, 0, 0, 0, 0}, false);
    // Drivers end here: they get no arguments file, no process and no dependency starts from this
    // function.
    return error;
  }
  // Services it depends on start first; names that are not registered here
  // stand for the system's own services, which always run.
  std::vector<std::u16string> dependencies;
  win::registry::GetMultiString(HKEY_LOCAL_MACHINE, KeyOf(name), u"DependOnService", &dependencies);
  for (const auto& dependency : dependencies) {
    std::u16string stored;
    // A skipped dependency does not fail the start; the service is started without it.
    if (dependency.empty() || depth > 8 || !FindService(dependency, &stored)) continue;
    // A dependency that runs already is as good as one started now. Any other error ends this
    // start before its own files or status have been touched.
    DWORD error = StartOne(stored, {}, depth + 1);
    if (error != 0 && error != ERROR_SERVICE_ALREADY_RUNNING) return 1068;  // ERROR_SERVICE_DEPENDENCY_FAIL
  }

  std::error_code ec;
  stdfs::create_directories(ServiceFolder(), ec);
  {
    // Truncating the file also clears the arguments of an earlier start. They are written as
    // UTF-16 with one NUL unit between them and none at the end: "a" and "bc" take 8 bytes. The
    // dispatcher splits them at the NULs.
    std::ofstream out(ArgumentsFile(name), std::ios::binary | std::ios::trunc);
    // The dispatcher puts the service's name first itself.
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (i > 1) out.write("\0\0", 2);
      out.write(reinterpret_cast<const char*>(args[i].data()), static_cast<std::streamsize>(args[i].size() * 2));
    }
  }
  stdfs::remove(SocketFile(name), ec);
  // The starter file must come before the pending record. A process that reads the pending status
  // asks StartAbandoned, which would otherwise judge this start by the ids of an earlier one.
  WriteStarter(name, 0);
  // This also replaces a record left from an earlier run, whose ready flag would otherwise end the
  // wait below at once.
  WriteStatus(name, SERVICE_STATUS_PROCESS{type, SERVICE_START_PENDING, 0, 0, 0, 0, PipeTimeoutMs(), 0, 0}, false);

  win::process::LaunchRequest request;
  request.command_line = CommandLineOf(name);
  request.has_environment = true;
  for (char** e = environ; *e; ++e) {
    // The prefix has 22 characters, the equals sign included. A copy inherited from this process,
    // which may be a service itself, is dropped so that the child finds just its own name.
    if (std::strncmp(*e, "CALVORIX_SERVICE_NAME=", 22) != 0) request.environment.emplace_back(*e);
  }
  request.environment.push_back("CALVORIX_SERVICE_NAME=" + win::ToUtf8(name));
  request.new_session = true;
  stdfs::create_directories(win::PrefixPath("log/services"), ec);
  request.output_file = (win::PrefixPath("log/services") / (FileKey(name) + ".log")).string();
  DWORD pid = 0;
  HANDLE process = nullptr;
  DWORD error = win::process::Launch(request, &pid, &process);
  // The launch error is kept as the exit code, so a later status query shows why the service did
  // not start.
  if (error != 0) {
    WriteStatus(name, SERVICE_STATUS_PROCESS{type, SERVICE_STOPPED, 0, error, 0, 0, 0, 0, 0}, false);
    return error;
  }
  CloseHandle(process);  // the process is still reaped by this one
  WriteStarter(name, pid);
  // From here on only the service's own process writes its record: a
  // read-then-write here could undo the dispatcher's "ready" or a state the
  // service already reported. Until the dispatcher writes its pid, this
  // loop watches the process itself.
  // The program has ServicesPipeTimeout to call StartServiceCtrlDispatcherW.
  // It wakes this loop by renaming its record into the services' folder,
  // or by ending.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PipeTimeoutMs());
  win::host::CStartWait wait(ServiceFolder(), static_cast<pid_t>(pid));
  do {
    StatusRecord record;
    // The record is read before the process is checked, so a program that became ready and ended
    // right afterwards still counts as started. The watch is launched just once the service is
    // ready.
    if (ReadStatusRecord(name, &record) && record.dispatcher_ready) {
      WatchService(name, pid);
      return 0;
    }
    if (!ProcessAlive(pid)) break;
  } while (wait.Wait(deadline));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Reached both when the program ended early and when it ran out of time; callers see the same
  // error for either. The stopped record replaces the pending one, so the service can be started
  // again.
  WriteStatus(name, SERVICE_STATUS_PROCESS{type, SERVICE_STOPPED, 0, ERROR_SERVICE_REQUEST_TIMEOUT, 0, 0, 0, 0, 0},
              false);
  return ERROR_SERVICE_REQUEST_TIMEOUT;
}

// Sends one control to the service's dispatcher; returns its answer.
DWORD SendControl(const std::u16string& name, DWORD control) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = SocketFile(name).string();
  // The path and its terminator must both fit into the socket address, which is why an equal
  // length is refused too.
  if (path.size() >= sizeof address.sun_path) {
    ::close(fd);
    return ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  DWORD ms = PipeTimeoutMs();
  // Splits the limit into seconds and microseconds: 30500 ms becomes 30 s and 500000 µs.
  timeval timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // Stays in place when the connection, the send or the answer fails, so every broken exchange
  // reads as a timeout.
  DWORD result = ERROR_SERVICE_REQUEST_TIMEOUT;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, &control, sizeof control, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof control)) {
    DWORD answer;
    // An answer counts only when all its bytes have arrived; a partial one leaves the timeout
    // error.
    if (win::host::ReadFull(fd, &answer, sizeof answer) == sizeof answer) result = answer;
  }
  ::close(fd);
  return result;
}

DWORD StopDriver(const std::u16string& name, DWORD type) {
  auto stopper = g_driver_stopper.load();
  if (stopper == nullptr) return ERROR_NOT_SUPPORTED;
  DWORD error = stopper(name);
  // The record changes only after the driver has really stopped, so a refused stop leaves it shown
  // as running.
  if (error == 0) WriteStatus(name, SERVICE_STATUS_PROCESS{type, SERVICE_STOPPED, 0, 0, 0, 0, 0, 0, 0}, false);
  return error;
}

// Checks a control against the recorded state before the service is contacted, so most refusals
// cost no connection. ControlService and NotifyServicesOfShutdown both come through here.
DWORD Control(const std::u16string& name, DWORD control) {
  DWORD type = ValueOr(name, u"Type", SERVICE_WIN32_OWN_PROCESS);
  SERVICE_STATUS_PROCESS status = CurrentStatus(name);
  if (status.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (IsDriver(type)) {
    // No dispatcher stands behind a driver, so an interrogation succeeds by itself and the caller
    // takes the status from the record.
    if (control == SERVICE_CONTROL_INTERROGATE) return 0;
    if (control == SERVICE_CONTROL_STOP) return StopDriver(name, type);
    return ERROR_INVALID_SERVICE_CONTROL;
  }
  // While a service is starting or stopping it can be interrogated and nothing else.
  if (control != SERVICE_CONTROL_INTERROGATE &&
      (status.dwCurrentState == SERVICE_START_PENDING || status.dwCurrentState == SERVICE_STOP_PENDING))
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  // Controls the service did not declare are refused here. One that reported only
  // SERVICE_ACCEPT_STOP gets a stop but not a pause. Interrogation and user-defined codes need no
  // declaration.
  DWORD accepted = status.dwControlsAccepted;
  if ((control == SERVICE_CONTROL_STOP && !(accepted & SERVICE_ACCEPT_STOP)) ||
      (control == SERVICE_CONTROL_SHUTDOWN && !(accepted & SERVICE_ACCEPT_SHUTDOWN)) ||
      ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
       !(accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)) ||
      (control == SERVICE_CONTROL_PARAMCHANGE && !(accepted & SERVICE_ACCEPT_PARAMCHANGE)))
    return ERROR_INVALID_SERVICE_CONTROL;
  DWORD answer = SendControl(name, control);
  // An extended handler returns ERROR_CALL_NOT_IMPLEMENTED for a code it does not know; callers
  // get the manager's own error for that.
  if (answer == ERROR_CALL_NOT_IMPLEMENTED) return ERROR_INVALID_SERVICE_CONTROL;
  return answer;
}

// The older structure has no room for the process id and the service flags, so these two are
// dropped.
void CopyStatus(const SERVICE_STATUS_PROCESS& from, SERVICE_STATUS* to) {
  *to = SERVICE_STATUS{from.dwServiceType,
                       from.dwCurrentState,
                       from.dwControlsAccepted,
                       from.dwWin32ExitCode,
                       from.dwServiceSpecificExitCode,
                       from.dwCheckPoint,
                       from.dwWaitHint};
}

std::vector<std::u16string> ServiceNames() {
  std::vector<std::u16string> names;
  HKEY services;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey.c_str(), 0, KEY_READ, &services) != 0) return names;
  WCHAR buffer[260];
  for (DWORD i = 0;; ++i) {
    // Reset for every key, because the call overwrites it with the length of the name.
    DWORD size = 260;
    if (RegEnumKeyExW(services, i, buffer, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
    std::u16string name(buffer, size);
    // Only keys that describe a service (the EventLog key and the like hold none).
    if (win::registry::KeyExists(HKEY_LOCAL_MACHINE, KeyOf(name)) && ValueOr(name, u"Type", 0) != 0) {
      names.push_back(name);
    }
  }
  RegCloseKey(services);
  return names;
}

// Strings placed from the end of a caller's buffer, structures from its start.
class CBufferWriter {
 public:
  // The fixed part grows upward from the start while top_ moves down from the end; the space
  // between them is free. With size 100 and 40 bytes of structures, strings may go down to offset
  // 40.
  CBufferWriter(BYTE* buffer, DWORD size, DWORD fixed) : buffer_(buffer), size_(size), top_(size), fixed_(fixed) {}
  static DWORD StringBytes(const std::u16string& s) { return static_cast<DWORD>((s.size() + 1) * sizeof(WCHAR)); }
  // Must be asked, or the total size compared beforehand, before Put, which does not check for
  // room itself.
  bool Fits(DWORD more_fixed, DWORD more_strings) const { return fixed_ + more_fixed + more_strings <= top_; }
  LPWSTR Put(const std::u16string& s) {
    top_ -= StringBytes(s);
    // Rounds down to an even offset, as 16-bit characters need. In a buffer of 101 bytes, "ab"
    // takes 6 and starts at 94, not 95; later strings stay even, so at most one byte is lost.
    top_ &= ~1u;
    auto* p = reinterpret_cast<LPWSTR>(buffer_ + top_);
    std::memcpy(p, s.c_str(), StringBytes(s));
    // The result points into the caller's buffer, so the strings live exactly as long as that
    // buffer.
    return p;
  }
  void AddFixed(DWORD bytes) { fixed_ += bytes; }
  DWORD size() const { return size_; }

 private:
  BYTE* buffer_;
  DWORD size_, top_, fixed_;
};

// Common body of the two enumeration calls, which differ in the entry structure and in how fill
// copies the status. Entries are packed from the start of the buffer and their strings from its
// end.
template <typename Entry, typename Fill>
BOOL EnumerateServices(SC_HANDLE manager, DWORD type, DWORD state, BYTE* buffer, DWORD size, LPDWORD needed,
                       LPDWORD returned, LPDWORD resume, Fill fill) {
  if (!HandleOf(manager, true, SC_MANAGER_ENUMERATE_SERVICE)) return FALSE;
  if (needed == nullptr || returned == nullptr || (buffer == nullptr && size) || type == 0 || state == 0 ||
      state > SERVICE_STATE_ALL) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::vector<win::svc::ServiceInfo> matching;
  for (auto& info : win::svc::ListServices()) {
    // Anything but stopped is active, the pending and paused states included.
    bool active = info.status.dwCurrentState != SERVICE_STOPPED;
    if (!(info.status.dwServiceType & type)) continue;
    if (!((state & SERVICE_ACTIVE) && active) && !((state & SERVICE_INACTIVE) && !active)) continue;
    matching.push_back(info);
  }
  // The resume value is an index into the matching services of a list built anew on each call, so
  // it holds only for the same filters and an unchanged set of services.
  DWORD start = resume ? *resume : 0;
  CBufferWriter writer(buffer, size, 0);
  DWORD count = 0;
  DWORD index = start;
  for (; index < matching.size(); ++index) {
    const auto& info = matching[index];
    // The 2 extra bytes cover what Put may lose when it rounds down to an even offset.
    DWORD strings = CBufferWriter::StringBytes(info.name) + CBufferWriter::StringBytes(info.display_name) + 2;
    // Stops at the first entry that does not fit, even if a shorter one follows, so that the next
    // call can go on from a single index.
    if (!writer.Fits(sizeof(Entry), strings)) break;
    auto* entry = reinterpret_cast<Entry*>(buffer + count * sizeof(Entry));
    writer.AddFixed(sizeof(Entry));
    entry->lpServiceName = writer.Put(info.name);
    entry->lpDisplayName = writer.Put(info.display_name);
    fill(entry, info.status);
    ++count;
  }
  *returned = count;
  *needed = 0;
  if (index < matching.size()) {
    // Counts just the entries that were not returned, with the same sizes as the test above, so a
    // buffer of that many bytes holds the rest. A first call with a null buffer and size 0
    // therefore learns the full size.
    for (DWORD i = index; i < matching.size(); ++i) {
      *needed += sizeof(Entry) + CBufferWriter::StringBytes(matching[i].name) +
                 CBufferWriter::StringBytes(matching[i].display_name) + 2;
    }
    if (resume) *resume = index;
    return Fail(ERROR_MORE_DATA);
  }
  if (resume) *resume = 0;
  return TRUE;
}

// COM's start of a class's service: StartServiceW's checks but the
// caller's right to start services (activating a class is every account's).
// The service runs as its configured account, which only a process of the
// services' account (root) can start it as: any other process's start,
// an administrator's too, would run it as that process's account, and is
// refused (COM asks the machine's broker then).
HRESULT StartForCom(const std::u16string& service_name, const std::u16string& parameters) {
  if (!IsServicesAccount()) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  std::u16string stored;
  if (!FindService(service_name, &stored)) return HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST);
  std::vector<std::u16string> args{stored};
  if (!parameters.empty()) {
    // The "x" stands in for a program name, so that the splitter treats everything after it as
    // arguments; it is dropped again below. "-a -b" gives the service's name, "-a" and "-b".
    auto split = win::process::SplitCommandLine(u"x " + parameters);
    args.insert(args.end(), split.begin() + 1, split.end());
  }
  DWORD error = StartOne(stored, args);
  // COM needs the service to be running, whoever started it, so one that runs already is a
  // success.
  return error == 0 || error == ERROR_SERVICE_ALREADY_RUNNING ? S_OK : HRESULT_FROM_WIN32(error);
}

// Its one global object runs this constructor while the module is loaded. It only registers
// callbacks; the service code itself runs when they are called.
struct Registrar {
  Registrar() {
    win::fs::RegisterRestartStep(100, "services", [] { return win::svc::StartAutomaticServices(); });
    if (&win::com::SetServiceStarter != nullptr) win::com::SetServiceStarter(&StartForCom);
  }
} g_registrar;

}  // namespace

namespace win::svc {

// Passing null takes the function away again, and starting a driver then gives
// ERROR_NOT_SUPPORTED.
void SetDriverStarter(DriverStarter starter) { g_driver_starter = starter; }
void SetDriverStopper(DriverStarter stopper) { g_driver_stopper = stopper; }

// A snapshot: each status is corrected for dead processes at the moment it is read, and a service
// without a display name shows its key name.
std::vector<ServiceInfo> ListServices() {
  std::vector<ServiceInfo> list;
  for (const auto& name : ServiceNames()) {
    ServiceInfo info;
    info.name = name;
    info.display_name = StringOr(name, u"DisplayName", name);
    info.status = CurrentStatus(name);
    info.start_type = ValueOr(name, u"Start", SERVICE_DEMAND_START);
    list.push_back(std::move(info));
  }
  return list;
}

// Tells running services one after another, so a slow one delays those after it. Only services
// whose handler answered with success are counted.
unsigned NotifyServicesOfShutdown() {
  if (!IsAdministrator()) return 0;
  unsigned told = 0;
  for (const auto& s : ListServices()) {
    if (IsDriver(s.status.dwServiceType) || s.status.dwCurrentState != SERVICE_RUNNING ||
        !(s.status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN))
      continue;
    if (Control(s.name, SERVICE_CONTROL_SHUTDOWN) == 0) ++told;
  }
  return told;
}

// Waits for one run of a service to end and applies its failure action if it ended without
// reporting that it stopped. Blocks for the whole life of the process; the result is 0 or the
// error of the restart.
DWORD WatchServiceProcess(const std::u16string& name, DWORD pid) {
  const auto started = std::chrono::steady_clock::now();
  // The process's end, waited for on its pidfd (no polling); a process
  // already gone has ended.
  const int end = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (end >= 0) {
    pollfd watch{end, POLLIN, 0};
    // A signal can interrupt the wait, which then has to be taken up again, since the process is
    // still running.
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(end);
  }
  std::u16string stored;
  if (!FindService(name, &stored)) return 0;  // gone with its machine, or deleted
  // The raw record is used because CurrentStatus would already show a dead process as stopped with
  // process id 0, just like a proper stop.
  StatusRecord record;
  // Stopped as it should (its dispatcher said so), or started again by
  // someone else meanwhile: nothing to recover.
  if (!ReadStatusRecord(stored, &record) || record.status.dwProcessId != pid ||
      record.status.dwCurrentState == SERVICE_STOPPED)
    return 0;
  const CFailureActions failure = ReadFailureActions(stored);
  if (failure.actions.empty()) return 0;
  // The failures since the last reset period without one.
  unsigned long failures = 0;
  // A missing or unreadable file leaves the count at 0.
  std::ifstream(FailuresFile(stored)) >> failures;
  // A run that lasted longer than the reset period starts the count afresh. With a period of 60,
  // ending after 90 seconds is failure 1 again, whatever the file said; INFINITE keeps the count
  // for good.
  if (failure.reset_period != INFINITE &&
      std::chrono::steady_clock::now() - started > std::chrono::seconds(failure.reset_period))
    failures = 0;
  ++failures;
  // Saved before the delay and the restart, so that the watch of the next run finds it.
  win::host::ReplaceFileContents(FailuresFile(stored), std::to_string(failures) + "\n", 0600);
  // The last action repeats once the list is used up. With two actions, failure 1 takes index 0,
  // and failures 2 and 5 take index 1. The count is at least 1 and the list is not empty here, so
  // the index stays in range.
  const SC_ACTION action = failure.actions[std::min<std::size_t>(failures, failure.actions.size()) - 1];
  std::fprintf(stderr, "service manager: %s ended without stopping (failure %lu)%s\n", ToUtf8(stored).c_str(), failures,
               action.Type == SC_ACTION_RESTART ? "; restarting it" : "");
  if (action.Type != SC_ACTION_RESTART) return 0;
  // The action's own delay, as configured.
  if (action.Delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(action.Delay));
  // A successful start launches a new watch through WatchService, so this one can end. If someone
  // else started the service during the delay, that is no error.
  const DWORD error = StartOne(stored, {stored});
  return error == ERROR_SERVICE_ALREADY_RUNNING ? 0 : error;
}

// Starts drivers with boot or system start first and then everything with automatic start. One
// failure does not hold up the others; the first error is returned at the end.
DWORD StartAutomaticServices() {
  DWORD first = 0;
  auto note = [&](DWORD error) {
    if (error != 0 && error != ERROR_SERVICE_ALREADY_RUNNING && first == 0) first = error;
  };
  auto services = ListServices();
  // Boot and system drivers come from the kernel module's starter.
  if (g_driver_starter.load() != nullptr) {
    // The restart left no driver loaded: a driver's record from before it
    // (running, say) no longer holds, and would keep the driver from starting.
    for (auto& s : services) {
      if (!IsDriver(s.status.dwServiceType) || s.status.dwCurrentState == SERVICE_STOPPED) continue;
      // The snapshot is corrected together with the record, so both agree for the loops that
      // follow.
      s.status = SERVICE_STATUS_PROCESS{s.status.dwServiceType, SERVICE_STOPPED, 0, 0, 0, 0, 0, 0, 0};
      WriteStatus(s.name, s.status, false);
    }
    for (const auto& s : services) {
      // Boot start is the lowest value and system start the next, so the comparison selects these
      // two.
      if (IsDriver(s.status.dwServiceType) && s.start_type <= SERVICE_SYSTEM_START) note(StartOne(s.name, {s.name}));
    }
  }
  for (const auto& s : services) {
    if (s.start_type != SERVICE_AUTO_START) continue;
    // Without a starter such a driver would only report ERROR_NOT_SUPPORTED, which would then hide
    // a later service's real error in the result.
    if (IsDriver(s.status.dwServiceType) && g_driver_starter.load() == nullptr) continue;
    note(StartOne(s.name, {s.name}));
  }
  return first;
}

}  // namespace win::svc

extern "C" {

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) {
  // A null or empty machine name means this one.
  if (machine != nullptr && *machine != 0) {
    SetLastError(1722);  // RPC_S_SERVER_UNAVAILABLE: other machines are not reached
    return nullptr;
  }
  if (database != nullptr && std::u16string(database) != u"ServicesActive") {
    SetLastError(1065);  // ERROR_DATABASE_DOES_NOT_EXIST
    return nullptr;
  }
  DWORD granted;
  // The connect right is added to every request, since OpenServiceW demands it of the manager
  // handle.
  if (!GrantAccess(true, access | SC_MANAGER_CONNECT, &granted)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return NewHandle(true, {}, granted);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD access, DWORD service_type,
                         DWORD start_type, DWORD error_control, LPCWSTR binary_path, LPCWSTR load_order_group,
                         LPDWORD tag_id, LPCWSTR dependencies, LPCWSTR start_name, LPCWSTR) {
  if (!HandleOf(manager, true, SC_MANAGER_CREATE_SERVICE)) return nullptr;
  std::u16string service = name ? name : u"";
  // With the interactive flag removed, the type must be exactly one of the four. Own process with
  // the flag, 0x110, passes; own and shared process together, 0x30, do not.
  bool valid_type = (service_type & ~SERVICE_INTERACTIVE_PROCESS) == SERVICE_KERNEL_DRIVER ||
                    (service_type & ~SERVICE_INTERACTIVE_PROCESS) == SERVICE_FILE_SYSTEM_DRIVER ||
                    (service_type & ~SERVICE_INTERACTIVE_PROCESS) == SERVICE_WIN32_OWN_PROCESS ||
                    (service_type & ~SERVICE_INTERACTIVE_PROCESS) == SERVICE_WIN32_SHARE_PROCESS;
  // A missing name has become an empty one and is refused here. Separators are refused because the
  // name turns into a registry key and file names, and boot or system start is left to drivers.
  if (service.empty() || service.size() > 256 || service.find_first_of(u"\\/") != std::u16string::npos ||
      binary_path == nullptr || *binary_path == 0 || !valid_type || start_type > SERVICE_DISABLED ||
      (start_type <= SERVICE_SYSTEM_START && !IsDriver(service_type)) || error_control > SERVICE_ERROR_CRITICAL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD granted;
  if (!GrantAccess(false, access, &granted)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::u16string stored;
  // A key without a type does not describe a service, so it does not block the name and is filled
  // in below.
  if (FindService(service, &stored) && ValueOr(stored, u"Type", 0) != 0) {
    SetLastError(MarkedForDelete(stored) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  std::u16string key = KeyOf(service);
  using namespace win::registry;
  SetDword(HKEY_LOCAL_MACHINE, key, u"Type", service_type);
  SetDword(HKEY_LOCAL_MACHINE, key, u"Start", start_type);
  SetDword(HKEY_LOCAL_MACHINE, key, u"ErrorControl", error_control);
  SetString(HKEY_LOCAL_MACHINE, key, u"ImagePath", binary_path, REG_EXPAND_SZ);
  SetString(HKEY_LOCAL_MACHINE, key, u"DisplayName", display_name && *display_name ? display_name : service);
  if (!IsDriver(service_type)) {
    SetString(HKEY_LOCAL_MACHINE, key, u"ObjectName", start_name && *start_name ? start_name : u"LocalSystem");
  } else if (start_name && *start_name) {
    SetString(HKEY_LOCAL_MACHINE, key, u"ObjectName", start_name);
  }
  if (load_order_group && *load_order_group) SetString(HKEY_LOCAL_MACHINE, key, u"Group", load_order_group);
  if (dependencies && *dependencies) {
    std::vector<std::u16string> list;
    // The list is a run of NUL-terminated strings that ends with an empty one: "A\0B\0\0" gives A
    // and B. The step skips each string and its NUL.
    for (const WCHAR* p = dependencies; *p; p += std::char_traits<char16_t>::length(p) + 1) list.emplace_back(p);
    SetMultiString(HKEY_LOCAL_MACHINE, key, u"DependOnService", list);
  }
  // No tags are handed out, so the caller is given 0.
  if (tag_id) *tag_id = 0;
  std::error_code ec;
  // A status file left by an earlier service of the same name would otherwise be shown as the new
  // one's state.
  stdfs::remove(StatusFile(service), ec);
  return NewHandle(false, service, granted);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  if (!HandleOf(manager, true, SC_MANAGER_CONNECT)) return nullptr;
  DWORD granted;
  // Access is settled before the name is looked up, so a refused caller gets ERROR_ACCESS_DENIED
  // whether or not the service exists.
  if (!GrantAccess(false, access, &granted)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::u16string stored;
  if (name == nullptr || !FindService(name, &stored) || ValueOr(stored, u"Type", 0) == 0) {
    SetLastError(name == nullptr ? ERROR_INVALID_NAME : ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  // The handle keeps the stored spelling, not the caller's, for every later use.
  return NewHandle(false, stored, granted);
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  auto* h = reinterpret_cast<ScHandle*>(handle);
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(g_handles_lock);
    // Removing the pointer from the set makes this call its owner. A second close of the same
    // handle, even at the same moment, finds nothing and fails instead of deleting it twice.
    if (!g_handles.erase(h)) return Fail(ERROR_INVALID_HANDLE);
    // Says whether this was the process's last handle to the service; for the manager it is false,
    // so the deletion checks below are skipped.
    last = !h->manager;
    for (auto* other : g_handles) {
      if (!other->manager && FileKey(other->name) == FileKey(h->name)) last = false;
    }
  }
  // A service marked for delete goes with its last handle once it has
  // stopped, the last in any process.
  h->held.reset();
  // This handle's own lock has been given up just before, or NoHandleOpen would count it. If the
  // service is still running it stays, and its dispatcher removes it when it ends.
  if (last && MarkedForDelete(h->name) && CurrentStatus(h->name).dwCurrentState == SERVICE_STOPPED &&
      NoHandleOpen(h->name)) {
    RemoveIfMarked(h->name);
  }
  delete h;
  return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) {
  auto* h = HandleOf(service, false, SERVICE_START);
  if (!h) return FALSE;
  if (!IsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  if (argc && argv == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The name goes first and the caller's arguments follow, which is why StartOne writes them from
  // index 1. Null entries become empty strings.
  std::vector<std::u16string> args{h->name};
  for (DWORD i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : u"");
  // A handle can outlive the service's key, so the key is checked again at the time of use.
  if (!win::registry::KeyExists(HKEY_LOCAL_MACHINE, KeyOf(h->name))) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  // An administrator that is not the services' account has the machine's
  // broker start a service's program (drivers load into the process that
  // starts them, whoever it is).
  if (!IsServicesAccount() && !IsDriver(ValueOr(h->name, u"Type", SERVICE_WIN32_OWN_PROCESS))) {
    if (&win::com::StartServiceByBroker == nullptr) return Fail(ERROR_ACCESS_DENIED);
    const HRESULT hr = win::com::StartServiceByBroker(args);
    if (SUCCEEDED(hr)) return TRUE;
    // Unpacks a Win32 error from the HRESULT: 0x80070422 gives 1058, ERROR_SERVICE_DISABLED.
    // Results of other facilities have no such code and become ERROR_ACCESS_DENIED.
    return Fail(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : ERROR_ACCESS_DENIED);
  }
  DWORD error = StartOne(h->name, args);
  return error == 0 ? TRUE : Fail(error);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  // A code outside the named groups asks for the pause right here, but if it is not a valid
  // control it is refused below anyway.
  DWORD needed = control == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                 : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                 : (control >= 128 && control <= 255)     ? SERVICE_USER_DEFINED_CONTROL
                                                          : SERVICE_PAUSE_CONTINUE;
  // Shutdown is not on the list: a caller cannot send it, only NotifyServicesOfShutdown does.
  bool valid = control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_PAUSE ||
               control == SERVICE_CONTROL_CONTINUE || control == SERVICE_CONTROL_INTERROGATE ||
               control == SERVICE_CONTROL_PARAMCHANGE || (control >= 128 && control <= 255);
  auto* h = HandleOf(service, false, needed);
  if (!h) return FALSE;
  if (!valid || status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (control != SERVICE_CONTROL_INTERROGATE && !IsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  DWORD error = Control(h->name, control);
  // The status is read after the control and filled in even when the control failed, so the caller
  // sees the state behind the error.
  CopyStatus(CurrentStatus(h->name), status);
  return error == 0 ? TRUE : Fail(error);
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  auto* h = HandleOf(service, false, SERVICE_QUERY_STATUS);
  if (!h) return FALSE;
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Without this check a service deleted behind the handle would be reported as stopped instead of
  // missing.
  if (!win::registry::KeyExists(HKEY_LOCAL_MACHINE, KeyOf(h->name))) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  CopyStatus(CurrentStatus(h->name), status);
  return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  auto* h = HandleOf(service, false, SERVICE_QUERY_STATUS);
  if (!h) return FALSE;
  if (level != SC_STATUS_PROCESS_INFO || needed == nullptr) return Fail(124);
  *needed = sizeof(SERVICE_STATUS_PROCESS);
  // The size has been stored already, so a first call with a null buffer can ask for it.
  if (buffer == nullptr || size < sizeof(SERVICE_STATUS_PROCESS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  SERVICE_STATUS_PROCESS status = CurrentStatus(h->name);
  // Copied as bytes, because the caller's buffer need not be aligned for the structure.
  std::memcpy(buffer, &status, sizeof status);
  return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size, LPDWORD needed) {
  auto* h = HandleOf(service, false, SERVICE_QUERY_CONFIG);
  if (!h) return FALSE;
  if (needed == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const auto& name = h->name;
  if (!win::registry::KeyExists(HKEY_LOCAL_MACHINE, KeyOf(name))) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  DWORD type = ValueOr(name, u"Type", SERVICE_WIN32_OWN_PROCESS);
  // Stored paths may be relative to the Windows folder: a driver's "System32\drivers\a.sys" is
  // reported as "\SystemRoot\System32\drivers\a.sys". Paths with a drive or a leading backslash
  // stay as they are.
  std::u16string path = StringOr(name, u"ImagePath");
  // A driver's path is shown in the system's form.
  if (IsDriver(type) && !path.empty() && path.find(u':') == std::u16string::npos && path[0] != u'\\')
    path = u"\\SystemRoot\\" + path;
  std::u16string group = StringOr(name, u"Group"), start_name = StringOr(name, u"ObjectName"),
                 display = StringOr(name, u"DisplayName", name);
  std::vector<std::u16string> deps;
  win::registry::GetMultiString(HKEY_LOCAL_MACHINE, KeyOf(name), u"DependOnService", &deps);
  // Each name brings its own NUL and Put adds the final one: A and B give "A\0B\0\0".
  std::u16string dep_block;
  for (const auto& d : deps) {
    if (!d.empty()) dep_block += d + u'\0';
  }
  // Each string with its NUL; the dependency block ends in a second NUL.
  DWORD strings = CBufferWriter::StringBytes(path) + CBufferWriter::StringBytes(group) +
                  CBufferWriter::StringBytes(dep_block) + CBufferWriter::StringBytes(start_name) +
                  CBufferWriter::StringBytes(display);
  *needed = sizeof(QUERY_SERVICE_CONFIGW) + strings;
  if (config == nullptr || size < *needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The size check above replaces calls to Fits. The needed size is even, so a buffer with an odd
  // size is at least one byte larger, which covers the rounding in Put.
  CBufferWriter writer(reinterpret_cast<BYTE*>(config), size, sizeof(QUERY_SERVICE_CONFIGW));
  config->dwServiceType = type;
  config->dwStartType = ValueOr(name, u"Start", SERVICE_DEMAND_START);
  config->dwErrorControl = ValueOr(name, u"ErrorControl", SERVICE_ERROR_NORMAL);
  config->dwTagId = ValueOr(name, u"Tag", 0);
  config->lpBinaryPathName = writer.Put(path);
  config->lpLoadOrderGroup = writer.Put(group);
  config->lpDependencies = writer.Put(dep_block);
  config->lpServiceStartName = writer.Put(start_name);
  config->lpDisplayName = writer.Put(display);
  return TRUE;
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                          LPCWSTR binary_path, LPCWSTR load_order_group, LPDWORD tag_id, LPCWSTR dependencies,
                          LPCWSTR start_name, LPCWSTR, LPCWSTR display_name) {
  auto* h = HandleOf(service, false, SERVICE_CHANGE_CONFIG);
  if (!h) return FALSE;
  if (!IsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  const auto& name = h->name;
  if (!win::registry::KeyExists(HKEY_LOCAL_MACHINE, KeyOf(name))) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  if (MarkedForDelete(name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  // Type and start are resolved to the values that would result, so a change of one is tested
  // against the stored other: turning a boot-start driver into an ordinary service without a new
  // start type is refused.
  DWORD type = service_type == SERVICE_NO_CHANGE ? ValueOr(name, u"Type", SERVICE_WIN32_OWN_PROCESS) : service_type;
  DWORD start = start_type == SERVICE_NO_CHANGE ? ValueOr(name, u"Start", SERVICE_DEMAND_START) : start_type;
  // Boot and system start are for drivers only.
  if (start > SERVICE_DISABLED || (start <= SERVICE_SYSTEM_START && !IsDriver(type)) ||
      (error_control != SERVICE_NO_CHANGE && error_control > SERVICE_ERROR_CRITICAL))
    return Fail(ERROR_INVALID_PARAMETER);
  using namespace win::registry;
  std::u16string key = KeyOf(name);
  if (service_type != SERVICE_NO_CHANGE) SetDword(HKEY_LOCAL_MACHINE, key, u"Type", service_type);
  if (start_type != SERVICE_NO_CHANGE) SetDword(HKEY_LOCAL_MACHINE, key, u"Start", start_type);
  if (error_control != SERVICE_NO_CHANGE) SetDword(HKEY_LOCAL_MACHINE, key, u"ErrorControl", error_control);
  if (binary_path) SetString(HKEY_LOCAL_MACHINE, key, u"ImagePath", binary_path, REG_EXPAND_SZ);
  // Null leaves the group as it is, while an empty string removes it. The dependencies below
  // follow the same rule.
  if (load_order_group) {
    if (*load_order_group)
      SetString(HKEY_LOCAL_MACHINE, key, u"Group", load_order_group);
    else
      DeleteValue(HKEY_LOCAL_MACHINE, key, u"Group");
  }
  if (tag_id) *tag_id = ValueOr(name, u"Tag", 0);
  if (dependencies) {
    std::vector<std::u16string> list;
    for (const WCHAR* p = dependencies; *p; p += std::char_traits<char16_t>::length(p) + 1) list.emplace_back(p);
    if (list.empty())
      DeleteValue(HKEY_LOCAL_MACHINE, key, u"DependOnService");
    else
      SetMultiString(HKEY_LOCAL_MACHINE, key, u"DependOnService", list);
  }
  if (start_name) SetString(HKEY_LOCAL_MACHINE, key, u"ObjectName", start_name);
  if (display_name) SetString(HKEY_LOCAL_MACHINE, key, u"DisplayName", display_name);
  return TRUE;
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD info_level, LPVOID info) {
  auto* h = HandleOf(service, false, SERVICE_CHANGE_CONFIG);
  if (!h) return FALSE;
  if (!IsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  if (info_level != SERVICE_CONFIG_FAILURE_ACTIONS) return Fail(ERROR_INVALID_LEVEL);
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!win::registry::KeyExists(HKEY_LOCAL_MACHINE, KeyOf(h->name))) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  const auto* given = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
  // No action list: the actions stay as they are.
  if (given->lpsaActions == nullptr) return TRUE;
  if (given->cActions > kMaxFailureActions) return Fail(ERROR_INVALID_PARAMETER);
  // Builds the layout that ReadFailureActions expects: two actions give 20 + 16 = 36 bytes, with
  // the count in the fourth DWORD and the offset of the actions in the fifth.
  std::vector<BYTE> data(kFailureActionsHeader + given->cActions * sizeof(SC_ACTION));
  const DWORD header[5] = {given->dwResetPeriod, 0, 0, given->cActions, given->cActions ? kFailureActionsHeader : 0};
  std::memcpy(data.data(), header, sizeof header);
  std::memcpy(data.data() + kFailureActionsHeader, given->lpsaActions, given->cActions * sizeof(SC_ACTION));
  const LSTATUS status =
      given->cActions == 0
          ? win::registry::DeleteValue(HKEY_LOCAL_MACHINE, KeyOf(h->name), u"FailureActions")
          : win::registry::SetBinary(HKEY_LOCAL_MACHINE, KeyOf(h->name), u"FailureActions", data.data(), data.size());
  // An empty list deletes the value. If there was none to delete, the wanted state is already
  // reached, so that error is passed over; any other is reported.
  if (status != ERROR_SUCCESS && !(given->cActions == 0 && status == ERROR_FILE_NOT_FOUND))
    return Fail(static_cast<DWORD>(status));
  return TRUE;
}

// Only sets the mark. The caller's own handle still holds the service, so key and files go when
// the last handle is closed or, for a running service, when its dispatcher ends.
BOOL DeleteService(SC_HANDLE service) {
  auto* h = HandleOf(service, false, SC_DELETE);
  if (!h) return FALSE;
  if (!IsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  if (!win::registry::KeyExists(HKEY_LOCAL_MACHINE, KeyOf(h->name))) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  if (MarkedForDelete(h->name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  // A mark that was not stored is no deletion: the service would stay.
  if (const LSTATUS status = win::registry::SetDword(HKEY_LOCAL_MACHINE, KeyOf(h->name), u"DeleteFlag", 1);
      status != ERROR_SUCCESS)
    return Fail(static_cast<DWORD>(status));
  return TRUE;
}

BOOL EnumServicesStatusW(SC_HANDLE manager, DWORD service_type, DWORD state, LPENUM_SERVICE_STATUSW services,
                         DWORD size, LPDWORD needed, LPDWORD returned, LPDWORD resume_handle) {
  return EnumerateServices<ENUM_SERVICE_STATUSW>(
      manager, service_type, state, reinterpret_cast<BYTE*>(services), size, needed, returned, resume_handle,
      [](ENUM_SERVICE_STATUSW* e, const SERVICE_STATUS_PROCESS& s) { CopyStatus(s, &e->ServiceStatus); });
}

BOOL EnumServicesStatusExW(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD service_type, DWORD state, LPBYTE services,
                           DWORD size, LPDWORD needed, LPDWORD returned, LPDWORD resume_handle, LPCWSTR group) {
  // Filtering by group is not offered: any group, even an empty string, is refused, and a caller
  // must pass null.
  if (level != SC_ENUM_PROCESS_INFO || group != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return EnumerateServices<ENUM_SERVICE_STATUS_PROCESSW>(
      manager, service_type, state, services, size, needed, returned, resume_handle,
      [](ENUM_SERVICE_STATUS_PROCESSW* e, const SERVICE_STATUS_PROCESS& s) { e->ServiceStatusProcess = s; });
}

}  // extern "C"
