// The first whole run, in separate processes: this test is the client. It
// creates the drive manager in Nq2Engine.exe through COM (the engine starts
// on the activation), lists the prefix's volumes, analyses an NTFS and a
// FAT32 image volume while it receives the run's notifications through its
// mailslot subscription, and reads the run's rows in kv_local.db with the
// sqlite3 tool, against what the file systems' own tools read from the
// images.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <dlfcn.h>

#include "common/notify/SubscriberAddress.h"
#include "engine/volume/BootState.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "tests/support/include/BuildTree.h"
#include "tests/system/EngineClientSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ipc.h"
#include "win/logon.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/strings.h"
#include "win/text.h"

namespace {

using namespace std::chrono_literals;
using namespace engineclient;
using win::atl::CComBSTR;
using win::atl::CComPtr;

[[maybe_unused]] ::testing::Environment* const g_environment = AddMachineEnvironment("drive-analyze");

class DriveAnalyzeTest : public ::testing::Test {
 protected:
  // Analyses the drive of `letter` as a client does; the run's records.
  std::vector<Record> Analyse(char letter) {
    return RunOn(letter,
                 [](IDriveManager* manager, IDrive* drive) { return manager->Analyze(drive, ePriorityManual); });
  }

  // Starts a run on the drive of `letter` as a client does, after checking
  // that the manager lists the volume and the drive names its mount point;
  // the run's records.
  std::vector<Record> RunOn(char letter, const std::function<HRESULT(IDriveManager*, IDrive*)>& request) {
    return RunRequest(letter, [&](IDriveManager* manager, IDrive* drive) {
      CComBSTR volumes;
      EXPECT_EQ(manager->get_VolumeGuids(&volumes), S_OK);
      EXPECT_NE(volumes.str().find(VolumeOf(letter)), std::u16string::npos) << win::ToUtf8(volumes.str());
      CComBSTR mount;
      drive->get_MountPoint(&mount);
      EXPECT_EQ(mount.str(), std::u16string(1, static_cast<char16_t>(letter)) + u":\\");
      // The module passes one progress report per 3 s: the previous run's
      // last one must not swallow this run's first.
      std::this_thread::sleep_for(3100ms);
      return request(manager, drive);
    });
  }

  static void ExpectRunShape(const std::vector<Record>& records) {
    std::set<std::uint32_t> types;
    for (const Record& r : records) types.insert(r.type);
    // Started, status, fragmentation percent, progress, map blocks,
    // statistics, finished.
    for (std::uint32_t type : {0u, 1u, 2u, 3u, 4u, 7u, 8u}) EXPECT_TRUE(types.count(type)) << "type " << type;
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().type, 0u);
    EXPECT_EQ(records.back().type, 8u);
    // The last status: done with 100.
    std::uint32_t status = 0;
    double percent = 0;
    ASSERT_TRUE(LastStatus(records, &status, &percent));
    EXPECT_EQ(status, static_cast<std::uint32_t>(Status_Done));
    EXPECT_EQ(percent, 100.0);
  }

  // The run's row and its volume's, by the volume's label.
  static std::vector<std::string> StatsRow(const std::string& label) {
    const std::string row =
        Sql("SELECT s.TotalFiles, s.FragmentedFiles, v.FreeClusters, v.ClusterSize FROM StatsAnalyze s JOIN Volumes v "
            "USING (VolumeId) WHERE v.VolumeName = '" +
            label + "' ORDER BY s.StatsDate DESC LIMIT 1;");
    std::vector<std::string> fields;
    std::stringstream in(row);
    std::string field;
    while (std::getline(in, field, '|')) fields.push_back(field);
    return fields;
  }
};

