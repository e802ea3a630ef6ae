// Throughput of the engine's moves: every fragmented file of a FAT32 image
// moved whole through CVolume::MoveFileRange, beside a raw copy of the same
// runs (pread/pwrite of the same bytes to the same free area) inside a
// copy of the same image file, in one run.
//
// The image is made with mkfs.fat and mcopy: `files` small files, every
// other one deleted, then `large` files of `large MiB` that fill the holes
// and come out fragmented. Each round starts from a fresh copy of that
// image; the engine's side is its moves plus the final flush of the image
// (what a user waits for before the data is safe), beside the raw copy of
// the same runs in turns: plus one sync at the end (the fair baseline),
// into the page cache only, and flushed after every run. Printed: MB
// moved, the medians and MB/s of each side, the ratios (goal >= 0.5 of the
// copy with one sync) and the machine's load.
//
//   engine_move_bench [large files (8)] [MiB each (4)] [rounds (3)]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "bench/common/BenchSyncs.h"
#include "bench/engine/BenchMachine.h"
#include "engine/volume/Volume.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "tests/support/include/BuildTree.h"
#include "win/fs.h"
#include "win/kernel.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using Clock = std::chrono::steady_clock;

class CNoStatistics : public IVolumeStatistics {
 public:
  void Begin(const std::u16string&, const std::u16string&, const std::u16string&, const std::u16string&, std::uint64_t,
             std::uint32_t, const std::u16string&) override {}
  void Reset() override {}
  void AddFile(HANDLE, HANDLE, const VolumeInfoRecord*, const CFileOb&, std::uint32_t) override {}
  void AddSize(std::uint32_t, std::uint64_t) override {}
  void SetFreeSpace(const FreeSpaceFigures&, bool) override {}
  void SetPageFile(double, std::int32_t) override {}
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool Shell(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

// Byte offset of the model's cluster 0 (FAT cluster 2) in a FAT32 image.
std::uint64_t DataStart(const std::filesystem::path& image) {
  std::uint8_t boot[512] = {};
  const int fd = ::open(image.c_str(), O_RDONLY);
  if (fd < 0 || ::pread(fd, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot)) return 0;
  ::close(fd);
  std::uint16_t bytesPerSector, reserved;
  std::uint32_t fatSectors;
  std::memcpy(&bytesPerSector, boot + 0x0B, 2);
  std::memcpy(&reserved, boot + 0x0E, 2);
  std::memcpy(&fatSectors, boot + 0x24, 4);
  return (static_cast<std::uint64_t>(reserved) + boot[0x10] * static_cast<std::uint64_t>(fatSectors)) * bytesPerSector;
}

struct Run {
  std::uint64_t from, to, clusters;
};

enum class EFlush { kNone, kOnceAtEnd, kEachRun };

// The same runs copied with pread/pwrite: into the page cache only, synced
// once at the end, or flushed after every run (as a mover that must survive
// a crash at any moment writes).
double RawCopy(const std::filesystem::path& image, const std::vector<Run>& runs, std::uint32_t cluster, EFlush flush) {
  const std::uint64_t base = DataStart(image);
  const int fd = ::open(image.c_str(), O_RDWR);
  std::vector<char> buffer(2097152);
  const auto start = Clock::now();
  for (const Run& run : runs) {
    std::uint64_t done = 0, bytes = run.clusters * cluster;
    while (done < bytes) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - done));
      if (::pread(fd, buffer.data(), n, static_cast<off_t>(base + run.from * cluster + done)) < 0) break;
      if (::pwrite(fd, buffer.data(), n, static_cast<off_t>(base + run.to * cluster + done)) < 0) break;
      done += n;
    }
    if (flush == EFlush::kEachRun) ::fdatasync(fd);
  }
  if (flush == EFlush::kOnceAtEnd) ::fdatasync(fd);
  const double seconds = Seconds(Clock::now() - start);
  ::close(fd);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int large = argc > 1 ? std::atoi(argv[1]) : 8;
  const int mib = argc > 2 ? std::atoi(argv[2]) : 4;

  const std::filesystem::path root = benchengine::MakeBenchMachine("cvx-movebench", BuildProgram("Trevfs.sys").c_str());
  const std::filesystem::path prefix = root / "prefix";

  // Holes of 64 KiB between kept files; the large files fill them.
  const std::filesystem::path image = root / "fat32.img";
  // FAT32 wants at least 65525 clusters: 300 MiB of 4 KiB clusters.
  const int megabytes = 300 + large * mib * 3;
  const std::string img = "'" + image.string() + "'";
  std::printf("building a FAT32 image of %d MiB with %d fragmented files of %d MiB ...\n", megabytes, large, mib);
  const int small = large * mib * 16 + 16;
  const std::string script = "set -e; mkfs.fat -C -F 32 -s 8 " + img + " " + std::to_string(megabytes * 1024) +
                             " >/dev/null; " + "head -c 65536 /dev/urandom > " + img + ".s; head -c " +
                             std::to_string(mib * 1048576) + " /dev/urandom > " + img + ".l; mmd -i " + img +
                             " ::/d; for i in $(seq 1 " + std::to_string(small) + "); do mcopy -i " + img + " " + img +
                             ".s ::/d/s$i; done; for i in $(seq 1 2 " + std::to_string(small) + "); do mdel -i " + img +
                             " ::/d/s$i; done; printf '\\377\\377\\377\\377' | dd of=" + img +
                             " bs=1 seek=$((512 + 0x1EC)) conv=notrunc status=none; for i in $(seq 1 " +
                             std::to_string(large) + "); do mcopy -i " + img + " " + img + ".l ::/big$i; done";
  if (!Shell(script)) return 1;
  const int rounds = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 3;
  const std::filesystem::path drive = prefix / "dosdevices" / "d:";
  benchcommon::CSyncRounds syncs(root / "syncs.tally");

  // One round of the engine: a fresh copy of the image as D:, the model
  // opened (not timed), every fragmented file moved whole, the volume
  // closed and the image flushed (timed). Its runs go to the raw copies.
  std::vector<Run> runs;
  std::uint64_t moved = 0;
  std::uint32_t cluster = 0;
  std::size_t fragmentedCount = 0;
  int failed = 0;
  int round = 0;
  const auto engineRound = [&]() -> double {
    const std::filesystem::path copy = root / ("round" + std::to_string(round++) + ".img");
    benchcommon::CopyImageSynced(image, copy);
    std::error_code ignored;
    std::filesystem::remove(drive, ignored);
    std::filesystem::create_symlink(copy, drive);
    char16_t guid[64] = {};
    GetVolumeNameForVolumeMountPointW(u"D:\\", guid, 64);
    DWORD sectors = 0, bytes = 0, free = 0, total = 0;
    GetDiskFreeSpaceW(u"D:\\", &sectors, &bytes, &free, &total);
    cluster = sectors * bytes;
    syncs.Begin();
    CDiskMap map;
    CNoStatistics statistics;
    map.Init(nullptr, guid, total, CDiskMap::kDefaultBlocks);
    CVolume volume(map, statistics);
    if (volume.Open(guid, u"D:\\", u"D:", 30, 7, u"FAT32", bytes, sectors, total, u"MOVES", nullptr, kLayoutModeDefault,
                    nullptr, nullptr) != 0 ||
        volume.StartRegionLoading(true, nullptr, nullptr) != 1) {
      std::fprintf(stderr, "the model did not open\n");
      ++failed;
      return 0.0;
    }
    volume.LoadRemainingRegions();
    std::vector<CFileOb*> fragmented;
    for (std::uint32_t i = 0; i < volume.GetFiles().GetCount(); ++i) {
      CFileOb* file = volume.GetFiles().GetAt(i);
      if (file->IsFragmented() && file->GetKind() != kKindDirectory) fragmented.push_back(file);
    }
    fragmentedCount = fragmented.size();
    runs.clear();
    moved = 0;
    double engine = 0;
    for (CFileOb* file : fragmented) {
      // Where the clusters were, for the raw copy of the same runs.
      std::vector<Run> before;
      for (const CExtent* e = file->GetFirstExtent(); e != nullptr; e = e->NextOfFile()) {
        before.push_back({e->Lcn(), 0, e->Clusters()});
      }
      const CExtent* first = file->GetFirstExtent();
      ExtentIterator iterator;
      volume.SeekExtent(first->Lcn(), iterator);
      int ok = 0;
      const auto start = Clock::now();
      const int done = volume.MoveFileRange(u"bench", iterator, first->Lcn(), first->LastLcn(), ok, true, 0, total - 1);
      engine += Seconds(Clock::now() - start);
      if (done != 1) {
        ++failed;
        continue;
      }
      std::uint64_t to = file->GetFirstExtent()->Lcn();
      for (Run& run : before) {
        run.to = to;
        to += run.clusters;
        runs.push_back(run);
      }
      moved += file->GetAllocatedClusters();
    }
    // The final flush: the volume let go, then the image on disk.
    engine += benchcommon::Time([&] {
      volume.Close();
      const int fd = ::open(copy.c_str(), O_RDWR);
      if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
      }
    });
    syncs.End();
    std::filesystem::remove(drive, ignored);
    std::filesystem::create_symlink(image, drive);
    std::filesystem::remove(copy, ignored);
    return engine;
  };
  const auto rawRound = [&](EFlush flush) {
    const std::filesystem::path copy = root / "raw.img";
    benchcommon::CopyImageSynced(image, copy);
    const double took = RawCopy(copy, runs, cluster, flush);
    std::filesystem::remove(copy);
    return took;
  };

  benchcommon::PrintLoad();
  const auto samples = benchcommon::Alternate(
      rounds, {engineRound, [&] { return rawRound(EFlush::kOnceAtEnd); }, [&] { return rawRound(EFlush::kNone); },
               [&] { return rawRound(EFlush::kEachRun); }});
  const double megabytesMoved = moved * static_cast<double>(cluster) / 1e6;
  const double engine = benchcommon::Median(samples[0]);
  const double synced = benchcommon::Median(samples[1]);
  std::printf("fragmented files moved:    %8zu  (%d failed over all rounds)\n", fragmentedCount, failed);
  std::printf("data moved:                %8.1f MB in %zu runs\n", megabytesMoved, runs.size());
  benchcommon::PrintSamples("engine moves + final flush:", samples[0], "s");
  benchcommon::PrintSamples("raw copy + one sync:", samples[1], "s");
  benchcommon::PrintSamples("raw copy, page cache only:", samples[2], "s");
  benchcommon::PrintSamples("raw copy, flushed per run:", samples[3], "s");
  std::printf("engine:                    %8.1f MB/s\n", megabytesMoved / engine);
  std::printf("raw copy + one sync:       %8.1f MB/s\n", megabytesMoved / synced);
  std::printf("ratio engine / copy + sync:%8.3f  (goal >= 0.5)\n", synced / engine);
  std::printf("ratio engine / page cache: %8.3f\n", benchcommon::Median(samples[2]) / engine);
  std::printf("ratio engine / flushed:    %8.3f\n", benchcommon::Median(samples[3]) / engine);
  syncs.Print("syncs of the engine's side by cause (the copy makes one):");
  benchcommon::PrintLoad();

  if (win::kernel::IsDriverLoaded(u"TrevFS")) {
    DefragUnloadIntent();
    win::kernel::UnloadDriver(u"TrevFS");
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return failed == 0 && moved > 0 ? 0 : 1;
}
