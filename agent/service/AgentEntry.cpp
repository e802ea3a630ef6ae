// The entry of the agent program: the module object, the switch scan of
// the command line, and the start of the service or local server (see
// ServiceModule.h).
#include "RegistryKey.h"
#include "ServiceModule.h"
#include "win/process.h"
#include "win/strings.h"

CServiceModule _Module;

namespace {

enum class CSwitch { kNone, kUnregServer, kRegServer, kService };

// The position after the next '-' or '/', or nullptr.
LPCWSTR NextSwitch(LPCWSTR text) {
  for (; text && *text; ++text)
    if (*text == u'-' || *text == u'/') return text + 1;
  return nullptr;
}

// A switch runs to the end of the command line, so it matches only there.
CSwitch ScanSwitches(LPCWSTR command_line) {
  for (LPCWSTR token = NextSwitch(command_line); token; token = NextSwitch(token)) {
    if (lstrcmpiW(token, u"UnregServer") == 0) return CSwitch::kUnregServer;
    if (lstrcmpiW(token, u"RegServer") == 0) return CSwitch::kRegServer;
    if (lstrcmpiW(token, u"Service") == 0) return CSwitch::kService;
  }
  return CSwitch::kNone;
}

// Registered as a service exactly when the AppID names a LocalService;
// the AppID's registry error when the agent is not registered at all.
LSTATUS ReadServiceRegistration(bool* service_mode) {
  CRegistryKey app_ids;
  LSTATUS status = app_ids.Open(HKEY_CLASSES_ROOT, u"AppID", KEY_READ);
  if (status != ERROR_SUCCESS) return status;
  CRegistryKey key;
  status = key.Open(app_ids.Get(), kAgentAppId, KEY_READ);
  if (status != ERROR_SUCCESS) return status;
  WCHAR value[MAX_PATH] = {};
  DWORD size = sizeof value;
  *service_mode = RegQueryValueExW(key.Get(), u"LocalService", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                   &size) == ERROR_SUCCESS;
  return ERROR_SUCCESS;
}

}  // namespace

int AgentWinMain() {
  _Module.Init();
  switch (ScanSwitches(GetCommandLineW())) {
    case CSwitch::kUnregServer:
      return _Module.UnregisterServer();
    case CSwitch::kRegServer:
      return _Module.RegisterServer(true, false);
    case CSwitch::kService:
      return _Module.RegisterServer(true, true);
    case CSwitch::kNone:
      break;
  }
  bool service_mode = false;
  LSTATUS status = ReadServiceRegistration(&service_mode);
  if (status != ERROR_SUCCESS) return static_cast<int>(status);
  _Module.SetServiceMode(service_mode);
  _Module.Start();
  return static_cast<int>(_Module.ExitCode());
}