TEST_F(DriveAnalyzeTest, Fat32ImageAnalysedInTheEngineProcess) {
  const auto image = Images() / "fat32.img";
  // Files, then holes, then larger files that fill them in pieces.
  std::vector<volumetest::FatFile> first, after;
  std::vector<std::string> remove;
  // Files fill the volume; the holes left by every fourth one are the
  // only free space the later, larger files find.
  for (int i = 0; i < 38; ++i) first.push_back({"::/f" + std::to_string(i) + ".bin", 1000000});
  for (int i = 0; i < 38; i += 4) remove.push_back("::/f" + std::to_string(i) + ".bin");
  for (int i = 0; i < 3; ++i) after.push_back({"::/dir/big" + std::to_string(i) + ".bin", 2600000});
  volumetest::MakeFatImage(image, 32, 40, 1, first, remove, after);
  ASSERT_EQ(win::fs::AttachDrive('F', image), 0u);

  const std::vector<Record> records = Analyse('F');
  ExpectRunShape(records);

  // mtools' view of the image.
  std::uint32_t files = 0, fragmented = 0;
  std::stringstream listing(Shell("mdir -/ -b -i '" + image.string() + "' ::/"));
  for (std::string line; std::getline(listing, line);) {
    if (line.empty() || line.back() == '/') continue;
    ++files;
    if (volumetest::RunsOf(volumetest::FatChain(image, line)).size() > 1) ++fragmented;
  }
  // mdir's summary line: "<n> bytes free".
  const std::string mdir = Shell("mdir -i '" + image.string() + "' ::/");
  const std::size_t at = mdir.rfind(" bytes free");
  ASSERT_NE(at, std::string::npos) << mdir;
  std::string free_text = mdir.substr(mdir.find_last_of('\n', at) + 1, at - mdir.find_last_of('\n', at) - 1);
  std::erase_if(free_text, [](char c) { return c < '0' || c > '9'; });
  const std::vector<std::string> row = StatsRow("F:\\");
  ASSERT_EQ(row.size(), 4u) << Sql("SELECT * FROM Volumes;") << Sql("SELECT * FROM StatsAnalyze;") << DatabasePath();
  EXPECT_GT(fragmented, 0u);
  EXPECT_EQ(Number(row[0]), files);
  EXPECT_EQ(Number(row[1]), fragmented);
  EXPECT_EQ(Number(row[2]) * Number(row[3]), std::stod(free_text));
  EXPECT_EQ(Sql("SELECT count(*) FROM Computers;"), "1\n");
}

}  // namespace

namespace {

TEST_F(DriveAnalyzeTest, NtfsImageAnalysedInTheEngineProcess) {
  const auto image = Images() / "ntfs.img";
  const ntfstest::RichImage built = ntfstest::BuildRichImage(image, 4096);
  ASSERT_EQ(win::fs::AttachDrive('N', image), 0u);

  const std::vector<Record> records = Analyse('N');
  ExpectRunShape(records);

  // sleuthkit's view: every allocated name outside the metadata, each
  // record once; a data attribute (any stream) in more than one run of
  // clusters is a fragmented file.
  std::set<std::uint32_t> seen;
  std::uint32_t fragmented = 0;
  for (const auto& [record, path] : ntfstest::FlsNames(image)) {
    if (path.empty() || path[0] == '$' || !seen.insert(record).second) continue;
    for (const ntfstest::IstatAttribute& attribute : ntfstest::Istat(image, record)) {
      if (attribute.type != 0x80 || attribute.resident) continue;
      std::vector<std::uint64_t> allocated;
      for (std::uint64_t cluster : attribute.clusters)
        if (cluster != 0) allocated.push_back(cluster);
      if (volumetest::RunsOf(allocated).size() > 1) ++fragmented;
    }
  }
  ASSERT_GT(fragmented, 0u);
  // ntfs-3g's view of the free clusters: "Free Clusters: <n> (<p>%)".
  const std::string info = Shell("ntfsinfo -m '" + image.string() + "'");
  const std::size_t at = info.find("Free Clusters:");
  ASSERT_NE(at, std::string::npos) << info;
  const double free_clusters = std::stod(info.substr(at + 14));
  const std::vector<std::string> row = StatsRow("N:\\");
  ASSERT_EQ(row.size(), 4u);
  EXPECT_EQ(Number(row[1]), fragmented);
  EXPECT_EQ(Number(row[2]), free_clusters);
  EXPECT_GT(Number(row[0]), static_cast<double>(seen.size()) / 2);
}

TEST_F(DriveAnalyzeTest, AnOrdinaryAccountMayReadButNotStartOrStopRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another account";
  // The administrator's engine runs: another account may use it, not start it.
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_EQ(WaitHelper(SpawnHelper("EngineProbeClient.exe", {"--as-nobody", "drive-refusals"})), 0);
  // Every class the engine's program serves, as its registration names them.
  std::vector<std::string> walk = {"--as-nobody", "class-walk"};
  HKEY classes = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &classes), ERROR_SUCCESS);
  for (DWORD index = 0;; ++index) {
    WCHAR name[64] = {};
    DWORD length = 64;
    if (RegEnumKeyExW(classes, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string server;
    if (win::registry::GetString(classes, std::u16string(name) + u"\\LocalServer32", u"", &server) == ERROR_SUCCESS &&
        win::ToUtf8(server).find("Nq2Engine.exe") != std::string::npos)
      walk.push_back(win::ToUtf8(name));
  }
  RegCloseKey(classes);
  EXPECT_EQ(walk.size(), 2u + 9u);
  EXPECT_EQ(WaitHelper(SpawnHelper("EngineProbeClient.exe", walk)), 0);
  // The administrator's own calls go on.
  ULONG capabilities = 0;
  EXPECT_EQ(manager->CheckAccess(&capabilities), S_OK);
  EXPECT_NE(capabilities & 0x2, 0u);
}

// A FAT32 image with fragmented files as drive `letter`: a run on it sends
// map blocks among its records.
void AttachFragmentedFat(char letter, const std::string& name) {
  const auto image = Images() / name;
  std::vector<volumetest::FatFile> first, after;
  std::vector<std::string> remove;
  for (int i = 0; i < 38; ++i) first.push_back({"::/f" + std::to_string(i) + ".bin", 1000000});
  for (int i = 0; i < 38; i += 4) remove.push_back("::/f" + std::to_string(i) + ".bin");
  for (int i = 0; i < 3; ++i) after.push_back({"::/dir/big" + std::to_string(i) + ".bin", 2600000});
  volumetest::MakeFatImage(image, 32, 40, 1, first, remove, after);
  ASSERT_EQ(win::fs::AttachDrive(letter, image), 0u);
}

TEST_F(DriveAnalyzeTest, AnotherAccountNeitherEndsNorCrowdsOutTheAdministratorsSubscription) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another account";
  AttachFragmentedFat('S', "subscribers.img");
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  CNotificationSlot mine(200);
  ASSERT_TRUE(mine.IsOpen());
  ASSERT_EQ(manager->Subscribe(CComBSTR(u""), CComBSTR(mine.ConnectionId())), S_OK);
  // Knowing the id is not enough to end it; nor do a great many
  // subscriptions of another account take the engine's room.
  EXPECT_EQ(WaitHelper(SpawnHelper("EngineProbeClient.exe",
                                   {"--as-nobody", "unsubscribe-other", win::ToUtf8(mine.ConnectionId())})),
            0);
  EXPECT_EQ(WaitHelper(SpawnHelper("EngineProbeClient.exe", {"--as-nobody", "subscribe-flood", "300"})), 0);
  // The administrator's runs and subscription go on: the run's client and
  // the earlier subscription both get the run to its end.
  ExpectRunShape(Analyse('S'));
  const std::vector<Record> kept = ReadRunRecords(mine, std::chrono::seconds(60));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().type, static_cast<std::uint32_t>(kNotifyFinished));
  EXPECT_EQ(manager->UnSubscribe(CComBSTR(u""), CComBSTR(mine.ConnectionId())), S_OK);
}

