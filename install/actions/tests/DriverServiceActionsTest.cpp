// The actions on the driver's service and file, the two services and the
// suite's running programs, against the machine's real service manager,
// file system and window table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "install/actions/InstallerActions.h"
#include "install/actions/tests/InstallerTestMachine.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/WindowOwnerProcess.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/kernel.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/uniquehandle.h"
#include "win/winuser.h"

namespace {

// Exercises the installer actions end to end: a test prepares the machine's state, calls an action
// with the handle of a CTestInstallSession, then checks the result code, the session's log and the
// state left behind. Small helpers read service values and read or write machine files around
// those calls. CCountedPauses gives the tests the number and length of the waits, and
// CWindowsVersion sets the system version that an action's branch depends on. The driver tests
// share the one TrevFS service, so they delete its key before they begin.
constexpr const char16_t* kDriverKey = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";

// The starting value 0xFFFFFFFF marks a value that could not be read. Zero would not do, since it
// is a valid start type (SERVICE_BOOT_START).
DWORD ServiceValue(const char16_t* key, const char16_t* name) {
  DWORD value = 0xFFFFFFFF;
  win::registry::GetDword(HKEY_LOCAL_MACHINE, key, name, &value);
  return value;
}

// Both handles close on return, so the probe itself does not keep a service alive that is marked
// for deletion.
bool ServiceExists(const char16_t* name) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  win::UniqueServiceHandle service(OpenServiceW(manager.Get(), name, SERVICE_QUERY_STATUS));
  return service.Get() != nullptr;
}

// The Windows path is turned into a host path because the standard library's file functions work
// on the host's file system. ASSERT_EQ needs a function returning void, and its failure leaves
// only this helper: the calling test goes on.
void WriteMachineFile(const std::u16string& path, const std::string& bytes) {
  std::filesystem::path host;
  ASSERT_EQ(win::fs::HostPathOf(path, &host), 0u);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << bytes;
}

// A path without a host counterpart gives "<no path>", while a file that cannot be opened gives an
// empty string, so a failed comparison shows which of the two happened.
std::string ReadMachineFile(const std::u16string& path) {
  std::filesystem::path host;
  if (win::fs::HostPathOf(path, &host) != 0) return "<no path>";
  std::ifstream in(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes one service through its whole life: created, installed over, removed, then acted on while
// missing. Each phase starts from the state the one before it left, so their order matters. A new
// session per phase keeps the logs apart.
TEST(DriverServiceTest, InstallCreatesUpdatesAndRemoveDeletesTheDriverService) {
  CCountedPauses pauses;
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, kDriverKey);
  {
    CTestInstallSession session;
    EXPECT_EQ(InstallTrevFS(session.handle()), 0u);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_EQ(session.Log().size(), 0u) << win::ToUtf8(session.Log().front());
  }
  EXPECT_EQ(ServiceValue(kDriverKey, u"Type"), SERVICE_FILE_SYSTEM_DRIVER);
  // CreateDriverService makes the service with SERVICE_SYSTEM_START, so this value shows that the
  // installation sets the start type again after the creation.
  EXPECT_EQ(ServiceValue(kDriverKey, u"Start"), SERVICE_AUTO_START);
  EXPECT_EQ(ServiceValue(kDriverKey, u"ErrorControl"), SERVICE_ERROR_NORMAL);
  std::u16string group, image;
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kDriverKey, u"Group", &group), 0);
  EXPECT_EQ(group, u"file system");
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kDriverKey, u"ImagePath", &image), ERROR_FILE_NOT_FOUND)
      << "the system loads the driver from its default place";

  // Over an existing service: stopped first (its driver is not loaded, so
  // the unload notice fails and is logged), taken over for the suite's
  // driver (a path and a name given meanwhile gone), group and start type
  // set again.
  win::registry::SetString(HKEY_LOCAL_MACHINE, kDriverKey, u"ImagePath", u"\\SystemRoot\\custom.sys");
  win::registry::SetString(HKEY_LOCAL_MACHINE, kDriverKey, u"DisplayName", u"Custom");
  win::registry::SetDword(HKEY_LOCAL_MACHINE, kDriverKey, u"Start", SERVICE_DEMAND_START);
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kDriverKey, u"Group");
  {
    CTestInstallSession session;
    EXPECT_EQ(InstallTrevFS(session.handle()), 0u);
    const auto log = session.Log();
    ASSERT_FALSE(log.empty());
    // rfind with position 0 tests for a prefix: the error code at the end of the line is left
    // open.
    EXPECT_EQ(log[0].rfind(u"Function StopTrevFS : DefragUnloadIntent failed with errorcode ", 0), 0u)
        << win::ToUtf8(log[0]);
  }
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kDriverKey, u"ImagePath", &image), ERROR_FILE_NOT_FOUND);
  std::u16string name;
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kDriverKey, u"DisplayName", &name), 0);
  EXPECT_EQ(name, u"TrevFS");
  EXPECT_EQ(ServiceValue(kDriverKey, u"Start"), SERVICE_AUTO_START);
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kDriverKey, u"Group", &group), 0);
  EXPECT_EQ(group, u"file system");

  // Removal takes the boot-time pass's state file with it.
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::u16string state = std::u16string(system) + u"\\RuDizeState";
  // The file has to exist before the removal, or finding it absent afterwards would prove nothing.
  WriteMachineFile(state, "state");
  {
    CTestInstallSession session;
    EXPECT_EQ(RemoveTrevFS(session.handle()), 0u);
    EXPECT_TRUE(session.Log().empty());
  }
  EXPECT_FALSE(ServiceExists(u"TrevFS"));
  EXPECT_EQ(GetFileAttributesW(state.c_str()), INVALID_FILE_ATTRIBUTES);

  // Missing now: start and stop only log, deletion only logs.
  CTestInstallSession session;
  EXPECT_EQ(StartTrevFS(session.handle()), 0u);
  EXPECT_EQ(RemoveTrevFS(session.handle()), 0u);
  // 1060 is ERROR_SERVICE_DOES_NOT_EXIST. Both actions log it and still answer 0, so a missing
  // driver service does not fail them.
  EXPECT_TRUE(session.Logged(u"Function StartTrevFS : StartService failed with errorcode 1060"));
  EXPECT_TRUE(session.Logged(u"Function RemoveTrevFS : DeleteDriver failed with errorcode 1060"));
}

