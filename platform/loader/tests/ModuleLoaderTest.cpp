// Loading libraries by Windows name: the program's folder, the prefix's
// system folder, full paths, case, missing modules and functions, and the
// system libraries that the platform itself answers for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/winuser.h"

namespace {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_prefix_.emplace("module");
    prefix_ = test_prefix_->path();
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    std::error_code ec;
    library_ = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "CvxModuleTest.dll";
    ASSERT_TRUE(std::filesystem::exists(library_)) << library_;
  }
  void TearDown() override { test_prefix_.reset(); }
  // Copies the test library into the prefix's system folder as `name`.
  std::u16string InstallInSystemFolder(const std::string& name) {
    WCHAR system[260];
    const UINT length = GetSystemDirectoryW(system, 260);
    std::filesystem::path host;
    EXPECT_EQ(win::fs::HostPathOf(std::u16string(system, length), &host), ERROR_SUCCESS);
    std::filesystem::create_directories(host);
    std::filesystem::copy_file(library_, host / name, std::filesystem::copy_options::overwrite_existing);
    return std::u16string(system, length) + u"\\" + win::FromUtf8(name);
  }
  static int Call(HMODULE module) {
    FARPROC answer = GetProcAddress(module, "CvxTestAnswer");
    return answer ? reinterpret_cast<int (*)()>(reinterpret_cast<void*>(answer))() : -1;
  }
  std::optional<TestPrefix> test_prefix_;
  std::filesystem::path prefix_, library_;
};

TEST_F(ModuleTest, BareNamesAreFoundInTheProgramFolderWithoutCase) {
  for (const char16_t* name : {u"CvxModuleTest.dll", u"cvxmoduletest.DLL", u"CVXMODULETEST"}) {
    HMODULE module = LoadLibraryW(name);
    ASSERT_NE(module, nullptr) << win::ToUtf8(name) << " error " << GetLastError();
    EXPECT_EQ(Call(module), 42);
    EXPECT_EQ(GetModuleHandleW(name), module);
    EXPECT_TRUE(FreeLibrary(module));
  }
  // A trailing dot means the name has no extension, so no ".dll" is added.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"CvxModuleTest."), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(ModuleTest, SystemFolderAndFullPaths) {
  const std::u16string installed = InstallInSystemFolder("CvxSystemLib.dll");
  HMODULE by_name = LoadLibraryW(u"cvxsystemlib.dll");
  ASSERT_NE(by_name, nullptr) << GetLastError();
  EXPECT_EQ(Call(by_name), 42);
  HMODULE by_path = LoadLibraryExW(u"C:\\WINDOWS\\System32\\CVXSYSTEMLIB.DLL", nullptr, 0);
  ASSERT_NE(by_path, nullptr) << GetLastError();
  EXPECT_EQ(by_path, by_name);
  // A host path, as registrations from the build tree write it, is that
  // file, with no extension added.
  HMODULE by_host = LoadLibraryW(win::FromUtf8(library_.string()).c_str());
  ASSERT_NE(by_host, nullptr) << GetLastError();
  EXPECT_EQ(Call(by_host), 42);
  EXPECT_TRUE(FreeLibrary(by_host));
  EXPECT_TRUE(FreeLibrary(by_path));
  EXPECT_TRUE(FreeLibrary(by_name));

  // Searching the system folder only passes over the program's folder.
  InstallInSystemFolder("CvxModuleTest.dll");
  HMODULE system_only = LoadLibraryExW(u"CvxModuleTest.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(system_only, nullptr);
  WCHAR file[260];
  ASSERT_GT(GetModuleFileNameW(system_only, file, 260), 0u);
  EXPECT_EQ(win::ToUtf8(file).find("C:\\Windows\\system32\\"), 0u) << win::ToUtf8(file);
  EXPECT_TRUE(FreeLibrary(system_only));
}

TEST_F(ModuleTest, MissingModulesFunctionsAndBadFiles) {
  struct Case {
    const char16_t* name;
    DWORD error;
  };
  const Case cases[] = {
      {u"NoSuchLibrary.dll", ERROR_MOD_NOT_FOUND},
      {u"C:\\Windows\\system32\\NoSuchLibrary.dll", ERROR_MOD_NOT_FOUND},
      {u"VssApi.dll", ERROR_MOD_NOT_FOUND},
      {u"/nonexistent/CvxModuleTest", ERROR_MOD_NOT_FOUND},
      {u"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr) << win::ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << win::ToUtf8(c.name);
  }
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(u"CvxModuleTest.dll"), nullptr);  // not loaded yet
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // A file that is no library of this machine.
  WCHAR system[260];
  const UINT length = GetSystemDirectoryW(system, 260);
  std::filesystem::path host;
  ASSERT_EQ(win::fs::HostPathOf(std::u16string(system, length) + u"\\Text.dll", &host), ERROR_SUCCESS);
  std::ofstream(host) << "MZ not really";
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"text.dll"), nullptr);
  EXPECT_EQ(GetLastError(), 193u);

  HMODULE module = LoadLibraryW(u"CvxModuleTest.dll");
  ASSERT_NE(module, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(1))), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(module));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ModuleTest, SystemLibrariesAreThePlatform) {
  HMODULE kernel = GetModuleHandleW(u"KERNEL32.DLL");
  ASSERT_NE(kernel, nullptr) << GetLastError();
  using IsWow64 = BOOL (*)(HANDLE, BOOL*);
  auto is_wow64 = reinterpret_cast<IsWow64>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
  ASSERT_NE(is_wow64, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(is_wow64), reinterpret_cast<void*>(&IsWow64Process));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(kernel, "Wow64DisableWow64FsRedirectionNotThere"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // A program looks for a call that older systems lack by name, as for
  // the message filter in user32.dll.
  HMODULE user = LoadLibraryW(u"user32.dll");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(user, "ChangeWindowMessageFilter")),
            reinterpret_cast<void*>(&ChangeWindowMessageFilter));
  EXPECT_TRUE(FreeLibrary(user));

  HMODULE loaded = LoadLibraryW(u"kernel32");
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(GetProcAddress(loaded, "GetProcAddress"), nullptr);
  EXPECT_TRUE(FreeLibrary(loaded));
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
}

