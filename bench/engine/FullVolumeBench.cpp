// Defragment-only on nearly full volumes, as a user runs it: the move-heavy
// content (10,000 aged files and 288 files of 4 MiB, each in 64 pieces;
// benchio::MoveHeavyShape) on a volume so small that it is 87 % or 95 %
// full, NTFS (4 KiB clusters) and FAT32 (512-byte clusters). For each, a
// fresh engine of the demo machine's service is asked by the demo's client
// to analyse the drive and defragment it only. Beside it, in the same run,
// the baseline: a copy, inside a copy of the same image, of exactly the
// clusters whose place changed (the net moves), plus one sync. Printed per
// volume:
//   - whether the run ended Done, and its time beside the copy's (goal on
//     the 87 % NTFS volume: at most 10 times the copy);
//   - the bytes the engine wrote (its write calls, /proc/<pid>/io) over
//     the bytes of the net moves (goal there: at most 1.5);
//   - the engine's pauses for a file record it could not read (the sync
//     tally's record-pause counter; goal 0);
//   - the files that ended in more pieces than they began with (goal 0),
//     and the pieces before and after.
// The temporary machine is removed at the end, whatever happens. Images
// are kept in $CALVORIX_BENCH_IMAGES (see DemoMachine.h).
//
//   engine_full_volume_bench [--ntfs | --fat32] [fill percent ...]   (default: both, 87 95)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "bench/common/BenchSyncs.h"
#include "bench/engine/DemoMachine.h"
#include "bench/io/BenchFatImage.h"
#include "bench/io/BenchImage.h"
#include "win/svc.h"

