// The machine of the engine benchmarks that go through the service, as
// scripts/run sets up the demo machine: a temporary prefix with the support
// driver and the product key registered, the programs' folder as T:, the
// engine registered as the machine's service, and image drives. The demo's
// client (a process of its own, talking COM) asks the engine for its runs.
// The machine is removed with everything in it when the benchmark ends, and
// on an interrupt.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "bench/io/BenchImage.h"
#include "tests/support/include/BuildTree.h"
#include "win/svc.h"

namespace benchdemo {

namespace stdfs = std::filesystem;

inline std::string Bin(const char* program) { return benchio::Quote(BuildProgram(program)); }

inline bool Run(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

// The machine's folder (empty when there is none).
inline stdfs::path& Root() {
  static stdfs::path root;
  return root;
}

inline void RemoveMachine() {
  if (Root().empty()) return;
  std::system((Bin("cvxprefix") + " service-stop Nq2Engine >/dev/null 2>&1").c_str());
  std::error_code ignored;
  stdfs::remove_all(Root(), ignored);
  Root().clear();
}

// Makes the machine's folder "/tmp/<name>-XXXXXX", removed at exit and on
// an interrupt.
inline bool MakeRoot(const std::string& name) {
  std::string pattern = (stdfs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return false;
  Root() = pattern;
  std::atexit(RemoveMachine);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    std::signal(sig, [](int) {
      RemoveMachine();
      std::_Exit(130);
    });
  return true;
}

inline bool AttachDrive(const char* drive, const stdfs::path& image) {
  return Run(Bin("cvxprefix") + " drive-attach " + drive + " " + benchio::Quote(image) + " >/dev/null");
}

// The demo machine in Root()/prefix, `image` as D:.
inline bool MakeDemoMachine(const stdfs::path& image) {
  const stdfs::path prefix = Root() / "prefix";
  setenv("CALVORIX_PREFIX", prefix.c_str(), 1);
  if (!Run(Bin("cvxprefix") + " init >/dev/null")) return false;
  const stdfs::path reg = Root() / "demo-machine.reg";
  {
    std::ofstream out(reg, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TrevFS]\r\n"
        << "\"Type\"=dword:00000002\r\n\"Start\"=dword:00000003\r\n\"ImagePath\"=\"" << BuildProgram("Trevfs.sys")
        << "\"\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Ostrel\\Calvorix\\2.0]\r\n\r\n";
  }
  return Run(Bin("cvxprefix") + " reg-import " + benchio::Quote(reg) + " >/dev/null") &&
         Run(Bin("cvxprefix") + " drive-attach T: " + benchio::Quote(BuildProgramsDir()) + " >/dev/null") &&
         Run(Bin("Nq2Engine.exe") + " /Service") && AttachDrive("D:", image);
}

inline bool StartEngine() { return Run(Bin("cvxprefix") + " service-start Nq2Engine >/dev/null"); }
inline bool StopEngine() { return Run(Bin("cvxprefix") + " service-stop Nq2Engine >/dev/null"); }

// The process id of the engine service (0 when it is not running).
inline DWORD EngineProcessId() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return 0;
  SC_HANDLE service = OpenServiceW(manager, u"Nq2Engine", SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  const bool known = service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                                     sizeof status, &needed);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return known ? status.dwProcessId : 0;
}

// The number after "<field>:" on a line of the engine service's /proc file
// `file` (0 when the engine is not running).
inline std::uint64_t EngineProcField(const char* file, const char* field) {
  const DWORD pid = EngineProcessId();
  if (pid == 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
  return 0;
}

// A line "<field>: N kB" of the engine service's /proc status, in KiB:
// "VmHWM" for its peak resident size, "VmRSS" for the present one.
inline long EngineStatusKib(const char* field) { return static_cast<long>(EngineProcField("status", field)); }

// The bytes the engine service wrote so far.
inline std::uint64_t EngineBytesWritten() { return EngineProcField("io", "wchar"); }

// The raw operation the engine's moves are measured against: the moved runs
// copied inside `image` (whose volume starts `base` bytes into it), then one
// sync. Seconds, or -1 when the image cannot be opened.
inline double CopyRunsSynced(const stdfs::path& image, const std::vector<benchio::MovedRun>& runs, std::uint64_t base,
                             std::uint64_t cluster) {
  const int fd = ::open(image.c_str(), O_RDWR);
  if (fd < 0) return -1;
  constexpr std::uint64_t kChunk = 8 << 20;
  std::vector<char> buffer(kChunk);
  const double took = benchcommon::Time([&] {
    for (const benchio::MovedRun& run : runs) {
      const std::uint64_t from = base + run.from * cluster, to = base + run.to * cluster, bytes = run.count * cluster;
      for (std::uint64_t done = 0; done < bytes;) {
        const std::size_t n = static_cast<std::size_t>(std::min(kChunk, bytes - done));
        if (::pread(fd, buffer.data(), n, static_cast<off_t>(from + done)) != static_cast<ssize_t>(n) ||
            ::pwrite(fd, buffer.data(), n, static_cast<off_t>(to + done)) != static_cast<ssize_t>(n)) {
          std::fprintf(stderr, "raw copy failed\n");
          break;
        }
        done += n;
      }
    }
    ::fdatasync(fd);
  });
  ::close(fd);
  return took;
}

inline long EnginePeakKib() { return EngineStatusKib("VmHWM"); }

// Runs the demo client on `drive` for `mode` and reads the times of its
// runs ("analysis took 1.234 s", then the phase's: "defragment only took
// ...", "Stratify took ...").
struct ClientRun {
  bool done = false;
  double analysis = -1;
  double defragment = -1;
};
inline ClientRun RunClient(const char* mode, const char* drive = "D:") {
  const stdfs::path output = Root() / "client.txt";
  ClientRun run;
  run.done =
      std::system(
          (Bin("Nq2DemoClient.exe") + " " + drive + " " + mode + " > " + benchio::Quote(output) + " 2>&1").c_str()) ==
      0;
  std::ifstream in(output);
  for (std::string line; std::getline(in, line);) {
    double seconds = 0;
    const std::size_t took = line.find(" took ");
    if (took == std::string::npos || std::sscanf(line.c_str() + took, " took %lf s", &seconds) != 1) continue;
    if (line.rfind("analysis took", 0) == 0)
      run.analysis = seconds;
    else
      run.defragment = seconds;
  }
  if (!run.done) std::fprintf(stderr, "the client did not end Done; its output is in %s\n", output.c_str());
  return run;
}

// Where images of many files are kept between runs: $CALVORIX_BENCH_IMAGES
// (default ~/.cache/calvorix-bench), so that a large one is made once.
inline stdfs::path ImageCache() {
  const char* folder = std::getenv("CALVORIX_BENCH_IMAGES");
  const char* home = std::getenv("HOME");
  const stdfs::path dir =
      folder && *folder ? stdfs::path(folder) : stdfs::path(home ? home : "/tmp") / ".cache/calvorix-bench";
  stdfs::create_directories(dir);
  return dir;
}

// The cached NTFS image `name`.img of `shape`, made when absent.
inline stdfs::path CachedNtfsImage(const std::string& name, const benchio::BenchImageShape& shape) {
  const stdfs::path image = ImageCache() / (name + ".img");
  if (!stdfs::exists(image)) {
    std::printf("making the NTFS image %s (once) ...\n", image.c_str());
    const stdfs::path partial = image.string() + ".partial";
    benchio::MakeBenchImage(partial, shape);
    stdfs::rename(partial, image);
  }
  return image;
}

// The cached NTFS image of `files` files (the default shape, aged).
inline stdfs::path CachedNtfsImage(int files) {
  benchio::BenchImageShape shape;
  shape.files = files;
  shape.aged = true;
  return CachedNtfsImage("ntfs-" + std::to_string(files), shape);
}

}  // namespace benchdemo