TEST_F(DriveAnalyzeTest, AStoppedSubscriberDoesNotHoldUpARun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another account";
  AttachFragmentedFat('R', "stopped-reader.img");
  // The administrator's engine runs (another account cannot start it), and
  // a slot of the administrator's has made the machine's mailslot folder.
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  CNotificationSlot first(0);
  ASSERT_TRUE(first.IsOpen());
  // Another account's reader subscribes and then stops reading for good
  // (SIGSTOP): its mailslot fills after a few records.
  const std::string ready =
      (std::filesystem::temp_directory_path() / ("cvx-ready-" + win::ToUtf8(NewConnectionId()))).string();
  const pid_t holder = SpawnHelper("EngineProbeClient.exe", {"--as-nobody", "hold-slot", ready});
  ASSERT_GT(holder, 0);
  for (int i = 0; i < 6000 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(ready));
  std::filesystem::remove(ready);
  ASSERT_EQ(::kill(holder, SIGSTOP), 0);
  // The run ends, and its client gets every record to the end, while the
  // stopped reader is still stopped: a write that waited for it would hold
  // the run for seconds per record.
  ExpectRunShape(Analyse('R'));
  ::kill(holder, SIGKILL);
  ::kill(holder, SIGCONT);
  WaitHelper(holder);
}

}  // namespace

namespace {

std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Every file of a FAT image with its content's hash, through mtools.
std::string FatContent(const std::filesystem::path& image) {
  const std::filesystem::path out = image.string() + ".tree";
  return Shell("rm -rf " + Q(out) + " && mkdir -p " + Q(out) + " && mcopy -s -n -i " + Q(image) + " ::/ " + Q(out) +
               " && cd " + Q(out) + " && find . -type f | sort | xargs -r sha256sum && find . -type d | sort");
}

// The engine's log entries go to a file: the utilities library's log object
// registered, and the product's log settings naming the file only.
std::u16string RouteEngineLogToFile() {
  void* utilities = ::dlopen(BuildProgram("Nq2Utils.dll").c_str(), RTLD_NOW);
  EXPECT_NE(utilities, nullptr) << ::dlerror();
  if (utilities == nullptr) return {};
  auto update = reinterpret_cast<HRESULT (*)()>(::dlsym(utilities, "DllRegisterServer"));
  EXPECT_EQ(update ? update() : E_FAIL, S_OK);
  const std::u16string path = u"C:\\Logs\\offline.log";
  std::vector<BYTE> settings = {15, 0, 0, 0, 4, 0, 0, 0, static_cast<BYTE>(path.size() * 2 + 2), 0, 0, 0};
  for (char16_t unit : path) {
    settings.push_back(static_cast<BYTE>(unit));
    settings.push_back(static_cast<BYTE>(unit >> 8));
  }
  settings.insert(settings.end(), {0, 0, 2, 0, 0, 0, 0, 0});
  EXPECT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"LogSettings",
                                     settings.data(), settings.size()),
            ERROR_SUCCESS);
  return path;
}

