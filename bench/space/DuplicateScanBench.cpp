// The duplicate finder's scan engine on a generated tree of files (5 % of
// them copies of others, sizes from 100 bytes to 8 KiB so that many sizes
// meet), beside an independent finder, `jdupes -r`, on the same host folder,
// in alternating rounds; medians, their ratio, the groups each found, and
// the peak memory per file of each.
//
//   duplicate_scan_bench [files] [rounds]     (50000 files, 3 rounds)
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchRounds.h"
#include "DuplicateScanEngine.h"
#include "ToolServer.h"
#include "win/fs.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace {

const ToolServerDescription kServer = {
    u"Nq2SpaceBench", &GUID_NULL, &GUID_NULL, u"Nq2SpaceBenchLib", u"Nq2SpaceBench", "Nq2State", nullptr, 0,
};

constexpr int kFilesPerFolder = 100;

// The tree: folders "group NNN\folder NNN" of 100 files "file NNNNNN.dat".
// Returns the number of files that are copies.
std::size_t MakeTree(const fs::path& top, std::size_t files) {
  std::mt19937_64 random(20261214);
  std::vector<fs::path> originals;
  std::size_t copies = 0;
  std::string buffer;
  for (std::size_t i = 0; i < files; ++i) {
    const std::size_t folder = i / kFilesPerFolder;
    const fs::path dir = top / ("group " + std::to_string(folder / 20)) / ("folder " + std::to_string(folder));
    if (i % kFilesPerFolder == 0) fs::create_directories(dir);
    const fs::path file = dir / ("file " + std::to_string(i) + ".dat");
    if (!originals.empty() && random() % 100 < 5) {
      fs::copy_file(originals[random() % originals.size()], file);
      ++copies;
      continue;
    }
    buffer.resize(100 + random() % (8192 - 100));
    for (std::size_t at = 0; at < buffer.size(); at += 8) {
      const auto word = random();
      for (std::size_t b = 0; b < 8 && at + b < buffer.size(); ++b) buffer[at + b] = static_cast<char>(word >> (8 * b));
    }
    std::ofstream(file, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    originals.push_back(file);
  }
  return copies;
}

long PeakKilobytes(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

// jdupes' sets and the files in them.
std::pair<std::size_t, std::size_t> RunJdupes(const fs::path& top) {
  FILE* pipe = ::popen(("jdupes -r -q '" + top.string() + "' 2>/dev/null").c_str(), "r");
  std::size_t sets = 0, files = 0, current = 0;
  char line[4096];
  while (pipe && std::fgets(line, sizeof line, pipe)) {
    if (line[0] == '\n') {
      if (current > 1) ++sets, files += current;
      current = 0;
    } else {
      ++current;
    }
  }
  if (current > 1) ++sets, files += current;
  if (pipe) ::pclose(pipe);
  return {sets, files};
}

std::pair<std::size_t, std::size_t> RunEngine() {
  CDuplicateScanEngine engine(nullptr);
  std::vector<DuplicateGroup> groups;
  engine.Run({u"D:\\"}, groups, {u"*.*"}, 0, 100);
  std::size_t files = 0;
  for (const auto& group : groups) files += 1 + group.other_paths.size();
  return {groups.size(), files};
}

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 50000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  if (std::system("command -v jdupes >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "jdupes is needed (scripts/setup installs it)\n");
    return 1;
  }
  char pattern[] = "/tmp/cvx-dupbench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  setenv("CALVORIX_PREFIX", (root / "prefix").c_str(), 1);
  const fs::path top = root / "tree";
  fs::create_directories(top);
  if (win::fs::InitializeDrives() != 0 || win::fs::AttachDrive('D', top) != 0) {
    std::fprintf(stderr, "could not set up the machine\n");
    return 1;
  }
  // The tree is made by a child, so that this process's peak memory is the
  // engine's alone.
  std::printf("making %zu files ...\n", files);
  std::fflush(stdout);
  const pid_t maker = fork();
  if (maker == 0) {
    const std::size_t copies = MakeTree(top, files);
    std::printf("%zu files, %zu of them copies\n", files, copies);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  if (maker < 0 || waitpid(maker, &status, 0) != maker || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "could not make the tree\n");
    return 1;
  }
  benchcommon::PrintLoad();

  // The first engine run measures the engine's peak memory: nothing before
  // it in this process held more.
  const long before = PeakKilobytes(RUSAGE_SELF);
  const auto engine_found = RunEngine();
  const long engine_peak = PeakKilobytes(RUSAGE_SELF) - before;
  const auto jdupes_found = RunJdupes(top);
  // The largest of the waited-for children: jdupes, whose sets outgrow the
  // tree maker's list of originals at any size worth measuring.
  const long jdupes_peak = PeakKilobytes(RUSAGE_CHILDREN);
  std::printf("groups: engine %zu (%zu files), jdupes %zu (%zu files)%s\n", engine_found.first, engine_found.second,
              jdupes_found.first, jdupes_found.second, engine_found == jdupes_found ? "" : "  DIFFERENT");

  const auto samples = benchcommon::Alternate(
      rounds, {[] { return benchcommon::Time([] { RunEngine(); }); },
               [&] { return benchcommon::Time([&] { RunJdupes(top); }); }});
  benchcommon::PrintSamples("duplicate scan engine", samples[0], "s");
  benchcommon::PrintSamples("jdupes -r (baseline)", samples[1], "s");
  std::printf("ratio engine / jdupes: %.2f\n", benchcommon::Median(samples[0]) / benchcommon::Median(samples[1]));
  std::printf("peak memory per file: engine %.0f bytes (growth of this process), jdupes %.0f bytes (its whole peak)\n",
              engine_peak * 1024.0 / files, jdupes_peak * 1024.0 / files);

  std::error_code ec;
  fs::remove_all(root, ec);
  return engine_found == jdupes_found ? 0 : 2;
}
