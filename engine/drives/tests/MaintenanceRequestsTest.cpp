// The drive manager's maintenance requests in one process (the engine's own
// calls, with an administrator's rights): shutdown with credentials against
// the prefix's accounts, the mount tool run with its arguments one by one,
// and purge on reboot of a profile's index files; the unsafe inputs each
// refused before anything runs, shuts down or is scheduled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/drives/Drive.h"
#include "engine/drives/DriveManager.h"
#include "engine/server/DriveManagerHelpers.h"
#include "engine/server/EngineSettings.h"
#include "engine/server/tests/EngineTestSupport.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/logon.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;
namespace stdfs = std::filesystem;

class MaintenanceRequestsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_manager = new win::atl::CComObject<CDriveManager>();
    m_manager->AddRef();
    m_manager->FinalConstruct();
    ASSERT_EQ(win::fs::HostPathOf(u"C:\\tools", &m_tools), 0u);
    stdfs::create_directories(m_tools);
    m_arguments = m_prefix->path() / "tool-arguments";
  }
  void TearDown() override {
    m_manager->FinalRelease();
    m_manager->Release();
    CoUninitialize();
    EngineTest::TearDown();
  }
  // A mount tool that writes its arguments one per line and exits with `code`.
  void InstallTool(const stdfs::path& host, int code) {
    std::ofstream script(host);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << m_arguments.string() << "'\nexit " << code << "\n";
    script.close();
    stdfs::permissions(host, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::others_read);
  }
  std::string ToolArguments() {
    std::ifstream in(m_arguments);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::vector<std::u16string> Pending() {
    std::vector<std::u16string> pending;
    win::registry::GetMultiString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                  u"PendingFileRenameOperations", &pending);
    return pending;
  }

  win::atl::CComObject<CDriveManager>* m_manager = nullptr;
  stdfs::path m_tools, m_arguments;
};

bool AllZero(BSTR text) {
  for (UINT i = 0; i < SysStringLen(text); ++i)
    if (text[i] != 0) return false;
  return true;
}

TEST_F(MaintenanceRequestsTest, ShutdownNeedsTheAccountsPasswordAndForgetsIt) {
  ASSERT_EQ(win::SetAccountPassword(u"nobody", u"right horse 7"), 0u);
  CComBSTR wrong(u"wrong horse 7");
  EXPECT_EQ(m_manager->ShutdownWithUserCredentials(CComBSTR(u"nobody"), CComBSTR(u""), wrong),
            HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE));
  EXPECT_TRUE(AllZero(wrong));
  EXPECT_EQ(
      m_manager->ShutdownWithUserCredentials(CComBSTR(u"no-such-account"), CComBSTR(u""), CComBSTR(u"right horse 7")),
      HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE));
  EXPECT_EQ(
      m_manager->ShutdownWithUserCredentials(CComBSTR(u"nobody"), CComBSTR(u"OTHERDOMAIN"), CComBSTR(u"right horse 7")),
      HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN));
  EXPECT_TRUE(win::RecordedShutdownRequests().empty());

  // The engine's own call carries an administrator's right: the request is
  // recorded, and the host keeps running.
  CComBSTR right(u"right horse 7");
  ASSERT_EQ(m_manager->ShutdownWithUserCredentials(CComBSTR(u"nobody"), CComBSTR(u"."), right), S_OK);
  EXPECT_TRUE(AllZero(right));
  EXPECT_EQ(win::RecordedShutdownRequests(), (std::vector<std::string>{"SYSTEM|15|1|0|7|Shutting down to defrag VM"}));
}

TEST_F(MaintenanceRequestsTest, TheMountToolGetsTheLetterAndTheOpenedFileAsArgumentsOfTheirOwn) {
  InstallTool(m_tools / "mount.exe", 0);
  ASSERT_EQ(
      win::registry::SetString(HKEY_LOCAL_MACHINE, kProductKey, u"\\VMWareDiskMountLocation", u"C:\\tools\\mount.exe"),
      0);
  // App Paths names another folder, given without its final separator:
  // the product's own value wins.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE,
                                     u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vmware-mount.exe",
                                     u"Path", u"C:\\vendor"),
            0);
  std::ofstream(m_prefix->path() / "drive_c" / "disk one.vmdk") << "disk";
  const std::u16string expected_letter = FindFreeDriveLetter(4);
  CComBSTR letter;
  ASSERT_EQ(m_manager->MountVmFileAsDrive(CComBSTR(u"C:\\disk one.vmdk"), &letter), S_OK);
  EXPECT_EQ(letter.str(), expected_letter);
  // The file goes by a name bound to the handle the caller's open gave,
  // in the engine's own temporary folder, and gone once the tool is done.
  const std::string arguments = ToolArguments();
  const std::string given = win::ToUtf8(expected_letter) + "\nC:\\Windows\\Temp\\OpenFiles-";
  EXPECT_EQ(arguments.compare(0, given.size(), given), 0) << arguments;
  EXPECT_EQ(GetFileAttributesW(win::FromUtf8(arguments.substr(3, arguments.size() - 4)).c_str()),
            INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(m_manager->UnMountVmFileAsDrive(CComBSTR(u"e:")), S_OK);
  EXPECT_EQ(ToolArguments(), "/d\ne:\n");

  // Unsafe or unreadable input: refused, and the tool never runs.
  stdfs::remove(m_arguments);
  const std::u16string long_path = u"C:\\" + std::u16string(MAX_PATH, u'a') + u".vmdk";
  for (const std::u16string& path :
       {std::u16string(u"C:\\disk one.vmdk\" /x \"C:\\other"), long_path, std::u16string()}) {
    CComBSTR none;
    EXPECT_EQ(m_manager->MountVmFileAsDrive(CComBSTR(path), &none), E_INVALIDARG);
    EXPECT_EQ(static_cast<BSTR>(none), nullptr);
  }
  CComBSTR none;
  EXPECT_EQ(m_manager->MountVmFileAsDrive(CComBSTR(u"C:\\missing.vmdk"), &none), E_ACCESSDENIED);
  for (const char16_t* bad : {u"e", u"e:\\", u"ee:", u"1:", u"e: /x", u"\"e:\"", u""})
    EXPECT_EQ(m_manager->UnMountVmFileAsDrive(CComBSTR(bad)), E_INVALIDARG) << win::ToUtf8(bad);
  EXPECT_FALSE(stdfs::exists(m_arguments));

  // The tool's failure is the answer; without the product's value the App
  // Paths folder is used, with the separator it lacks.
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, u"\\VMWareDiskMountLocation");
  stdfs::path vendor;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\vendor", &vendor), 0u);
  stdfs::create_directories(vendor);
  InstallTool(vendor / "vmware-mount.exe", 5);
  EXPECT_EQ(m_manager->UnMountVmFileAsDrive(CComBSTR(u"F:")), static_cast<HRESULT>(0x80070005));
  EXPECT_EQ(ToolArguments(), "/d\nF:\n");
}

