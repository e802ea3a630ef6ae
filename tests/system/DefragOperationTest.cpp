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
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "BenchImage.h"
#include "EngineClientSupport.h"
#include "NtfsTestImage.h"
#include "VolumeTestSupport.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using namespace std::chrono_literals;
using namespace engineclient;
using win::atl::CComPtr;

[[maybe_unused]] ::testing::Environment* const g_environment = AddMachineEnvironment("defrag-operation");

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

// The engine processes this test started: COM starts the engine as a
// child of its first client.
std::vector<pid_t> EnginePids() {
  std::vector<pid_t> engines;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // "pid (comm) state ppid ...": the fields after the command's closing parenthesis.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != ::getpid() || state == 'Z') continue;
    std::error_code link_error;
    const auto exe = std::filesystem::read_symlink(it->path() / "exe", link_error);
    if (!link_error && exe.filename() == "Nq2Engine.exe") engines.push_back(static_cast<pid_t>(std::stoi(name)));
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

// The number of engines killed.
int KillEngines() {
  const std::vector<pid_t> engines = EnginePids();
  for (pid_t pid : engines) {
    ::kill(pid, SIGKILL);
    for (int waited = 0; waited < 100 && !Gone(pid); ++waited) std::this_thread::sleep_for(50ms);
  }
  return static_cast<int>(engines.size());
}

int CrashRounds() {
  const char* text = std::getenv("CALVORIX_OPERATION_CRASH_ROUNDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 1;
}

// Starts a run on the drive of `letter` and returns at once (the engine
// runs it on a thread of its own).
void StartRun(char letter, EDefragStrategy strategy) {
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  CComPtr<IDrive> drive;
  ASSERT_EQ(manager->GetDrive(win::atl::CComBSTR(VolumeOf(letter)), &drive), S_OK);
  ASSERT_EQ(manager->DefragOnline(drive, strategy, ePriorityManual), S_OK);
}

class DefragOperationTest : public ::testing::Test {
 protected:
  void TearDown() override { WaitForEngineEnd(); }

  // One whole run on a drive; its records, once the engine has ended; the
  // time from the request to the run's end.
  static std::vector<Record> RunToEnd(char letter, EDefragStrategy strategy,
                                      std::chrono::microseconds* took = nullptr) {
    const auto began = std::chrono::steady_clock::now();
    const std::vector<Record> records = RunRequest(
        letter,
        [strategy](IDriveManager* manager, IDrive* drive) {
          return manager->DefragOnline(drive, strategy, ePriorityManual);
        },
        std::chrono::seconds(600));
    if (took != nullptr)
      *took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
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

  // Kills the engine at random moments of runs with `strategy` on copies
  // of `base`; each round checks the image and every file.
  static void RunCrashRounds(const char* label, const TestVolume& base, char letter, EDefragStrategy strategy) {
    const std::vector<std::string> hashes = Hashes(base);
    TestVolume round = base;
    round.image = Images() / (std::string(label) + "-round.img");
    std::filesystem::copy_file(base.image, round.image, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(win::fs::AttachDrive(letter, round.image), 0u);
    // A whole run tells how long a run takes.
    std::chrono::microseconds full{};
    ExpectDone(RunToEnd(letter, strategy, &full));
    ExpectWholeAndClean(round, hashes);

    std::mt19937 random(std::random_device{}());
    const int rounds = CrashRounds();
    int changes = 0, checker_errors = 0, kills = 0;
    for (int i = 0; i < rounds; ++i) {
      std::filesystem::copy_file(base.image, round.image, std::filesystem::copy_options::overwrite_existing);
      const auto delay = std::chrono::microseconds(random() % std::max<long long>(full.count(), 1));
      StartRun(letter, strategy);
      std::this_thread::sleep_for(delay);
      kills += KillEngines();
      std::string report;
      if (!volumetest::CheckerClean(round.image, round.ntfs, report)) {
        ++checker_errors;
        ADD_FAILURE() << label << " killed after " << delay.count() << " us:\n" << report;
      }
      const std::vector<std::string> after = Hashes(round);
      for (std::size_t f = 0; f < after.size(); ++f) {
        if (after[f] == hashes[f]) continue;
        ++changes;
        ADD_FAILURE() << label << " killed after " << delay.count() << " us: " << round.names[f] << " changed";
      }
    }
    std::printf("operation crash rounds %s: rounds %d (engine killed in %d), content changes %d, checker errors %d\n",
                label, rounds, kills, changes, checker_errors);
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
    const std::vector<Record> records = RunToEnd(c.letter, DefragStrategy_Stratify);
    ExpectDone(records);
    const bool out_of_space =
        std::any_of(records.begin(), records.end(), [](const Record& r) { return r.type == 6; });
    if (out_of_space) std::printf("%s: the run ran out of free space\n", c.label);
    ExpectWholeAndClean(volume, before);
    if (volume.ntfs) {
      const benchio::ImageSurvey after = benchio::SurveyNtfsImage(volume.image);
      // The rich image's special files (sparse, compressed, many streams and
      // names) may stay in pieces; the plain files of the aged image may not.
      if (c.make == AgedNtfs) {
        EXPECT_EQ(after.fragmented, 0u);
      }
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

TEST_F(DefragOperationTest, StratifyLaysOutTheAgeGroupsInTurn) {
  const TestVolume volume = AgedNtfs("groups", 4096);
  ASSERT_EQ(win::fs::AttachDrive('Y', volume.image), 0u);
  ExpectDone(RunToEnd('Y', DefragStrategy_Stratify));

  // Each group's lowest and highest cluster, from istat: the files dated a
  // year, 45 days and 0 days back (every other file has data outside its
  // record).
  enum { kRarely, kOccasionally, kRecently, kGroups };
  std::uint64_t low[kGroups], high[kGroups];
  std::fill(low, low + kGroups, ~0ull);
  std::fill(high, high + kGroups, 0ull);
  std::map<std::string, std::uint32_t> records;
  for (const auto& [record, path] : ntfstest::FlsNames(volume.image)) records[path] = record;
  for (int i = 0; i < 200; i += 2) {
    const int group = i % 3;
    for (const ntfstest::IstatAttribute& attribute :
         ntfstest::Istat(volume.image, records["d0/f" + std::to_string(i) + ".dat"])) {
      if (attribute.type != 0x80 || attribute.resident) continue;
      for (std::uint64_t cluster : attribute.clusters) {
        low[group] = std::min(low[group], cluster);
        high[group] = std::max(high[group], cluster);
      }
    }
  }
  EXPECT_LT(high[kRarely], low[kOccasionally]);
  EXPECT_LT(high[kOccasionally], low[kRecently]);
  std::printf("rarely %llu-%llu, occasionally %llu-%llu, recently %llu-%llu\n",
              static_cast<unsigned long long>(low[kRarely]), static_cast<unsigned long long>(high[kRarely]),
              static_cast<unsigned long long>(low[kOccasionally]), static_cast<unsigned long long>(high[kOccasionally]),
              static_cast<unsigned long long>(low[kRecently]), static_cast<unsigned long long>(high[kRecently]));
  std::string report;
  EXPECT_TRUE(volumetest::CheckerClean(volume.image, true, report)) << report;
}

TEST_F(DefragOperationTest, KillingTheEngineInARunLeavesEveryFileWhole) {
  const TestVolume ntfs = AgedNtfs("crash-ntfs", 4096);
  const TestVolume fat = FragmentedFat32("crash-fat32");
  struct Case {
    const char* label;
    const TestVolume* volume;
    char letter;
    EDefragStrategy strategy;
  };
  for (const Case& c : {Case{"NTFS Stratify", &ntfs, 'P', DefragStrategy_Stratify},
                        Case{"NTFS defragment-only", &ntfs, 'Q', DefragStrategy_DefragOnly},
                        Case{"NTFS consolidate", &ntfs, 'R', DefragStrategy_ConsolidateFreeSpace},
                        Case{"FAT32 Stratify", &fat, 'V', DefragStrategy_Stratify},
                        Case{"FAT32 defragment-only", &fat, 'W', DefragStrategy_DefragOnly},
                        Case{"FAT32 consolidate", &fat, 'X', DefragStrategy_ConsolidateFreeSpace}}) {
    SCOPED_TRACE(c.label);
    RunCrashRounds(c.label, *c.volume, c.letter, c.strategy);
  }
}

}  // namespace
