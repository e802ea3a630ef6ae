// The defragmenting operations as a client sees them: this test starts
// runs of Nq2Engine.exe through COM on NTFS and FAT32 image volumes and
// checks the images afterwards with the file systems' own tools (ntfsfix,
// fsck.fat, istat, ntfscat, mcopy): every run ends done at 100, no file
// changes, the checkers are clean, Stratify lays the files of the layout
// file out first and the others by age behind the layout area, and a run
// below the drive's saved threshold moves nothing. The crash rounds kill the engine (SIGKILL) at
// random moments of a run with each strategy; scripts/move-crash-rounds
// runs any number of them (CALVORIX_OPERATION_CRASH_ROUNDS).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "bench/io/BenchImage.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "tests/system/EngineClientSupport.h"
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
  for (int i = 0; i < shape.files; i += 2 * shape.data_every)
    volume.names.push_back("d0/f" + std::to_string(i) + ".dat");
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
  return volumetest::FileHashes(volume.image, volume.ntfs, volume.names);
}

// The lowest and highest cluster of a file's data on an NTFS image, from
// istat; low > high when the data lies in its record.
struct ClusterSpan {
  std::uint64_t low = ~0ull, high = 0;
  void Add(const ClusterSpan& other) {
    low = std::min(low, other.low);
    high = std::max(high, other.high);
  }
  bool Empty() const { return low > high; }
};

ClusterSpan DataSpan(const std::filesystem::path& image, std::uint32_t record) {
  ClusterSpan span;
  for (const ntfstest::IstatAttribute& attribute : ntfstest::Istat(image, record)) {
    if (attribute.type != 0x80 || attribute.resident) continue;
    for (std::uint64_t cluster : attribute.clusters) span.Add({cluster, cluster});
  }
  return span;
}