std::string ReadLog(const std::u16string& path) {
  std::filesystem::path host;
  if (win::fs::HostPathOf(path, &host) != 0) return {};
  std::ifstream in(host, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return win::ToUtf8(text);
}

TEST_F(DriveAnalyzeTest, OfflineDirectoriesPassOnAFat32ImageFromAClient) {
  const std::u16string log = RouteEngineLogToFile();
  const auto image = Images() / "offline-fat32.img";
  // Folders that grew in turns, each scattered over the volume.
  std::vector<volumetest::FatFile> files;
  for (int round = 0; round < 3; ++round)
    for (int d = 0; d < 3; ++d)
      for (int f = 0; f < 7; ++f)
        files.push_back({"::/dir" + std::to_string(d) + "/file" + std::to_string(round) + std::to_string(f) + ".dat",
                         static_cast<std::size_t>(700 + 311 * f)});
  files.push_back({"::/dir1/sub/inner.dat", 3000});
  volumetest::MakeFatImage(image, 32, 64, 1, files, {}, {});
  const std::vector<std::string> folders = {"::/dir0", "::/dir1", "::/dir2", "::/dir1/sub"};
  std::size_t scattered = 0;
  for (const auto& folder : folders) scattered += volumetest::RunsOf(volumetest::FatChain(image, folder)).size() > 1;
  ASSERT_GE(scattered, 2u);
  const std::string before = FatContent(image);
  ASSERT_EQ(win::fs::AttachDrive('E', image), 0u);

  const std::vector<Record> records = RunOn('E', [](IDriveManager* manager, IDrive* drive) {
    return manager->DefragOffline(drive, Directories, ePriorityManual);
  });
  std::set<std::uint32_t> types;
  for (const Record& r : records) types.insert(r.type);
  for (std::uint32_t type : {0u, 1u, 4u, 7u, 8u}) EXPECT_TRUE(types.count(type)) << "type " << type;
  std::uint32_t status = 0;
  double percent = 0;
  ASSERT_TRUE(LastStatus(records, &status, &percent));
  EXPECT_EQ(status, static_cast<std::uint32_t>(Status_Done));
  EXPECT_EQ(percent, 100.0);

  // The folders in one piece each, back to back; every file as it was.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (const auto& folder : folders) {
    const auto folder_runs = volumetest::RunsOf(volumetest::FatChain(image, folder));
    EXPECT_EQ(folder_runs.size(), 1u) << folder;
    if (!folder_runs.empty()) runs.push_back(folder_runs.front());
  }
  std::sort(runs.begin(), runs.end());
  for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i].first, runs[i - 1].first + runs[i - 1].second);
  EXPECT_EQ(Shell("fsck.fat -n " + Q(image) + " >/dev/null 2>&1; echo $?"), "0\n");
  EXPECT_EQ(FatContent(image), before);

  // The run's row, with the folders' fragments before and after.
  const std::string row =
      Sql("SELECT o.DirectoryFragmentsBefore, o.DirectoryFragmentsAfter FROM StatsDefragOffline o JOIN Volumes v "
          "USING (VolumeId) WHERE v.VolumeName = 'E:\\';");
  std::stringstream fields(row);
  std::string fragments_before, fragments_after;
  std::getline(fields, fragments_before, '|');
  std::getline(fields, fragments_after);
  ASSERT_FALSE(fragments_after.empty()) << Sql("SELECT * FROM StatsDefragOffline;") << Sql("SELECT * FROM Volumes;");
  EXPECT_GT(Number(fragments_before), Number(fragments_after));
  EXPECT_EQ(Number(fragments_after), folders.size() + 1);  // and the root

  // The run's messages: starting, the statistics text, completed.
  const std::string text = ReadLog(log);
  EXPECT_NE(text.find("Offline defragmentation of System Files starting for drive E:\\."), std::string::npos) << text;
  EXPECT_NE(text.find("Offline Defragmentation Statistics for drive E:\\:"), std::string::npos) << text;
  EXPECT_NE(text.find("Number of directory excess fragments: 0"), std::string::npos) << text;
  EXPECT_NE(text.find("Offline defragmentation of your System Files completed for drive E:\\."), std::string::npos)
      << text;
}

