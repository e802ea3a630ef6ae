// A client process of the COM runtime's tests.
//   (no arguments)            holds objects of the test server, says
//                             "ready" on its standard output and waits to
//                             be killed
//   [--as-nobody] as USER PASSWORD
//                             activates the test server's class on this
//                             computer with that account's credentials
//   [--as-nobody] elevate MONIKER
//                             binds the moniker (CoGetObject, local server)
// The last two print "hr=0x… pid=… uid=… caller=…": the result, and for an
// object the server's process, the account it runs as and the caller the
// server sees; then exit 0.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "ComTest.h"
#include "TestSupport.h"
#include "win/atl.h"
#include "win/text.h"

namespace {

int HoldObjects() {
  std::vector<win::atl::CComPtr<IUnknown>> held;
  for (int i = 0; i < 2; ++i) {
    win::atl::CComPtr<ITestEcho> echo;
    if (FAILED(echo.CoCreateInstance(CLSID_TestEcho, nullptr, CLSCTX_LOCAL_SERVER))) return 1;
    for (int c = 0; c < 2; ++c) {
      win::atl::CComPtr<ITestChild> child;
      if (FAILED(echo->CreateChild(win::atl::CComBSTR(u"held"), &child))) return 1;
      held.emplace_back(child.get());
    }
    held.emplace_back(echo.get());
  }
  std::printf("ready %zu\n", held.size());
  std::fflush(stdout);
  for (;;) ::pause();
}

// The real user id of a process, from /proc.
unsigned AccountOf(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Uid:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(4)));
  return 0xFFFFFFFFu;
}

int Report(HRESULT hr, ITestEcho* echo) {
  long pid = 0;
  std::string caller;
  if (echo) {
    LONG server = 0;
    win::atl::CComBSTR name;
    echo->ProcessId(&server);
    echo->CallerName(&name);
    pid = server;
    caller = win::ToUtf8(name.str());
  }
  std::printf("hr=0x%08X pid=%ld uid=%u caller=%s\n", static_cast<unsigned>(hr), pid, echo ? AccountOf(pid) : 0u,
              caller.c_str());
  return 0;
}

int ActivateAs(const char* user, const char* password) {
  std::u16string user16 = win::FromUtf8(user), password16 = win::FromUtf8(password), domain16 = u".";
  COAUTHIDENTITY identity{reinterpret_cast<USHORT*>(user16.data()), static_cast<ULONG>(user16.size()),
                          reinterpret_cast<USHORT*>(domain16.data()), static_cast<ULONG>(domain16.size()),
                          reinterpret_cast<USHORT*>(password16.data()), static_cast<ULONG>(password16.size()),
                          SEC_WINNT_AUTH_IDENTITY_UNICODE};
  COAUTHINFO auth{RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                  RPC_C_IMP_LEVEL_IMPERSONATE, &identity, EOAC_NONE};
  OLECHAR here[] = u".";
  COSERVERINFO server{0, here, &auth, 0};
  MULTI_QI result{&IID_ITestEcho, nullptr, 0};
  const HRESULT hr =
      CoCreateInstanceEx(CLSID_TestEcho, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, &server, 1, &result);
  win::atl::CComPtr<ITestEcho> echo;
  if (SUCCEEDED(hr)) echo.Attach(static_cast<ITestEcho*>(result.pItf));
  return Report(hr, echo);
}

int Elevate(const char* moniker) {
  BIND_OPTS3 options{};
  options.cbStruct = sizeof options;
  options.dwClassContext = CLSCTX_LOCAL_SERVER;
  win::atl::CComPtr<ITestEcho> echo;
  const std::u16string name = win::FromUtf8(moniker);
  const HRESULT hr = CoGetObject(name.c_str(), &options, IID_ITestEcho, reinterpret_cast<void**>(&echo));
  return Report(hr, echo);
}

}  // namespace

int main(int argc, char** argv) {
  const int first = TakeAsNobodySwitch(argc, argv);
  if (first < 0) return 125;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int left = argc - first;
  if (left == 0) return HoldObjects();
  if (left == 3 && std::strcmp(argv[first], "as") == 0) return ActivateAs(argv[first + 1], argv[first + 2]);
  if (left == 2 && std::strcmp(argv[first], "elevate") == 0) return Elevate(argv[first + 1]);
  return 254;
}
