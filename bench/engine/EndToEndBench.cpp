// End to end, as a user waits for it: the engine runs as the machine's
// service (set up as scripts/run sets up the demo machine) and the demo's
// client, a process of its own talking COM, asks it to analyse drive D: (an
// NTFS image of many files) and then to defragment it only. Beside each,
// in the same run and in turns, the baseline that reads or moves the same
// bytes:
//   - analysis (from the Analyze call to its Done)  beside  `fls -r -p`
//     listing every file of the same image;
//   - the defragmentation phase (from the DefragOnline call to its Done;
//     defragment only, with --stratify the Stratify strategy, with
//     --consolidate free-space consolidation) beside a
//     copy, inside a copy of the same image, of exactly the clusters the
//     run moved, from their old place to their new one, plus one sync.
// The image is restored (and flushed, so that neither side pays for that)
// before each defragmentation round. Printed: every
// round, the medians, the ratios, the engine's peak resident size and the
// machine's load. The temporary machine is removed at the end, whatever
// happens.
//
//   engine_e2e_bench [files (100000)] [rounds (3)] [--analysis-only | --stratify | --consolidate] [--heavy]
//
// With --heavy the image is one whose phases move more than a gigabyte
// (benchio::MoveHeavyShape) instead of one of `files` files. The moved
// runs are every attribute's whose place changed, the system files' and
// the master file table's included. An image is kept in
// $CALVORIX_BENCH_IMAGES (default ~/.cache/calvorix-bench) and made there
// when absent, so that a run at 1,000,000 files builds its image once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "bench/common/BenchSyncs.h"
#include "bench/engine/DemoMachine.h"
#include "bench/io/BenchImage.h"

namespace {

namespace stdfs = std::filesystem;
using benchcommon::Median;
using benchio::Quote;
using namespace benchdemo;

double TimeFls(const stdfs::path& image) {
  return benchcommon::Time([&] {
    if (std::system(("fls -r -p " + Quote(image) + " > /dev/null").c_str()) != 0) std::fprintf(stderr, "fls failed\n");
  });
}

void RestoreImage(const stdfs::path& from, const stdfs::path& to) {
  if (!benchcommon::CopyImageSynced(from, to)) std::fprintf(stderr, "cannot restore %s\n", to.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  bool analysis_only = false;
  const char* phase_mode = "defrag-only";
  const char* phase_name = "defragment-only phase:";
  double phase_goal = 0.3;
  bool heavy = false;
  std::vector<int> numbers;
  for (const auto& arg : args) {
    if (arg == "--analysis-only") {
      analysis_only = true;
    } else if (arg == "--heavy") {
      heavy = true;
    } else if (arg == "--stratify") {
      phase_mode = "stratify";
      phase_name = "Stratify phase:";
      phase_goal = 0.2;
    } else if (arg == "--consolidate") {
      phase_mode = "consolidate";
      phase_name = "consolidation phase:";
      phase_goal = 0.3;
    } else {
      numbers.push_back(std::atoi(arg.c_str()));
    }
  }
  const int files = numbers.size() > 0 ? numbers[0] : 100000;
  const int rounds = numbers.size() > 1 ? std::max(numbers[1], 1) : 3;

  // The goals on the move-heavy image.
  if (heavy) phase_goal = std::strcmp(phase_mode, "stratify") == 0 ? 0.6 : 0.7;
  const stdfs::path pristine =
      heavy ? CachedNtfsImage("ntfs-move-heavy", benchio::MoveHeavyShape()) : CachedNtfsImage(files);
  if (!MakeRoot("cvx-e2ebench")) return 1;

  const stdfs::path image = Root() / "volume.img";
  benchcommon::CSyncRounds syncs(Root() / "syncs.tally");
  RestoreImage(pristine, image);
  if (!MakeDemoMachine(image)) return 1;
  const auto start_engine = StartEngine;
  const auto stop_engine = StopEngine;
  const benchio::ImageSurvey survey = benchio::SurveyNtfsImage(pristine);
  std::printf("NTFS image of %llu files, %llu of them in pieces; %d rounds, sides in turn\n",
              static_cast<unsigned long long>(survey.files), static_cast<unsigned long long>(survey.fragmented),
              rounds);
  benchcommon::PrintLoad();
  if (!start_engine()) return 1;
  bool all_done = true;

  // Analysis beside fls, in turns; the image is only read.
  TimeFls(image);  // warm the page cache for both sides alike
  std::vector<double> analysis, fls;
  for (int round = 0; round < rounds; ++round) {
    const ClientRun run = RunClient("analyze");
    all_done = all_done && run.done;
    analysis.push_back(run.analysis);
    fls.push_back(TimeFls(image));
  }
  long peak_kib = EnginePeakKib();
  benchcommon::PrintSamples("analysis through the service:", analysis, "s");
  benchcommon::PrintSamples("fls -r -p:", fls, "s");
  std::printf("ratio analysis / fls:              %8.2f   (goal <= 1.5)\n", Median(analysis) / Median(fls));

  if (!analysis_only) {
    // The phase beside a copy of the same runs, in turns; the image is put
    // back before each round.
    const benchio::NtfsDataLayout before = benchio::ReadNtfsDataLayout(pristine);
    std::vector<double> phase, copy, throughput_ratio;
    std::uint64_t moved_bytes = 0;
    std::size_t moved_runs = 0;
    for (int round = 0; round < rounds; ++round) {
      if (round > 0) {
        RestoreImage(pristine, image);
        start_engine();
      }
      syncs.Begin();
      const ClientRun run = RunClient(phase_mode);
      all_done = all_done && run.done;
      peak_kib = std::max(peak_kib, EnginePeakKib());
      stop_engine();
      syncs.End();
      const std::vector<benchio::MovedRun> runs = benchio::MovedRuns(before, benchio::ReadNtfsDataLayout(image));
      moved_runs = runs.size();
      moved_bytes = 0;
      for (const benchio::MovedRun& r : runs) moved_bytes += static_cast<std::uint64_t>(r.count) * survey.cluster_bytes;
      phase.push_back(run.defragment);
      const stdfs::path scratch = Root() / "copy.img";
      RestoreImage(pristine, scratch);
      copy.push_back(CopyRunsSynced(scratch, runs, 0, survey.cluster_bytes));
      stdfs::remove(scratch);
    }
    std::printf("moved: %.1f MB in %zu runs (last round)\n", moved_bytes / 1e6, moved_runs);
    benchcommon::PrintSamples(phase_name, phase, "s");
    benchcommon::PrintSamples("copy of the same runs + one sync:", copy, "s");
    std::printf("phase throughput / copy's:         %8.3f   (goal >= %.2f)\n", Median(copy) / Median(phase),
                phase_goal);
    syncs.Print("syncs of the phase by cause (the copy makes one):");
  }
  std::printf("engine peak resident size:         %8.1f MB\n", peak_kib / 1024.0);
  benchcommon::PrintLoad();
  if (analysis_only) stop_engine();
  return all_done ? 0 : 1;
}
