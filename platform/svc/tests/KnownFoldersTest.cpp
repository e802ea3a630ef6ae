// Known folders from the registry's Shell Folders keys and the C: layout.
#include <gtest/gtest.h>

#include <string>

#include "platform/svc/tests/SvcFixture.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/text.h"

namespace {

using KnownFoldersTest = MachineTest;

// Asks for folders by CSIDL and by KNOWNFOLDERID and compares the paths with the default drive
// layout, with registry overrides and with each other. FolderOf wraps the CSIDL call: it fills the
// buffer with "x" beforehand, so an empty result proves that the call cleared it, and it hands the
// HRESULT out only if asked. Creation flags are combined into the csidl argument. Tests that ask
// for creation change the folders on disk, so the order of calls within a test matters: a folder
// missing at first is found by later plain lookups.
std::u16string FolderOf(int csidl, HRESULT* hr = nullptr) {
  WCHAR path[MAX_PATH] = {u'x', 0};
  HRESULT result = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  if (hr) *hr = result;
  return path;
}

TEST_F(KnownFoldersTest, DefaultsFollowTheDriveLayout) {
  // Taken from the platform because the profile path depends on the account that runs the test.
  const std::u16string profile = win::fs::DefaultProfileFolder();
  struct Case {
    int csidl;
    std::u16string path;
  };
  const Case cases[] = {
      {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
      {CSIDL_APPDATA, profile + u"\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA, profile + u"\\AppData\\Local"},
      {CSIDL_PROFILE, profile},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
      {CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
      {CSIDL_WINDOWS, u"C:\\Windows"},
      {CSIDL_SYSTEM, u"C:\\Windows\\system32"},
      {CSIDL_PERSONAL, profile + u"\\Documents"},
      {CSIDL_COMMON_DOCUMENTS, u"C:\\Users\\Public\\Documents"},
      {CSIDL_DESKTOPDIRECTORY, profile + u"\\Desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csidl);
    // Starts as a failure so that S_OK can only have come from the call.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(FolderOf(c.csidl, &hr), c.path);
    EXPECT_EQ(hr, S_OK);
  }
  // Folders not made yet: E_FAIL and no path, unless asked to create them.
  HRESULT hr = S_OK;
  EXPECT_EQ(FolderOf(CSIDL_INTERNET_CACHE, &hr), u"");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(FolderOf(CSIDL_INTERNET_CACHE | CSIDL_FLAG_CREATE, &hr),
            profile + u"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files");
  EXPECT_EQ(hr, S_OK);
  // No create flag this time: the lookup succeeds because the call before it made the folder.
  EXPECT_NE(GetFileAttributesW(FolderOf(CSIDL_INTERNET_CACHE).c_str()), INVALID_FILE_ATTRIBUTES);
  for (int csidl : {CSIDL_COOKIES, CSIDL_HISTORY, CSIDL_TEMPLATES}) {
    // Only the beginning is compared, so these folders may lie anywhere below the profile.
    EXPECT_EQ(FolderOf(csidl | CSIDL_FLAG_CREATE, &hr).substr(0, profile.size()), profile);
    EXPECT_EQ(hr, S_OK);
  }
  // An unknown csidl is told apart from a known folder that is missing: E_INVALIDARG here, E_FAIL
  // above.
  EXPECT_EQ(FolderOf(0x77, &hr), u"");
  EXPECT_EQ(hr, E_INVALIDARG);
  WCHAR path[MAX_PATH];
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_PERSONAL, FALSE));
}

TEST_F(KnownFoldersTest, RegistryValuesWin) {
  const std::u16string shell = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  // Stored with a variable, so the lookup has to expand %USERPROFILE% to the profile folder.
  ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, shell, u"Personal", u"%USERPROFILE%\\My Files", REG_EXPAND_SZ),
            0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE,
                                     u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                                     u"Common AppData", u"D:\\Shared", REG_EXPAND_SZ),
            0);
  // The program folder is read from CurrentVersion itself, not from User Shell Folders.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                     u"ProgramFilesDir", u"C:\\Programs"),
            0);
  HRESULT hr;
  EXPECT_EQ(FolderOf(CSIDL_PERSONAL | CSIDL_FLAG_CREATE, &hr), win::fs::DefaultProfileFolder() + u"\\My Files");
  EXPECT_EQ(hr, S_OK);
  // A folder on a drive that does not exist cannot be made.
  EXPECT_EQ(FolderOf(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, &hr), u"");
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(FolderOf(CSIDL_PROGRAM_FILES | CSIDL_FLAG_CREATE, &hr), u"C:\\Programs");
  // SHGFP_TYPE_DEFAULT ignores what the registry says.
  WCHAR path[MAX_PATH];
  // The override C:\Programs is still in the registry, so the default path shows that it was
  // passed over.
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_DEFAULT, path), S_OK);
  EXPECT_EQ(std::u16string(path), u"C:\\Program Files");
}

