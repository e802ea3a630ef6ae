// The first whole run, in separate processes: this test is the client. It
// creates the drive manager in Nq2Engine.exe through COM (the engine starts
// on the activation), lists the prefix's volumes, analyses an NTFS and a
// FAT32 image volume while it receives the run's notifications through its
// mailslot subscription, and reads the run's rows in kv_local.db with the
// sqlite3 tool, against what the file systems' own tools read from the
// images.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "EngineClientSupport.h"
#include "Nq2Engine.h"
#include "NtfsTestImage.h"
#include "TestSupport.h"
#include "VolumeTestSupport.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ipc.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/strings.h"
#include "win/text.h"

namespace {

using namespace std::chrono_literals;
using win::atl::CComBSTR;
using win::atl::CComPtr;

using engineclient::Number;
using engineclient::ReadRunRecords;
using engineclient::Record;
using engineclient::Shell;
using engineclient::Sql;
using engineclient::VolumeOf;

[[maybe_unused]] ::testing::Environment* const g_environment = engineclient::AddMachineEnvironment("drive-analyze");

class DriveAnalyzeTest : public ::testing::Test {
 protected:
  std::filesystem::path Images() { return engineclient::Images(); }

  // Analyses the drive of `letter` as a client does; the run's records.
  std::vector<Record> Analyse(char letter) {
    const std::u16string slot_id = engineclient::NewConnectionId();
    HANDLE slot = CreateMailslotW((u"\\\\.\\mailslot\\" + slot_id).c_str(), 0, 0, nullptr);
    EXPECT_NE(slot, INVALID_HANDLE_VALUE);
    CComPtr<IDriveManager> manager;
    EXPECT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    if (!manager) return {};
    CComBSTR volumes;
    EXPECT_EQ(manager->get_VolumeGuids(&volumes), S_OK);
    const std::u16string volume = VolumeOf(letter);
    EXPECT_NE(volumes.str().find(volume), std::u16string::npos) << win::ToUtf8(volumes.str());
    EXPECT_EQ(manager->Subscribe(CComBSTR(u""), CComBSTR(slot_id)), S_OK);
    CComPtr<IDrive> drive;
    EXPECT_EQ(manager->GetDrive(CComBSTR(volume), &drive), S_OK);
    if (!drive) return {};
    CComBSTR mount;
    drive->get_MountPoint(&mount);
    EXPECT_EQ(mount.str(), std::u16string(1, static_cast<char16_t>(letter)) + u":\\");
    // The module passes one progress report per 3 s: the previous run's
    // last one must not swallow this run's first.
    std::this_thread::sleep_for(3100ms);
    EXPECT_EQ(manager->Analyze(drive, ePriorityManual), S_OK);
    std::vector<Record> records = ReadRunRecords(slot, 120s);
    manager->UnSubscribe(CComBSTR(u""), CComBSTR(slot_id));
    CloseHandle(slot);
    return records;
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
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->type != 1) continue;
      std::uint32_t status = 0;
      double percent = 0;
      std::memcpy(&status, it->bytes.data() + 108, 4);
      std::memcpy(&percent, it->bytes.data() + 112, 8);
      EXPECT_EQ(status, static_cast<std::uint32_t>(Status_Done));
      EXPECT_EQ(percent, 100.0);
      break;
    }
  }

  // The run's row and its volume's, by the volume's label.
  static std::vector<std::string> StatsRow(const std::string& label) {
    const std::string row =
        Sql("SELECT s.TotalFiles, s.FragmentedFiles, v.FreeClusters, v.ClusterSize FROM StatsAnalyze s JOIN Volumes v "
            "USING (VolumeId) WHERE v.VolumeName = '" + label + "' ORDER BY s.StatsDate DESC LIMIT 1;");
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
  ASSERT_EQ(row.size(), 4u) << Sql("SELECT * FROM Volumes;") << Sql("SELECT * FROM StatsAnalyze;") << engineclient::DatabasePath();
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
}

}  // namespace