// Record numbers by path ("d0/f2.dat"), from fls.
std::map<std::string, std::uint32_t> RecordsByPath(const std::filesystem::path& image) {
  std::map<std::string, std::uint32_t> records;
  for (const auto& [record, path] : ntfstest::FlsNames(image)) records[path] = record;
  return records;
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
    // A process killed inside a flush ends only once the flush returns,
    // which under load takes seconds; until then it still holds the
    // image as its writer.
    for (int waited = 0; waited < 1200 && !Gone(pid); ++waited) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Gone(pid)) << "engine " << pid << " still runs after SIGKILL";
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
    std::uint64_t lost_clusters = 0;
    for (int i = 0; i < rounds; ++i) {
      std::filesystem::copy_file(base.image, round.image, std::filesystem::copy_options::overwrite_existing);
      const auto delay = std::chrono::microseconds(random() % std::max<long long>(full.count(), 1));
      StartRun(letter, strategy);
      std::this_thread::sleep_for(delay);
      kills += KillEngines();
      std::string report;
      EXPECT_TRUE(volumetest::MountAgain(letter, round.image)) << label << " killed after " << delay.count() << " us";
      const std::uint64_t lost = volumetest::LostClusters(round.image, round.ntfs, report);
      if (lost != 0) ADD_FAILURE() << label << " killed after " << delay.count() << " us:\n" << report;
      lost_clusters += lost;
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
    std::printf(
        "operation crash rounds %s: rounds %d (engine killed in %d), content changes %d, checker errors %d, lost "
        "clusters %llu\n",
        label, rounds, kills, changes, checker_errors, static_cast<unsigned long long>(lost_clusters));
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
  for (const Case& c :
       {Case{"ntfs-4k", 'N', RichNtfs, 4096}, Case{"ntfs-64k", 'O', AgedNtfs, 65536}, Case{"fat32", 'F', fat32, 0}}) {
    SCOPED_TRACE(c.label);
    const TestVolume volume = c.make(c.label, c.cluster);
    const std::vector<std::string> before = Hashes(volume);
    benchio::ImageSurvey survey_before;
    if (volume.ntfs) survey_before = benchio::SurveyNtfsImage(volume.image);
    ASSERT_EQ(win::fs::AttachDrive(c.letter, volume.image), 0u);
    const std::vector<Record> records = RunToEnd(c.letter, DefragStrategy_Stratify);
    ExpectDone(records);
    const bool out_of_space = std::any_of(records.begin(), records.end(), [](const Record& r) { return r.type == 6; });
    if (out_of_space) std::printf("%s: the run ran out of free space\n", c.label);
    ExpectWholeAndClean(volume, before);
    if (volume.ntfs) {
      const benchio::ImageSurvey after = benchio::SurveyNtfsImage(volume.image);
      // Placement may cut a file longer than the window it reaches into
      // pieces of at least 1,024 clusters; the run still leaves fewer
      // fragmented files than it found, the rich image's special files
      // (sparse, compressed, many streams and names) included.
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

TEST_F(DefragOperationTest, StratifyLaysOutTheAgeGroupsInTurn) {
  const TestVolume volume = AgedNtfs("groups", 4096);
  ASSERT_EQ(win::fs::AttachDrive('Y', volume.image), 0u);
  ExpectDone(RunToEnd('Y', DefragStrategy_Stratify));

  // Each group's lowest and highest cluster, from istat: the files dated a
  // year, 45 days and 0 days back (every other file has data outside its
  // record).
  enum { kRarely, kOccasionally, kRecently, kGroups };
  ClusterSpan groups[kGroups];
  std::map<std::string, std::uint32_t> records = RecordsByPath(volume.image);
  for (int i = 0; i < 200; i += 2)
    groups[i % 3].Add(DataSpan(volume.image, records["d0/f" + std::to_string(i) + ".dat"]));
  EXPECT_LT(groups[kRarely].high, groups[kOccasionally].low);
  EXPECT_LT(groups[kOccasionally].high, groups[kRecently].low);
  std::printf(
      "rarely %llu-%llu, occasionally %llu-%llu, recently %llu-%llu\n",
      static_cast<unsigned long long>(groups[kRarely].low), static_cast<unsigned long long>(groups[kRarely].high),
      static_cast<unsigned long long>(groups[kOccasionally].low),
      static_cast<unsigned long long>(groups[kOccasionally].high),
      static_cast<unsigned long long>(groups[kRecently].low), static_cast<unsigned long long>(groups[kRecently].high));
  std::string report;
  EXPECT_TRUE(volumetest::CheckerClean(volume.image, true, report)) << report;
}

// The files Windows' layout file names for the volume (the engine set to
// manage them) come first, in the layout file's order; the area they end
// in is cleared up to the next multiple of 2,560 clusters, and the age
// groups begin behind it, in turn.
TEST_F(DefragOperationTest, StratifyPlacesTheLayoutFilesFirstAndTheAgeGroupsBehindTheirArea) {
  const TestVolume volume = AgedNtfs("layout", 4096);
  const std::vector<std::string> hashes = Hashes(volume);
  // Listed out of the volume's order, from every age group, one of them in
  // pieces; lines for another volume and for a missing file are passed over.
  const std::vector<std::string> listed = {"fragmented/frag3.bin", "d0/f198.dat", "d0/f100.dat", "d0/f46.dat",
                                           "d0/f12.dat"};
  std::u16string text = u"[OptimalLayoutFile]\r\nVersion=1\r\nC:\\Windows\\explorer.exe\r\n";
  for (const std::string& path : listed) {
    std::string windows = path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    text += u"L:\\" + win::FromUtf8(windows) + u"\r\n";
  }
  text += u"L:\\d0\\missing.dat\r\n";
  const std::u16string layout_file = u"C:\\Windows\\Prefetch\\Layout.ini";
  std::filesystem::path host;
  ASSERT_EQ(win::fs::HostPathOf(layout_file, &host), 0u);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(2 * text.size()));
  const std::u16string optimal_layout = u"Software\\Microsoft\\Windows\\CurrentVersion\\OptimalLayout";
  const std::u16string product = u"Software\\Ostrel\\Calvorix\\2.0";
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, optimal_layout, u"LayoutFilePath", layout_file), 0);
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, product, u"KvManageLayoutIni", 1), 0);

  ASSERT_EQ(win::fs::AttachDrive('L', volume.image), 0u);
  ExpectDone(RunToEnd('L', DefragStrategy_Stratify));
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, product, u"KvManageLayoutIni");
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, optimal_layout, u"LayoutFilePath");
  ExpectWholeAndClean(volume, hashes);

  std::map<std::string, std::uint32_t> records = RecordsByPath(volume.image);
  // The listed files one after the other, in the file's order.
  ClusterSpan layout_area;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const ClusterSpan span = DataSpan(volume.image, records[listed[i]]);
    ASSERT_FALSE(span.Empty()) << listed[i];
    if (i > 0) {
      EXPECT_LT(layout_area.high, span.low) << listed[i] << " lies before the file listed ahead of it";
    }
    layout_area.Add(span);
  }
  // Every other file behind the boundary, the age groups in turn.
  const std::uint64_t boundary = (layout_area.high + 2559) / 2560 * 2560;
  enum { kRarely, kOccasionally, kRecently, kGroups };
  ClusterSpan groups[kGroups];
  for (int i = 0; i < 200; i += 2) {
    const std::string path = "d0/f" + std::to_string(i) + ".dat";
    if (std::find(listed.begin(), listed.end(), path) == listed.end())
      groups[i % 3].Add(DataSpan(volume.image, records[path]));
  }
  ClusterSpan others;
  for (int i = 0; i < 8; ++i) {
    const std::string path = "fragmented/frag" + std::to_string(i) + ".bin";
    if (std::find(listed.begin(), listed.end(), path) == listed.end())
      others.Add(DataSpan(volume.image, records[path]));
  }
  for (const ClusterSpan& group : groups) others.Add(group);
  EXPECT_GT(others.low, boundary);
  EXPECT_LT(groups[kRarely].high, groups[kOccasionally].low);
  EXPECT_LT(groups[kOccasionally].high, groups[kRecently].low);
  std::printf("layout files %llu-%llu, boundary %llu, other files from %llu, rarely from %llu\n",
              static_cast<unsigned long long>(layout_area.low), static_cast<unsigned long long>(layout_area.high),
              static_cast<unsigned long long>(boundary), static_cast<unsigned long long>(others.low),
              static_cast<unsigned long long>(groups[kRarely].low));
}

