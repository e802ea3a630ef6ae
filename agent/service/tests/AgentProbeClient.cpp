// A client of the agent in a process of its own, optionally under an
// ordinary account. "[--as-nobody] rights" activates NQ2Agent and checks
// that reading is open to every account while a state-changing call needs
// an administrator. "[--as-nobody] configuration [others-allowed]" checks
// the configuration object's rights: an ordinary account reads, changes
// settings only when the administrators allowed it (NonAdminUsersFlag), and
// never reads the proxy password nor changes who may use the agent; as an
// administrator it also checks an engine setting through the engine and,
// with "others-allowed", lets ordinary accounts in. "[--as-nobody] extents
// PATH refused|served" asks the computer information for a file's pieces:
// refused is E_ACCESSDENIED, served anything else. "[--as-nobody]
// proxy-login" reads the proxy's address and login name through the agent:
// only an administrator sees the login. "[--as-nobody] update-server"
// speaks to the update server's settings object directly: every account
// loads and reads it, only an administrator sees the password, changes a
// setting or saves, starts an update run or changes the update object's
// silent modes (tried as the ordinary account only). "[--as-nobody]
// subscribe-flood COUNT" subscribes COUNT mailslots of its own to the
// agent: the first are taken, those past the
// account's quota refused with the quota's error, and the process ends
// without closing them, as a killed subscriber does. Exit code 0 when every
// answer was as expected, else the number of the first step that was not.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Nq2Agent.h"
#include "Nq2AutoUpd.h"
#include "common/notify/NotificationSlot.h"
#include "tests/support/include/SubscribeFlood.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/text.h"

namespace {

int Rights(bool administrator) {
  win::atl::CComPtr<INQ2AgentOp> agent;
  HRESULT hr = agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    std::fprintf(stderr, "activation: 0x%08x\n", static_cast<unsigned>(hr));
    return 10;
  }
  // The one object of the agent: a second activation gives the same.
  win::atl::CComPtr<INQ2AgentOp> again;
  if (FAILED(again.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER))) return 11;
  win::atl::CComPtr<IUnknown> first, second;
  agent->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first));
  again->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second));
  if (static_cast<IUnknown*>(first) != static_cast<IUnknown*>(second)) return 12;

  win::atl::CComPtr<INQ2AbstractData> log;
  if (agent->ReadLocalDbLog(0, 0, 10, 0, &log) == E_ACCESSDENIED) return 13;
  const HRESULT clear = agent->ClearLocalDbLog();
  win::atl::CComBSTR response;
  const HRESULT console = agent->ManageFromConsole(win::atl::CComBSTR(u""), &response);
  // The log object the agent hosts writes with the agent's rights.
  win::atl::CComPtr<INQ2Log> log_object;
  if (agent->get_Log(&log_object) != S_OK) return 18;
  if (!administrator) log_object->put_FilePath(win::atl::CComBSTR(u"C:\\probe.log"));
  const HRESULT logged = log_object->LogData(0, win::atl::CComBSTR(u"PC"), win::atl::CComBSTR(u"Probe"), 1, 1,
                                             win::atl::CComBSTR(u"probe"));
  const HRESULT saved = log_object->SaveSettings();
  if (administrator != (logged != E_ACCESSDENIED) || administrator != (saved != E_ACCESSDENIED)) return 19;
  if (administrator) {
    if (clear == E_ACCESSDENIED) return 14;
    if (console != E_POINTER) return 15;  // no request, no response
  } else {
    if (clear != E_ACCESSDENIED) return 16;
    if (console != E_ACCESSDENIED) return 17;
  }
  return 0;
}