// The system-files pass from a client on a driver-mounted NTFS image:
// verified, run and given back; the MFT in one piece from its zone's start
// (a third into the volume), the metadata files each in one piece, every
// stream as it was, both checkers clean, the run's row and messages.
TEST_F(DriveAnalyzeTest, OfflineSystemFilesPassOnAnNtfsImageFromAClient) {
  const std::u16string log = RouteEngineLogToFile();
  const auto image = Images() / "offline-ntfs.img";
  const ntfstest::RichImage built = ntfstest::BuildRichImage(image, 4096);
  std::vector<std::uint32_t> files;
  for (const auto& [name, record] : built.records) files.push_back(record);
  const auto streams = volumetest::NtfsDataStreams(image, files);
  const std::string before = volumetest::NtfsContent(image, streams);
  volumetest::CIstatView was(image.string() + ".before");
  std::filesystem::copy_file(image, image.string() + ".before");
  const std::string info = Shell("ntfsinfo -m '" + image.string() + "'");
  const std::size_t at = info.find("Volume Size in Clusters:");
  ASSERT_NE(at, std::string::npos) << info;
  const auto total = static_cast<std::uint64_t>(std::stoull(info.substr(at + 24)));
  ASSERT_EQ(win::fs::AttachDrive('M', image), 0u);

  const std::vector<Record> records = RunOn('M', [](IDriveManager* manager, IDrive* drive) {
    return manager->DefragOffline(drive, SystemFiles, ePriorityManual);
  });
  std::uint32_t status = 0;
  double percent = 0;
  ASSERT_TRUE(LastStatus(records, &status, &percent));
  EXPECT_EQ(status, static_cast<std::uint32_t>(Status_Done));
  EXPECT_EQ(percent, 100.0);

  std::string report;
  EXPECT_TRUE(volumetest::NtfsCheckersClean(image, report)) << report;
  EXPECT_EQ(volumetest::NtfsContent(image, streams), before);
  volumetest::CIstatView now(image);
  const auto mft = volumetest::RunsOf(now.Clusters({0, 0x80, ""}));
  ASSERT_EQ(mft.size(), 1u);
  EXPECT_EQ(mft.front().first, total / 3);
  // $MFTMirr, $LogFile, $AttrDef, $Bitmap, $Secure's descriptors, $UpCase.
  for (const volumetest::NtfsStream& metadata : {volumetest::NtfsStream{1, 0x80, ""},
                                                 {2, 0x80, ""},
                                                 {4, 0x80, ""},
                                                 {6, 0x80, ""},
                                                 {9, 0x80, "$SDS"},
                                                 {10, 0x80, ""}}) {
    EXPECT_EQ(volumetest::RunsOf(now.Clusters(metadata)).size(), 1u) << "record " << metadata.record;
    EXPECT_EQ(now.Clusters(metadata).size(), was.Clusters(metadata).size()) << "record " << metadata.record;
  }

  const std::string row =
      Sql("SELECT o.MftExcessFragmentsAfter, o.MetadataExcessFragmentsAfter FROM StatsDefragOffline o JOIN Volumes v "
          "USING (VolumeId) WHERE v.VolumeName = 'M:\\';");
  // The row holds the fragment counts: the MFT in one, the six metadata files in one each.
  EXPECT_EQ(row, "1.0|6.0\n") << Sql("SELECT * FROM StatsDefragOffline;");
  const std::string text = ReadLog(log);
  EXPECT_NE(text.find("Offline defragmentation of System Files starting for drive M:\\."), std::string::npos) << text;
  EXPECT_NE(text.find("Offline Defragmentation Statistics for drive M:\\:"), std::string::npos) << text;
  EXPECT_NE(text.find("Number of MFT excess fragments: 0"), std::string::npos) << text;
  EXPECT_NE(text.find("Number of metadata excess fragments: 0"), std::string::npos) << text;
  EXPECT_NE(text.find("Offline defragmentation of your System Files completed for drive M:\\."), std::string::npos)
      << text;
}

}  // namespace

