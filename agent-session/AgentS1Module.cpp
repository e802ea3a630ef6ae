// CAgentS1Module (see AgentS1Module.h): the switches, the Run value, and
// the run: the session's single-instance mutex, the hidden window that
// follows the monitor's power, the worker with the pipe server, the
// message loop and the orderly stop.
#include "agent-session/AgentS1Module.h"

#include "agent-session/ServiceWorker.h"
#include "agent-session/SessionHiddenWnd.h"
#include "common/rpc/AgentS1Protocol.h"
#include "win/module.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/winuser.h"

namespace {

// Closes a mutex handle whichever way the run ends.
class CMutexOwner {
 public:
  explicit CMutexOwner(HANDLE mutex) : m_mutex(mutex) {}
  ~CMutexOwner() {
    if (m_owned) ReleaseMutex(m_mutex);
    if (m_mutex) CloseHandle(m_mutex);
  }
  CMutexOwner(const CMutexOwner&) = delete;
  CMutexOwner& operator=(const CMutexOwner&) = delete;
  void SetOwned() { m_owned = true; }
  HANDLE Get() const { return m_mutex; }

 private:
  HANDLE m_mutex;
  bool m_owned = false;
};

// Closes a registry key.
class CKeyOwner {
 public:
  CKeyOwner() = default;
  ~CKeyOwner() {
    if (m_key) RegCloseKey(m_key);
  }
  CKeyOwner(const CKeyOwner&) = delete;
  CKeyOwner& operator=(const CKeyOwner&) = delete;
  HKEY* Receive() { return &m_key; }
  HKEY Get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return _wcsicmp(std::u16string(a).c_str(), std::u16string(b).c_str()) == 0;
}

}  // namespace

CAgentS1Module& GetAgentS1Module() {
  static CAgentS1Module module;
  return module;
}

std::u16string GetCommandSwitch(std::u16string_view command_line) {
  std::size_t at = command_line.find(u'/');
  if (at == std::u16string_view::npos) at = command_line.find(u'-');
  if (at == std::u16string_view::npos) return {};
  return std::u16string(command_line.substr(at + 1));
}

int CAgentS1Module::WinMain(std::u16string_view command_line) {
  const std::u16string word = GetCommandSwitch(command_line);
  if (EqualsNoCase(word, u"install"))
    Install();
  else if (EqualsNoCase(word, u"uninstall"))
    Uninstall();
  else
    Run();
  // Whatever became of the run: the agent that starts the program learns
  // why it could not serve from the pipe, never from an exit code.
  return 0;
}

void CAgentS1Module::Install() {
  CKeyOwner key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, key.Receive()) != ERROR_SUCCESS) return;
  WCHAR path[261] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, 261);
  if (length == 0 || length >= 261) return;
  // Quoted: a path with blanks must not be read as a shorter program
  // followed by arguments when the value is run at logon.
  const std::u16string value = win::process::QuoteArgument(std::u16string(path, length));
  const std::u16string quoted = value.front() == u'"' ? value : u"\"" + value + u"\"";
  RegSetValueExW(key.Get(), m_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(quoted.c_str()),
                 static_cast<DWORD>((quoted.size() + 1) * sizeof(char16_t)));
}

void CAgentS1Module::Uninstall() {
  CKeyOwner key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, key.Receive()) != ERROR_SUCCESS) return;
  RegDeleteValueW(key.Get(), m_name.c_str());
}

DWORD CAgentS1Module::Run() {
  CMutexOwner mutex(CreateMutexW(nullptr, TRUE, kAgentS1MutexName));
  if (!mutex.Get()) return GetLastError();
  // Owned already by another instance of this session (or abandoned by
  // one): this start ends here.
  if (WaitForSingleObject(mutex.Get(), 0) != WAIT_OBJECT_0) return 0;
  mutex.SetOwned();

  CSessionHiddenWnd window;
  window.CreateHiddenWindow();
  m_mainThreadId = GetCurrentThreadId();

  IWorkerManager& manager = GetWorkerManager();
  IServiceWorker* worker = manager.CreateWorker();
  if (!worker) return ERROR_OUTOFMEMORY;
  // Another server holds the pipe's name (no instance of ours does: we hold
  // the session's mutex).
  if (const DWORD error = worker->Start()) {
    manager.ReleaseWorker(worker);
    return error == ERROR_ACCESS_DENIED ? kAgentS1NameTaken : error;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  window.DestroyWindow();
  worker->Stop();
  manager.ReleaseWorker(worker);
  return 0;
}
