// The duplicate finder on a generated tree of files (5 % of them copies of
// others, sizes from 100 bytes to 8 KiB so that many sizes meet), beside an
// independent finder, `jdupes -r`, on the same host folder, in alternating
// rounds; medians, ratios, the groups each found, processor time and peak
// memory.
//
// Two roads of the finder are timed:
// - the COM road, as the main program takes it: a fresh process loads
//   Nq2State.dll through CoCreateInstance, subscribes a mailslot, sets the
//   search folder, calls Analyze and reads every record the finder sends
//   until the pass's end, then reads and decodes the advice. Timed from
//   Analyze to the decoded advice; its memory is the process's whole peak.
// - the scan engine alone, in this process (no notifier, no records).
// The finder's worker runs below normal priority (nice +5 here), so jdupes
// runs at that priority too: on a busy machine a lower priority alone would
// otherwise decide the ratio. Processor times (user + system) are printed
// beside the wall times: of each whole child, and of the COM road's scan
// alone (the span its wall time covers; a running main program has loaded
// the finder's library already, which takes the COM road's process about
// 0.2 s of processor time at its start). They depend less on the load.
//
//   duplicate_scan_bench [files] [rounds] [folder]     (100000 files, 3 rounds)
//
// With a folder, the machine and the tree are kept there and used again by
// the next run with the same folder and number of files (a tree takes
// minutes to make on a busy machine); the COM road can then also be run by
// hand, for a profiler:
//   CALVORIX_PREFIX=<folder>/prefix duplicate_scan_bench --com-road
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Nq2State.h"
#include "bench/common/BenchRounds.h"
#include "common/notify/NotificationSlot.h"
#include "common/notify/StateNotificationTypes.h"
#include "common/records/StateToolRecords.h"
#include "common/toolframe/ToolServer.h"
#include "state/space/DuplicateScanEngine.h"
#include "state/space/FinderSettings.h"
#include "tests/support/include/BuildTree.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/oleauto.h"
#include "win/registry.h"
#include "win/text.h"

namespace fs = std::filesystem;
using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

const ToolServerDescription kServer = {
    u"Nq2SpaceBench", &GUID_NULL, &GUID_NULL, u"Nq2SpaceBenchLib", u"Nq2SpaceBench", "Nq2State", nullptr, 0,
};

constexpr int kFilesPerFolder = 100;
// The nice value THREAD_PRIORITY_BELOW_NORMAL gives the finder's worker.
constexpr int kWorkerNice = 5;
constexpr const char* kComRoadArgument = "--com-road";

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

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Groups found and the files in them.
using Found = std::pair<std::size_t, std::size_t>;

// One run of a program in a process of its own: what it wrote, its wall
// time from start to end, its processor time and its peak memory.
struct ChildRun {
  std::string output;
  double wall = 0;
  double processor = 0;
  long peak_kilobytes = 0;
  bool ok = false;
};

ChildRun RunChild(const std::vector<std::string>& arguments, int nice_offset) {
  ChildRun run;
  int out[2];
  if (::pipe(out) != 0) return run;
  const auto start = benchcommon::Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (nice_offset) ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + nice_offset);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  char chunk[65536];
  for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    run.output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return run;
  run.wall = benchcommon::Seconds(benchcommon::Clock::now() - start);
  run.processor = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  run.peak_kilobytes = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// jdupes' sets (blocks of lines apart by an empty line) and the files in them.
Found JdupesSets(const std::string& output) {
  std::size_t sets = 0, files = 0, current = 0;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    if (end == at) {
      if (current > 1) ++sets, files += current;
      current = 0;
    } else {
      ++current;
    }
    at = end + 1;
  }
  if (current > 1) ++sets, files += current;
  return {sets, files};
}

ChildRun RunJdupes(const fs::path& top) { return RunChild({"jdupes", "-r", "-q", top.string()}, kWorkerNice); }

// The COM road's process (this program with kComRoadArgument) prints
// "<seconds> <groups> <files> <processor seconds>": the wall and processor
// times of one span, from Analyze to the decoded advice.
ChildRun RunComRoad() { return RunChild({"/proc/self/exe", kComRoadArgument}, 0); }

