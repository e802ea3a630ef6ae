// The entry of the engine program: the module object, the switch scan of
// the command line, and the start of the server (see ServiceModule.h).
#include "win/uniquehandle.h"
#include "ServiceModule.h"
#include "win/process.h"
#include "win/strings.h"

CServiceModule _Module;

LPCWSTR FindOneOf(LPCWSTR text, LPCWSTR separators) {
  if (!text || !separators) return nullptr;
  for (; *text; text = CharNextW(text)) {
    for (LPCWSTR s = separators; *s; ++s)
      if (*text == *s) return CharNextW(text);
  }
  return nullptr;
}

namespace {

enum class CSwitch { kNone, kUnregServer, kRegServer, kService };

// A switch matches only when it ends the command line.
CSwitch ScanSwitches(LPCWSTR command_line) {
  static const char16_t kSeparators[] = u"-/";
  for (LPCWSTR token = FindOneOf(command_line, kSeparators); token; token = FindOneOf(token, kSeparators)) {
    if (lstrcmpiW(token, u"UnregServer") == 0) return CSwitch::kUnregServer;
    if (lstrcmpiW(token, u"RegServer") == 0) return CSwitch::kRegServer;
    if (lstrcmpiW(token, u"Service") == 0) return CSwitch::kService;
  }
  return CSwitch::kNone;
}

// Registered as a service exactly when the AppID names a LocalService;
// the AppID's registry error when the engine is not registered at all.
LSTATUS ReadServiceRegistration(bool* service_mode) {
  win::UniqueKey app_ids;
  LSTATUS status = app_ids.Open(HKEY_CLASSES_ROOT, u"AppID", KEY_READ);
  if (status != ERROR_SUCCESS) return status;
  win::UniqueKey key;
  status = key.Open(app_ids.Get(), kEngineAppId, KEY_READ);
  if (status != ERROR_SUCCESS) return status;
  WCHAR value[MAX_PATH] = {};
  DWORD size = sizeof value;
  *service_mode = RegQueryValueExW(key.Get(), u"LocalService", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                   &size) == ERROR_SUCCESS;
  return ERROR_SUCCESS;
}

}  // namespace

int EngineWinMain() {
  _Module.Init();
  _Module.SetServiceMode(true);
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
  // The administrator, under whom the engine runs, reads every file
  // already: there is no backup privilege to enable here.
  _Module.Start();
  return static_cast<int>(_Module.ExitCode());
}
