// Whether the engine service's memory stays flat over many runs: one engine
// of the demo machine analyses the same NTFS image (drive D:) again and
// again, and its resident size is read after each analysis (once it has
// settled: the operation's thread gives back what it freed as it ends),
// beside its baseline, the resident size after the first analysis, and
// the ratio of each to it. Then the engine's peak resident size, beside the
// size it had once started and the image's file records (the raw data the
// analysis reads: 1 KiB a file).
//
//   engine_runs_memory_bench [files (100000)] [analyses (10)]
//
// `engine_runs_memory_bench 1000000` measures the volume of a million
// files. The image is kept in $CALVORIX_BENCH_IMAGES (default
// ~/.cache/calvorix-bench) and made there when absent, as the end-to-end
// benchmark makes it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "bench/engine/DemoMachine.h"
#include "bench/io/BenchImage.h"

namespace {

namespace stdfs = std::filesystem;
using namespace benchdemo;

// The engine's resident size once it stops changing: three equal readings
// in a row, a tenth of a second apart (at most five seconds).
long SettledResidentKib() {
  long last = EngineStatusKib("VmRSS");
  int same = 0;
  for (int i = 0; i < 50 && same < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = EngineStatusKib("VmRSS");
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

double Mib(long kib) { return kib / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int files = argc > 1 ? std::max(std::atoi(argv[1]), 1000) : 100000;
  const int analyses = argc > 2 ? std::max(std::atoi(argv[2]), 2) : 10;
  if (!MakeRoot("cvx-runsmem")) return 1;
  const stdfs::path image = CachedNtfsImage(files);
  // A copy, so that nothing the engine does can touch the kept image.
  const stdfs::path copy = Root() / "ntfs.img";
  if (!benchcommon::CopyImageSynced(image, copy) || !MakeDemoMachine(copy) || !StartEngine()) return 1;

  std::printf("%d files, %d analyses in one engine\n", files, analyses);
  benchcommon::PrintLoad();
  const long started = SettledResidentKib();
  std::vector<long> after;
  bool all_done = true;
  for (int i = 0; i < analyses; ++i) {
    const ClientRun run = RunClient("analyze");
    all_done = run.done && all_done;
    after.push_back(SettledResidentKib());
    std::printf("analysis %2d: %6.2f s, resident after it %8.1f MiB, %5.2f of the first's\n", i + 1, run.analysis,
                Mib(after.back()), static_cast<double>(after.back()) / static_cast<double>(after.front()));
  }
  const long peak = EnginePeakKib();
  StopEngine();

  const double raw_mib = files / 1024.0;
  std::printf("engine resident once started:       %8.1f MiB\n", Mib(started));
  std::printf("baseline: resident after the first: %8.1f MiB\n", Mib(after.front()));
  std::printf("resident after the last:            %8.1f MiB\n", Mib(after.back()));
  std::printf("ratio last / first:                 %8.2f   (goal <= 1.10)\n",
              static_cast<double>(after.back()) / static_cast<double>(after.front()));
  std::printf("ratio highest after a run / first:  %8.2f\n",
              static_cast<double>(*std::max_element(after.begin(), after.end())) / static_cast<double>(after.front()));
  std::printf(
      "peak resident size:                 %8.1f MiB  (%.2f of the file records' %.0f MiB; %.2f of the "
      "engine once started)\n",
      Mib(peak), Mib(peak) / raw_mib, raw_mib, static_cast<double>(peak) / static_cast<double>(started));
  std::printf(
      "peak / 22 MB (the engine's peak at 1,000,000 files before it kept analyses): %.2f   (goal <= 1.5 "
      "at 1,000,000 files)\n",
      peak * 1024.0 / 22e6);
  benchcommon::PrintLoad();
  return all_done ? 0 : 1;
}