bool ReadComRoad(const ChildRun& run, double* seconds, Found* found, double* processor) {
  return run.ok &&
         std::sscanf(run.output.c_str(), "%lf %zu %zu %lf", seconds, &found->first, &found->second, processor) == 4;
}

// This process's processor time (user + system, every thread).
double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

Found RunEngine() {
  CDuplicateScanEngine engine(nullptr);
  std::vector<Md5FileDuplicateEntry> groups;
  engine.Run({u"D:\\"}, groups, {u"*.*"}, 0, 100);
  std::size_t files = 0;
  for (const auto& group : groups) files += 1 + group.duplicates.size();
  return {groups.size(), files};
}

// The COM road's process: the finder set to search D:\ for every file, the
// scan started and followed to its end, the advice decoded. 0 when the
// scan finished.
int ComRoad() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  CComPtr<INq2MD5Browser> finder;
  if (FAILED(CoCreateInstance(CLSID_Nq2MD5Browser, nullptr, CLSCTX_INPROC_SERVER, IID_INq2MD5Browser,
                              reinterpret_cast<void**>(&finder))))
    return 2;
  CNotificationSlot slot(600000);
  if (!slot.IsOpen() || finder->put_Other(CComBSTR(u"*.*")) != S_OK ||
      finder->put_RecyclerOptions(kCategoryOther) != S_OK || finder->put_SearchDirectories(CComBSTR(u"D:\\")) != S_OK ||
      finder->Subscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId().c_str())) != S_OK)
    return 3;

  const auto start = benchcommon::Clock::now();
  const double processor_start = ProcessorSeconds();
  if (finder->Analyze(2) != S_OK) return 4;
  NotificationRecord record;
  bool finished = false;
  while (!finished && slot.Next(&record)) {
    if (record.type == kStateValue) return 5;  // the scan's error
    if (record.type != kStatePhase || record.payload_size < 4) continue;
    LONG phase = 0;
    std::memcpy(&phase, record.payload, 4);
    if (phase == kDuplicatesStopped) return 5;
    finished = phase == kDuplicatesFinished;
  }
  if (!finished) return 6;
  BSTR advice = nullptr;
  if (finder->GetAdvice(&advice) != S_OK) return 7;
  const auto* bytes = reinterpret_cast<const BYTE*>(advice);
  DuplicateGroupList report;
  const bool read = SUCCEEDED(ReadDuplicateGroupList(bytes, SysStringByteLen(advice), report));
  SysFreeString(advice);
  if (!read) return 8;
  const double seconds = benchcommon::Seconds(benchcommon::Clock::now() - start);
  const double processor = ProcessorSeconds() - processor_start;
  std::size_t files = 0;
  for (const auto& group : report.groups) files += 1 + group.duplicates.size();
  std::printf("%.6f %zu %zu %.6f\n", seconds, report.groups.size(), files, processor);
  std::fflush(stdout);
  // The pass still waits a moment before its last log line; nothing of it
  // is measured, so the process ends here.
  _exit(0);
}

// A machine with the tree as D: and the finder's library registered.
bool MakeMachine(const fs::path& top) {
  if (win::registry::InitializeMachine() != 0 || win::fs::InitializeDrives() != 0 ||
      win::fs::AttachDrive('D', top) != 0)
    return false;
  HMODULE server = LoadLibraryW(win::FromUtf8(BuildProgram("Nq2State.dll")).c_str());
  auto register_server =
      server ? reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(server, "DllRegisterServer")))
             : nullptr;
  return register_server && register_server() == S_OK;
}

