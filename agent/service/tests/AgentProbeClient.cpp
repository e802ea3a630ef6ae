// A client of the agent in a process of its own, optionally under an
// ordinary account: "[--as-nobody] rights" activates NQ2Agent and checks
// that reading is open to every account while a state-changing call needs
// an administrator. Exit code 0 when every answer was as expected, else
// the number of the first step that was not.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Nq2Agent.h"
#include "win/atl.h"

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
  if (administrator) {
    if (clear == E_ACCESSDENIED) return 14;
    if (console != E_POINTER) return 15;  // no request, no response
  } else {
    if (clear != E_ACCESSDENIED) return 16;
    if (console != E_ACCESSDENIED) return 17;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool administrator = true;
  if (argc > 1 && std::strcmp(argv[1], "--as-nobody") == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 253;
    administrator = false;
    first = 2;
  }
  if (argc <= first || std::strcmp(argv[first], "rights") != 0) return 254;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result = Rights(administrator);
  CoUninitialize();
  return result;
}