// A volume without a free cluster: every strategy ends with the out-of-free-
// space notice, having moved nothing; a run stopped at once reports the
// percent it had reached with Status_Stopped, never 100.
TEST_F(DefragOperationTest, AFullVolumeEndsOutOfFreeSpaceAndAStoppedRunKeepsItsPercent) {
  TestVolume full = FragmentedFat32("full-fat32");
  std::string listing;
  ASSERT_EQ(volumetest::RunShell("mdir -i '" + full.image.string() + "' ::/", &listing), 0) << listing;
  const auto at = listing.find(" bytes free");
  ASSERT_NE(at, std::string::npos) << listing;
  std::string digits;
  for (std::size_t i = listing.rfind('\n', at) + 1; i < at; ++i)
    if (std::isdigit(static_cast<unsigned char>(listing[i]))) digits += listing[i];
  volumetest::MakeFragmentedFile(full.image, "::/filler", std::stoull(digits));
  const std::vector<std::string> before = Hashes(full);
  ASSERT_EQ(win::fs::AttachDrive('W', full.image), 0u);
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"W:\\", &available, &total, &free));
  ASSERT_EQ(free.QuadPart, 0u);
  for (EDefragStrategy strategy : {DefragStrategy_DefragOnly, DefragStrategy_Stratify}) {
    SCOPED_TRACE(static_cast<int>(strategy));
    // The notice follows the run's last status.
    const std::vector<Record> records = RunRequest(
        'W',
        [strategy](IDriveManager* manager, IDrive* drive) {
          return manager->DefragOnline(drive, strategy, ePriorityManual);
        },
        std::chrono::seconds(120), 6);
    WaitForEngineEnd();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const Record& r) { return r.type == 6; }))
        << "no out-of-free-space notice";
    ExpectWholeAndClean(full, before);
  }

  const TestVolume volume = FragmentedFat32("stopped-fat32");
  ASSERT_EQ(win::fs::AttachDrive('X', volume.image), 0u);
  const std::vector<Record> records = RunRequest('X', [](IDriveManager* manager, IDrive* drive) {
    const HRESULT hr = manager->DefragOnline(drive, DefragStrategy_DefragOnly, ePriorityManual);
    if (FAILED(hr)) return hr;
    return manager->Stop(drive, ePriorityManual);
  });
  WaitForEngineEnd();
  std::uint32_t status = 0;
  double percent = 0;
  ASSERT_TRUE(LastStatus(records, &status, &percent));
  if (status == static_cast<std::uint32_t>(Status_Stopped)) {
    EXPECT_LT(percent, 100.0);
  } else {
    EXPECT_EQ(status, static_cast<std::uint32_t>(Status_Done)) << "the run ended before the stop came";
  }
}