TEST_F(ModuleTest, ModuleFileNameIsAWindowsName) {
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  std::u16string file = win::FromUtf8(exe.filename().native());
  WCHAR name[MAX_PATH];
  // Outside every drive: the folder CALVORIX_MODULE_FOLDER names.
  ::setenv("CALVORIX_MODULE_FOLDER", "C:\\Program Files\\Ostrel\\Calvorix", 1);
  DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
  ::unsetenv("CALVORIX_MODULE_FOLDER");
  EXPECT_EQ(std::u16string(name, length), u"C:\\Program Files\\Ostrel\\Calvorix\\" + file);
  // Else below the drive that maps the host's root, a network drive
  // attached for it: the name opens the program itself.
  length = GetModuleFileNameW(nullptr, name, MAX_PATH);
  std::u16string expected = u"Z:" + win::FromUtf8(exe.native());
  std::replace(expected.begin(), expected.end(), u'/', u'\\');
  EXPECT_EQ(std::u16string(name, length), expected);
  EXPECT_EQ(GetDriveTypeW(u"Z:\\"), DRIVE_REMOTE);
  std::filesystem::path host;
  ASSERT_EQ(win::fs::HostPathOf(std::u16string(name, length), &host), 0u);
  EXPECT_TRUE(std::filesystem::equivalent(host, exe));
  // Z: and Y: taken by other folders: the highest free letter maps the root.
  ASSERT_EQ(win::fs::DetachDrive('Z'), 0u);
  for (char letter : {'Z', 'Y'}) ASSERT_EQ(win::fs::AttachDrive(letter, prefix_), 0u);
  length = GetModuleFileNameW(nullptr, name, MAX_PATH);
  expected[0] = u'X';
  EXPECT_EQ(std::u16string(name, length), expected);
  for (char letter : {'Z', 'Y'}) ASSERT_EQ(win::fs::DetachDrive(letter), 0u);
  ASSERT_EQ(win::fs::DetachDrive('X'), 0u);
  // A drive letter on the program's folder names it there.
  ASSERT_EQ(win::fs::AttachDrive('P', exe.parent_path()), 0u);
  length = GetModuleFileNameW(nullptr, name, MAX_PATH);
  EXPECT_EQ(std::u16string(name, length), u"P:\\" + file);
  EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
  // Too small: cut, terminated, the size returned and 122 set.
  EXPECT_EQ(GetModuleFileNameW(nullptr, name, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(name), u"P:\\");
}

}  // namespace