void PrintFound(const char* label, const Found& found, const Found& baseline) {
  std::printf("groups: %-22s %zu (%zu files)%s\n", label, found.first, found.second,
              found == baseline ? "" : "  DIFFERENT from jdupes");
}

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kComRoadArgument) == 0) return ComRoad();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  if (std::system("command -v jdupes >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "jdupes is needed (scripts/setup installs it)\n");
    return 1;
  }
  const bool kept = argc > 3;
  fs::path root;
  if (kept) {
    root = fs::absolute(argv[3]);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvx-dupbench-XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    root = pattern;
  }
  std::error_code ec;
  auto remove_made = [&] {
    if (!kept) fs::remove_all(root, ec);
  };
  setenv("CALVORIX_PREFIX", (root / "prefix").c_str(), 1);
  const fs::path top = root / "tree";
  // A kept tree is used again only when it was made whole for this number
  // of files; anything else there is made afresh.
  const fs::path made_mark = root / ("tree-made-" + std::to_string(files));
  const bool reuse = kept && fs::exists(made_mark, ec);
  if (kept && !reuse) fs::remove_all(root, ec);
  fs::create_directories(top);
  if (!MakeMachine(top)) {
    std::fprintf(stderr, "could not set up the machine\n");
    remove_made();
    return 1;
  }
  if (reuse) {
    std::printf("using the %zu files kept in %s\n", files, top.c_str());
  } else {
    // The tree is made by a child, so that this process's peak memory is
    // the engine's alone.
    std::printf("making %zu files ...\n", files);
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
      remove_made();
      return 1;
    }
    if (kept) std::ofstream(made_mark).put('\n');
  }
  benchcommon::PrintLoad();

  // The first engine run measures the engine's peak memory: nothing before
  // it in this process held more.
  const long before = PeakKilobytes(RUSAGE_SELF);
  const Found engine_found = RunEngine();
  const long engine_peak = PeakKilobytes(RUSAGE_SELF) - before;

  std::vector<double> com_wall, com_processor, com_scan_processor, jdupes_processor;
  long com_peak = 0, jdupes_peak = 0;
  Found com_found{}, jdupes_found{};
  bool com_failed = false;
  const auto samples = benchcommon::Alternate(rounds, {[&] {
                                                         const ChildRun run = RunComRoad();
                                                         double seconds = 0, scan_processor = 0;
                                                         com_failed |=
                                                             !ReadComRoad(run, &seconds, &com_found, &scan_processor);
                                                         com_processor.push_back(run.processor);
                                                         com_scan_processor.push_back(scan_processor);
                                                         com_peak = std::max(com_peak, run.peak_kilobytes);
                                                         return seconds;
                                                       },
                                                       [&] {
                                                         const ChildRun run = RunJdupes(top);
                                                         jdupes_found = JdupesSets(run.output);
                                                         jdupes_processor.push_back(run.processor);
                                                         jdupes_peak = std::max(jdupes_peak, run.peak_kilobytes);
                                                         return run.wall;
                                                       },
                                                       [] { return benchcommon::Time([] { RunEngine(); }); }});
  if (com_failed) std::printf("the scan through COM failed\n");
  PrintFound("through COM", com_found, jdupes_found);
  PrintFound("engine alone", engine_found, jdupes_found);
  PrintFound("jdupes", jdupes_found, jdupes_found);
  benchcommon::PrintSamples("finder through COM", samples[0], "s");
  benchcommon::PrintSamples("jdupes -r (baseline)", samples[1], "s");
  benchcommon::PrintSamples("scan engine alone", samples[2], "s");
  const double jdupes_median = benchcommon::Median(samples[1]);
  std::printf("ratio through COM / jdupes: %.2f   engine alone / jdupes: %.2f\n",
              benchcommon::Median(samples[0]) / jdupes_median, benchcommon::Median(samples[2]) / jdupes_median);
  benchcommon::PrintSamples("processor, COM road's process", com_processor, "s");
  benchcommon::PrintSamples("processor, COM road's scan", com_scan_processor, "s");
  benchcommon::PrintSamples("processor, jdupes", jdupes_processor, "s");
  std::printf("ratio of processor time through COM / jdupes: %.2f (the whole process), %.2f (the scan)\n",
              benchcommon::Median(com_processor) / benchcommon::Median(jdupes_processor),
              benchcommon::Median(com_scan_processor) / benchcommon::Median(jdupes_processor));
  std::printf(
      "peak memory: COM road's process %.1f MB (%.0f bytes per file), jdupes %.1f MB (%.0f bytes per file), "
      "engine alone %.0f bytes per file (growth of this process)\n",
      com_peak / 1024.0, com_peak * 1024.0 / files, jdupes_peak / 1024.0, jdupes_peak * 1024.0 / files,
      engine_peak * 1024.0 / files);

  remove_made();
  return !com_failed && com_found == jdupes_found && engine_found == jdupes_found ? 0 : 2;
}