// The drive manager's boot-time, file and maintenance requests from this
// client process.
namespace {

constexpr char16_t kDriverKey[] = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";
constexpr char16_t kDriverParameters[] = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS\\Parameters";

std::filesystem::path HostOf(const std::u16string& windows) {
  std::filesystem::path host;
  EXPECT_EQ(win::fs::HostPathOf(windows, &host), 0u);
  return host;
}

DWORD ParameterDword(const char16_t* name) {
  DWORD value = 0xFFFFFFFF;
  win::registry::GetDword(HKEY_LOCAL_MACHINE, kDriverParameters, name, &value);
  return value;
}

// The machine's system drive C: lies in a host folder, which has no volume
// the boot-time pass could work on: it is refused and nothing changes. An
// NTFS image drive is listed under its volume GUID path, the driver starts
// at boot and has its log file; removing it clears everything again.
TEST_F(DriveAnalyzeTest, BootTimeScheduleSetsAndClearsEverythingAndRefusesAFolderDrive) {
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  // The driver's installation made its parameters key.
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kDriverParameters), 0);
  DWORD start = 99;
  win::registry::GetDword(HKEY_LOCAL_MACHINE, kDriverKey, u"Start", &start);
  const DWORD start_before = start;
  CComPtr<IDrive> c;
  ASSERT_EQ(manager->GetDrive(CComBSTR(VolumeOf('C')), &c), S_OK);
  EXPECT_EQ(manager->ScheduleDriveForBootTimeDefrag(c, Directories | Pagefile),
            HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(ReadBootStateFile(GetProcessHeap()), nullptr);
  const DWORD timestamp = ParameterDword(u"BootMountTimestamp");
  EXPECT_TRUE(timestamp == 0 || timestamp == 0xFFFFFFFFu) << "no boot mount is asked for: " << timestamp;
  win::registry::GetDword(HKEY_LOCAL_MACHINE, kDriverKey, u"Start", &start);
  EXPECT_EQ(start, start_before);

  const std::filesystem::path image = Images() / "boot-scheduled.img";
  ASSERT_EQ(Shell("truncate -s 16M '" + image.string() + "' && mkntfs -F -Q '" + image.string() +
                  "' >/dev/null 2>&1 && echo ok"),
            "ok\n");
  ASSERT_EQ(win::fs::AttachDrive('B', image), 0u);
  CComPtr<IDrive> b;
  ASSERT_EQ(manager->GetDrive(CComBSTR(u"B:\\"), &b), S_OK);
  ASSERT_EQ(manager->ScheduleDriveForBootTimeDefrag(b, Directories | Pagefile), S_OK);

  // The state file lists the volume with its pass flags; the driver starts
  // at boot and has its log file.
  BYTE* file = ReadBootStateFile(GetProcessHeap());
  ASSERT_NE(file, nullptr);
  const auto* header = reinterpret_cast<const BootStateHeader*>(file);
  const auto* entry = reinterpret_cast<const BootStateEntry*>(file + kBootStateHeaderSize);
  EXPECT_EQ(header->EntryCount, 1u);
  EXPECT_EQ(std::u16string(entry->VolumeGuid), VolumeOf('B'));
  EXPECT_EQ(std::u16string(entry->MountPoint), u"B:\\");
  EXPECT_EQ(entry->PassFlags, 0x3u);
  HeapFree(GetProcessHeap(), 0, file);
  win::registry::GetDword(HKEY_LOCAL_MACHINE, kDriverKey, u"Start", &start);
  EXPECT_EQ(start, 0u);
  WCHAR common[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common);
  const std::u16string log = std::u16string(common) + u"\\Ostrel\\Dunmarra\\10.0\\RuDizeLog";
  EXPECT_EQ(std::filesystem::file_size(HostOf(log)), 0x100000u);
  ULONGLONG id = 0;
  ASSERT_EQ(win::registry::GetQword(HKEY_LOCAL_MACHINE, kDriverParameters, u"BootLogFileId", &id), 0);
  HANDLE handle = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(GetFileInformationByHandle(handle, &info));
  CloseHandle(handle);
  EXPECT_EQ(id, (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  VARIANT_BOOL scheduled = VARIANT_FALSE;
  EXPECT_EQ(manager->GetBootTimeDefragStatus(b, &scheduled), S_OK);
  EXPECT_EQ(scheduled, VARIANT_TRUE);

  // Removed: the driver starts automatically again.
  ASSERT_EQ(manager->RemoveDriveFromBootTimeDefrag(b), S_OK);
  EXPECT_EQ(GetBootStateEntryCount(GetProcessHeap()), 0u);
  win::registry::GetDword(HKEY_LOCAL_MACHINE, kDriverKey, u"Start", &start);
  EXPECT_EQ(start, 2u);
  EXPECT_EQ(manager->GetBootTimeDefragStatus(b, &scheduled), S_OK);
  EXPECT_EQ(scheduled, VARIANT_FALSE);
}

// A file's runs as a client in another process enumerates them, batch by
// batch through the whole array of records: (first cluster, count); a run
// cut by a batch boundary joined again.
static std::vector<std::pair<std::uint64_t, std::uint64_t>> EnumeratedRuns(IDriveManager* manager,
                                                                           const std::u16string& path) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  LONGLONG cursor = 0;
  for (int batches = 0; cursor != -1 && batches < 100; ++batches) {
    // Marked, so that records the engine did not write stand out.
    std::vector<_ExtentInfo> batch(512, _ExtentInfo{0xDEAD, 0xDEAD});
    ULONG count = 0;
    EXPECT_EQ(manager->EnumFileExtents(CComBSTR(path), &cursor, &count, batch.data()), S_OK);
    if (count == 0) break;
    EXPECT_LE(count, batch.size());
    for (ULONG i = 0; i < count && i < batch.size(); ++i) {
      const std::uint64_t length = batch[i].nExtentLength - 1;
      if (i == 0 && !runs.empty() && runs.back().first + runs.back().second == batch[i].nExtentStartIndex)
        runs.back().second += length;
      else
        runs.emplace_back(batch[i].nExtentStartIndex, length);
    }
    if (count < batch.size()) {
      EXPECT_EQ(batch[count].nExtentStartIndex, 0xDEADu) << "written past the count";
    }
  }
  return runs;
}

TEST_F(DriveAnalyzeTest, ExtentCountsAndNamesByIdAgreeWithSleuthkit) {
  const auto image = Images() / "rich.img";
  const ntfstest::RichImage built = ntfstest::BuildRichImage(image, 4096);
  ASSERT_EQ(win::fs::AttachDrive('R', image), 0u);
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const std::multimap<std::uint32_t, std::string> names = ntfstest::FlsNames(image);
  for (const char* name : {"frag0", "frag3", "bigfrag", "holes", "sub", "zdir\\packed"}) {
    SCOPED_TRACE(name);
    const std::uint32_t record = built.records.at(name);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (const ntfstest::IstatAttribute& attribute : ntfstest::Istat(image, record)) {
      if (attribute.type != 0x80 || !attribute.name.empty() || attribute.resident) continue;
      std::vector<std::uint64_t> allocated;
      for (std::uint64_t cluster : attribute.clusters)
        if (cluster != 0) allocated.push_back(cluster);
      runs = volumetest::RunsOf(allocated);
    }
    const std::u16string path = u"R:\\" + win::FromUtf8(name);
    ULONG count = 0;
    if (std::string(name) != "sub") {
      ASSERT_EQ(manager->GetFileExtentsCount(CComBSTR(path), &count), S_OK);
      EXPECT_EQ(count, runs.size());
      EXPECT_EQ(EnumeratedRuns(manager, path), runs);
    }
    // The name fls gives the record.
    CComBSTR found;
    ASSERT_EQ(manager->GetFileNameFromId(CComBSTR(VolumeOf('R')), record, &found), S_OK);
    std::string expected;
    for (auto [it, end] = names.equal_range(record); it != end; ++it) expected = it->second;
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(win::ToUtf8(found.str()), "R:\\" + expected);
  }
  CComBSTR none;
  EXPECT_EQ(manager->GetFileNameFromId(CComBSTR(VolumeOf('R')), 0xFFFFF0, &none), E_FAIL);

  // Refusals travel back with the caller's array and cursor as they were.
  std::vector<_ExtentInfo> batch(512, _ExtentInfo{7, 7});
  LONGLONG cursor = 0;
  ULONG count = 0;
  EXPECT_EQ(manager->EnumFileExtents(CComBSTR(u"frag0"), &cursor, &count, batch.data()), E_INVALIDARG);
  EXPECT_EQ(manager->EnumFileExtents(CComBSTR(u"R:\\missing"), &cursor, &count, batch.data()), E_FAIL);
  EXPECT_EQ(cursor, 0);
  EXPECT_EQ(batch[0].nExtentStartIndex, 7u);
  EXPECT_EQ(batch[511].nExtentLength, 7u);
  EXPECT_EQ(manager->EnumFileExtents(CComBSTR(u"R:\\frag0"), &cursor, &count, nullptr), E_POINTER);
}

TEST_F(DriveAnalyzeTest, AnOrdinaryAccountsUnsafeRequestsAreRefusedAndNothingHappens) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another account";
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  // A file only the administrator may read, another account's browser
  // index, a disk file in the private folder, and a mount tool that would
  // leave a mark.
  const std::filesystem::path private_folder = HostOf(u"C:\\private");
  std::filesystem::create_directories(private_folder);
  std::ofstream(private_folder / "secret.bin") << std::string(5000, 's');
  std::ofstream(private_folder / "disk.vmdk") << "disk";
  ::chmod((private_folder / "secret.bin").c_str(), 0600);
  ::chmod((private_folder / "disk.vmdk").c_str(), 0600);
  const std::filesystem::path history =
      HostOf(u"C:\\Users\\victim\\AppData\\Local\\Microsoft\\Windows\\History\\History.IE5");
  std::filesystem::create_directories(history);
  std::ofstream(history / "index.dat") << "x";
  const std::filesystem::path marker = Prefix().path() / "mount-tool-ran";
  const std::filesystem::path tool = HostOf(u"C:\\tools\\mount.exe");
  std::filesystem::create_directories(tool.parent_path());
  std::ofstream(tool) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  ::chmod(tool.c_str(), 0755);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0",
                                     u"\\VMWareDiskMountLocation", u"C:\\tools\\mount.exe"),
            0);
  ASSERT_EQ(win::SetAccountPassword(u"nobody", u"nobody's own"), 0u);

  EXPECT_EQ(
      WaitHelper(SpawnHelper("EngineProbeClient.exe", {"--as-nobody", "request-refusals", "C:\\private\\secret.bin",
                                                       "C:\\Users\\victim", "nobody's own", "C:\\private\\disk.vmdk"})),
      0);
  EXPECT_TRUE(win::RecordedShutdownRequests().empty());
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::vector<std::u16string> pending;
  win::registry::GetMultiString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                u"PendingFileRenameOperations", &pending);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(GetBootStateEntryCount(GetProcessHeap()), 0u);
}