// A client raises the drive's fragmentation threshold and saves the drive;
// a Stratify run then finds the volume below it and ends at once.
TEST_F(DefragOperationTest, StratifyBelowTheSavedThresholdEndsAtOnceAndMovesNothing) {
  const TestVolume volume = AgedNtfs("threshold", 4096);
  const benchio::NtfsDataLayout before = benchio::ReadNtfsDataLayout(volume.image);
  ASSERT_EQ(win::fs::AttachDrive('Z', volume.image), 0u);
  {
    CComPtr<IDriveManager> manager;
    ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    const win::atl::CComBSTR name(VolumeOf('Z'));
    CComPtr<IDrive> drive;
    ASSERT_EQ(manager->GetDrive(name, &drive), S_OK);
    // 8 of some 200 files are fragmented: far below half.
    ASSERT_EQ(drive->put_FragmentationThreshold(50), S_OK);
    ASSERT_EQ(manager->SaveDrive(drive), S_OK);
    CComPtr<IDrive> again;
    ASSERT_EQ(manager->GetDrive(name, &again), S_OK);
    ULONG threshold = 0;
    ASSERT_EQ(again->get_FragmentationThreshold(&threshold), S_OK);
    EXPECT_EQ(threshold, 50u);
  }

  // The threshold notification follows the end of the run (8).
  const std::vector<Record> records = RunRequest(
      'Z',
      [](IDriveManager* manager, IDrive* drive) {
        return manager->DefragOnline(drive, DefragStrategy_Stratify, ePriorityManual);
      },
      std::chrono::seconds(120), 5);
  WaitForEngineEnd();
  ExpectDone(records);
  std::set<std::uint32_t> types, statuses;
  for (const Record& r : records) {
    types.insert(r.type);
    if (r.type == kNotifyStatus) statuses.insert(r.notification.status);
  }
  EXPECT_TRUE(types.count(8) && types.count(5)) << "no end of the run or no threshold notification";
  EXPECT_FALSE(types.count(6)) << "out of free space";
  EXPECT_FALSE(statuses.count(Status_DefragOnline)) << "the run began placing files";
  EXPECT_EQ(benchio::ClustersMoved(before, benchio::ReadNtfsDataLayout(volume.image)), 0u);
  std::string report;
  EXPECT_TRUE(volumetest::CheckerClean(volume.image, true, report)) << report;
}

// Each operation class's registration names its type library: the
// analysis and the consolidation share one of their own, the others name
// the engine's.
TEST_F(DefragOperationTest, OperationClassesNameTheirTypeLibrary) {
  const std::u16string engine = u"{EC67B318-A295-4184-88FF-4330FCD566FA}";
  const std::u16string analysis = u"{7F629A0F-6651-4AB0-9735-181CDBC111C5}";
  const struct {
    const CLSID* clsid;
    const std::u16string* library;
  } classes[] = {{&CLSID_Analyze, &analysis},
                 {&CLSID_ConsolidateFreeSpace, &analysis},
                 {&CLSID_Stratify, &engine},
                 {&CLSID_DefragOnly, &engine},
                 {&CLSID_DefragFiles, &engine}};
  for (const auto& c : classes) {
    WCHAR clsid[40] = {};
    StringFromGUID2(*c.clsid, clsid, 40);
    std::u16string library;
    EXPECT_EQ(
        win::registry::GetString(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(clsid) + u"\\TypeLib", u"", &library),
        0);
    EXPECT_EQ(win::ToUtf8(library), win::ToUtf8(*c.library)) << win::ToUtf8(clsid);
  }
  // The placement operation is found by its ProgIDs, the versioned one named
  // back.
  CLSID found{};
  ASSERT_EQ(CLSIDFromProgID(u"Nq2Engine.Stratify.1", &found), S_OK);
  EXPECT_TRUE(found == CLSID_Stratify);
  ASSERT_EQ(CLSIDFromProgID(u"Nq2Engine.Stratify", &found), S_OK);
  EXPECT_TRUE(found == CLSID_Stratify);
  LPOLESTR prog_id = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_Stratify, &prog_id), S_OK);
  EXPECT_EQ(std::u16string(prog_id), u"Nq2Engine.Stratify.1");
  CoTaskMemFree(prog_id);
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
