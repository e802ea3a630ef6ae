// The engine's open and scan of an NTFS volume of many files, beside
// sleuthkit's `fls -r -p` listing of the same image, in one run.
//
// The image is made with mkntfs and filled through libntfs-3g: files in
// folders of 1000, most with one cluster of data, every 10th with its data
// in its record, every 50th written in 4 turns with a neighbour (the
// library's allocator keeps some of those together; the scan reports how
// many ended up fragmented). The volume is attached to a fresh prefix and
// opened through the real support driver (Trevfs.sys) as an operation
// opens it.
//
// Printed: the time of fls (second of two runs, warm cache), the time of
// the engine's CVolume::Open plus StartRegionLoading in model mode (records
// and extents kept), their ratio, and the peak resident size the scan
// added, per record scanned.
//
//   engine_scan_bench [files (100000)] [cluster bytes (4096)]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchMachine.h"
#include "DefragApi.h"
#include "NtfsTestImage.h"
#include "Volume.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/kernel.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using Clock = std::chrono::steady_clock;

class CCountingStatistics : public IVolumeStatistics {
 public:
  void Begin(const std::u16string&, const std::u16string&, const std::u16string&, const std::u16string&,
             std::uint64_t, std::uint32_t, const std::u16string&) override {}
  void Reset() override {}
  void AddFile(HANDLE, HANDLE, const VolumeInfoRecord*, const CFileOb& file, std::uint32_t) override {
    ++records;
    fragmented += file.IsFragmented() ? 1 : 0;
  }
  void AddSize(std::uint32_t, std::uint64_t) override {}
  void SetFreeSpace(const FreeSpaceFigures&, bool) override {}
  void SetPageFile(double, std::int32_t) override {}
  std::uint64_t records = 0, fragmented = 0;
};

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string wanted = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(wanted, 0) == 0) return std::atol(line.c_str() + wanted.size());
  }
  return -1;
}

// Starts a new peak: VmHWM follows from here.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double TimeFls(const std::filesystem::path& image) {
  const auto start = Clock::now();
  const std::string command = "fls -r -p '" + image.string() + "' > /dev/null";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "fls failed\n");
  return Seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t files = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 100000;
  const int cluster = argc > 2 ? std::atoi(argv[2]) : 4096;

  const std::filesystem::path root = benchengine::MakeBenchMachine("cvx-scanbench", TREVFS_SYS_PATH);
  const std::filesystem::path prefix = root / "prefix";

  std::printf("building an NTFS image of %u files (%d-byte clusters) ...\n", files, cluster);
  const auto built = Clock::now();
  const std::uint64_t megabytes = 64 + static_cast<std::uint64_t>(files) * (cluster + 2048) / 1048576 * 2;
  const ntfstest::ManyFilesImage image =
      ntfstest::BuildManyFilesImage(root / "many.img", cluster, megabytes, files, 1000, 50, 4, 10);
  std::printf("  %u names (%u files written in turns) in %.1f s\n", image.files, image.fragmented,
              Seconds(Clock::now() - built));
  std::filesystem::create_symlink(image.path, prefix / "dosdevices" / "d:");

  // Both readers start from a warm page cache.
  TimeFls(image.path);
  const double fls = TimeFls(image.path);

  char16_t guid[64] = {};
  GetVolumeNameForVolumeMountPointW(u"D:\\", guid, 64);
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  GetDiskFreeSpaceW(u"D:\\", &sectors, &bytes, &free, &total);

  const long before = StatusKiB("VmRSS");
  ResetPeak();
  CDiskMap map;
  CCountingStatistics statistics;
  map.Init(nullptr, guid, total, CDiskMap::kDefaultBlocks);
  const auto start = Clock::now();
  CVolume volume(map, statistics);
  const DWORD opened = volume.Open(guid, u"D:\\", u"D:", 30, 7, u"NTFS", bytes, sectors, total, u"MANY", nullptr,
                                   kLayoutModeDefault, nullptr, nullptr);
  if (opened != 0) {
    std::fprintf(stderr, "CVolume::Open failed: %u\n", opened);
    return 1;
  }
  const auto afterOpen = Clock::now();
  const int scanned = volume.StartRegionLoading(true, nullptr, nullptr);
  const auto end = Clock::now();
  const long peak = StatusKiB("VmHWM");
  volume.Close();
  const double engine = Seconds(end - start);

  std::printf("fls -r -p:                 %8.3f s\n", fls);
  std::printf("engine open + scan:        %8.3f s  (open %.3f s, scan %.3f s, answer %d, error %u)\n", engine,
              Seconds(afterOpen - start), Seconds(end - afterOpen), scanned, volume.GetScanError());
  std::printf("ratio engine / fls:        %8.3f  (goal <= 0.5)\n", engine / fls);
  std::printf("records scanned:           %8llu  (%llu fragmented)\n",
              static_cast<unsigned long long>(statistics.records), static_cast<unsigned long long>(statistics.fragmented));
  std::printf("peak resident added:       %8ld KiB, %.0f bytes per record\n", peak - before,
              statistics.records ? (peak - before) * 1024.0 / statistics.records : 0.0);

  if (win::kernel::IsDriverLoaded(u"TrevFS")) {
    DefragUnloadIntent();
    win::kernel::UnloadDriver(u"TrevFS");
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return scanned == 1 ? 0 : 1;
}
