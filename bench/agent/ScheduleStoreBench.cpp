// The schedule list with 200 schedules of one item and 50 runs each, in a
// fresh machine of its own: the time of a whole load and of a
// load-change-save (one schedule disabled and enabled in turn), beside the
// plain registry work underneath them: reading every value of
// SchedulerSettings, and reading and writing every value back. The sides
// run in turns, several rounds each; printed: the medians and the ratios.
//
//   schedule_store_bench [schedules (200)] [runs per item (50)] [operations per round (50)] [rounds (5)]
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/agent/ScheduleBenchList.h"
#include "bench/common/BenchRounds.h"
#include "win/registry.h"

namespace {

const WCHAR* const kKey = u"Software\\Ostrel\\Calvorix\\2.0\\SchedulerSettings";

bool Fill(int schedules, int runs) {
  return win::registry::CreateKey(HKEY_LOCAL_MACHINE, kKey) == 0 && SaveBenchScheduleList(schedules, runs);
}

// Every value of the key read (and, with `write`, written back unchanged).
void PlainPass(bool write) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  std::vector<WCHAR> name(16384);
  std::vector<BYTE> data;
  for (DWORD i = 0;; ++i) {
    DWORD length = 16384;
    DWORD size = 0;
    if (RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) break;
    data.resize(size);
    RegQueryValueExW(key, name.data(), nullptr, nullptr, data.data(), &size);
    if (write) RegSetValueExW(key, name.data(), 0, REG_BINARY, data.data(), size);
  }
  RegCloseKey(key);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int schedules = argc > 1 ? std::atoi(argv[1]) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
  const int operations = argc > 3 ? std::atoi(argv[3]) : 50;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvx-schedule-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  setenv("CALVORIX_PREFIX", pattern.c_str(), 1);
  if (win::registry::InitializeMachine() != 0 || !Fill(schedules, runs)) {
    std::fprintf(stderr, "could not set up the machine in %s\n", pattern.c_str());
    std::filesystem::remove_all(pattern);
    return 1;
  }

  std::printf("%d schedules, %d runs each, %d operations per round, %d rounds\n", schedules, runs, operations, rounds);
  benchcommon::PrintLoad();
  int toggle = 0;
  const auto samples = benchcommon::Alternate(
      rounds, {[&] {
                 return benchcommon::Time([&] {
                          for (int i = 0; i < operations; ++i) PlainPass(false);
                        }) /
                        operations;
               },
               [&] {
                 return benchcommon::Time([&] {
                          for (int i = 0; i < operations; ++i) {
                            CScheduleList list;
                            list.Load();
                          }
                        }) /
                        operations;
               },
               [&] {
                 return benchcommon::Time([&] {
                          for (int i = 0; i < operations; ++i) PlainPass(true);
                        }) /
                        operations;
               },
               [&] {
                 return benchcommon::Time([&] {
                          for (int i = 0; i < operations; ++i) {
                            CScheduleList::ChangeStore([&](CScheduleList& list) {
                              list.FindSchedule(BenchScheduleName(toggle % schedules))->disabled ^= -1;
                              ++toggle;
                              return S_OK;
                            });
                          }
                        }) /
                        operations;
               }});
  benchcommon::PrintSamples("plain read of every value:", samples[0], "ms", 1e3);
  benchcommon::PrintSamples("schedule list load:", samples[1], "ms", 1e3);
  benchcommon::PrintSamples("plain read and rewrite of every value:", samples[2], "ms", 1e3);
  benchcommon::PrintSamples("schedule list load-change-save:", samples[3], "ms", 1e3);
  std::printf("ratio load / plain read:              %6.2f\n",
              benchcommon::Median(samples[1]) / benchcommon::Median(samples[0]));
  std::printf("ratio load-change-save / plain rewrite: %6.2f\n",
              benchcommon::Median(samples[3]) / benchcommon::Median(samples[2]));
  benchcommon::PrintLoad();
  std::filesystem::remove_all(pattern);
  return 0;
}