namespace {

namespace stdfs = std::filesystem;
using namespace benchdemo;

// What the content takes: the data and, on NTFS, its records and folders.
constexpr double kContentMiB = 1152 + 8 + 16;

struct Volume {
  bool ntfs;
  int fill;  // percent
};

const char* Name(bool ntfs) { return ntfs ? "NTFS, 4 KiB clusters" : "FAT32, 512-byte clusters"; }

int VolumeMiB(const Volume& v) { return static_cast<int>(kContentMiB * 100 / v.fill + 0.5); }

stdfs::path CachedImage(const Volume& v) {
  benchio::BenchImageShape shape = benchio::MoveHeavyShape();
  shape.volume_mib = VolumeMiB(v);
  const std::string name = std::string(v.ntfs ? "ntfs" : "fat32") + "-move-heavy-" + std::to_string(v.fill);
  if (v.ntfs) return CachedNtfsImage(name, shape);
  const stdfs::path image = ImageCache() / (name + ".img");
  if (!stdfs::exists(image)) {
    std::printf("making the FAT32 image %s (once) ...\n", image.c_str());
    shape.cluster = 512;
    const stdfs::path partial = image.string() + ".partial";
    benchio::MakeFatBenchImage(partial, shape);
    stdfs::rename(partial, image);
  }
  return image;
}

benchio::NtfsDataLayout Layout(const stdfs::path& image, bool ntfs) {
  return ntfs ? benchio::ReadNtfsDataLayout(image) : benchio::ReadFatDataLayout(image);
}

// Pieces of every attribute: runs of clusters, holes left out.
std::map<benchio::NtfsLayoutKey, std::size_t> Pieces(const benchio::NtfsDataLayout& layout) {
  std::map<benchio::NtfsLayoutKey, std::size_t> pieces;
  for (const auto& [key, runs] : layout) {
    std::size_t count = 0;
    std::int64_t next = -1;
    for (const benchio::LayoutRun& run : runs) {
      if (run.lcn < 0) continue;
      if (run.lcn != next) ++count;
      next = run.lcn + run.length;
    }
    pieces[key] = count;
  }
  return pieces;
}

bool CheckerClean(const stdfs::path& image, bool ntfs) {
  return benchio::RunQuiet(ntfs ? "ntfsfix -n " + benchio::Quote(image) : "fsck.fat -n " + benchio::Quote(image)) == 0;
}

// One volume: the run beside the copy; false when the run did not end Done.
bool RunVolume(const Volume& v, benchcommon::CSyncRounds& tally) {
  const stdfs::path pristine = CachedImage(v);
  const stdfs::path image = Root() / "volume.img";
  if (!benchcommon::CopyImageSynced(pristine, image)) return false;
  const benchio::NtfsDataLayout before = Layout(pristine, v.ntfs);
  std::uint64_t base = 0, cluster = 0, clusters = 0;
  if (v.ntfs) {
    const benchio::ImageSurvey survey = benchio::SurveyNtfsImage(pristine);
    cluster = survey.cluster_bytes;
    std::printf("\n%s, %d MiB, %d %% full: %llu MiB free, largest free run %.1f MiB\n", Name(true), VolumeMiB(v),
                v.fill, static_cast<unsigned long long>(survey.free_clusters * cluster >> 20),
                survey.largest_free_run * cluster / 1048576.0);
  } else {
    const benchio::FatGeometry g = benchio::ReadFatGeometry(pristine);
    base = g.data_offset;
    cluster = g.cluster_bytes;
    clusters = g.clusters;
    std::uint64_t used = 0;
    for (const auto& [key, runs] : before)
      for (const benchio::LayoutRun& run : runs) used += static_cast<std::uint64_t>(run.length);
    std::printf("\n%s, %d MiB, %d %% full: %llu MiB free\n", Name(false), VolumeMiB(v), v.fill,
                static_cast<unsigned long long>((clusters - used) * cluster >> 20));
  }

  if (!StartEngine()) return false;
  tally.Begin();
  const ClientRun run = RunClient("defrag-only");
  const std::uint64_t written = EngineBytesWritten();
  StopEngine();
  tally.End();
  const win::SyncCounts counts = tally.Last();
  const std::uint64_t pauses = counts[static_cast<std::size_t>(win::ESyncCause::kRecordPause)];

  const benchio::NtfsDataLayout after = Layout(image, v.ntfs);
  const std::vector<benchio::MovedRun> moved = benchio::MovedRuns(before, after);
  std::uint64_t moved_bytes = 0;
  for (const benchio::MovedRun& r : moved) moved_bytes += static_cast<std::uint64_t>(r.count) * cluster;
  const auto pieces_before = Pieces(before), pieces_after = Pieces(after);
  std::size_t more = 0, fragmented_before = 0, fragmented_after = 0;
  std::uint64_t total_before = 0, total_after = 0;
  for (const auto& [key, count] : pieces_before) {
    const auto found = pieces_after.find(key);
    const std::size_t now = found == pieces_after.end() ? count : found->second;
    more += now > count;
    fragmented_before += count > 1;
    fragmented_after += now > 1;
    total_before += count;
    total_after += now;
  }
  const bool clean = CheckerClean(image, v.ntfs);

  const stdfs::path scratch = Root() / "copy.img";
  benchcommon::CopyImageSynced(pristine, scratch);
  const double copy = CopyRunsSynced(scratch, moved, base, cluster);
  stdfs::remove(scratch);
  stdfs::remove(image);

  std::printf("run:                               %s, checker %s\n", run.done ? "Done" : "NOT done",
              clean ? "clean" : "NOT clean");
  std::printf("net moves:                         %8.1f MiB in %zu runs\n", moved_bytes / 1048576.0, moved.size());
  std::printf("defragment only:                   %8.2f s\n", run.defragment);
  std::printf("copy of the net moves + one sync:  %8.2f s\n", copy);
  std::printf("ratio run / copy:                  %8.2f   (goal at 87 %% NTFS <= 10)\n",
              copy > 0 ? run.defragment / copy : 0.0);
  std::printf("engine wrote:                      %8.1f MiB\n", written / 1048576.0);
  std::printf("written / net moved:               %8.2f   (goal at 87 %% NTFS <= 1.5)\n",
              moved_bytes ? static_cast<double>(written) / moved_bytes : 0.0);
  std::printf("5-second record pauses:            %8llu   (goal 0)\n", static_cast<unsigned long long>(pauses));
  std::printf("files in more pieces than before:  %8zu   (goal 0)\n", more);
  std::printf("files in pieces before / after:    %8zu / %zu; pieces %llu / %llu\n", fragmented_before,
              fragmented_after, static_cast<unsigned long long>(total_before),
              static_cast<unsigned long long>(total_after));
  return run.done;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<bool> systems = {true, false};
  std::vector<int> fills;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ntfs")
      systems = {true};
    else if (arg == "--fat32")
      systems = {false};
    else
      fills.push_back(std::atoi(arg.c_str()));
  }
  if (fills.empty()) fills = {87, 95};
  if (!MakeRoot("cvx-fullbench")) return 1;
  benchcommon::CSyncRounds tally(Root() / "syncs.tally");
  // The machine's D: is attached to each volume's copy in turn.
  const stdfs::path image = Root() / "volume.img";
  if (!benchcommon::CopyImageSynced(CachedImage({systems[0], fills[0]}), image) || !MakeDemoMachine(image)) return 1;
  benchcommon::PrintLoad();
  bool all_done = true;
  for (bool ntfs : systems)
    for (int fill : fills) all_done = RunVolume({ntfs, fill}, tally) && all_done;
  benchcommon::PrintLoad();
  return all_done ? 0 : 1;
}
