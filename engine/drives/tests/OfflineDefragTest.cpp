// The offline operation's own rules: which volumes it may take, the pass
// options from the drive's flags, the map kinds of the pass's runs, and the
// refusals of Prepare on real images (a dirty FAT32 volume, FAT12, exFAT,
// a volume another handle keeps open).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/drives/Drive.h"
#include "engine/drives/OfflineDefrag.h"
#include "engine/server/tests/EngineTestSupport.h"
#include "engine/volume/BootState.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/oleauto.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComObject;
using win::atl::CComPtr;

// SetPagingFiles writes its PagingFiles value under this key, which lets a test change what
// CanLockVolume finds there.
constexpr WCHAR kMemoryManagement[] = u"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

// Takes a bare drive letter or a volume GUID name without its trailing backslash; the tests use
// both forms. Reset runs before GetLatestDriveInfo, so the drive's details are read into a freshly
// reset object.
CComPtr<IDrive> DriveOf(const char16_t* letter) {
  CComPtr<IDrive> drive;
  EXPECT_EQ(CComObject<CDrive>::CreateInstance(IID_IDrive, reinterpret_cast<void**>(&drive)), S_OK);
  drive->Reset();
  EXPECT_EQ(drive->GetLatestDriveInfo(CComBSTR(letter)), S_OK);
  return drive;
}

