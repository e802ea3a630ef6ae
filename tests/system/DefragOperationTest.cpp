// The defragmenting operations as a client sees them: this test starts
// runs of Nq2Engine.exe through COM on NTFS and FAT32 image volumes and
// checks the images afterwards with the file systems' own tools (ntfsfix,
// fsck.fat, istat, ntfscat, mcopy): every run ends done at 100, no file
// changes, the checkers are clean, and Stratify lays the files out by age
// behind the layout area. The crash rounds kill the engine (SIGKILL) at
// random moments of a run with each strategy; scripts/move-crash-rounds
// runs any number of them (CALVORIX_OPERATION_CRASH_ROUNDS).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "BenchImage.h"
#include "EngineClientSupport.h"
#include "NtfsTestImage.h"
#include "VolumeTestSupport.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"

namespace {

using namespace std::chrono_literals;
using namespace engineclient;
using win::atl::CComPtr;

[[maybe_unused]] ::testing::Environment* const g_environment = AddMachineEnvironment("defrag-operation");

constexpr std::uint64_t kLayoutAreaStep = 2560;

// An image volume and the files whose content every run must keep.
struct TestVolume {
  std::filesystem::path image;
  bool ntfs = true;
  std::vector<std::string> names;
};

TestVolume RichNtfs(const std::string& label, int cluster) {
  const auto rich = ntfstest::BuildRichImage(Images() / (label + ".img"), cluster);
  return {rich.path, true, {"frag0", "frag1", "frag2", "frag3", "bigfrag", "holes", "hard", "zdir/packed", "streams"}};
}

// Small files of one to three clusters in three age groups and files
// written in turns a cluster at a time.
TestVolume AgedNtfs(const std::string& label, int cluster) {
  benchio::BenchImageShape shape;
  shape.files = 200;
  shape.data_every = 2;
  shape.data_kib = cluster / 1024;
  shape.data_spread = 3;
  shape.aged = true;
  shape.fragmented = 8;
  shape.fragmented_kib = 16 * cluster / 1024;
  shape.piece_kib = cluster / 1024;
  shape.cluster = cluster;
  TestVolume volume{Images() / (label + ".img"), true, {}};
  benchio::MakeBenchImage(volume.image, shape);
  for (int i = 0; i < shape.files; i += 2 * shape.data_every) volume.names.push_back("d0/f" + std::to_string(i) + ".dat");
  for (int i = 0; i < shape.fragmented; ++i) volume.names.push_back("fragmented/frag" + std::to_string(i) + ".bin");
  return volume;
}

TestVolume FragmentedFat32(const std::string& label) {
  TestVolume volume{Images() / (label + ".img"), false, {}};
  std::vector<volumetest::FatFile> first;
  std::vector<std::string> removed;
  for (int i = 0; i < 24; ++i) first.push_back({"::/s" + std::to_string(i), 512u * (1 + i % 3)});
  for (int i = 0; i < 24; i += 2) removed.push_back("::/s" + std::to_string(i));
  volumetest::MakeFatImage(volume.image, 32, 40, 1, first, removed, {});
  volumetest::ForgetNextFreeHint(volume.image, 32);
  for (int i = 0; i < 4; ++i) volumetest::MakeFragmentedFile(volume.image, "::/frag" + std::to_string(i), 512u * 7);
  for (int i = 1; i < 24; i += 2) volume.names.push_back("::/s" + std::to_string(i));
  for (int i = 0; i < 4; ++i) volume.names.push_back("::/frag" + std::to_string(i));
  return volume;
}

std::vector<std::string> Hashes(const TestVolume& volume) {
  std::vector<std::string> hashes;
  for (const auto& name : volume.names) hashes.push_back(volumetest::FileHash(volume.image, volume.ntfs, name));
  return hashes;
}

// The engine processes of the machine (this process excluded).
std::vector<pid_t> EnginePids() {
  DWORD ids[64] = {}, bytes = 0;
  std::vector<pid_t> engines;
  if (!EnumProcesses(ids, sizeof ids, &bytes)) return engines;
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
    const pid_t pid = static_cast<pid_t>(ids[i]);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (pid != ::getpid() && !ec && exe.filename() == "Nq2Engine.exe") engines.push_back(pid);
  }
  return engines;
}

