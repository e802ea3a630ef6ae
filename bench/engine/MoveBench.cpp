// Throughput of the engine's moves: every fragmented file of a FAT32 image
// moved whole through CVolume::MoveFileRange, beside a raw copy of the same
// runs (pread/pwrite of the same bytes to the same free area) inside a
// copy of the same image file, in one run.
//
// The image is made with mkfs.fat and mcopy: `files` small files, every
// other one deleted, then `large` files of `large MiB` that fill the holes
// and come out fragmented. Printed: MB moved, the engine's MB/s, the raw
// copy's MB/s (page cache only, and flushed after every run) and the
// ratios (goal >= 0.7 of the raw copy).
//
//   engine_move_bench [large files (8)] [MiB each (4)]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "DefragApi.h"
#include "Volume.h"
#include "win/fs.h"
#include "win/kernel.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using Clock = std::chrono::steady_clock;

class CNoStatistics : public IVolumeStatistics {
 public:
  void Begin(const std::u16string&, const std::u16string&, const std::u16string&, const std::u16string&,
             std::uint64_t, std::uint32_t, const std::u16string&) override {}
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

// The same runs copied with pread/pwrite, into the page cache only or
// flushed after every run (as a mover that must survive a crash writes).
double RawCopy(const std::filesystem::path& image, const std::vector<Run>& runs, std::uint32_t cluster,
               bool flushEachRun) {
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
    if (flushEachRun) ::fdatasync(fd);
  }
  const double seconds = Seconds(Clock::now() - start);
  ::close(fd);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int large = argc > 1 ? std::atoi(argv[1]) : 8;
  const int mib = argc > 2 ? std::atoi(argv[2]) : 4;

  const std::filesystem::path root = benchengine::MakeBenchMachine("cvx-movebench", TREVFS_SYS_PATH);
  const std::filesystem::path prefix = root / "prefix";

  // Holes of 64 KiB between kept files; the large files fill them.
  const std::filesystem::path image = root / "fat32.img";
  // FAT32 wants at least 65525 clusters: 300 MiB of 4 KiB clusters.
  const int megabytes = 300 + large * mib * 3;
  const std::string img = "'" + image.string() + "'";
  std::printf("building a FAT32 image of %d MiB with %d fragmented files of %d MiB ...\n", megabytes, large, mib);
  const int small = large * mib * 16 + 16;
  const std::string script = "set -e; mkfs.fat -C -F 32 -s 8 " + img + " " + std::to_string(megabytes * 1024) + " >/dev/null; " +
           "head -c 65536 /dev/urandom > " + img + ".s; head -c " + std::to_string(mib * 1048576) +
           " /dev/urandom > " + img + ".l; mmd -i " + img + " ::/d; for i in $(seq 1 " + std::to_string(small) +
           "); do mcopy -i " + img + " " + img + ".s ::/d/s$i; done; for i in $(seq 1 2 " + std::to_string(small) +
           "); do mdel -i " + img + " ::/d/s$i; done; printf '\\377\\377\\377\\377' | dd of=" + img +
           " bs=1 seek=$((512 + 0x1EC)) conv=notrunc status=none; for i in $(seq 1 " + std::to_string(large) +
           "); do mcopy -i " + img + " " + img + ".l ::/big$i; done";
  if (!Shell(script)) return 1;
  std::filesystem::copy_file(image, root / "raw.img");
  std::filesystem::create_symlink(image, prefix / "dosdevices" / "d:");

  char16_t guid[64] = {};
  GetVolumeNameForVolumeMountPointW(u"D:\\", guid, 64);
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  GetDiskFreeSpaceW(u"D:\\", &sectors, &bytes, &free, &total);
  const std::uint32_t cluster = sectors * bytes;

  CDiskMap map;
  CNoStatistics statistics;
  map.Init(nullptr, guid, total, CDiskMap::kDefaultBlocks);
  CVolume volume(map, statistics);
  if (volume.Open(guid, u"D:\\", u"D:", 30, 7, u"FAT32", bytes, sectors, total, u"MOVES", nullptr,
                  kLayoutModeDefault, nullptr, nullptr) != 0 ||
      volume.StartRegionLoading(true, nullptr, nullptr) != 1) {
    std::fprintf(stderr, "the model did not open\n");
    return 1;
  }
  volume.LoadRemainingRegions();
  std::vector<CFileOb*> fragmented;
  for (std::uint32_t i = 0; i < volume.GetFiles().GetCount(); ++i) {
    CFileOb* file = volume.GetFiles().GetAt(i);
    if (file->IsFragmented() && file->GetKind() != kKindDirectory) fragmented.push_back(file);
  }

  std::vector<Run> runs;
  std::uint64_t moved = 0;
  int failed = 0;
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
  volume.Close();
  const double raw = RawCopy(root / "raw.img", runs, cluster, false);
  const double flushed = RawCopy(root / "raw.img", runs, cluster, true);

  const double megabytesMoved = moved * static_cast<double>(cluster) / 1e6;
  std::printf("fragmented files moved:    %8zu  (%d failed)\n", fragmented.size() - failed, failed);
  std::printf("data moved:                %8.1f MB\n", megabytesMoved);
  std::printf("engine MoveFileRange:      %8.1f MB/s  (%.3f s)\n", megabytesMoved / engine, engine);
  std::printf("raw copy in the image:     %8.1f MB/s  (%.3f s)\n", megabytesMoved / raw, raw);
  std::printf("raw copy, flushed per run: %8.1f MB/s  (%.3f s)\n", megabytesMoved / flushed, flushed);
  std::printf("ratio engine / raw:        %8.3f  (goal >= 0.7)\n", raw / engine);
  std::printf("ratio engine / flushed:    %8.3f\n", flushed / engine);

  if (win::kernel::IsDriverLoaded(u"TrevFS")) {
    DefragUnloadIntent();
    win::kernel::UnloadDriver(u"TrevFS");
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return failed == 0 && moved > 0 ? 0 : 1;
}