// Every value of the driver service's key, with its type and data.
std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>> ServiceKeyValues() {
  std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>> values;
  win::UniqueKey key;
  // A key that cannot be opened gives an empty map, so comparing two snapshots also notices a
  // service whose key has gone.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_READ, key.Put()) != 0) return values;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // RegEnumValueW replaces the size with the length of the name it found, so the buffer's full
    // size is set anew for each value.
    DWORD size = 256;
    if (RegEnumValueW(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
    auto& value = values[std::u16string(name, size)];
    win::registry::ReadRaw(key.Get(), name, &value.first, &value.second);
  }
  return values;
}

// A service of the driver's name there before, with a driver file and a
// name of its own: kept by SaveTrevFS, taken over by InstallTrevFS for the
// suite's driver, and put back exactly by RemoveTrevFS, which, made again
// as a removal cut short is, leaves the service it put back.
TEST(DriverServiceTest, AnEarlierServiceIsTakenOverAndTheRemovalPutsItBack) {
  CCountedPauses pauses;
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, kDriverKey);
  {
    win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    // Type, start type, error control, display name and path all differ from what the installation
    // sets, so a setting that is not put back shows up in the comparison.
    win::UniqueServiceHandle service(CreateServiceW(manager.Get(), u"TrevFS", u"An earlier TrevFS", SERVICE_ALL_ACCESS,
                                                    SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                                    u"\\SystemRoot\\System32\\drivers\\EarlierTrevFS.sys", nullptr,
                                                    nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(service.Get(), nullptr);
  }
  // Taken before an action has run, this snapshot holds the types and raw bytes that the removal
  // has to restore.
  const auto before = ServiceKeyValues();
  std::u16string saved;
  {
    CTestInstallSession session;
    EXPECT_EQ(SaveTrevFS(session.handle()), 0u);
    DWORD size = 0;
    WCHAR none[1] = {};
    // The first call, with size 0, only asks for the length. For a text of 10 characters it
    // answers ERROR_MORE_DATA and 10, without the terminator. The buffer then gets 11 characters
    // and 11 is passed as its size; the second call sets the size back to 10, and the last resize
    // cuts the terminator off.
    ASSERT_EQ(MsiGetPropertyW(session.handle(), u"TREVFSBEFORE", none, &size), static_cast<UINT>(ERROR_MORE_DATA));
    saved.resize(size + 1);
    ++size;
    ASSERT_EQ(MsiGetPropertyW(session.handle(), u"TREVFSBEFORE", saved.data(), &size), 0u);
    saved.resize(size);
  }
  {
    // CustomActionData is the property through which Windows Installer hands data to a deferred
    // action, so the text saved in one session reaches the installation in another.
    CTestInstallSession session({{u"CustomActionData", saved}});
    EXPECT_EQ(InstallTrevFS(session.handle()), 0u);
  }
  std::u16string text;
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kDriverKey, u"ImagePath", &text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kDriverKey, u"DisplayName", &text), 0);
  EXPECT_EQ(text, u"TrevFS");
  EXPECT_EQ(ServiceValue(kDriverKey, u"Type"), SERVICE_FILE_SYSTEM_DRIVER);

  // The test hands the removal no saved text, unlike the installation. The second round starts
  // from the restored service and has to leave it equal to the same snapshot.
  for (const char* removal : {"the removal", "the removal made again"}) {
    CTestInstallSession session;
    EXPECT_EQ(RemoveTrevFS(session.handle()), 0u);
    EXPECT_TRUE(ServiceKeyValues() == before) << removal;
    EXPECT_TRUE(ServiceExists(u"TrevFS")) << removal;
  }
  // The restored service is still there at this point, so the test clears it away itself.
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, kDriverKey);
}

