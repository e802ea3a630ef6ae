// Inside a service process: the control dispatcher that the service manager
// reaches over the service's socket, the control handler and the status the
// service reports.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/svc/ServiceInternal.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using namespace win::svc::internal;

// One service per process.
struct Dispatcher {
  std::mutex lock;
  std::u16string name;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  LPHANDLER_FUNCTION_EX handler_ex = nullptr;
  LPHANDLER_FUNCTION handler = nullptr;
  LPVOID context = nullptr;
  int wake[2] = {-1, -1};
  bool running = false;
};
Dispatcher g_dispatcher;

SERVICE_STATUS_HANDLE StatusHandle() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(&g_dispatcher); }

bool ReadAll(int fd, void* data, std::size_t size) { return win::host::RecvFull(fd, data, size) == size; }

// How long a client of the control socket may take to send its control or
// to take the answer: the dispatcher serves one client at a time, and one
// that stalls must not keep the service from being controlled.
constexpr int kControlClientTimeoutMs = 2000;

void Serve(int client) {
  timeval timeout{kControlClientTimeoutMs / 1000, (kControlClientTimeoutMs % 1000) * 1000};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  DWORD result = ERROR_ACCESS_DENIED;
  struct ucred peer {};
  socklen_t length = sizeof peer;
  DWORD control = 0;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && (peer.uid == 0 || peer.uid == ::getuid()) &&
      ReadAll(client, &control, sizeof control)) {
    LPHANDLER_FUNCTION_EX handler_ex;
    LPHANDLER_FUNCTION handler;
    LPVOID context;
    {
      std::lock_guard<std::mutex> guard(g_dispatcher.lock);
      handler_ex = g_dispatcher.handler_ex;
      handler = g_dispatcher.handler;
      context = g_dispatcher.context;
    }
    if (handler_ex) {
      result = handler_ex(control, 0, nullptr, context);
    } else if (handler) {
      handler(control);
      result = NO_ERROR;
    } else {
      result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
  }
  // A client that has hung up already must not end the service (SIGPIPE).
  (void)!::send(client, &result, sizeof result, MSG_NOSIGNAL);
  ::close(client);
}

}  // namespace

extern "C" {

BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id) {
  if (session_id == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process_id != static_cast<DWORD>(::getpid())) {
    // Another process: the session its start was recorded in.
    if (win::process::RecordedSession(process_id, session_id)) return TRUE;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_dispatcher.lock);
  *session_id = g_dispatcher.running ? 0 : 1;
  return TRUE;
}

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
  if (table == nullptr || table[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only a program the service manager started has a service name to serve.
  const char* given = std::getenv("CALVORIX_SERVICE_NAME");
  if (given == nullptr || *given == 0 || g_dispatcher.running) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  std::u16string name = win::FromUtf8(given);
  ::unsetenv("CALVORIX_SERVICE_NAME");

  // The arguments StartServiceW passed (the service name first).
  std::vector<std::u16string> args{name};
  {
    std::ifstream in(ArgumentsFile(name), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string all(bytes.size() / 2, u'\0');
    std::memcpy(all.data(), bytes.data(), all.size() * 2);
    for (std::size_t start = 0; start < all.size();) {
      std::size_t end = all.find(u'\0', start);
      if (end == std::u16string::npos) end = all.size();
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }

  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = SocketFile(name).string();
  if (listener < 0 || path.size() >= sizeof address.sun_path) {
    if (listener >= 0) ::close(listener);
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::pipe2(g_dispatcher.wake, O_CLOEXEC) != 0) {
    ::close(listener);
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  // Anyone may connect; the peer's user is checked per request.
  ::chmod(path.c_str(), 0666);

  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  win::registry::GetDword(HKEY_LOCAL_MACHINE, kServicesKey + u"\\" + name, u"Type", &type);
  {
    std::lock_guard<std::mutex> guard(g_dispatcher.lock);
    g_dispatcher.name = name;
    g_dispatcher.type = type;
    g_dispatcher.running = true;
  }
  StatusRecord record{};
  if (!ReadStatusRecord(name, &record)) record = StatusRecord{};
  record.magic = kStatusMagic;
  record.dispatcher_ready = 1;
  record.status = SERVICE_STATUS_PROCESS{type, SERVICE_START_PENDING, 0, 0, 0, 0, 0, static_cast<DWORD>(::getpid()), 0};
  WriteStatusRecord(name, record);

  // ServiceMain runs on a thread of its own; the dispatcher answers controls
  // on this one until the service reports that it has stopped.
  auto* argv_text = new std::vector<std::u16string>(args);
  auto* argv = new std::vector<LPWSTR>();
  for (auto& a : *argv_text) argv->push_back(a.data());
  argv->push_back(nullptr);
  LPSERVICE_MAIN_FUNCTIONW main = table[0].lpServiceProc;
  std::thread([main, argv] { main(static_cast<DWORD>(argv->size() - 1), argv->data()); }).detach();

  while (true) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {g_dispatcher.wake[0], POLLIN, 0}};
    if (win::host::RetryAfterSignal([&] { return ::poll(fds, 2, -1); }) < 0) break;
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) Serve(client);
    }
  }
  ::close(listener);
  ::unlink(path.c_str());
  // Marked for delete while it ran: it goes now unless a handle still names it.
  if (NoHandleOpen(name)) RemoveIfMarked(name);
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR, LPHANDLER_FUNCTION_EX handler, LPVOID context) {
  std::lock_guard<std::mutex> guard(g_dispatcher.lock);
  if (!g_dispatcher.running) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  if (handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  g_dispatcher.handler_ex = handler;
  g_dispatcher.context = context;
  return StatusHandle();
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR, LPHANDLER_FUNCTION handler) {
  std::lock_guard<std::mutex> guard(g_dispatcher.lock);
  if (!g_dispatcher.running) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  if (handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  g_dispatcher.handler = handler;
  return StatusHandle();
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  if (handle != StatusHandle() || !g_dispatcher.running) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (status == nullptr || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  StatusRecord record{};
  record.magic = kStatusMagic;
  record.dispatcher_ready = 1;
  record.status.dwServiceType = status->dwServiceType ? status->dwServiceType : g_dispatcher.type;
  record.status.dwCurrentState = status->dwCurrentState;
  record.status.dwControlsAccepted = status->dwCurrentState == SERVICE_STOPPED ? 0 : status->dwControlsAccepted;
  record.status.dwWin32ExitCode = status->dwWin32ExitCode;
  record.status.dwServiceSpecificExitCode = status->dwServiceSpecificExitCode;
  record.status.dwCheckPoint = status->dwCheckPoint;
  record.status.dwWaitHint = status->dwWaitHint;
  record.status.dwProcessId = status->dwCurrentState == SERVICE_STOPPED ? 0 : static_cast<DWORD>(::getpid());
  if (!WriteStatusRecord(g_dispatcher.name, record)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (status->dwCurrentState == SERVICE_STOPPED) {
    char byte = 1;
    (void)!::write(g_dispatcher.wake[1], &byte, 1);
  }
  return TRUE;
}

}  // extern "C"
