// What an analysis through the engine service holds per file, FAT32 beside
// NTFS: the demo machine's engine analyses an NTFS image (drive D:) and a
// FAT32 image (drive F:) of the same shape (folders "d<n>" of a thousand
// files "f<n>.dat", every tenth with 8 KiB of data, the rest with a
// little), each side in an engine started afresh for it, the sides in
// turns. Per side: the engine's resident size once started, its peak
// resident size after two analyses, and the peak's growth per file; then
// the ratio of FAT32's growth per file to NTFS's. The analyses' times are
// printed beside, so that a saving of memory paid for in time shows.
//
//   engine_analysis_memory_bench [files (100000)] [rounds (3)]
//
// The images are kept in $CALVORIX_BENCH_IMAGES (default
// ~/.cache/calvorix-bench) and made there when absent: the NTFS one as the
// end-to-end benchmark makes it, the FAT32 one by mkfs.fat and one
// `mcopy -s` of a host tree, checked by fsck.fat.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "bench/engine/DemoMachine.h"
#include "bench/io/BenchImage.h"

namespace {

namespace stdfs = std::filesystem;
using benchcommon::Median;
using benchio::Quote;
using namespace benchdemo;

constexpr int kAnalysesPerStart = 2;

// A host tree of `files` files in the NTFS image's shape, copied into a
// fresh FAT32 image with 4 KiB clusters by one mcopy run.
bool MakeFatImage(const stdfs::path& image, int files) {
  const stdfs::path tree = Root() / "fat-tree";
  stdfs::create_directories(tree);
  const std::string small(100, 's'), data(8 * 1024, 'd');
  for (int i = 0; i < files; ++i) {
    const stdfs::path folder = tree / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) stdfs::create_directory(folder);
    std::ofstream(folder / ("f" + std::to_string(i) + ".dat"), std::ios::binary) << (i % 10 == 0 ? data : small);
  }
  const long kib = static_cast<long>(files) * 6 + 64 * 1024;
  const bool made = Run("mkfs.fat -C -F 32 -s 8 " + Quote(image) + " " + std::to_string(kib) + " >/dev/null") &&
                    Run("MTOOLS_SKIP_CHECK=1 mcopy -s -i " + Quote(image) + " " + Quote(tree) + "/* ::/") &&
                    Run("fsck.fat -n " + Quote(image) + " >/dev/null");
  std::error_code ignored;
  stdfs::remove_all(tree, ignored);
  return made;
}

stdfs::path CachedFatImage(int files) {
  const stdfs::path image = ImageCache() / ("fat32-" + std::to_string(files) + ".img");
  if (!stdfs::exists(image)) {
    std::printf("making the FAT32 image of %d files in %s (once) ...\n", files, image.c_str());
    const stdfs::path partial = image.string() + ".partial";
    stdfs::remove(partial);
    if (!MakeFatImage(partial, files)) return {};
    stdfs::rename(partial, image);
  }
  return image;
}

struct Side {
  const char* name;
  const char* drive;
  std::vector<double> start_mib, peak_mib, seconds;
};

// One engine life: started, `kAnalysesPerStart` analyses of the side's
// drive, stopped. False when an analysis did not end Done.
bool MeasureOnce(Side& side) {
  if (!StartEngine()) return false;
  side.start_mib.push_back(EngineStatusKib("VmRSS") / 1024.0);
  bool done = true;
  for (int i = 0; i < kAnalysesPerStart; ++i) {
    const ClientRun run = RunClient("analyze", side.drive);
    done = run.done && done;
    side.seconds.push_back(run.analysis);
  }
  side.peak_mib.push_back(EnginePeakKib() / 1024.0);
  StopEngine();
  return done;
}

double BytesPerFile(const Side& side, int files) {
  return (Median(side.peak_mib) - Median(side.start_mib)) * 1024 * 1024 / files;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int files = argc > 1 ? std::max(std::atoi(argv[1]), 1000) : 100000;
  const int rounds = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 3;
  if (!MakeRoot("cvx-membench")) return 1;
  const stdfs::path ntfs = CachedNtfsImage(files), fat = CachedFatImage(files);
  if (fat.empty()) return 1;
  // Copies, so that nothing the engine does can touch the kept images.
  const stdfs::path ntfs_copy = Root() / "ntfs.img", fat_copy = Root() / "fat32.img";
  if (!benchcommon::CopyImageSynced(ntfs, ntfs_copy) || !benchcommon::CopyImageSynced(fat, fat_copy)) return 1;
  if (!MakeDemoMachine(ntfs_copy) || !AttachDrive("F:", fat_copy)) return 1;

  std::printf("%d files a side, %d analyses per engine start, %d rounds, sides in turn\n", files, kAnalysesPerStart,
              rounds);
  benchcommon::PrintLoad();
  Side sides[] = {{"NTFS", "D:", {}, {}, {}}, {"FAT32", "F:", {}, {}, {}}};
  bool all_done = true;
  for (int round = 0; round < rounds; ++round)
    for (Side& side : sides) all_done = MeasureOnce(side) && all_done;

  for (const Side& side : sides) {
    std::printf("%s:\n", side.name);
    benchcommon::PrintSamples("  engine resident once started:", side.start_mib, "MiB");
    benchcommon::PrintSamples("  engine peak resident size:", side.peak_mib, "MiB");
    std::printf("  peak growth per file:             %8.0f bytes\n", BytesPerFile(side, files));
    benchcommon::PrintSamples("  analysis (time, for reference):", side.seconds, "s");
  }
  std::printf("ratio FAT32 / NTFS per file:        %8.2f   (goal <= 2)\n",
              BytesPerFile(sides[1], files) / BytesPerFile(sides[0], files));
  benchcommon::PrintLoad();
  return all_done ? 0 : 1;
}