// The built driver under the installed service: started (a second start
// finds it running and counts it as started), then stopped with its unload
// notice and removed, none of it logging a failure.
TEST(DriverServiceTest, StartLoadsTheDriverCountsARunningOneAsStartedAndStopUnloadsIt) {
  CCountedPauses pauses;
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, kDriverKey);
  CTestInstallSession session;
  ASSERT_EQ(InstallTrevFS(session.handle()), 0u);
  // The installation leaves no ImagePath, and the driver to load is in the build tree rather than
  // in the system's default place, so the path is set by hand before the start.
  ASSERT_EQ(
      win::registry::SetString(HKEY_LOCAL_MACHINE, kDriverKey, u"ImagePath", win::FromUtf8(BuildProgram("Trevfs.sys"))),
      0);
  EXPECT_EQ(StartTrevFS(session.handle()), 0u);
  // The result code alone would not do: as the test on a missing service shows, StartTrevFS
  // answers 0 even when the start fails.
  EXPECT_TRUE(win::kernel::IsDriverLoaded(u"TrevFS"));
  EXPECT_EQ(StartTrevFS(session.handle()), 0u);
  EXPECT_EQ(StopTrevFS(session.handle()), 0u);
  EXPECT_FALSE(win::kernel::IsDriverLoaded(u"TrevFS"));
  EXPECT_EQ(RemoveTrevFS(session.handle()), 0u);
  EXPECT_FALSE(ServiceExists(u"TrevFS"));
  // Each logged line becomes a failure of its own, so the test's output shows all of them and not
  // just that the log was not empty.
  for (const auto& line : session.Log()) ADD_FAILURE() << win::ToUtf8(line);
}