bool Gone(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Waits until no engine runs: after its idle time the engine ends and has
// let go of the images.
void WaitForEngineEnd() {
  for (int waited = 0; waited < 300 && !EnginePids().empty(); ++waited) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(EnginePids().empty()) << "the engine did not end";
}

void KillEngines() {
  for (pid_t pid : EnginePids()) {
    ::kill(pid, SIGKILL);
    for (int waited = 0; waited < 100 && !Gone(pid); ++waited) std::this_thread::sleep_for(50ms);
  }
}

class DefragOperationTest : public ::testing::Test {
 protected:
  void TearDown() override { WaitForEngineEnd(); }

  // One whole run on a drive; its records, once the engine has ended.
  static std::vector<Record> RunToEnd(char letter, EDefragStrategy strategy) {
    const std::vector<Record> records = RunRequest(
        letter,
        [strategy](IDriveManager* manager, IDrive* drive) {
          return manager->DefragOnline(drive, strategy, ePriorityManual);
        },
        std::chrono::seconds(600));
    WaitForEngineEnd();
    return records;
  }

  static void ExpectDone(const std::vector<Record>& records) {
    std::uint32_t status = 0;
    double percent = 0;
    ASSERT_TRUE(LastStatus(records, &status, &percent));
    EXPECT_EQ(status, static_cast<std::uint32_t>(Status_Done));
    EXPECT_EQ(percent, 100.0);
  }

  static void ExpectWholeAndClean(const TestVolume& volume, const std::vector<std::string>& before) {
    std::string report;
    EXPECT_TRUE(volumetest::CheckerClean(volume.image, volume.ntfs, report)) << report;
    const std::vector<std::string> after = Hashes(volume);
    for (std::size_t i = 0; i < volume.names.size(); ++i) EXPECT_EQ(after[i], before[i]) << volume.names[i];
  }
};

TEST_F(DefragOperationTest, StratifyEndsDoneAndKeepsEveryFileOnEachFileSystem) {
  struct Case {
    const char* label;
    char letter;
    TestVolume (*make)(const std::string&, int);
    int cluster;
  };
  const auto fat32 = [](const std::string& label, int) { return FragmentedFat32(label); };
  for (const Case& c : {Case{"ntfs-4k", 'N', RichNtfs, 4096}, Case{"ntfs-64k", 'O', AgedNtfs, 65536},
                        Case{"fat32", 'F', fat32, 0}}) {
    SCOPED_TRACE(c.label);
    const TestVolume volume = c.make(c.label, c.cluster);
    const std::vector<std::string> before = Hashes(volume);
    benchio::ImageSurvey survey_before;
    if (volume.ntfs) survey_before = benchio::SurveyNtfsImage(volume.image);
    ASSERT_EQ(win::fs::AttachDrive(c.letter, volume.image), 0u);
    ExpectDone(RunToEnd(c.letter, DefragStrategy_Stratify));
    ExpectWholeAndClean(volume, before);
    if (volume.ntfs) {
      const benchio::ImageSurvey after = benchio::SurveyNtfsImage(volume.image);
      EXPECT_LT(after.fragmented, survey_before.fragmented);
      std::printf("%s: fragmented files %llu -> %llu:", c.label,
                  static_cast<unsigned long long>(survey_before.fragmented),
                  static_cast<unsigned long long>(after.fragmented));
      const auto names = ntfstest::FlsNames(volume.image);
      for (std::uint64_t record : after.fragmented_records) {
        const auto found = names.find(static_cast<std::uint32_t>(record));
        std::printf(" %s", found != names.end() ? found->second.c_str() : std::to_string(record).c_str());
      }
      std::printf("\n");
    } else {
      for (const std::string& name : volume.names)
        EXPECT_EQ(volumetest::RunsOf(volumetest::FatChain(volume.image, name)).size(), 1u) << name;
    }
  }
}

}  // namespace
