// The boot-time pass on a machine set up as the main job sets up its demo
// machine (scripts/demo-machine: the engine and the agent as services, the
// boot-time host RUDIZE.EXE in the system folder and in BootExecute). The
// engine schedules an NTFS image drive D: (asked for by its letter, as the
// main program names it) and a FAT32 image drive E: (by its volume GUID
// path, as the console names it); a drive the pass cannot work on is
// listed in the state file beside them. The restart (cvxprefix boot) runs
// the pass: D: and E: are passed, their system files and folders moved and
// both images sound; the other drive is reported as not passed, the status
// line says so, and the state file is cleared.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Nq2Engine.h"
#include "bench/io/BenchImage.h"
#include "engine/volume/BootState.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using win::atl::CComBSTR;
using win::atl::CComPtr;

std::optional<TestPrefix> g_prefix;
std::string g_bin;

class CDemoMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix.emplace("boot-pass");
    ::chmod(g_prefix->path().c_str(), 0755);
    const char* bin = std::getenv("CALVORIX_BIN_DIR");
    const char* source = std::getenv("CALVORIX_SOURCE_DIR");
    ASSERT_TRUE(bin && source);
    g_bin = bin;
    ::setenv("CVXPREFIX", (fs::path(bin) / "cvxprefix").c_str(), 1);
    const std::string command = std::string(source) + "/scripts/demo-machine '" + g_bin + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    for (const char* service : {"Nq2Agent", "Nq2Engine"}) PrefixTool(std::string("service-stop ") + service);
    CoUninitialize();
    g_prefix.reset();
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CDemoMachineEnvironment());

std::u16string GuidPathOf(char letter) {
  const std::u16string root{static_cast<char16_t>(letter), u':', u'\\'};
  WCHAR volume[MAX_PATH] = {};
  EXPECT_TRUE(GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH));
  std::u16string path = volume;
  if (!path.empty()) path.pop_back();
  return path;
}

// Streams of system files (records below 24) and folders' indexes that lie
// in more than one run: what the pass gathers.
std::size_t ScatteredSystemStreams(const benchio::NtfsDataLayout& layout) {
  std::size_t scattered = 0;
  for (const auto& [key, runs] : layout)
    if ((std::get<0>(key) < 24 || std::get<1>(key) == 0xA0) && runs.size() > 1) ++scattered;
  return scattered;
}

// The part of the restart's output about one drive.
std::string PartOf(const std::string& output, const std::string& mount_point) {
  const std::size_t at = output.find("Starting optimization for " + mount_point + "\n");
  if (at == std::string::npos) return {};
  return output.substr(at, output.find("Starting optimization", at + 1) - at);
}

TEST(BootPassTest, ARestartPassesTheScheduledImageDrivesAndSaysWhichItCouldNotPass) {
  const fs::path images = g_prefix->root() / "images";
  fs::create_directories(images);
  // D:, the main job's fragmented NTFS volume.
  const fs::path d = images / "d.img";
  benchio::MakeBenchImage(d, benchio::DemoMachineShape(400));
  // E:, FAT32 with folders that grew in turns, each scattered.
  const fs::path e = images / "e.img";
  std::vector<volumetest::FatFile> files;
  for (int round = 0; round < 3; ++round)
    for (int dir = 0; dir < 3; ++dir)
      for (int f = 0; f < 7; ++f)
        files.push_back({"::/dir" + std::to_string(dir) + "/file" + std::to_string(round) + std::to_string(f) + ".dat",
                         static_cast<std::size_t>(700 + 311 * f)});
  volumetest::MakeFatImage(e, 32, 64, 1, files, {}, {});
  const std::vector<std::string> folders = {"::/dir0", "::/dir1", "::/dir2"};
  auto scattered_folders = [&] {
    std::size_t scattered = 0;
    for (const std::string& folder : folders)
      scattered += volumetest::RunsOf(volumetest::FatChain(e, folder)).size() > 1;
    return scattered;
  };
  const std::size_t folders_before = scattered_folders();
  ASSERT_GE(folders_before, 2u);
  const benchio::NtfsDataLayout d_before = benchio::ReadNtfsDataLayout(d);
  const benchio::ImageSurvey d_survey = benchio::SurveyNtfsImage(d);
  for (const auto& [letter, image] : {std::pair{'D', d}, std::pair{'E', e}})
    ASSERT_EQ(PrefixTool(std::string("drive-attach ") + letter + ": '" + image.string() + "'").find("->") !=
                  std::string::npos,
              true);

  // The engine of the machine schedules both drives.
  const DWORD passes = Directories | SystemFiles | Pagefile;
  {
    CComPtr<IDriveManager> manager;
    ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    for (const std::u16string& name : {std::u16string(u"D:\\"), GuidPathOf('E')}) {
      CComPtr<IDrive> drive;
      ASSERT_EQ(manager->GetDrive(CComBSTR(name), &drive), S_OK) << win::ToUtf8(name);
      ASSERT_EQ(manager->ScheduleDriveForBootTimeDefrag(drive, passes), S_OK) << win::ToUtf8(name);
    }
  }
  // A drive the pass cannot work on, listed as the engine of an older
  // version would have listed it: the machine's folder drive T:.
  ASSERT_NE(ScheduleVolumeInBootState(GetProcessHeap(), GuidPathOf('T').c_str(), u"T:\\", PassDirectories), 0u);
  ASSERT_EQ(GetBootStateEntryCount(GetProcessHeap()), 3u);

  // The restart: the services stop, the host runs from BootExecute.
  for (const char* service : {"Nq2Agent", "Nq2Engine"}) PrefixTool(std::string("service-stop ") + service);
  const std::string output = PrefixTool("boot");
  EXPECT_NE(output.find("boot programs: done"), std::string::npos) << output;
  for (const char* passed : {"D:\\", "E:\\"}) {
    const std::string part = PartOf(output, passed);
    EXPECT_NE(part.find("\nDone\n"), std::string::npos) << passed << "\n" << output;
    EXPECT_EQ(part.find("not supported"), std::string::npos) << part;
  }
  const std::string refused = PartOf(output, "T:\\");
  EXPECT_NE(refused.find("Stopped.\n"), std::string::npos) << output;
  EXPECT_EQ(refused.find("Done"), std::string::npos) << refused;
  EXPECT_NE(output.find("Boot-time defrag status: Not completed\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("Boot-time defrag status: Completed"), std::string::npos) << output;
  EXPECT_EQ(GetBootStateEntryCount(GetProcessHeap()), 0u) << "the state file is cleared";

  // D: passed: its system files moved (the pass places system files, the
  // page file and folders, not other files), none of them nor any other
  // file in more pieces than before, every file still there, the checker
  // content.
  const benchio::NtfsDataLayout d_after = benchio::ReadNtfsDataLayout(d);
  EXPECT_GT(benchio::ClustersMoved(d_before, d_after), 0u);
  EXPECT_LE(ScatteredSystemStreams(d_after), ScatteredSystemStreams(d_before));
  const benchio::ImageSurvey d_after_survey = benchio::SurveyNtfsImage(d);
  EXPECT_EQ(d_after_survey.files, d_survey.files);
  EXPECT_LE(d_after_survey.fragmented, d_survey.fragmented) << "no file left in more pieces";
  std::string report;
  EXPECT_TRUE(volumetest::CheckerClean(d, true, report)) << report;
  // E: passed: fewer folders in pieces, the checker content.
  EXPECT_LT(scattered_folders(), folders_before);
  EXPECT_TRUE(volumetest::CheckerClean(e, false, report)) << report;
}

}  // namespace
