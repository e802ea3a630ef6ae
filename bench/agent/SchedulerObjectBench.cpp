// The scheduler object of a running agent service, called through COM from
// this process, with 200 schedules of one item and 50 runs each in a fresh
// machine of its own: the time of a read (the item's next run) and of a
// change (one schedule disabled and enabled in turn), beside the plain
// registry work a call cannot avoid: reading every value of
// SchedulerSettings (for the read) and reading them and writing the changed
// one back (for the change). The sides run in turns, several rounds each;
// printed: the medians and the ratios.
//
//   scheduler_object_bench [schedules (200)] [runs per item (50)] [calls per round (50)] [rounds (5)]
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Nq2Agent.h"
#include "bench/agent/ScheduleBenchList.h"
#include "bench/common/BenchRounds.h"
#include "tests/support/include/BuildTree.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/uniquehandle.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

const WCHAR* const kKey = u"Software\\Ostrel\\Calvorix\\2.0\\SchedulerSettings";

// Every value of the key read; with `rewrite`, the value named so written
// back.
void PlainPass(const std::u16string& rewrite) {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ | KEY_SET_VALUE) != ERROR_SUCCESS) return;
  std::vector<WCHAR> name(16384);
  std::vector<BYTE> data;
  for (DWORD i = 0;; ++i) {
    DWORD length = 16384;
    DWORD size = 0;
    if (RegEnumValueW(key.Get(), i, name.data(), &length, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) break;
    data.resize(size);
    RegQueryValueExW(key.Get(), name.data(), nullptr, nullptr, data.data(), &size);
    if (!rewrite.empty() && rewrite == name.data()) {
      data.back() ^= 1;
      RegSetValueExW(key.Get(), name.data(), 0, REG_BINARY, data.data(), size);
    }
  }
}

bool ControlAgent(bool start) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.Get()) return false;
  win::UniqueServiceHandle service(OpenServiceW(manager.Get(), u"Nq2Agent", SERVICE_ALL_ACCESS));
  SERVICE_STATUS status{};
  if (!service.Get() || !(start ? StartServiceW(service.Get(), 0, nullptr)
                                : ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)))
    return false;
  const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
  for (int waited = 0; waited < 600; ++waited) {
    if (QueryServiceStatus(service.Get(), &status) && status.dwCurrentState == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A machine with the programs' folder as T:, the utilities library's log
// object registered and the agent registered and started as its service.
bool MakeMachine() {
  if (win::registry::InitializeMachine() != 0 || win::fs::InitializeDrives() != 0 ||
      win::fs::AttachDrive('T', BuildProgramsDir()) != 0 ||
      win::registry::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0") != 0)
    return false;
  void* utilities = dlopen(BuildProgram("Nq2Utils.dll").c_str(), RTLD_NOW);
  auto register_server = utilities ? reinterpret_cast<HRESULT (*)()>(dlsym(utilities, "DllRegisterServer")) : nullptr;
  if (!register_server || register_server() != S_OK) return false;
  return std::system(("'" + BuildProgram("Nq2Agent.exe") + "' /Service").c_str()) == 0 && ControlAgent(true);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int schedules = argc > 1 ? std::atoi(argv[1]) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
  const int calls = argc > 3 ? std::atoi(argv[3]) : 50;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvx-scheduler-object-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  setenv("CALVORIX_PREFIX", pattern.c_str(), 1);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result = 1;
  {
    CComPtr<INQ2AgentOp> agent;
    CComPtr<INQ2SchedulerOp> scheduler;
    if (!MakeMachine() || !SaveBenchScheduleList(schedules, runs) ||
        FAILED(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER)) ||
        FAILED(agent->get_SchedulerOp(&scheduler)) || !scheduler) {
      std::fprintf(stderr, "could not set up the machine in %s\n", pattern.c_str());
    } else {
      std::printf("%d schedules, %d runs each, %d calls per round, %d rounds\n", schedules, runs, calls, rounds);
      benchcommon::PrintLoad();
      int toggle = 0;
      bool failed = false;
      const auto samples = benchcommon::Alternate(
          rounds, {[&] {
                     return benchcommon::Time([&] {
                              for (int i = 0; i < calls; ++i) PlainPass(u"");
                            }) /
                            calls;
                   },
                   [&] {
                     return benchcommon::Time([&] {
                              for (int i = 0; i < calls; ++i) {
                                DATE next = 0;
                                const CComBSTR name(BenchScheduleName(i % schedules));
                                failed |= scheduler->get_ItemNextRun(name, CComBSTR(u"Item"), &next) != S_OK;
                              }
                            }) /
                            calls;
                   },
                   [&] {
                     return benchcommon::Time([&] {
                              for (int i = 0; i < calls; ++i) PlainPass(BenchScheduleName(i % schedules));
                            }) /
                            calls;
                   },
                   [&] {
                     return benchcommon::Time([&] {
                              for (int i = 0; i < calls; ++i, ++toggle) {
                                const CComBSTR name(BenchScheduleName(toggle % schedules));
                                const VARIANT_BOOL value = (toggle / schedules) % 2 ? VARIANT_FALSE : VARIANT_TRUE;
                                failed |= scheduler->put_Disabled(name, value) != S_OK;
                              }
                            }) /
                            calls;
                   }});
      benchcommon::PrintSamples("plain read of every value:", samples[0], "ms", 1e3);
      benchcommon::PrintSamples("ItemNextRun through COM:", samples[1], "ms", 1e3);
      benchcommon::PrintSamples("plain read, one value rewritten:", samples[2], "ms", 1e3);
      benchcommon::PrintSamples("put_Disabled through COM:", samples[3], "ms", 1e3);
      std::printf("ratio read call / plain read:        %6.2f\n",
                  benchcommon::Median(samples[1]) / benchcommon::Median(samples[0]));
      std::printf("ratio change call / plain rewrite:   %6.2f\n",
                  benchcommon::Median(samples[3]) / benchcommon::Median(samples[2]));
      benchcommon::PrintLoad();
      if (failed) std::fprintf(stderr, "a call failed\n");
      result = failed ? 1 : 0;
    }
  }
  ControlAgent(false);
  std::system(("'" + BuildProgram("Nq2Agent.exe") + "' /UnregServer").c_str());
  CoUninitialize();
  std::filesystem::remove_all(pattern);
  return result;
}