TEST_F(MaintenanceRequestsTest, PurgeSchedulesTheProfilesIndexFilesOnly) {
  stdfs::path profile;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\Users\\tester", &profile), 0u);
  const stdfs::path history = profile / "AppData/Local/Microsoft/Windows/History/History.IE5";
  const stdfs::path low = profile / "AppData/Local/Microsoft/Windows/History/Low/History.IE5";
  for (const stdfs::path& folder : {history / "MSHist012024", history / "MSHist022024", low})
    stdfs::create_directories(folder);
  for (const stdfs::path& file : {history / "index.dat", history / "MSHist012024/index.dat",
                                  history / "MSHist022024/index.dat", low / "index.dat", history / "MSHistFile"})
    std::ofstream(file) << "x";

  // Version 6.1 workstation (the machine's default): four files, in order.
  ASSERT_EQ(m_manager->PurgeFileOnReboot(CComBSTR(u"C:\\Users\\tester"), 0), S_OK);
  const std::u16string base = u"\\??\\C:\\Users\\tester\\AppData\\Local\\Microsoft\\Windows\\History\\";
  const std::vector<std::u16string> expected = {base + u"History.IE5\\index.dat",
                                                u"",
                                                base + u"History.IE5\\MSHist012024\\index.dat",
                                                u"",
                                                base + u"History.IE5\\MSHist022024\\index.dat",
                                                u"",
                                                base + u"Low\\History.IE5\\index.dat",
                                                u""};
  std::vector<std::u16string> pending = Pending();
  ASSERT_EQ(pending.size(), expected.size());
  // The first folder's "MSHist*" folders come in the order the folder lists them.
  if (pending[2] > pending[4]) std::swap(pending[2], pending[4]);
  EXPECT_EQ(pending, expected);

  // Nothing to purge is no failure; unknown types, short profiles, "..",
  // and links out of the profile are refused and schedule nothing.
  EXPECT_EQ(m_manager->PurgeFileOnReboot(CComBSTR(u"C:\\Users\\tester"), 2), S_OK);
  EXPECT_EQ(m_manager->PurgeFileOnReboot(CComBSTR(u"C:\\Users\\tester"), 3), E_INVALIDARG);
  EXPECT_EQ(m_manager->PurgeFileOnReboot(CComBSTR(u"C:"), 0), E_INVALIDARG);
  EXPECT_EQ(m_manager->PurgeFileOnReboot(CComBSTR(u"C:\\Users\\tester\\..\\..\\Windows"), 0), E_ACCESSDENIED);
  stdfs::path elsewhere;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\Windows\\Important", &elsewhere), 0u);
  stdfs::create_directories(elsewhere);
  std::ofstream(elsewhere / "index.dat") << "keep";
  stdfs::create_directories(profile / "AppData/Roaming/Microsoft/Windows");
  stdfs::create_directory_symlink(elsewhere, profile / "AppData/Roaming/Microsoft/Windows/Cookies");
  EXPECT_EQ(m_manager->PurgeFileOnReboot(CComBSTR(u"C:\\Users\\tester"), 2), E_ACCESSDENIED);
  EXPECT_EQ(Pending().size(), expected.size());

  // Older systems keep one file per type.
  SetWindows(5, 1, 1);
  stdfs::create_directories(profile / "Local Settings/Temporary Internet Files/Content.IE5");
  std::ofstream(profile / "Local Settings/Temporary Internet Files/Content.IE5/index.dat") << "x";
  ASSERT_EQ(m_manager->PurgeFileOnReboot(CComBSTR(u"C:\\Users\\tester"), 1), S_OK);
  pending = Pending();
  ASSERT_EQ(pending.size(), expected.size() + 2);
  EXPECT_EQ(pending[expected.size()],
            u"\\??\\C:\\Users\\tester\\Local Settings\\Temporary Internet Files\\Content.IE5\\index.dat");
}

}  // namespace
