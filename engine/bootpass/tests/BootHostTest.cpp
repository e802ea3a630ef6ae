// The boot-time pass as the machine runs it: a system drive C: on an NTFS
// image that the support driver mounts for the pass, the state file cleared
// through the driver at the pass's end (and what is printed when a step of
// that is refused), and a restart of the prefix tool that runs the host
// from BootExecute over two scheduled drives.
//
// The platform's own NTFS makes no files on an image, so the engine writes
// the state file on the machine's folder drive C: and the fixture copies it
// into the image's system folder, where the engine would have written it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/contract/TrevfsRequests.h"
#include "engine/bootpass/OfflinePass.h"
#include "engine/volume/BootState.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/kernel.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace ntfs3g {
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/types.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}
}  // namespace ntfs3g
#undef min
#undef max

using namespace volumetest;

namespace {

const std::u16string kTrevFSKey = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";

std::string Q(const std::filesystem::path& p) { return ntfstest::Quote(p); }

// An NTFS image of 16 MB holding the system folder Windows\system32 and,
// in it, the state file with `state` as its data (none when empty).
void MakeSystemImage(const std::filesystem::path& image, const std::vector<std::uint8_t>& state) {
  const ntfstest::CommandResult made =
      ntfstest::RunCommand("truncate -s 16M " + Q(image) + " && mkntfs -F -Q -s 512 -c 4096 " + Q(image));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ntfs3g::ntfs_volume* volume = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
  ASSERT_NE(volume, nullptr);
  auto create = [](ntfs3g::ntfs_inode* parent, const char* name, bool folder) {
    ntfs3g::ntfschar* chars = nullptr;
    const int length = ntfs3g::ntfs_mbstoucs(name, &chars);
    ntfs3g::ntfs_inode* node =
        ntfs3g::ntfs_create(parent, 0, chars, static_cast<ntfs3g::u8>(length), folder ? S_IFDIR : S_IFREG);
    free(chars);
    return node;
  };
  ntfs3g::ntfs_inode* root = ntfs3g::ntfs_inode_open(volume, ntfs3g::FILE_root);
  ntfs3g::ntfs_inode* windows = create(root, "Windows", true);
  ntfs3g::ntfs_inode* system32 = create(windows, "system32", true);
  if (state.empty()) {
    for (ntfs3g::ntfs_inode* node : {system32, windows, root}) ntfs3g::ntfs_inode_close(node);
    ntfs3g::ntfs_umount(volume, ntfs3g::FALSE);
    return;
  }
  ntfs3g::ntfs_inode* file = create(system32, "RuDizeState", false);
  ASSERT_NE(file, nullptr);
  ntfs3g::ntfs_attr* data = ntfs3g::ntfs_attr_open(file, ntfs3g::AT_DATA, ntfs3g::AT_UNNAMED, 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(ntfs3g::ntfs_attr_pwrite(data, 0, static_cast<std::int64_t>(state.size()), state.data()),
            static_cast<std::int64_t>(state.size()));
  ntfs3g::ntfs_attr_close(data);
  for (ntfs3g::ntfs_inode* node : {file, system32, windows, root}) ntfs3g::ntfs_inode_close(node);
  ntfs3g::ntfs_umount(volume, ntfs3g::FALSE);
}

bool CheckerClean(const std::filesystem::path& image, std::string* report) {
  const ntfstest::CommandResult fix = ntfstest::RunCommand("ntfsfix -n " + Q(image));
  *report = fix.output;
  return fix.exit_code == 0;
}

// The state file's bytes as ntfscat reads them from the image.
std::vector<std::uint8_t> StateBytesOnImage(const std::filesystem::path& image) {
  const std::filesystem::path out = image.string() + ".state";
  ntfstest::RunCommand("ntfscat " + Q(image) + " /Windows/system32/RuDizeState > " + Q(out) + " 2>/dev/null");
  return ntfstest::ReadFileBytes(out);
}

// Marks in the volume bitmap a cluster that nothing holds, as a damaged
// volume may: the driver's verification then fails.
void MarkStrayCluster(const std::filesystem::path& image) {
  const std::uint64_t cluster_bytes = 4096;
  std::vector<std::uint64_t> bitmap_clusters;
  for (const ntfstest::IstatAttribute& attribute : ntfstest::Istat(image, 6))
    if (attribute.type == 0x80 && attribute.name.empty() && !attribute.resident) bitmap_clusters = attribute.clusters;
  ASSERT_FALSE(bitmap_clusters.empty());
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  const std::uint64_t total = std::filesystem::file_size(image) / cluster_bytes;
  for (std::uint64_t cluster = total - 40; cluster > total / 2; --cluster) {
    const auto at = static_cast<std::streamoff>(bitmap_clusters[cluster / 8 / cluster_bytes] * cluster_bytes +
                                                cluster / 8 % cluster_bytes);
    char byte = 0;
    file.seekg(at);
    file.read(&byte, 1);
    if (byte & (1 << (cluster % 8))) continue;
    byte = static_cast<char>(byte | (1 << (cluster % 8)));
    file.seekp(at);
    file.write(&byte, 1);
    return;
  }
  ADD_FAILURE() << "no free cluster";
}

class BootHostTest : public VolumeImageTest {
 protected:
  // The support driver set for a boot start that mounts the system drive
  // for the boot-time program, as scheduling and that program's set-up
  // leave the machine.
  void ArmDriver() {
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kTrevFSKey, u"Start", 0), ERROR_SUCCESS);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kTrevFSKey + u"\\Parameters", u"SystemRoot", u"C:\\WINDOWS"),
              ERROR_SUCCESS);
    const std::u16string boot_execute = std::u16string(u"autocheck autochk *") + u'\0' + u"RUDIZE.EXE" + u'\0' + u'\0';
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"BootExecute", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(boot_execute.data()),
                             static_cast<DWORD>(boot_execute.size() * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // The volume GUID path C: has once it is the system image.
  std::u16string SystemImageGuid() {
    m_system = Dir() / "system.img";
    std::ofstream(m_system).close();
    std::filesystem::resize_file(m_system, 16 << 20);
    std::filesystem::remove(m_prefix->path() / "dosdevices" / "c:");
    Attach('C', m_system);
    char16_t guid[64] = {};
    EXPECT_TRUE(GetVolumeNameForVolumeMountPointW(u"C:\\", guid, 64));
    std::filesystem::remove(m_prefix->path() / "dosdevices" / "c:");
    std::filesystem::create_directory_symlink(m_prefix->path() / "drive_c", m_prefix->path() / "dosdevices" / "c:");
    return guid;
  }

  // The engine schedules the drives while C: is the machine's folder drive;
  // `m_scheduled` is the state file it wrote.
  void Schedule(const std::vector<std::pair<std::u16string, std::u16string>>& drives, DWORD flags) {
    ASSERT_NO_FATAL_FAILURE(ArmDriver());
    std::filesystem::create_directories(m_prefix->path() / "drive_c" / "Windows" / "system32");
    for (const auto& [guid, mount_point] : drives)
      ASSERT_NE(ScheduleVolumeInBootState(m_heap, guid.c_str(), mount_point.c_str(), flags), 0u);
    m_scheduled = ntfstest::ReadFileBytes(m_prefix->path() / "drive_c" / "Windows" / "system32" / "RuDizeState");
    ASSERT_EQ(m_scheduled.size(), kBootStateHeaderSize + drives.size() * kBootStateEntrySize);
  }

  // C: becomes `image`, a system image holding the state file (or none).
  void UseSystemImage(const std::filesystem::path& image, const std::vector<std::uint8_t>& state) {
    ASSERT_NO_FATAL_FAILURE(MakeSystemImage(image, state));
    std::filesystem::remove(m_prefix->path() / "dosdevices" / "c:");
    Attach('C', image);
  }

  HANDLE m_heap = GetProcessHeap();
  std::filesystem::path m_system;
  std::vector<std::uint8_t> m_scheduled;
};

