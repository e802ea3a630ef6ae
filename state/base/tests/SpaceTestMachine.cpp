// The disk-space tools' test machine (see SpaceTestMachine.h).
#include "state/base/tests/SpaceTestMachine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "state/base/tests/SpaceProfileFixture.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/littleendian.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

// Sets up the machine the tests run on and builds files, folders and junctions on it through Win32
// calls. The environment below fills this prefix before the first test and drops it after the
// last, so the helpers work only in between. Files and junctions both get their folders from
// MakeFolders. A failed ASSERT inside a helper marks the test as failed but returns only from the
// helper, so the calling test runs on.
std::optional<TestPrefix> g_prefix;

class CSpaceTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The prefix has to exist before the registry and the drives, which are set up inside it.
    g_prefix.emplace("space");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override { g_prefix.reset(); }
};

// Registered during static initialization, ahead of the test run. GoogleTest owns the object and
// deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CSpaceTestEnvironment());

}  // namespace

const TestPrefix& SpaceTestPrefix() { return *g_prefix; }

void MakeFolders(const std::u16string& path) {
  // The search starts at index 3, past "C:\", so the root itself is not created. For
  // C:\Data\Target the first separator found is at 7, giving C:\Data, and then the whole path.
  for (std::size_t at = path.find(u'\\', 3);; at = path.find(u'\\', at + 1)) {
    // The result is ignored because the upper folders usually exist already.
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    if (at == std::u16string::npos) break;
  }
}

void MakeFile(const std::u16string& path, const std::string& contents) {
  MakeFolders(path.substr(0, path.rfind(u'\\')));
  win::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.Get(), contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr));
}

void MakeFile(const std::u16string& path, std::size_t size, char fill) { MakeFile(path, std::string(size, fill)); }

void MakeJunction(const std::u16string& link, const std::u16string& target) {
  MakeJunctionNames(link, u"\\??\\" + target, target);
}

void MakeJunctionNames(const std::u16string& link, const std::u16string& substitute, const std::u16string& target) {
  MakeFolders(link);
  // For the target C:\Data\Target (14 units) the substitute name has 18, so the names take
  // (18+1+14+1)*2 = 68 bytes and the buffer 84.
  const std::size_t names = (substitute.size() + 1 + target.size() + 1) * 2;
  std::vector<BYTE> b(16 + names, 0);
  win::Put32(b.data(), IO_REPARSE_TAG_MOUNT_POINT);
  // The data length leaves out the first 8 bytes: 76 in the example. The name lengths that follow
  // leave out the NULs, 36 and 28 bytes, while the print name's offset of 38 steps over the first
  // one.
  win::Put16(b.data() + 4, static_cast<std::uint16_t>(b.size() - 8));
  win::Put16(b.data() + 10, static_cast<std::uint16_t>(substitute.size() * 2));
  win::Put16(b.data() + 12, static_cast<std::uint16_t>((substitute.size() + 1) * 2));
  win::Put16(b.data() + 14, static_cast<std::uint16_t>(target.size() * 2));
  std::memcpy(b.data() + 16, substitute.data(), substitute.size() * 2);
  std::memcpy(b.data() + 16 + (substitute.size() + 1) * 2, target.data(), target.size() * 2);
  // Opening a folder needs the backup flag. The reparse flag opens the folder itself, even when it
  // is already a link.
  win::UniqueHandle folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  ASSERT_TRUE(folder) << GetLastError();
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(folder.Get(), FSCTL_SET_REPARSE_POINT, b.data(), static_cast<DWORD>(b.size()), nullptr, 0,
                              &returned, nullptr))
      << GetLastError();
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::u16string FreshFolder(const std::u16string& name) {
  const std::u16string folder = u"C:\\" + name;
  MakeFolders(folder);
  return folder;
}

std::u16string VisitorSid() {
  // Worked out once per program; an empty result is remembered as well.
  static const std::u16string sid = [] {
    if (win::CreateUserProfile(u"nobody") != ERROR_SUCCESS) return std::u16string();
    win::UniqueKey list;
    if (list.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", KEY_READ))
      return std::u16string();
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
      // Reset in each round, since the call overwrites it with the length of the name found.
      DWORD length = 256;
      if (RegEnumKeyExW(list.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr)) break;
      const std::u16string sid(name, length);
      std::u16string folder;
      win::registry::GetString(HKEY_LOCAL_MACHINE,
                               u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid,
                               u"ProfileImagePath", &folder);
      if (folder == u"C:\\Users\\nobody") return sid;
    }
    return std::u16string();
  }();
  return sid;
}