// Each call replaces the whole list with one entry. The ASSERT macros leave only this helper, so a
// failure here marks the test as failed but the caller still runs on.
void SetPagingFiles(const std::u16string& first) {
  // A REG_MULTI_SZ value needs two terminators: the first ends the string, the second ends the
  // list.
  std::u16string data = first + u'\0' + u'\0';
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kMemoryManagement), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMemoryManagement, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  // The size is in bytes and covers both terminators: "D:\pagefile.sys 1024 2048" has 25
  // characters, so 27 units or 54 bytes are stored.
  ASSERT_EQ(RegSetValueExW(key, u"PagingFiles", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size() * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class OfflineDefragTest : public EngineTest {
 protected:
  // An existing folder is no error for create_directories, so every image of a test can ask for
  // the path again.
  std::filesystem::path Images() {
    auto dir = m_prefix->path() / "images";
    std::filesystem::create_directories(dir);
    return dir;
  }
  // Returns the status of std::system, 0 for success. For a pipeline that is the status of its
  // last command, so the call that patches a byte reports on dd, not on printf.
  static int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

  // Prepare's answer on the drive and the refusal's text.
  std::pair<HRESULT, std::u16string> Prepare(const char16_t* letter) {
    CComPtr<IOperation> operation;
    EXPECT_EQ(CComObject<COfflineDefrag>::CreateInstance(IID_IOperation, reinterpret_cast<void**>(&operation)), S_OK);
    // By its volume GUID name, as the drive manager lists it.
    const std::u16string root = std::u16string(letter) + u":\\";
    // A volume GUID name takes 49 characters with its trailing backslash, 50 with the terminator,
    // so 64 is enough.
    WCHAR name[64] = {};
    EXPECT_TRUE(GetVolumeNameForVolumeMountPointW(root.c_str(), name, 64));
    std::u16string guid(name);
    if (!guid.empty() && guid.back() == u'\\') guid.pop_back();
    CComPtr<IDrive> drive = DriveOf(guid.c_str());
    // The flags are set before Prepare, because the operation gets nothing but this drive object
    // to read them from.
    drive->put_OfflineDefragFlags(Directories);
    const HRESULT hr = operation->Prepare(drive, 3600);
    std::u16string text;
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object and clears it, so one refusal's text
    // cannot show up in the next call. When there is none, the text stays empty.
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
      BSTR description = nullptr;
      info->GetDescription(&description);
      // The description belongs to the caller: it is copied by its stored length and then freed.
      // SysFreeString accepts null, so the free needs no check.
      if (description != nullptr) text.assign(description, SysStringLen(description));
      SysFreeString(description);
      info->Release();
    }
    return {hr, text};
  }
};

TEST(OfflineDefragRules, PassOptionsAndMapKinds) {
  struct Options {
    ULONG flags;
    const char16_t* file_system;
    DWORD expected;
  };
  // The rows pin down two rules: Directories yields a pass option on FAT and FAT32 but none on
  // NTFS, and OfflineDefragOnEveryBoot adds no option bit of its own.
  for (const Options& c :
       {Options{Directories, u"FAT32", PassDirectories}, Options{Directories, u"FAT", PassDirectories},
        Options{Directories, u"NTFS", 0}, Options{SystemFiles | Pagefile, u"NTFS", PassSystemFiles | PassPagefile},
        Options{Directories | SystemFiles | Pagefile | OfflineDefragOnEveryBoot, u"FAT32",
                PassDirectories | PassSystemFiles | PassPagefile}}) {
    EXPECT_EQ(COfflineDefrag::PassOptionsFor(c.flags, c.file_system), c.expected)
        << win::ToUtf8(c.file_system) << " " << c.flags;
  }
  struct Kind {
    std::uint32_t kind;
    std::uint32_t added, removed;
  };
  for (const Kind& c :
       {Kind{KindUnmovable, 11, 0}, Kind{KindPagefile, 10, 10}, Kind{KindDirectory, 4, 4}, Kind{KindMetadata, 7, 7},
        Kind{KindAttribute, 7, 7}, Kind{KindMft, 5, 5}, Kind{KindOther, 10, 10}}) {
    // KindUnmovable is the one row whose two answers differ, 11 for true and 0 for false; the
    // other kinds map to the same number either way.
    EXPECT_EQ(COfflineDefrag::MapKindOf(c.kind, true), c.added) << c.kind;
    EXPECT_EQ(COfflineDefrag::MapKindOf(c.kind, false), c.removed) << c.kind;
  }
}

// The steps build on each other: drive D is first shown to be lockable, then only the PagingFiles
// value changes, so the later refusal can come from nothing but the entry that names D.
TEST_F(OfflineDefragTest, OnlyADriveWithoutSystemPageFileOrEngineMayBeLocked) {
  const auto folder = m_prefix->path() / "d-drive";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(win::fs::AttachDrive('D', folder), 0u);
  EXPECT_FALSE(COfflineDefrag::CanLockVolume(DriveOf(u"c")));  // the system directory's drive
  EXPECT_TRUE(COfflineDefrag::CanLockVolume(DriveOf(u"d")));
  SetPagingFiles(u"?:\\pagefile.sys 0 0");  // a question mark names no drive here
  EXPECT_TRUE(COfflineDefrag::CanLockVolume(DriveOf(u"d")));
  SetPagingFiles(u"D:\\pagefile.sys 1024 2048");
  EXPECT_FALSE(COfflineDefrag::CanLockVolume(DriveOf(u"d")));
  // A null drive is answered with false, not with a failure.
  EXPECT_FALSE(COfflineDefrag::CanLockVolume(nullptr));
}

// Every case expects E_FAIL, so the text is what tells the refusals apart. Each image gets its own
// drive letter and stays attached while the next ones are tried.
TEST_F(OfflineDefragTest, PrepareRefusesDirtyUnknownAndUnopenableVolumes) {
  const auto dirty = Images() / "dirty.img";
  // The size counts 1 KB blocks, so the image has 40 MB. With one 512-byte sector per cluster that
  // makes about 80,000 clusters, above the 65,525 that FAT32 needs.
  ASSERT_EQ(Shell("mkfs.fat -C -F 32 -s 1 '" + dirty.string() + "' 40960"), 0);
  // Bit 0 of byte 65: the FAT32 volume's dirty bit.
  ASSERT_EQ(Shell("printf '\\001' | dd of='" + dirty.string() + "' bs=1 seek=65 conv=notrunc"), 0);
  // Attached only after the byte is patched, so the volume is already dirty when it is first seen.
  ASSERT_EQ(win::fs::AttachDrive('E', dirty), 0u);
  auto [hr, text] = Prepare(u"E");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(text,
            u"Drive E:\\ is marked dirty. The offline defragmentation pass of your system files cannot continue.");

  // FAT12 is named "FAT", but its boot sector shows a table the pass does
  // not rewrite: the file system counts as unsupported.
  const auto fat12 = Images() / "fat12.img";
  ASSERT_EQ(Shell("mkfs.fat -C -F 12 '" + fat12.string() + "' 2048"), 0);
  ASSERT_EQ(win::fs::AttachDrive('F', fat12), 0u);
  std::tie(hr, text) = Prepare(u"F");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(text, u"Offline defragmentation does not support the file system on drive F:\\.");

  // A volume another handle holds without sharing cannot be opened.
  const auto held = Images() / "held.img";
  ASSERT_EQ(Shell("mkfs.fat -C -F 32 -s 1 '" + held.string() + "' 40960"), 0);
  ASSERT_EQ(win::fs::AttachDrive('H', held), 0u);
  WCHAR volume_name[64] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"H:\\", volume_name, 64));
  std::u16string volume_path(volume_name);
  // Without the trailing backslash the name opens the volume itself; with it, the name would mean
  // the root directory.
  volume_path.pop_back();
  // Share mode 0 makes later opens fail with a sharing violation, error 32, which is the number in
  // the expected text.
  HANDLE holder = CreateFileW(volume_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::tie(hr, text) = Prepare(u"H");
  // The handle has to stay open across Prepare, and it is closed before the checks so that a
  // failed one does not leave the volume held.
  CloseHandle(holder);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(text, u"Unable to open drive H:\\ for offline defragmentation (32).");

  const auto exfat = Images() / "exfat.img";
  // The file is created first with truncate, since mkfs.exfat formats a file that already exists.
  ASSERT_EQ(Shell("truncate -s 8M '" + exfat.string() + "' && mkfs.exfat '" + exfat.string() + "'"), 0);
  ASSERT_EQ(win::fs::AttachDrive('G', exfat), 0u);
  std::tie(hr, text) = Prepare(u"G");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(text, u"Offline defragmentation does not support the file system on drive G:\\.");
}

}  // namespace
