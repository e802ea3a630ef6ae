// The drive manager's boot-time requests in one process: scheduling,
// rescheduling and removing volumes in the boot state file with the boot
// log, its archive and "BootLogFileId", the driver's start type following
// the list, refusals that change nothing, and the lock test on a real FAT32
// image with a file held open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/drives/BootLog.h"
#include "engine/drives/Drive.h"
#include "engine/drives/DriveManager.h"
#include "engine/server/tests/EngineTestSupport.h"
#include "engine/volume/BootState.h"
#include "tests/support/include/ClassRegistrations.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;
namespace stdfs = std::filesystem;

constexpr char16_t kDriverKey[] = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";

std::string ReadHostFile(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BootSchedulingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The pass works on volumes: E: and F: are FAT images, K: a folder.
    for (char letter : {'E', 'F'}) {
      const stdfs::path image = m_prefix->path() / (std::string("drive-") + letter + ".img");
      ASSERT_EQ(std::system(("mkfs.fat -C -F 16 -s 8 '" + image.string() + "' 16384 >/dev/null").c_str()), 0);
      ASSERT_EQ(win::fs::AttachDrive(letter, image), 0u);
    }
    const stdfs::path folder = m_prefix->path() / "drive-k";
    stdfs::create_directories(folder);
    ASSERT_EQ(win::fs::AttachDrive('K', folder), 0u);
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kDriverKey, u"Type", 2), 0);
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kDriverKey, u"Start", 3), 0);
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kSupportDriverParametersKey), 0);
    m_classes.Register(CLSID_DriveManager, new win::atl::CComClassFactorySingleton<CDriveManager>());
    m_classes.Register(CLSID_Drive, new win::atl::CComClassFactory<CDrive>());
    ASSERT_EQ(m_manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  }
  void TearDown() override {
    m_manager.Release();
    m_classes.RevokeAll();
    CoUninitialize();
    EngineTest::TearDown();
  }
  // The drive of a letter, reporting `file_system` when one is given.
  CComPtr<IDrive> Drive(const char16_t* letter, const char16_t* file_system = nullptr) {
    CComPtr<IDrive> drive;
    EXPECT_EQ(m_manager->GetDrive(CComBSTR(letter), &drive), S_OK);
    if (drive && file_system) drive->put_FileSystem(CComBSTR(file_system));
    return drive;
  }
  // The volume GUID path of a drive root, without its final backslash.
  static std::u16string GuidPathOf(const char16_t* root) {
    WCHAR volume[MAX_PATH] = {};
    EXPECT_TRUE(GetVolumeNameForVolumeMountPointW(root, volume, MAX_PATH));
    std::u16string path = volume;
    if (!path.empty()) path.pop_back();
    return path;
  }
  // The state file's entries: (volume, flags) in file order.
  static std::vector<std::pair<std::u16string, DWORD>> Entries() {
    std::vector<std::pair<std::u16string, DWORD>> entries;
    BYTE* file = ReadBootStateFile(GetProcessHeap());
    if (!file) return entries;
    const auto* header = reinterpret_cast<const BootStateHeader*>(file);
    const auto* entry = reinterpret_cast<const BootStateEntry*>(file + kBootStateHeaderSize);
    for (DWORD i = 0; i < header->EntryCount; ++i) entries.emplace_back(entry[i].VolumeGuid, entry[i].PassFlags);
    HeapFree(GetProcessHeap(), 0, file);
    return entries;
  }
  static DWORD DriverStart() {
    DWORD start = 99;
    win::registry::GetDword(HKEY_LOCAL_MACHINE, kDriverKey, u"Start", &start);
    return start;
  }
  static bool HasBootLogFileId(ULONGLONG* id = nullptr) {
    ULONGLONG value = 0;
    const bool present =
        win::registry::GetQword(HKEY_LOCAL_MACHINE, kSupportDriverParametersKey, u"BootLogFileId", &value) == 0;
    if (id) *id = value;
    return present;
  }
  static stdfs::path BootLogHost() {
    WCHAR path[512] = {};
    EXPECT_EQ(GetBootLogPath(path, 512), 0u);
    return HostPath(path);
  }
  static stdfs::path StateFileHost() {
    WCHAR path[MAX_PATH] = {};
    GetBootStateFilePath(path, sizeof path);
    return HostPath(path);
  }

  ClassRegistrations m_classes;
  CComPtr<IDriveManager> m_manager;
};