int Configuration(bool administrator, bool others_allowed) {
  win::atl::CComPtr<INQ2AgentOp> agent;
  if (FAILED(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER))) return 30;
  win::atl::CComPtr<INQ2Configuration> configuration;
  if (agent->get_Configuration(&configuration) != S_OK) return 31;
  LONG flags = 0;
  if (configuration->get_SchedulesFlag(&flags) != S_OK) return 32;
  const HRESULT change = configuration->put_SchedulesFlag(flags);
  win::atl::CComBSTR password;
  const HRESULT read_password = configuration->get_ProxyPassword(&password);
  const HRESULT who = configuration->put_NonAdminUsersFlag(others_allowed ? 1 : 2);
  if (!administrator) {
    if (change != (others_allowed ? S_OK : E_ACCESSDENIED)) return 33;
    if (read_password != E_ACCESSDENIED) return 34;
    if (who != E_ACCESSDENIED) return 35;
    return 0;
  }
  if (FAILED(change) || who != S_OK) return 36;
  if (read_password == E_ACCESSDENIED) return 37;
  // An engine setting, through the engine: any non-zero value is stored as 1.
  VARIANT_BOOL throttling = VARIANT_FALSE;
  if (configuration->put_IoThrottling(-1) != S_OK) return 38;
  if (configuration->get_IoThrottling(&throttling) != S_OK || throttling != VARIANT_TRUE) return 39;
  if (configuration->put_IoThrottling(0) != S_OK) return 40;
  if (configuration->get_IoThrottling(&throttling) != S_OK || throttling != VARIANT_FALSE) return 41;
  if (configuration->put_IoThrottling(1) != S_OK) return 42;
  return 0;
}

// The proxy as the agent answers it: an administrator sees the address
// and login name the test set, an ordinary account neither the login in
// the address nor the login name.
int ProxyLogin(bool administrator) {
  win::atl::CComPtr<INQ2AgentOp> agent;
  if (FAILED(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER))) return 70;
  win::atl::CComPtr<INQ2Configuration> configuration;
  if (agent->get_Configuration(&configuration) != S_OK) return 71;
  win::atl::CComBSTR proxy, user;
  if (configuration->get_ProxyServerName(&proxy) != S_OK) return 72;
  if (configuration->get_ProxyUserName(&user) != S_OK) return 73;
  if (administrator) {
    if (proxy.str() != u"http=http://pxuser:Px-Secret-1@127.0.0.1:3128;https=https://pxuser:Px-Secret-1@127.0.0.1:3129")
      return 74;
    return user.str() == u"pxuser" ? 0 : 75;
  }
  if (proxy.str() != u"http=http://127.0.0.1:3128;https=https://127.0.0.1:3129") return 76;
  return user.Length() == 0 ? 0 : 77;
}