TEST_F(DriveAnalyzeTest, TheMountToolGetsTheFileTheCallerOpenedAndNamesNeedTheVolume) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another account";
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  // The caller's own disk file in a folder it owns, and a secret of root's.
  const std::filesystem::path folder = HostOf(u"C:\\shared-disks");
  std::filesystem::create_directories(folder / "mine");
  std::ofstream(folder / "mine" / "disk.vmdk") << "the caller's disk";
  std::filesystem::create_directories(folder / "root-only");
  std::ofstream(folder / "root-only" / "disk.vmdk") << "root's secret";
  ::chmod((folder / "root-only").c_str(), 0700);
  const auto account = UnprivilegedAccount();
  ASSERT_TRUE(account);
  ASSERT_EQ(::chown((folder / "mine").c_str(), account->uid, account->gid), 0);
  ASSERT_EQ(::chown((folder / "mine" / "disk.vmdk").c_str(), account->uid, account->gid), 0);
  ::chmod(folder.c_str(), 0755);
  // The tool plays the caller's race: the caller's folder becomes a link to
  // root's folder before the tool reads the file it was given.
  const std::filesystem::path read = Prefix().path() / "mount-tool-read";
  const std::filesystem::path tool = HostOf(u"C:\\tools\\flip-mount.exe");
  std::filesystem::create_directories(tool.parent_path());
  // The argument is a Windows path on C:.
  const std::string drive_c = HostOf(u"C:\\").string();
  const std::string mine = (folder / "mine").string(), moved = (folder / "moved").string();
  std::ofstream(tool) << "#!/bin/sh\n[ \"$1\" = /d ] && exit 0\n"
                      << "mv '" << mine << "' '" << moved << "'\n"
                      << "ln -s '" << (folder / "root-only").string() << "' '" << mine << "'\n"
                      << "host='" << drive_c << "'$(printf '%s' \"$2\" | sed 's/^[Cc]://; s|\\\\|/|g')\n"
                      << "cat \"$host\" > '" << read.string() << "'\n"
                      << "rm '" << mine << "'\nmv '" << moved << "' '" << mine << "'\n";
  ::chmod(tool.c_str(), 0755);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0",
                                     u"\\VMWareDiskMountLocation", u"C:\\tools\\flip-mount.exe"),
            0);
  // A FAT volume in an image only root may read.
  const auto image = Images() / "private-fat.img";
  volumetest::MakeFatImage(image, 32, 40, 1, {{"::/a.bin", 4096}}, {}, {});
  ::chmod(image.c_str(), 0600);
  ASSERT_EQ(win::fs::AttachDrive('P', image), 0u);

  EXPECT_EQ(WaitHelper(SpawnHelper(
                "EngineProbeClient.exe",
                {"--as-nobody", "mount-and-names", "C:\\shared-disks\\mine\\disk.vmdk", win::ToUtf8(VolumeOf('P'))})),
            0);
  std::ifstream in(read);
  const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "the caller's disk");
  win::fs::DetachDrive('P');
}

}  // namespace
