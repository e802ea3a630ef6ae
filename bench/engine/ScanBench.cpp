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
// As in the engine service, four other threads sit in waits of their own
// (the policy watchers and monitors) while the scan runs. fls and the scan
// run in turns, several rounds each, from a warm page cache.
//
// Printed: every round and the medians of fls and of the engine's
// CVolume::Open plus StartRegionLoading in model mode (records and extents
// kept), their ratio, the peak resident size the scan added per record
// scanned, and the machine's load.
//
//   engine_scan_bench [files (100000)] [cluster bytes (4096)] [rounds (3)]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "bench/engine/BenchMachine.h"
#include "engine/volume/Volume.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "tests/support/include/BuildTree.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/kernel.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

using Clock = std::chrono::steady_clock;

class CCountingStatistics : public IVolumeStatistics {
 public:
  void Begin(const std::u16string&, const std::u16string&, const std::u16string&, const std::u16string&, std::uint64_t,
             std::uint32_t, const std::u16string&) override {}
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

// Threads blocked in waits of their own for the benchmark's life, as the
// engine service's watchers are.
class CIdleWaiters {
 public:
  explicit CIdleWaiters(int count) {
    for (int i = 0; i < count; ++i) {
      HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      m_events.push_back(event);
      m_threads.emplace_back([event] { WaitForSingleObject(event, INFINITE); });
    }
  }
  ~CIdleWaiters() {
    for (HANDLE event : m_events) SetEvent(event);
    for (auto& thread : m_threads) thread.join();
    for (HANDLE event : m_events) CloseHandle(event);
  }

 private:
  std::vector<HANDLE> m_events;
  std::vector<std::thread> m_threads;
};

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

  const std::filesystem::path root = benchengine::MakeBenchMachine("cvx-scanbench", BuildProgram("Trevfs.sys").c_str());
  const std::filesystem::path prefix = root / "prefix";

  std::printf("building an NTFS image of %u files (%d-byte clusters) ...\n", files, cluster);
  const auto built = Clock::now();
  const std::uint64_t megabytes = 64 + static_cast<std::uint64_t>(files) * (cluster + 2048) / 1048576 * 2;
  const ntfstest::ManyFilesImage image =
      ntfstest::BuildManyFilesImage(root / "many.img", cluster, megabytes, files, 1000, 50, 4, 10);
  std::printf("  %u names (%u files written in turns) in %.1f s\n", image.files, image.fragmented,
              Seconds(Clock::now() - built));
  std::filesystem::create_symlink(image.path, prefix / "dosdevices" / "d:");

  const int rounds = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 3;
  const CIdleWaiters waiters(4);
  char16_t guid[64] = {};
  GetVolumeNameForVolumeMountPointW(u"D:\\", guid, 64);
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  GetDiskFreeSpaceW(u"D:\\", &sectors, &bytes, &free, &total);

  // One open and scan; its records, fragmented files and added peak size.
  CCountingStatistics statistics;
  long added_kib = 0;
  bool all_scanned = true;
  const auto scan = [&] {
    const long before = StatusKiB("VmRSS");
    ResetPeak();
    CDiskMap map;
    statistics = CCountingStatistics();
    map.Init(nullptr, guid, total, CDiskMap::kDefaultBlocks);
    const auto start = Clock::now();
    CVolume volume(map, statistics);
    const DWORD opened = volume.Open(guid, u"D:\\", u"D:", 30, 7, u"NTFS", bytes, sectors, total, u"MANY", nullptr,
                                     kLayoutModeDefault, nullptr, nullptr);
    const int scanned = opened == 0 ? volume.StartRegionLoading(true, nullptr, nullptr) : 0;
    const double took = Seconds(Clock::now() - start);
    added_kib = StatusKiB("VmHWM") - before;
    if (opened != 0 || scanned != 1) {
      std::fprintf(stderr, "open %u, scan %d, error %u\n", opened, scanned, volume.GetScanError());
      all_scanned = false;
    }
    volume.Close();
    return took;
  };

  TimeFls(image.path);  // both readers start from a warm page cache
  benchcommon::PrintLoad();
  const auto samples = benchcommon::Alternate(rounds, {[&] { return TimeFls(image.path); }, scan});
  benchcommon::PrintSamples("fls -r -p:", samples[0], "s");
  benchcommon::PrintSamples("engine open + scan:", samples[1], "s");
  std::printf("ratio engine / fls:        %8.3f  (goal <= 0.5)\n",
              benchcommon::Median(samples[1]) / benchcommon::Median(samples[0]));
  std::printf("records scanned:           %8llu  (%llu fragmented)\n",
              static_cast<unsigned long long>(statistics.records),
              static_cast<unsigned long long>(statistics.fragmented));
  std::printf("peak resident added:       %8ld KiB, %.0f bytes per record\n", added_kib,
              statistics.records ? added_kib * 1024.0 / statistics.records : 0.0);
  benchcommon::PrintLoad();

  if (win::kernel::IsDriverLoaded(u"TrevFS")) {
    DefragUnloadIntent();
    win::kernel::UnloadDriver(u"TrevFS");
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return all_scanned ? 0 : 1;
}