TEST_F(KnownFoldersTest, KnownFolderIdsMatchCsidls) {
  struct Case {
    const KNOWNFOLDERID* id;
    int csidl;
  };
  const Case cases[] = {{&FOLDERID_ProgramData, CSIDL_COMMON_APPDATA},
                        {&FOLDERID_RoamingAppData, CSIDL_APPDATA},
                        {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
                        {&FOLDERID_Profile, CSIDL_PROFILE},
                        {&FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES},
                        {&FOLDERID_ProgramFilesX86, CSIDL_PROGRAM_FILESX86},
                        {&FOLDERID_Windows, CSIDL_WINDOWS},
                        {&FOLDERID_System, CSIDL_SYSTEM},
                        {&FOLDERID_Documents, CSIDL_PERSONAL},
                        {&FOLDERID_PublicDocuments, CSIDL_COMMON_DOCUMENTS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csidl);
    PWSTR path = nullptr;
    // With flags 0 a folder must already exist, so this also shows that the listed ones do.
    ASSERT_EQ(SHGetKnownFolderPath(*c.id, 0, nullptr, &path), S_OK);
    EXPECT_EQ(std::u16string(path), FolderOf(c.csidl));
    // The path was allocated for the caller, who frees it with CoTaskMemFree.
    CoTaskMemFree(path);
  }
  // The documented identifier, written out.
  GUID program_data;
  ASSERT_EQ(CLSIDFromString(u"{62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}", &program_data), S_OK);
  EXPECT_TRUE(program_data == FOLDERID_ProgramData);
  // A pointer that is neither null nor usable: the null checked below can only have been written
  // by the failing call.
  PWSTR path = reinterpret_cast<PWSTR>(1);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Cookies, 0, nullptr, &path), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(path, nullptr);
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Cookies, KF_FLAG_CREATE, nullptr, &path), S_OK);
  EXPECT_NE(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
  CoTaskMemFree(path);
  // Found without KF_FLAG_CREATE, unlike the cookies folder above.
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppDataLow, 0, nullptr, &path), S_OK);
  CoTaskMemFree(path);
  EXPECT_EQ(SHGetKnownFolderPath(GUID_NULL, 0, nullptr, &path), E_INVALIDARG);
}

TEST_F(KnownFoldersTest, CreateDirectoryMakesEveryMissingParent) {
  const std::u16string deep = u"C:\\ProgramData\\Maker\\Product\\2.0";
  // This function returns the error code itself instead of setting the last error, hence the
  // comparison as int.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), static_cast<int>(ERROR_SUCCESS));
  const DWORD attributes = GetFileAttributesW(deep.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  struct Case {
    const char16_t* path;
    DWORD error;
  };
  // A plain file to stand in the way of a folder. Its parent, Maker, exists because the deep path
  // was made first.
  HANDLE file = CreateFileW(u"C:\\ProgramData\\Maker\\file", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  // An existing folder and an existing file of the wanted name give different errors, and a path
  // without a drive is refused.
  const Case cases[] = {
      {u"C:\\ProgramData\\Maker\\Product\\2.0", ERROR_ALREADY_EXISTS},
      {u"C:\\ProgramData\\Maker\\file", ERROR_FILE_EXISTS},
      {u"ProgramData\\Relative", ERROR_BAD_PATHNAME},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, c.path, nullptr), static_cast<int>(c.error)) << win::ToUtf8(c.path);
}

}  // namespace
