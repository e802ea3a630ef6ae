// A client of the scheduler object in a process of its own, optionally
// under an ordinary account: "[--as-nobody] rights" reaches the scheduler
// object through NQ2Agent and checks that listing is open to every account
// while changing, running and cancelling schedules need an administrator.
// Exit code 0 when every answer was as expected, else the number of the
// first step that was not.
#include <cstdio>
#include <cstring>

#include "Nq2Agent.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

int Rights(bool administrator) {
  CComPtr<INQ2AgentOp> agent;
  HRESULT hr = agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    std::fprintf(stderr, "activation: 0x%08x\n", static_cast<unsigned>(hr));
    return 10;
  }
  // The property's own interface, called without a QueryInterface.
  CComPtr<INQ2SchedulerOp> scheduler;
  if (FAILED(agent->get_SchedulerOp(&scheduler))) return 11;
  if (!scheduler) return 12;
  LONG count = 0;
  if (FAILED(scheduler->get_count(&count))) return 13;
  const HRESULT create = scheduler->Create(CComBSTR(u"Probe"), 4, 502, CComBSTR(u"odon=1"));
  const HRESULT disable = scheduler->put_Disabled(CComBSTR(u"Probe"), VARIANT_TRUE);
  const HRESULT run = scheduler->RunNow(CComBSTR(u"Probe"));
  const HRESULT cancel = scheduler->CancelNow(CComBSTR(u"Probe"));
  const HRESULT remove = scheduler->Delete(CComBSTR(u"Probe"));
  if (administrator) {
    if (create != S_OK || disable != S_OK || run != S_OK || cancel != S_OK || remove != S_OK) return 14;
  } else {
    for (HRESULT refused : {create, disable, run, cancel, remove})
      if (refused != E_ACCESSDENIED) return 15;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool as_nobody = false;
  const int first = TakeAsNobodySwitch(argc, argv, &as_nobody);
  if (first < 0) return 253;
  const bool administrator = !as_nobody;
  if (argc <= first || std::strcmp(argv[first], "rights") != 0) return 254;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result = Rights(administrator);
  CoUninitialize();
  return result;
}