// A driver service that cannot be made (its name still held by one marked
// for deletion) is shown and logged, and the installation goes on.
TEST(DriverServiceTest, ADriverServiceThatCannotBeMadeDoesNotStopTheInstallation) {
  CCountedPauses pauses;
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, kDriverKey);
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  win::UniqueServiceHandle held(CreateServiceW(manager.Get(), u"TrevFS", u"TrevFS", SERVICE_ALL_ACCESS,
                                               SERVICE_FILE_SYSTEM_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                               u"a", nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(held.Get(), nullptr) << GetLastError();
  // With `held` still open, the service is only marked for deletion and its name stays taken. That
  // is what makes the creation inside InstallTrevFS fail with ERROR_SERVICE_MARKED_FOR_DELETE.
  ASSERT_TRUE(DeleteService(held.Get()));
  {
    CTestInstallSession session;
    EXPECT_EQ(InstallTrevFS(session.handle()), 0u);
    EXPECT_TRUE(session.Logged(u"User message: Could not create TrevFS"));
    EXPECT_TRUE(session.Logged(u"Function InstallTrevFS : CreateDriver failed with errorcode " +
                               win::FromUtf8(std::to_string(ERROR_SERVICE_MARKED_FOR_DELETE))));
  }
  // Closing the last handle to the service lets the pending deletion finish, so the name is free
  // again for other tests.
  held.Reset();
  EXPECT_FALSE(ServiceExists(u"TrevFS"));
}

// Fixes which actions treat a missing service as fatal: the engine's start and stop log it and
// answer 0, while the agent's stop and type change fail the installation. The cases need both
// services to be absent, so that opening them by name gives 1060. StartNq2Agent is not in the
// table because it retries.
TEST(DriverServiceTest, MissingServicesFailOnlyWhereTheActionSaysSo) {
  CCountedPauses pauses;
  struct Case {
    UINT (*action)(MSIHANDLE);
    UINT result;
    std::u16string line;
    std::u16string message;  // empty: none shown
  } cases[] = {
      {&StartNq2Engine, 0, u"Function StartNq2Engine : StartService failed with errorcode 1060", u""},
      {&StopNq2Engine, 0, u"Function StopNq2Engine : StopService failed with errorcode 1060", u""},
      {&StopNq2Agent, ERROR_INSTALL_FAILURE, u"Function StopNq2Agent : StopService failed with errorcode 1060",
       u"User message: Could not stop Nq2Agent service."},
      {&SetAgentType, ERROR_INSTALL_FAILURE, u"Function SetAgentType : SetServiceType failed with errorcode 1060", u""},
  };
  for (const Case& c : cases) {
    CTestInstallSession session;
    EXPECT_EQ(c.action(session.handle()), c.result) << win::ToUtf8(c.line);
    EXPECT_TRUE(session.Logged(c.line)) << win::ToUtf8(c.line);
    if (!c.message.empty()) {
      EXPECT_TRUE(session.Logged(c.message));
    }
  }
  // The services fail to open, so Stop returns before it reaches a poll, and the other two actions
  // have no wait at all.
  EXPECT_EQ(CCountedPauses::Count(), 0);
}

TEST(DriverServiceTest, TheAgentsStartIsTriedSixtyTimesFiveSecondsApart) {
  CCountedPauses pauses;
  CWindowsVersion version(u"6.1");
  CTestInstallSession session;
  EXPECT_EQ(StartNq2Agent(session.handle()), ERROR_INSTALL_FAILURE);
  // One pause before the first attempt on major version 6, then one after
  // each of the 60 failed attempts.
  EXPECT_EQ(CCountedPauses::Count(), 61);
  // The 61 pauses of 5000 ms make 305000 ms, a little over five minutes, which is the longest an
  // installation is held up by an agent that does not start.
  EXPECT_EQ(CCountedPauses::TotalMs(), 61u * 5000u);
  EXPECT_TRUE(session.Logged(u"User message: Could not start Nq2Agent service."));
  // The error of the last attempt is logged once after the loop; the failed attempts before it
  // leave no line.
  EXPECT_TRUE(session.Logged(u"Function StartNq2Agent : StartService failed with errorcode 1060"));
}

TEST(DriverServiceTest, TheAgentBecomesAnOwnProcessService) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  // The service is made with the interactive flag so that the action has something to remove: the
  // type goes from 0x110 to 0x10. It is not started here, so its program need not exist.
  win::UniqueServiceHandle created(CreateServiceW(manager.Get(), u"Nq2Agent", u"Nq2Agent", SERVICE_ALL_ACCESS,
                                                  SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                                  SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, u"C:\\Nq2Agent.exe",
                                                  nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(created.Get(), nullptr) << GetLastError();
  CTestInstallSession session;
  EXPECT_EQ(SetAgentType(session.handle()), 0u);
  const char16_t* key = u"SYSTEM\\CurrentControlSet\\Services\\Nq2Agent";
  EXPECT_EQ(ServiceValue(key, u"Type"), SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(ServiceValue(key, u"Start"), SERVICE_AUTO_START) << "only the type changes";
  // The test on missing services and the one on the agent's retries both expect no Nq2Agent, so it
  // must not outlive this test.
  DeleteService(created.Get());
}

TEST(DriverFileTest, TheDriverFileReplacesAReadOnlyCopyAndAMissingSourceFails) {
  const std::u16string destination = [] {
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return std::u16string(system) + u"\\drivers\\TrevFS.sys";
  }();
  WriteMachineFile(u"C:\\Package Files\\TrevFS\\TrevFS.sys", "new driver");
  WriteMachineFile(destination, "old driver");
  // CopyFile refuses to overwrite a read-only file, so the copy can succeed only if the action
  // deals with the attribute first.
  ASSERT_TRUE(SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_READONLY));
  {
    // CustomActionData is the package folder with its closing backslash; the action adds
    // TrevFS\TrevFS.sys to it, as the path in the log line checked further down shows.
    CTestInstallSession session(TestProperties{{u"CustomActionData", u"C:\\Package Files\\"}});
    EXPECT_EQ(CopyDriverFile(session.handle()), 0u);
    EXPECT_TRUE(session.Log().empty());
  }
  EXPECT_EQ(ReadMachineFile(destination), "new driver");

  CTestInstallSession session(TestProperties{{u"CustomActionData", u"C:\\Nowhere\\"}});
  EXPECT_EQ(CopyDriverFile(session.handle()), ERROR_INSTALL_FAILURE);
  const auto log = session.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind(u"Function CopyDriverFile : CopyFile from C:\\Nowhere\\TrevFS\\TrevFS.sys to " + destination +
                             u" failed with errorcode ",
                         0),
            0u)
      << win::ToUtf8(log[0]);

  // A property that does not fit the action's buffer is a failed read.
  CTestInstallSession long_property(TestProperties{{u"CustomActionData", std::u16string(260, u'x')}});
  // With its terminator the property takes 261 characters. 234 is ERROR_MORE_DATA, the answer of
  // MsiGetProperty when the buffer is too small, and the action fails on it instead of going on
  // with a cut path.
  EXPECT_EQ(CopyDriverFile(long_property.handle()), ERROR_INSTALL_FAILURE);
  EXPECT_TRUE(long_property.Logged(u"Function CopyDriverFile : MsiGetProperty failed with errorcode 234"));
}

TEST(DriverFileTest, CatalogActionsPutTheDriversCatalogInTheStoreTakeItOutAndSkipWindows2000) {
  const std::u16string stored = u"C:\\Windows\\System32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\trevfs.cat";
  // The package's driver folder with its catalog, made as the build makes it.
  WriteMachineFile(u"C:\\Package Files\\TrevFS\\TrevFS.sys", "driver");
  std::filesystem::path folder;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\Package Files\\TrevFS", &folder), 0u);
  // The single quotes keep each path one argument for the shell, since "Package Files" contains a
  // space. A result other than 0 means that the script failed and there is no catalog to test
  // with.
  ASSERT_EQ(std::system((SourceFile("install/package/MakeDriverCatalog.sh") + " '" + (folder / "TrevFS.sys").string() +
                         "' '" + (folder / "trevfs.cat").string() + "'")
                            .c_str()),
            0);
  {
    CTestInstallSession session(TestProperties{{u"CustomActionData", u"C:\\Package Files\\"}});
    EXPECT_EQ(DriverCatalogReg(session.handle()), 0u);
    EXPECT_TRUE(session.Logged(u"Catalog file for TrevFS driver was registered successfully. Status = 1."));
    // Comparing the contents shows that the stored file is this package's catalog and not one left
    // under the same name.
    EXPECT_EQ(ReadMachineFile(stored), ReadMachineFile(u"C:\\Package Files\\TrevFS\\trevfs.cat"));
    EXPECT_EQ(DriverCatalogUnreg(session.handle()), 0u);
    EXPECT_EQ(GetFileAttributesW(stored.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  {
    // A package without the catalog: logged, and the installation goes on.
    CTestInstallSession session(TestProperties{{u"CustomActionData", u"C:\\Nowhere\\"}});
    EXPECT_EQ(DriverCatalogReg(session.handle()), 0u);
    const auto log = session.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(u"Function CryptCATAdminAddCatalog failed with errorcode ", 0), 0u) << win::ToUtf8(log[0]);
  }
  // On version 5.0 both actions succeed without a log line. The session names no package folder
  // either, so an attempt at registration would be expected to show up in the log, as it does for
  // the package without a catalog.
  CWindowsVersion windows2000(u"5.0");
  CTestInstallSession session;
  EXPECT_EQ(DriverCatalogReg(session.handle()), 0u);
  EXPECT_EQ(DriverCatalogUnreg(session.handle()), 0u);
  EXPECT_TRUE(session.Log().empty());
}

// One message with the arguments it reached the window procedure with, so that a test can check
// target and parameters after the dispatch.
struct SeenMessage {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
// A window procedure gets no pointer to the test, so the records are kept in a global. Messages
// sent while a window is created land here too, so a test has to clear it before the part it
// checks.
std::vector<SeenMessage> g_seen;

// Messages are still passed on to DefWindowProcW: creating a window depends on its answers, and
// CreateWindowExW would fail if WM_NCCREATE were answered with 0.
LRESULT RecordingProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  g_seen.push_back({window, message, wparam, lparam});
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST(StopProcessesTest, OnVersion6TheMainWindowIsAskedToEndByItsTitle) {
  CCountedPauses pauses;
  CWindowsVersion version(u"6.1");
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  info.lpfnWndProc = &RecordingProcedure;
  info.lpszClassName = u"CvxInstallTestWindow";
  ASSERT_NE(RegisterClassExW(&info), 0);
  auto make = [](const char16_t* title) {
    return CreateWindowExW(0, u"CvxInstallTestWindow", title, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  };
  // The two titles test the match from both sides: one only begins with the program's name and
  // must be left alone, the other differs only in case and must be found.
  HWND longer = make(u"Calvorix Helper");
  HWND main_window = make(u"cALVORIX");
  ASSERT_NE(longer, nullptr);
  ASSERT_NE(main_window, nullptr);

  CTestInstallSession session;
  EXPECT_EQ(StopProcesses(session.handle()), 0u);
  // Drops what the creation of the two windows recorded. The action's own message is not lost by
  // this, because it was posted and stays in the queue until the loop below dispatches it.
  g_seen.clear();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // Exactly one record means that the window with the longer title received nothing.
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].window, main_window);
  EXPECT_EQ(g_seen[0].message, WM_ENDSESSION);
  // For WM_ENDSESSION a wparam of 1 says that the session is really ending; with 0 the window
  // would be told that it goes on.
  EXPECT_EQ(g_seen[0].wparam, 1u);
  EXPECT_EQ(g_seen[0].lparam, 0);
  EXPECT_EQ(CCountedPauses::TotalMs(), 10000u);
  DestroyWindow(longer);
  DestroyWindow(main_window);
}

// The main program is another process: its window is found by its title
// across processes and the post ends it.
TEST(StopProcessesTest, OnVersion6TheMainProgramInAnotherProcessIsEnded) {
  CCountedPauses pauses;
  CWindowsVersion version(u"6.1");
  CWindowOwnerProcess owner("Calvorix");
  // The window has to exist before the action searches for it; without one, the action would have
  // nothing to end and the wait below would say nothing about it.
  ASSERT_TRUE(owner.Ready());

  CTestInstallSession session;
  EXPECT_EQ(StopProcesses(session.handle()), 0u);
  // The way the process ended is compared, not just that it did, so an end by other means would
  // fail the test.
  EXPECT_EQ(owner.Wait(), CWindowOwnerProcess::kClosedByMessage) << "ended by the window's message";
}

TEST(StopProcessesTest, BeforeVersion6TheSuitesProcessesAreFoundByExactNameAndEnded) {
  CCountedPauses pauses;
  CWindowsVersion version(u"5.1");
  // A program of the machine under the per-session agent's file name.
  std::filesystem::path host;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\Tools\\Nq2AgentS1.exe", &host), 0u);
  std::filesystem::create_directories(host.parent_path());
  // The sleep program serves as a harmless process that stays alive; what matters for the search
  // is only the file name it is copied to.
  std::filesystem::copy_file("/bin/sleep", host, std::filesystem::copy_options::overwrite_existing);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // The first word is the program's own name and 120 its argument, so the process sleeps for 120
  // seconds. That is twice the 60000 ms waited for its end below, so it cannot pass the test by
  // ending on its own.
  std::u16string command = u"Nq2AgentS1.exe 120";
  // CreateProcessW may write into the command line it is given, so it gets a string of its own and
  // not a literal.
  ASSERT_TRUE(CreateProcessW(u"C:\\Tools\\Nq2AgentS1.exe", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &started));
  // The process handle is kept to wait on later and closes with the test; the thread's handle is
  // not needed and is closed at once.
  win::UniqueHandle process(started.hProcess);
  CloseHandle(started.hThread);

  // Checked before the action runs, this shows that the search finds the process while it is
  // alive, which gives the 0 after the stop its meaning.
  EXPECT_EQ(FindProcessByName(u"Nq2AgentS1.exe"), started.dwProcessId);
  EXPECT_EQ(FindProcessByName(u"NQ2AGENTS1.EXE"), 0u) << "names compare with case";

  CTestInstallSession session;
  EXPECT_EQ(StopProcesses(session.handle()), 0u);
  // Ending a process is not immediate, so the test waits on its handle before it searches for the
  // name again.
  EXPECT_EQ(WaitForSingleObject(process.Get(), 60000), WAIT_OBJECT_0);
  EXPECT_EQ(FindProcessByName(u"Nq2AgentS1.exe"), 0u);
  // No main program ran, so no grace period was waited.
  EXPECT_LT(CCountedPauses::LongestMs(), 10000u);
}

}  // namespace
