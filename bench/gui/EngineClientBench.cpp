// The engine client's cost over the engine's own: 26 drive refreshes
// through CNq2EngineInterface::GetDriveInfo (a proxy unmarshalled for the
// call, the drive fetched and given the connection's blanket, its
// properties and map read) beside the same reads made on one manager proxy
// held for the whole run; and the blocks of a file of 100,000 extents
// found through a 3600-bit mark set beside the same blocks inserted one by
// one into an ordered set. Both pairs are measured in this run, in
// alternating rounds; the median of each and their ratio are printed.
//
//   engine_client_bench [--rounds R]
//
// The engine runs as the service of a private test machine with a FAT
// image as drive G:.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/clients/VolumeBlockMapper.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "win/atl.h"

namespace {

using Clock = std::chrono::steady_clock;
using win::atl::CComBSTR;
using win::atl::CComPtr;

constexpr int kDrives = 26;
constexpr size_t kExtents = 100000;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The refresh's reads on a held proxy: the drive, its properties, the map
// and its date.
void HeldProxyReads(IDriveManager* manager, const std::u16string& volume) {
  CComPtr<IDrive> drive;
  if (FAILED(manager->GetDrive(CComBSTR(volume), &drive))) return;
  CComBSTR name, file_system, map;
  EDriveStatus status{};
  ULONG bytes = 0, sectors = 0;
  ULONGLONG clusters = 0;
  DATE last = 0, as_of = 0;
  drive->get_KvVolumeName(&name);
  drive->get_FileSystem(&file_system);
  drive->get_Status(&status);
  drive->get_BytesPerSector(&bytes);
  drive->get_SectorsPerCluster(&sectors);
  drive->get_NumTotalClusters(&clusters);
  drive->get_LastDefragged(&last);
  manager->GetVolumeBitmapAsOf(CComBSTR(volume), &as_of);
  manager->GetVolumeBitmap(CComBSTR(volume), &map);
}

void Report(const char* what, const char* baseline, const std::vector<double>& ours,
            const std::vector<double>& theirs) {
  const double a = Median(ours), b = Median(theirs);
  std::printf("%-44s %10.3f ms\n%-44s %10.3f ms\nratio %.2f\n\n", what, a * 1e3, baseline, b * 1e3, b > 0 ? a / b : 0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  CGuiTestMachine machine("engine-client-bench");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "no test machine: %s\n", failed.c_str());
    return 1;
  }
  CNq2EngineInterface engine;
  if (FAILED(engine.Init(u"", u"", u"", u""))) {
    std::fprintf(stderr, "the engine cannot be reached\n");
    return 1;
  }
  const std::u16string volume = u"G:";
  CComPtr<IDriveManager> held;
  if (FAILED(held.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER))) return 1;

  std::vector<double> client, proxy;
  for (int round = 0; round < rounds; ++round) {
    client.push_back(Seconds([&] {
      for (int d = 0; d < kDrives; ++d) {
        DriveEntry entry;
        engine.GetDriveInfo(volume, &entry, true);
      }
    }));
    proxy.push_back(Seconds([&] {
      for (int d = 0; d < kDrives; ++d) HeldProxyReads(held, volume);
    }));
  }
  Report("26 drive refreshes through the client", "the same reads on one held proxy", client, proxy);

  // A fragmented file spread over a volume of 2^24 clusters.
  std::mt19937 random(7);
  std::vector<_ExtentInfo> extents(kExtents);
  for (_ExtentInfo& extent : extents)
    extent = {static_cast<ULONG>(random() % (1u << 24)), 1 + static_cast<ULONG>(random() % 64)};
  const VolumeBlockMapper mapper(1u << 24, CNq2EngineInterface::kMapBlocks);
  std::vector<double> marked, ordered;
  size_t check_a = 0, check_b = 0;
  for (int round = 0; round < rounds; ++round) {
    marked.push_back(Seconds([&] {
      std::set<uint32_t> blocks;
      mapper.AddExtents(extents, &blocks);
      check_a = blocks.size();
    }));
    ordered.push_back(Seconds([&] {
      std::set<uint32_t> blocks;
      for (const _ExtentInfo& extent : extents) {
        const uint32_t last = mapper.BlockOf(static_cast<uint64_t>(extent.nExtentStartIndex) + extent.nExtentLength);
        for (uint32_t block = mapper.BlockOf(extent.nExtentStartIndex); block <= last; ++block) blocks.insert(block);
      }
      check_b = blocks.size();
    }));
  }
  Report("100,000 extents to blocks (3600-bit marks)", "the same into an ordered set", marked, ordered);
  if (check_a != check_b) {
    std::fprintf(stderr, "the two block sets differ: %zu and %zu\n", check_a, check_b);
    return 1;
  }
  return 0;
}
