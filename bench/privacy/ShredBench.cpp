// Shredding a set of files of mixed sizes (the shredder's per-file step:
// three overwrite passes, each reaching the disk, then the delete) beside
// `shred -n 3 -u` of an identical set, on the same host file system, the
// two sides in turns.
//
//   shred_bench [MiB] [rounds]      (defaults: 1024 MiB, 2 rounds)
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "common/toolframe/ToolServer.h"
#include "state/privacy/FileShredder.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

namespace stdfs = std::filesystem;

const ToolServerDescription kServer = {
    u"Nq2ShredBench", &GUID_NULL, &GUID_NULL, u"Nq2ShredBenchLib", u"Nq2State", "Nq2State", nullptr, 0,
};

// Sizes from 1 KiB to 16 MiB (each power of four, some odd lengths), as
// many as fill `total` bytes.
std::vector<std::size_t> MixedSizes(std::size_t total) {
  std::vector<std::size_t> sizes;
  std::mt19937 generator(7);
  std::size_t sum = 0;
  const std::size_t kinds[] = {1024, 2500, 16384, 65536 + 7, 262144, 1 << 20, (4 << 20) + 100, 16 << 20};
  while (sum < total) {
    std::size_t size = kinds[generator() % (sizeof kinds / sizeof kinds[0])];
    if (sum + size > total) size = total - sum;
    sizes.push_back(size);
    sum += size;
  }
  return sizes;
}

std::vector<stdfs::path> MakeFiles(const stdfs::path& folder, const std::vector<std::size_t>& sizes) {
  stdfs::create_directories(folder);
  std::vector<stdfs::path> files;
  std::string block(1 << 20, '\0');
  std::mt19937 generator(11);
  for (char& c : block) c = static_cast<char>(generator());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    files.push_back(folder / ("f" + std::to_string(i) + ".bin"));
    std::ofstream out(files.back(), std::ios::binary);
    for (std::size_t left = sizes[i]; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  ::sync();
  return files;
}

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  TestPrefix prefix("shredbench");
  if (win::registry::InitializeMachine() != 0 || win::fs::InitializeDrives() != 0) {
    std::fprintf(stderr, "cannot set up the machine\n");
    return 1;
  }
  const std::vector<std::size_t> sizes = MixedSizes(mib << 20);
  stdfs::path drive_c;
  win::fs::HostPathOf(u"C:\\", &drive_c);
  std::printf("shredding %zu MiB in %zu files of 1 KiB to 16 MiB, %d rounds, on %s\n", mib, sizes.size(), rounds,
              drive_c.c_str());
  benchcommon::PrintLoad();

  int failures = 0;
  auto shredder = [&] {
    const stdfs::path folder = drive_c / "ours";
    const std::vector<stdfs::path> files = MakeFiles(folder, sizes);
    const double seconds = benchcommon::Time([&] {
      for (const stdfs::path& file : files) {
        const std::u16string path = win::fs::WindowsPathOf(file);
        if (CNq2FileShredder::ShredFile(path).result != S_OK) ++failures;
      }
    });
    stdfs::remove_all(folder);
    return seconds;
  };
  auto baseline = [&] {
    const stdfs::path folder = drive_c / "shred";
    const std::vector<stdfs::path> files = MakeFiles(folder, sizes);
    std::string command = "shred -n 3 -u";
    for (const stdfs::path& file : files) command += " '" + file.string() + "'";
    const double seconds = benchcommon::Time([&] {
      if (std::system(command.c_str()) != 0) ++failures;
    });
    stdfs::remove_all(folder);
    return seconds;
  };
  const auto samples = benchcommon::Alternate(rounds, {shredder, baseline});
  benchcommon::PrintSamples("shredder (3 passes + delete)", samples[0], "s");
  benchcommon::PrintSamples("shred -n 3 -u (baseline)", samples[1], "s");
  const double ratio = benchcommon::Median(samples[0]) / benchcommon::Median(samples[1]);
  std::printf("ratio shredder / shred: %.2f (goal <= 1.10)\n", ratio);
  if (failures) std::printf("failures: %d\n", failures);
  return failures ? 1 : 0;
}
