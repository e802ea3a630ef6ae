// The cost of a signal with 0, 4 and 16 unrelated threads waiting.
//
// Two threads pass a turn back and forth through two auto-reset events
// (SetEvent, then WaitForSingleObject on the other): each turn is one
// signal and one wake-up of exactly the thread waiting on it. Beside them,
// 0, 4 or 16 further threads wait on events of their own that nobody sets,
// as the engine's policy watchers and monitors do. A signal should cost the
// same whatever those others wait for. The three settings run in turns,
// several rounds each; printed: the median microseconds per turn for each
// and the ratios to the setting without others.
//
//   sync_signal_bench [turns per round (20000)] [rounds (5)]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "win/handles.h"
#include "win/sync.h"

namespace {

// Seconds per turn with `idle` unrelated threads blocked in a wait.
double PingPong(int idle, int turns) {
  std::vector<HANDLE> idle_events;
  std::vector<std::thread> idle_threads;
  for (int i = 0; i < idle; ++i) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    idle_events.push_back(event);
    idle_threads.emplace_back([event] { WaitForSingleObject(event, INFINITE); });
  }
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread partner([&] {
    for (int i = 0; i < turns; ++i) {
      WaitForSingleObject(ping, INFINITE);
      SetEvent(pong);
    }
  });
  // Let the idle threads reach their waits before the clock starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double took = benchcommon::Time([&] {
    for (int i = 0; i < turns; ++i) {
      SetEvent(ping);
      WaitForSingleObject(pong, INFINITE);
    }
  });
  partner.join();
  for (HANDLE event : idle_events) SetEvent(event);
  for (auto& thread : idle_threads) thread.join();
  for (HANDLE event : idle_events) CloseHandle(event);
  CloseHandle(ping);
  CloseHandle(pong);
  return took / turns;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int turns = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int settings[] = {0, 4, 16};
  std::printf("%d turns per round, %d rounds, settings in turn\n", turns, rounds);
  benchcommon::PrintLoad();
  const auto samples = benchcommon::Alternate(
      rounds, {[&] { return PingPong(settings[0], turns); }, [&] { return PingPong(settings[1], turns); },
               [&] { return PingPong(settings[2], turns); }});
  const double base = benchcommon::Median(samples[0]);
  for (int i = 0; i < 3; ++i) {
    char label[64];
    std::snprintf(label, sizeof label, "signal + wake, %2d others waiting:", settings[i]);
    benchcommon::PrintSamples(label, samples[i], "us", 1e6);
  }
  std::printf("ratio  4 others / none:  %6.2f\n", benchcommon::Median(samples[1]) / base);
  std::printf("ratio 16 others / none:  %6.2f   (goal: about 1)\n", benchcommon::Median(samples[2]) / base);
  benchcommon::PrintLoad();
  return 0;
}