TEST_F(BootSchedulingTest, ScheduleRescheduleAndRemoveFollowTheRequests) {
  // Drives made from their letters (E: reporting NTFS, which decides the
  // boot log): the file names their volumes by GUID path, as the boot-time
  // host needs them, and a drive made from that path finds the same entry.
  CComPtr<IDrive> e = Drive(u"E:", u"NTFS"), f = Drive(u"F:", u"NTFS");
  const std::u16string e_volume = GuidPathOf(u"E:\\"), f_volume = GuidPathOf(u"F:\\");

  // No boot-time pass for exFAT, nor for a drive over a host folder, which
  // has no volume the pass could work on: nothing changes.
  struct Refused {
    const char* name;
    CComPtr<IDrive> drive;
    HRESULT status;  // of GetBootTimeDefragStatus
  };
  const Refused refused[] = {{"exFAT", Drive(u"E:", u"exFAT"), S_FALSE}, {"folder drive", Drive(u"K:"), S_OK}};
  VARIANT_BOOL scheduled = VARIANT_TRUE;
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(m_manager->ScheduleDriveForBootTimeDefrag(r.drive, Directories), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    scheduled = VARIANT_TRUE;
    EXPECT_EQ(m_manager->GetBootTimeDefragStatus(r.drive, &scheduled), r.status);
    EXPECT_EQ(scheduled, VARIANT_FALSE);
    EXPECT_FALSE(stdfs::exists(StateFileHost()));
    EXPECT_FALSE(stdfs::exists(BootLogHost()));
    EXPECT_EQ(DriverStart(), 3u);
  }

  // All three flags, reordered as the file keeps them; a fresh 1 MiB log
  // named to the driver by its file index; the driver starts at boot.
  ASSERT_EQ(m_manager->ScheduleDriveForBootTimeDefrag(e, Directories | SystemFiles | Pagefile), S_OK);
  EXPECT_EQ(Entries(), (std::vector<std::pair<std::u16string, DWORD>>{{e_volume, 0x7}}));
  EXPECT_EQ(m_manager->GetBootTimeDefragStatus(e, &scheduled), S_OK);
  EXPECT_EQ(scheduled, VARIANT_TRUE);
  CComPtr<IDrive> e_by_path;
  ASSERT_EQ(m_manager->GetDrive(CComBSTR(e_volume), &e_by_path), S_OK);
  scheduled = VARIANT_FALSE;
  EXPECT_EQ(m_manager->GetBootTimeDefragStatus(e_by_path, &scheduled), S_OK);
  EXPECT_EQ(scheduled, VARIANT_TRUE);
  EXPECT_EQ(stdfs::file_size(BootLogHost()), kBootLogSize);
  ULONGLONG id = 0;
  ASSERT_TRUE(HasBootLogFileId(&id));
  WCHAR log_path[512] = {};
  GetBootLogPath(log_path, 512);
  HANDLE log = CreateFileW(log_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(log, &info));
  CloseHandle(log);
  EXPECT_EQ(id, (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  EXPECT_EQ(DriverStart(), static_cast<DWORD>(SERVICE_BOOT_START));

  // The driver wrote a log during the boot: its lines go to the archive
  // under the banner when the next scheduling makes a fresh log. Flags 8
  // alone store nothing.
  {
    std::fstream written(BootLogHost(), std::ios::binary | std::ios::in | std::ios::out);
    written.seekp(16);
    written << "first pass\r\n\r\nmoved 3 files\n";
  }
  ASSERT_EQ(m_manager->ScheduleDriveForBootTimeDefrag(f, OfflineDefragOnEveryBoot), S_OK);
  const std::string archive = ReadHostFile(BootLogHost().string() + ".log");
  EXPECT_EQ(archive,
            "\r\n\r\n>Revure32 File Log:**********************************\r\nfirst pass\r\nmoved 3 files\r\n");
  EXPECT_EQ(ReadHostFile(BootLogHost()), std::string(kBootLogSize, '\0'));

  // Rescheduling moves the volume to the end, once.
  ASSERT_EQ(m_manager->ScheduleDriveForBootTimeDefrag(e, Pagefile), S_OK);
  EXPECT_EQ(Entries(), (std::vector<std::pair<std::u16string, DWORD>>{{f_volume, 0}, {e_volume, 0x2}}));
  // An empty log adds nothing to the archive, not even the banner.
  EXPECT_EQ(ReadHostFile(BootLogHost().string() + ".log"), archive);

  // A FAT volume's pass needs no boot log.
  ASSERT_EQ(m_manager->ScheduleDriveForBootTimeDefrag(Drive(u"F:", u"FAT32"), Directories), S_OK);
  EXPECT_FALSE(HasBootLogFileId());

  // The driver goes back to automatic start with the last volume only.
  ASSERT_EQ(m_manager->RemoveDriveFromBootTimeDefrag(e), S_OK);
  EXPECT_EQ(DriverStart(), static_cast<DWORD>(SERVICE_BOOT_START));
  EXPECT_EQ(m_manager->GetBootTimeDefragStatus(e, &scheduled), S_OK);
  EXPECT_EQ(scheduled, VARIANT_FALSE);
  ASSERT_EQ(m_manager->RemoveDriveFromBootTimeDefrag(f), S_OK);
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(DriverStart(), static_cast<DWORD>(SERVICE_AUTO_START));

  EXPECT_EQ(m_manager->ScheduleDriveForBootTimeDefrag(nullptr, 0), E_POINTER);
  EXPECT_EQ(m_manager->GetBootTimeDefragStatus(e, nullptr), E_POINTER);
}

TEST_F(BootSchedulingTest, AStateFileThatCannotBeWrittenIsReportedAndNothingElseChanges) {
  // A folder under the state file's name: the file cannot be made there.
  ASSERT_TRUE(stdfs::create_directory(StateFileHost()));
  CComPtr<IDrive> e = Drive(u"E:");
  const HRESULT hr = m_manager->ScheduleDriveForBootTimeDefrag(e, Directories);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_TRUE(stdfs::is_directory(StateFileHost()));
  EXPECT_FALSE(HasBootLogFileId());
  EXPECT_FALSE(stdfs::exists(BootLogHost()));
  EXPECT_EQ(DriverStart(), 3u);
}

TEST_F(BootSchedulingTest, LockTestRefusesTheSystemDriveAndSeesOpenFilesOnFat) {
  EXPECT_EQ(m_manager->CanLockDrive(Drive(u"C:"), VARIANT_TRUE), HRESULT_FROM_WIN32(ERROR_INVALID_DRIVE));
  EXPECT_EQ(m_manager->CanLockDrive(nullptr, VARIANT_FALSE), E_POINTER);

  const stdfs::path image = m_prefix->path() / "fat32.img";
  ASSERT_EQ(std::system(("mkfs.fat -F 32 -C '" + image.string() +
                         "' 40000 >/dev/null && echo held | "
                         "MTOOLS_SKIP_CHECK=1 mcopy -i '" +
                         image.string() + "' - ::/held.txt")
                            .c_str()),
            0);
  ASSERT_EQ(win::fs::AttachDrive('G', image), 0u);
  WCHAR volume[64] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"G:\\", volume, 64));
  std::u16string guid = volume;
  guid.pop_back();
  CComPtr<IDrive> g = Drive(guid.c_str());
  EXPECT_EQ(m_manager->CanLockDrive(g, VARIANT_FALSE), S_OK);
  HANDLE open_file = CreateFileW(u"G:\\held.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open_file, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(m_manager->CanLockDrive(g, VARIANT_FALSE), E_FAIL);
  // With force the volume is dismounted first, which ends the open file's hold.
  EXPECT_EQ(m_manager->CanLockDrive(g, VARIANT_TRUE), S_OK);
  CloseHandle(open_file);
  EXPECT_EQ(std::system(("fsck.fat -n '" + image.string() + "' >/dev/null").c_str()), 0);
}

}  // namespace