// `closed`: the settings key is closed to ordinary accounts, so an ordinary
// account's load fails.
int UpdateServer(bool administrator, bool closed) {
  win::atl::CComPtr<INQ2AutoUpdIniInterface> settings;
  HRESULT hr = settings.CoCreateInstance(CLSID_NQ2AutoUpdIniInterface, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    std::fprintf(stderr, "activation: 0x%08x\n", static_cast<unsigned>(hr));
    return 50;
  }
  if (closed) {
    hr = settings->Load(win::atl::CComBSTR(u"HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\"));
    return hr == E_FAIL ? 0 : 58;
  }
  // Another key of the machine is not read for an ordinary account.
  if (!administrator &&
      settings->Load(win::atl::CComBSTR(u"HKLM\\Software\\Ostrel\\Calvorix\\2.0\\")) != E_ACCESSDENIED)
    return 57;
  if (settings->Load(win::atl::CComBSTR(u"HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\")) != S_OK)
    return 51;
  win::atl::CComBSTR proxy, password;
  if (settings->get_ProxyServer(&proxy) != S_OK || proxy.Length() == 0) return 52;
  // The proxy's login is the administrators' alone.
  if (!administrator && std::u16string(proxy.str()).find(u'@') != std::u16string::npos) return 64;
  const HRESULT read_password = settings->get_Password(&password);
  win::atl::CComBSTR user;
  const HRESULT read_user = settings->get_UserName(&user);
  if (administrator) return read_password == S_OK && read_user == S_OK ? 0 : 53;
  if (read_password != E_ACCESSDENIED || password.Length() != 0) return 54;
  // Nor the login's name.
  if (read_user != E_ACCESSDENIED || user.Length() != 0) return 65;
  const HRESULT change = settings->put_ProxyServer(win::atl::CComBSTR(u"forged:1"));
  const HRESULT save = settings->Save();
  if (change != E_ACCESSDENIED) return 55;
  if (save != E_ACCESSDENIED) return 56;
  // Nor does it start a run (a package installed and processes ended with
  // the server's rights) or change how runs ask; it may read the modes.
  win::atl::CComPtr<INQ2AutoUpdInterface> updater;
  if (updater.CoCreateInstance(CLSID_NQ2AutoUpdInterface, nullptr, CLSCTX_LOCAL_SERVER) != S_OK) return 59;
  VARIANT ids;
  VariantInit(&ids);
  ids.vt = VT_ARRAY | VT_I4;
  ids.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  LONG index = 0, victim = static_cast<LONG>(getppid());
  SafeArrayPutElement(ids.parray, &index, &victim);
  const HRESULT run = updater->CheckForUpdate(settings, ids);
  VariantClear(&ids);
  if (run != E_ACCESSDENIED) return 60;
  if (updater->put_SilentInstall(VARIANT_TRUE) != E_ACCESSDENIED) return 61;
  if (updater->put_SilentNotify(VARIANT_TRUE) != E_ACCESSDENIED) return 62;
  VARIANT_BOOL silent = VARIANT_TRUE;
  if (updater->get_SilentInstall(&silent) != S_OK || silent != VARIANT_FALSE) return 63;
  return 0;
}

}  // namespace

// "send-records <connection id>": writes a tool's start and end records to
// that subscriber's mailslot, as a forger would; exit 0 whether or not the
// mailslot let it write.
int SendRecords(const char* id) {
  const std::u16string name = u"\\\\.\\mailslot\\" + win::FromUtf8(id);
  HANDLE slot = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (slot == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "mailslot not opened: %u\n", static_cast<unsigned>(GetLastError()));
    return 0;
  }
  const uint32_t records[][2] = {{0, 1000}, {1, 1004}};
  for (const auto& record : records) {
    DWORD done = 0;
    WriteFile(slot, record, sizeof record, &done, nullptr);
  }
  CloseHandle(slot);
  return 0;
}

int Extents(const char* path, bool refused) {
  win::atl::CComPtr<INQ2AgentOp> agent;
  if (FAILED(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER))) return 40;
  // The property's own interface, called without a QueryInterface.
  win::atl::CComPtr<INQ2ComputerInfo> info;
  if (FAILED(agent->get_ComputerInfo(&info)) || !info) return 41;
  win::atl::CComPtr<INQ2AbstractData> tree;
  const HRESULT hr = info->GetFileExtents(win::atl::CComBSTR(win::FromUtf8(path)), &tree);
  if (refused != (hr == E_ACCESSDENIED)) {
    std::fprintf(stderr, "extents of %s: 0x%08x\n", path, static_cast<unsigned>(hr));
    return 42;
  }
  return 0;
}

int SubscribeFlood(int count) {
  win::atl::CComPtr<INQ2AgentOp> agent;
  if (FAILED(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER))) return 90;
  std::vector<std::unique_ptr<CNotificationSlot>> slots;
  ::_exit(::SubscribeFlood(agent.get(), count, 90, &slots));  // the slots stay open to the end
}

int main(int argc, char** argv) {
  bool as_nobody = false;
  const int first = TakeAsNobodySwitch(argc, argv, &as_nobody);
  if (first < 0) return 253;
  const bool administrator = !as_nobody;
  if (argc <= first) return 254;
  if (std::strcmp(argv[first], "send-records") == 0) return argc > first + 1 ? SendRecords(argv[first + 1]) : 254;
  if (std::strcmp(argv[first], "extents") == 0) {
    if (argc <= first + 2) return 254;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int result = Extents(argv[first + 1], std::strcmp(argv[first + 2], "refused") == 0);
    CoUninitialize();
    return result;
  }
  if (std::strcmp(argv[first], "subscribe-flood") == 0) {
    if (argc <= first + 1) return 254;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    return SubscribeFlood(std::atoi(argv[first + 1]));
  }
  if (std::strcmp(argv[first], "proxy-login") == 0) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int result = ProxyLogin(administrator);
    CoUninitialize();
    return result;
  }
  if (std::strcmp(argv[first], "update-server") == 0) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int result = UpdateServer(administrator, argc > first + 1 && std::strcmp(argv[first + 1], "closed") == 0);
    CoUninitialize();
    return result;
  }
  const bool rights = std::strcmp(argv[first], "rights") == 0;
  if (!rights && std::strcmp(argv[first], "configuration") != 0) return 254;
  const bool others_allowed = argc > first + 1 && std::strcmp(argv[first + 1], "others-allowed") == 0;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result = rights ? Rights(administrator) : Configuration(administrator, others_allowed);
  CoUninitialize();
  return result;
}
