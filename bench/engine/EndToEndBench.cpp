// End to end: Nq2Engine.exe analyses and defragments (defragment only) an
// NTFS image of many files for a client, beside a raw copy of as many bytes
// as the run moved, inside a copy of the same image file, in one run.
//
// The image is the benchmarks' volume (bench/io): plain files, a thousand to
// a folder, and files written in turns that lie in pieces. The client is
// the demo's (Nq2DemoClient.exe), a process of its own that talks to the
// engine through COM; its time runs from its start (the engine starts on its
// activation) to the end of the defragmentation. The bytes moved are the
// clusters whose place changed, read through libntfs-3g before and after.
// Printed: both times, MB moved, and the ratio engine / raw copy.
//
//   engine_e2e_bench [files (50000)]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchImage.h"
#include "BenchMachine.h"
#include "kvdb/LocalSchema.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/shell.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool Run(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

// The engine's registration, the local database's tables and the program
// folder as drive T: (the registered path names it).
bool PrepareMachine() {
  if (win::fs::AttachDrive('T', ENGINE_BIN_DIR) != 0) return false;
  if (win::registry::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0") != 0) return false;
  WCHAR folder[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder);
  const std::u16string database = std::u16string(folder) + u"\\Ostrel\\Calvorix\\2.0\\kv_local.db";
  std::filesystem::path host;
  if (win::fs::HostPathOf(database, &host) != 0) return false;
  std::filesystem::create_directories(host.parent_path());
  kvdb::EnsureLocalSchema(database);
  // The engine ends soon after its last client, so that the image is let go.
  setenv("CALVORIX_TEST_ENGINE_IDLE_MS", "1000", 1);
  return Run(std::string(ENGINE_BIN_DIR) + "/Nq2Engine.exe /RegServer");
}

void WaitForNoOtherProcess() {
  for (int waited = 0; waited < 600; ++waited) {
    DWORD ids[64] = {}, bytes = 0;
    if (!EnumProcesses(ids, sizeof ids, &bytes) || bytes <= sizeof(DWORD)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Copies `bytes` from the start of the file to its second half and flushes:
// the raw cost of moving that many bytes within the image.
double RawCopy(const std::filesystem::path& file, std::uint64_t bytes) {
  const int fd = ::open(file.c_str(), O_RDWR);
  if (fd < 0) return -1;
  const std::uint64_t target = std::filesystem::file_size(file) / 2;
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  for (std::uint64_t done = 0; done < bytes;) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - done));
    if (::pread(fd, buffer.data(), chunk, static_cast<off_t>(done)) != static_cast<ssize_t>(chunk) ||
        ::pwrite(fd, buffer.data(), chunk, static_cast<off_t>(target + done)) != static_cast<ssize_t>(chunk))
      break;
    done += chunk;
  }
  ::fdatasync(fd);
  const double took = Seconds(Clock::now() - start);
  ::close(fd);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  benchio::BenchImageShape shape;
  shape.files = argc > 1 ? std::atoi(argv[1]) : 50000;
  const std::filesystem::path root = benchengine::MakeBenchMachine("cvx-e2ebench", TREVFS_SYS_PATH);
  if (!PrepareMachine()) return 1;

  const std::filesystem::path image = root / "volume.img";
  std::printf("building an NTFS image of %d files ...\n", shape.files);
  const benchio::BenchImage made = benchio::MakeBenchImage(image, shape);
  std::printf("  %zu files, %zu of them in pieces\n", made.files.size(), made.fragmented.size());
  if (win::fs::AttachDrive('D', image) != 0) return 1;
  const benchio::NtfsDataLayout before = benchio::ReadNtfsDataLayout(image);
  const benchio::ImageSurvey survey_before = benchio::SurveyNtfsImage(image);

  const auto start = Clock::now();
  const bool ran = Run(std::string(ENGINE_BIN_DIR) + "/Nq2DemoClient.exe D: defrag-only > " +
                       (root / "client.txt").string());
  const double engine = Seconds(Clock::now() - start);
  WaitForNoOtherProcess();
  const benchio::NtfsDataLayout after = benchio::ReadNtfsDataLayout(image);
  const benchio::ImageSurvey survey_after = benchio::SurveyNtfsImage(image);
  const std::uint64_t moved = benchio::ClustersMoved(before, after) * survey_after.cluster_bytes;

  // The raw copy of the same bytes, in a copy of the image, warmed once.
  const std::filesystem::path copy = root / "copy.img";
  std::filesystem::copy_file(image, copy);
  RawCopy(copy, moved);
  const double raw = RawCopy(copy, moved);

  std::printf("fragmented files:                 %llu -> %llu\n",
              static_cast<unsigned long long>(survey_before.fragmented),
              static_cast<unsigned long long>(survey_after.fragmented));
  std::printf("moved:                            %8.1f MB\n", moved / 1e6);
  std::printf("engine analysis + defragment only:%8.3f s (client %s)\n", engine, ran ? "done" : "failed");
  std::printf("raw copy of the moved bytes:      %8.3f s\n", raw);
  std::printf("ratio engine / raw copy:          %8.1f\n", raw > 0 ? engine / raw : 0.0);

  Run(std::string(ENGINE_BIN_DIR) + "/Nq2Engine.exe /UnregServer");
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return ran ? 0 : 1;
}