// The driver holding the system drive, in this process: mounted through
// its open and kept, as it keeps the volume it mounted at boot. A step the
// driver refuses prints its message and leaves the file as it was;
// otherwise the driver zeroes the file in place, its length kept, which
// every reader takes for no file.
TEST_F(BootHostTest, ClearingOnTheDriversVolumeZeroesTheFileOrSaysWhichStepFailed) {
  ASSERT_NO_FATAL_FAILURE(
      Schedule({{u"\\\\?\\Volume{d}\\", u"D:\\"}, {u"\\\\?\\Volume{c}\\", u"C:\\"}}, PassSystemFiles));
  const std::vector<std::uint8_t> scheduled = m_scheduled;
  // What the case does before the call: nothing, another handle holds the
  // volume alone, or the volume bitmap marks a cluster nothing holds.
  enum class ESetUp { kNothing, kVolumeHeld, kStrayCluster };
  struct Case {
    const char* name;
    bool state_file;
    ESetUp set_up;
    DWORD result;
    std::string printed;  // what is printed begins so (the step's number may change)
  };
  const Case cases[] = {
      {"cleared", true, ESetUp::kNothing, 1, ""},
      {"no state file", false, ESetUp::kNothing, 0, "Failed to open state file (2,5).\n"},
      {"volume held by another", true, ESetUp::kVolumeHeld, 0, "Failed to open volume using TrevFS (32,"},
      {"volume that fails its verification", true, ESetUp::kStrayCluster, 0,
       "Failed to wait for verify volume using TrevFS (1393,4).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path image = Dir() / (std::string(c.name) + ".img");
    ASSERT_NO_FATAL_FAILURE(UseSystemImage(image, c.state_file ? scheduled : std::vector<std::uint8_t>()));
    if (c.set_up == ESetUp::kStrayCluster) {
      ASSERT_NO_FATAL_FAILURE(MarkStrayCluster(image));
    }
    DWORD stamp = 0;
    HANDLE control = INVALID_HANDLE_VALUE;
    ASSERT_EQ(DefragQueryDriverVersion(nullptr, nullptr, &stamp, &control), ERROR_SUCCESS);
    win::UniqueHandle control_owner(control);
    auto open_volume = [&] {
      DWORD options = kOpenForMoves | kOpenKeepMounted;
      HANDLE volume = INVALID_HANDLE_VALUE;
      EXPECT_EQ(DefragOpenVolume('C', trevfs::CheckValueFromLoadStamp(stamp), &options, &volume), ERROR_SUCCESS);
      return win::UniqueHandle(volume);
    };
    open_volume().Reset();
    char16_t file_system[32] = {};
    ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, nullptr, nullptr, file_system, 32))
        << GetLastError();
    ASSERT_EQ(std::u16string(file_system), u"OstrelFS");
    EXPECT_EQ(GetBootStateEntryCount(m_heap), c.state_file ? 2u : 0u) << "read through the driver";

    win::UniqueHandle held;
    if (c.set_up == ESetUp::kVolumeHeld)
      held.Reset(CreateFileW(u"\\\\.\\C:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ClearBootStateFile(u'c'), c.result);
    const std::string printed = testing::internal::GetCapturedStdout();
    held.Reset();
    EXPECT_TRUE(printed.starts_with(c.printed) && (c.printed.empty() ? printed.empty() : printed.ends_with(".\n")))
        << printed;
    if (c.state_file) {
      EXPECT_EQ(GetBootStateEntryCount(m_heap), c.result == 1 ? 0u : 2u);
    }

    // The pass is over: the driver lets the volume go with its last handle.
    EXPECT_EQ(DefragOfflineComplete(open_volume().Get()), ERROR_SUCCESS);
    ASSERT_EQ(win::fs::DetachDrive('C'), 0u);
    if (c.state_file) {
      EXPECT_EQ(StateBytesOnImage(image), c.result == 1 ? std::vector<std::uint8_t>(scheduled.size(), 0) : scheduled);
    }
    std::string report;
    if (c.set_up != ESetUp::kStrayCluster) {
      EXPECT_TRUE(CheckerClean(image, &report)) << report;
    }
  }
}

// The whole road: two drives are scheduled, the prefix tool's restart runs
// the host from BootExecute before the services, the host runs the pass on
// both (the system drive through the driver's boot mount, the other
// through its open) and clears the state file; both images stay sound.
TEST_F(BootHostTest, ARestartRunsTheScheduledPassesAndClearsTheStateFile) {
  const std::u16string system_guid = SystemImageGuid();
  const std::filesystem::path data = Dir() / "data.img";
  ntfstest::BuildRichImage(data, 4096);
  Attach('D', data);
  const DriveFacts facts = Facts('D');
  ASSERT_EQ(facts.fileSystem, u"NTFS");
  ASSERT_NO_FATAL_FAILURE(
      Schedule({{system_guid, u"C:\\"}, {facts.volumeGuid, u"D:\\"}}, PassSystemFiles | PassDirectories));
  ASSERT_NO_FATAL_FAILURE(UseSystemImage(m_system, m_scheduled));
  ASSERT_EQ(GetBootStateEntryCount(m_heap), 2u);
  DWORD stamp = 0;
  ASSERT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, kTrevFSKey + u"\\Parameters", u"BootMountTimestamp", &stamp),
            ERROR_SUCCESS);
  ASSERT_NE(stamp, 0u) << "the system drive armed the boot mount";

  // The host is found where the session manager looks for boot programs:
  // the system folder, the machine's own on the host while C: is an image.
  const std::filesystem::path system = m_prefix->path() / "drive_c" / "Windows" / "system32";
  std::filesystem::create_directories(system);
  std::filesystem::copy_file(std::filesystem::path(BuildProgramsDir()) / "RUDIZE.EXE", system / "RUDIZE.EXE",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string output = PrefixTool("boot");
  EXPECT_NE(output.find("boot programs: done"), std::string::npos) << output;
  EXPECT_NE(output.find("Starting boot-time defragmentation pass."), std::string::npos) << output;
  for (const char* drive : {"C:\\", "D:\\"}) {
    const std::size_t at = output.find(std::string("Starting optimization for ") + drive + "\n");
    ASSERT_NE(at, std::string::npos) << drive << "\n" << output;
    const std::string part = output.substr(at, output.find("Starting optimization", at + 1) - at);
    EXPECT_NE(part.find("     Verifying\n"), std::string::npos) << part;
    EXPECT_NE(part.find("     Defragmenting system files\n"), std::string::npos) << part;
    EXPECT_NE(part.find("Done\n"), std::string::npos) << part;
  }
  EXPECT_NE(output.find("Boot-time defrag status: Completed\n"), std::string::npos) << output;
  EXPECT_EQ(GetBootStateEntryCount(m_heap), 0u) << output;

  ASSERT_EQ(win::fs::DetachDrive('C'), 0u);
  ASSERT_EQ(win::fs::DetachDrive('D'), 0u);
  const std::vector<std::uint8_t> cleared = StateBytesOnImage(m_system);
  EXPECT_EQ(cleared, std::vector<std::uint8_t>(kBootStateHeaderSize + 2 * kBootStateEntrySize, 0));
  std::string report;
  EXPECT_TRUE(CheckerClean(m_system, &report)) << report;
  EXPECT_TRUE(CheckerClean(data, &report)) << report;
}

}  // namespace
