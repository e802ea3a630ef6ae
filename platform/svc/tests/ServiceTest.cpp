// The service manager with a real service process: install, start, control,
// stop, restart and delete through the API and through the prefix tool, the
// service's event-log entries, the start time-out and the administrator
// check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/svc/ServiceInternal.h"
#include "platform/svc/tests/SvcFixture.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/eventlog.h"
#include "win/prefix.h"
#include "win/svc.h"
#include "win/text.h"

namespace {

namespace stdfs = std::filesystem;

// Puts one service through its whole life, from install to delete, and checks each step from
// several sides. The fixture links a helper program into a fresh prefix and opens the manager; a
// test then installs the service and drives it through the API or by running the prefix tool as a
// child process. Results are read from the polled status, the registry, the Application log and,
// for processes, /proc. Many calls return before the service has settled, so tests wait for a
// state before they check what depends on it.
const std::u16string kKey = u"SYSTEM\\CurrentControlSet\\Services\\CvxTestSvc";

// Resolved from the running test binary, not the working directory, so helpers are found wherever
// the test is started from.
stdfs::path HelperPath(const char* name) { return stdfs::read_symlink("/proc/self/exe").parent_path() / name; }

// Without the environment variable the tool is sought in a bin directory beside the test binary's
// own. For /b/tests/t, HelperPath("") gives "/b/tests/"; the first parent_path() strips just the
// trailing slash, the second yields /b, and the result is /b/bin/cvxprefix.
stdfs::path ToolPath() {
  if (const char* bin = std::getenv("CALVORIX_BIN_DIR")) return stdfs::path(bin) / "cvxprefix";
  return HelperPath("").parent_path().parent_path() / "bin" / "cvxprefix";
}

// Runs the prefix tool; returns its exit code and output.
int RunTool(const std::string& args, std::string* output) {
  // The shell splits this line, so an argument with spaces would need its own quotes. Standard
  // error joins the same pipe because callers search the output for error codes.
  std::string command = ToolPath().string() + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  // Replaced, not appended to, so a test can reuse one string for call after call. When popen
  // fails, the string keeps its old text.
  output->clear();
  while (std::fgets(buffer, sizeof buffer, pipe)) *output += buffer;
  // The loop above ends when the last holder of the pipe's write end closes it; a process left
  // running with that descriptor would hold it up.
  int status = ::pclose(pipe);
  // A tool killed by a signal yields -1, which can't be mistaken for one of its exit codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test its own installed helper and an open manager handle. GoogleTest runs TearDown
// even after SetUp has skipped or failed, so TearDown must cope with a fixture that is half built.
class ServiceTest : public MachineTest {
 protected:
  void SetUp() override {
    // The base comes first because the host path and the registry writes below need its prefix. A
    // skip or failed assertion here also keeps the test body from running.
    MachineTest::SetUp();
    if (!win::CurrentUser().is_administrator) GTEST_SKIP() << "services need the administrator (root)";
    stdfs::path host;
    ASSERT_EQ(win::fs::HostPathOf(u"C:\\Program Files\\Cvx\\testsvc.exe", &host), 0u);
    stdfs::create_directories(host.parent_path());
    // The Windows path that Install registers leads through this link to the helper beside the
    // test binary, so a start runs a real process.
    stdfs::create_symlink(HelperPath("svc_test_service"), host);
    // Bounded waits: a program gets 30 s (the usual limit) to reach the
    // dispatcher, ample on a busy machine.
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout",
                                      30000),
              0);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    // Whatever still runs is stopped before the prefix goes.
    for (const auto& s : win::svc::ListServices()) {
      // A stopped service reports process 0, and kill(0, ...) would signal the test's own process
      // group, hence the check.
      if (s.status.dwProcessId) ::kill(static_cast<pid_t>(s.status.dwProcessId), SIGKILL);
    }
    // Still null when SetUp skipped before opening the manager.
    if (manager_) CloseServiceHandle(manager_);
    MachineTest::TearDown();
  }

  // Uses one fixed name, so a second call tests the duplicate case. The default path is quoted
  // because it contains spaces. The dependency list is a run of strings closed by an empty one,
  // hence the explicit terminators after RPCSS. Returns null on failure, with the reason in
  // GetLastError; the caller closes the handle.
  SC_HANDLE Install(DWORD start_type = SERVICE_DEMAND_START, const char16_t* path = nullptr) {
    return CreateServiceW(manager_, u"CvxTestSvc", u"Calvorix test service", SERVICE_ALL_ACCESS,
                          SERVICE_WIN32_OWN_PROCESS, start_type, SERVICE_ERROR_NORMAL,
                          path ? path : u"\"C:\\Program Files\\Cvx\\testsvc.exe\"", nullptr, nullptr, u"RPCSS\0\0",
                          nullptr, nullptr);
  }

  // Waits (bounded) for a state.
  static DWORD WaitForState(SC_HANDLE service, DWORD state) {
    SERVICE_STATUS status{};
    // 2000 rounds of 10 ms bound the wait at about 20 s, plus the time the queries take.
    for (int i = 0; i < 2000; ++i) {
      // 0 is no service state, so a failed query can't pass for the awaited one.
      if (!QueryServiceStatus(service, &status)) return 0;
      if (status.dwCurrentState == state) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After a time-out this is the last state seen, so the caller's EXPECT_EQ shows where the
    // service got stuck.
    return status.dwCurrentState;
  }

  // The first string of each entry the helper wrote to the Application log, in the order ReadLog
  // gives them. Other sources and entries without strings are left out, so tests can compare the
  // whole list.
  std::vector<std::u16string> ServiceTexts() {
    std::vector<std::u16string> texts;
    for (const auto& e : win::eventlog::ReadLog(u"Application")) {
      if (e.source == u"CvxTestService" && !e.strings.empty()) texts.push_back(e.strings[0]);
    }
    return texts;
  }

  // Opened in SetUp with full access and closed in TearDown before the base removes its state.
  SC_HANDLE manager_ = nullptr;
};

// One long sequence, since each step builds on the state left by the one before: the log check
// near the end counts on exactly the starts and controls above it.
TEST_F(ServiceTest, InstallStartControlStopRestartDelete) {
  SC_HANDLE service = Install();
  ASSERT_NE(service, nullptr) << GetLastError();
  // The name is taken although the service has not been started; the first handle stays valid for
  // the rest of the test.
  EXPECT_EQ(Install(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  DWORD value = 0;
  EXPECT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, kKey, u"Start", &value), 0);
  EXPECT_EQ(value, SERVICE_DEMAND_START);

  // The configuration as stored.
  DWORD needed = 0;
  // The usual two-step query: with no buffer the call fails but reports the size in `needed`,
  // which then sizes the real one.
  EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  // The structure's string pointers refer to text held in the same buffer, so the buffer must stay
  // alive and unresized while config is read.
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(service, config, needed, &needed));
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
  // Install passes no account, and the manager fills in this default.
  EXPECT_EQ(std::u16string(config->lpServiceStartName), u"LocalSystem");
  EXPECT_EQ(std::u16string(config->lpDependencies), u"RPCSS");
  // RPCSS takes indexes 0 to 4 and its terminator index 5; the null at 6 is the empty string that
  // ends the list.
  EXPECT_EQ(config->lpDependencies[6], 0);
  EXPECT_EQ(std::u16string(config->lpDisplayName), u"Calvorix test service");

  // Boot start is for drivers; one field changed, the others kept.
  EXPECT_FALSE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_BOOT_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(ChangeServiceConfigW(service, 0x110, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr));
  // Read from the registry, not through the handle, to show that the change reached the stored
  // key.
  EXPECT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, kKey, u"Type", &value), 0);
  EXPECT_EQ(value, 0x110u);

  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // The array leaves out the service name, yet the log entry checked below shows the service
  // receives it first, ahead of these two.
  LPCWSTR args[] = {u"--fast", u"two words"};
  ASSERT_TRUE(StartServiceW(service, 2, args)) << GetLastError();
  EXPECT_EQ(WaitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
  SERVICE_STATUS_PROCESS process{};
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof process,
                                   &needed));
  EXPECT_EQ(process.dwCurrentState, SERVICE_RUNNING);
  EXPECT_NE(process.dwProcessId, 0u);
  // This mask decides the controls below: pause is refused because its bit is missing, while
  // interrogate and user-defined codes need no bit.
  EXPECT_EQ(process.dwControlsAccepted, SERVICE_ACCEPT_STOP);
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  // 200 lies in the range 128 to 255 left to services for their own codes. The helper logs it,
  // which proves that it arrived.
  EXPECT_TRUE(ControlService(service, 200, &status));
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_PAUSE, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);

  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  // A stop on request ends with 0, unlike the aborted code that a killed process leaves.
  EXPECT_EQ(status.dwWin32ExitCode, 0u);

  // Started again, with no arguments this time.
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  EXPECT_EQ(WaitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);

  // Its reports, in order, read back through ReadEventLogW's records.
  EXPECT_EQ(ServiceTexts(), (std::vector<std::u16string>{u"started CvxTestSvc --fast two words", u"control 200",
                                                         u"stopped", u"started CvxTestSvc", u"stopped"}));

  // Deleted while a second handle is open: marked, gone with the last handle.
  SC_HANDLE second = OpenServiceW(manager_, u"cvxtestsvc", SERVICE_QUERY_STATUS);
  // Opened in lower case on purpose: service names are matched without regard to case.
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(DeleteService(service));
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  // The name stays taken while the mark stands, but the error now differs from the plain duplicate
  // above.
  EXPECT_EQ(Install(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_TRUE(CloseServiceHandle(service));
  // The first close leaves the key because `second` is still open; the next one removes it.
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_TRUE(CloseServiceHandle(second));
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(OpenServiceW(manager_, u"CvxTestSvc", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

// Marked for delete while it runs, then stopped: its process ends, but the
// service stays while a handle (here, in another process than the
// service's) still names it, and goes with that handle.
TEST_F(ServiceTest, AServiceMarkedWhileRunningStaysUntilItsLastHandleCloses) {
  // This is the one handle the test opens on the service, so closing it at the end must be what
  // removes the key.
  SC_HANDLE service = Install();
  ASSERT_NE(service, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
  SERVICE_STATUS_PROCESS process{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof process,
                                   &needed));
  // Marking does not stop the service. Controls still reach it, as the stop below shows, whereas a
  // new start would be refused.
  EXPECT_TRUE(DeleteService(service));
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
  // Bounded: the process ends once its dispatcher has returned.
  for (int i = 0; i < 3000 && win::host::ProcessAlive(static_cast<pid_t>(process.dwProcessId)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Fatal on purpose: with the process surely gone, the key that still exists below can be kept by
  // the handle alone.
  ASSERT_FALSE(win::host::ProcessAlive(static_cast<pid_t>(process.dwProcessId)));
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kKey));
}

// The limit is cut from the fixture's 30000 ms to 300 ms before the start, so the expected
// time-out comes quickly.
TEST_F(ServiceTest, ProgramThatNeverReachesTheDispatcherTimesOut) {
  ASSERT_EQ(
      win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout", 300),
      0);
  SC_HANDLE service = Install(SERVICE_DEMAND_START, u"\"C:\\Program Files\\Cvx\\testsvc.exe\" --no-dispatcher");
  ASSERT_NE(service, nullptr);
  // The call itself waits for the dispatcher, so the time-out comes back as its own error, with no
  // polling needed.
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  // A failed start must fall back to stopped; left in start-pending, the service would look as if
  // it were still coming up.
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  CloseServiceHandle(service);

  // Outside the manager the dispatcher refuses.
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"x"), [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
  // The test process was not started by the manager, so there is nothing to connect to and the
  // call returns at once.
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

// Without failure actions, a killed service must be reported as stopped and stay startable.
TEST_F(ServiceTest, ServiceWhoseProcessDiesIsStopped) {
  SC_HANDLE service = Install();
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  SERVICE_STATUS_PROCESS process{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof process,
                                   &needed));
  // Checked before the kill, since process 0 would mean the test's own process group.
  ASSERT_NE(process.dwProcessId, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(process.dwProcessId), SIGKILL), 0);
  EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  // Tells a death from a stop on request, which leaves 0.
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  // It can be started again.
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  EXPECT_EQ(WaitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
  CloseServiceHandle(service);
}

// The service manager's watch on the process `pid` of the service `name`
// (services.exe NAME PID), or 0.
pid_t WatchOf(const std::string& name, DWORD pid) {
  // /proc separates arguments with null bytes and ends the last with one too. For process 42 this
  // is the name, a null, 42 and a null.
  const std::string wanted = name + '\0' + std::to_string(pid) + '\0';
  for (const auto& entry : stdfs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; the text is then empty, no null is
    // found and the entry is passed over.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t program = command.find('\0');
    // The program may carry any directory in front, so just its ending is compared. The rest must
    // match in full, so a watch on process 421 is not taken for one on 42.
    if (program != std::string::npos && command.substr(0, program).ends_with("services.exe") &&
        command.substr(program + 1) == wanted)
      return static_cast<pid_t>(std::stol(id));
  }
  return 0;
}

// Until the process `pid` has ended (its pidfd turns readable).
void WaitForEnd(pid_t pid) {
  // A pidfd works for processes that are not children of the test, which waitpid can't wait for.
  const int end = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (end < 0) return;  // gone already
  // The poll below has no time limit, so the caller must have given the process a reason to end.
  pollfd wait{end, POLLIN, 0};
  ::poll(&wait, 1, -1);
  ::close(end);
}

// Returns 0 for a failed query and for every state but running, so a non-zero result means a
// service that is up.
DWORD ProcessOf(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS process{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof process,
                            &needed))
    return 0;
  return process.dwCurrentState == SERVICE_RUNNING ? process.dwProcessId : 0;
}

// A service with a restart among its failure actions is watched by the
// service manager: when its process dies it is started again; when it
// stops as told, or has no such action, it stays stopped.
TEST_F(ServiceTest, AServiceWhoseProcessDiesIsRestartedByItsFailureActions) {
  SC_HANDLE service = Install();
  ASSERT_NE(service, nullptr);
  // One entry per failure, in order: the first death restarts the service without delay, the
  // second does nothing.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 0}, {SC_ACTION_NONE, 0}};
  // An infinite reset period keeps the failure count from starting over between the two kills.
  SERVICE_FAILURE_ACTIONSW recovery{INFINITE, nullptr, nullptr, 2, actions};
  ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &recovery)) << GetLastError();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  // Read without polling, so the service must already report running when StartServiceW returns.
  const DWORD first = ProcessOf(service);
  ASSERT_NE(first, 0u);
  const pid_t watch = WatchOf("CvxTestSvc", first);
  ASSERT_NE(watch, 0) << "no watch on the service's process";

  struct Case {
    const char* what;
    bool started_again;
  };
  // The order matters: each row is the next failure of the same service, counted on from the row
  // before.
  const Case cases[] = {
      {"killed: the first failure restarts it", true},
      {"killed again: the second failure's action is none", false},
  };
  DWORD running = first;
  pid_t watching = watch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::kill(static_cast<pid_t>(running), SIGKILL), 0);
    // Waits for the watch, not the service's process: once the watch has ended, its restart or its
    // decision against one is complete, and a single query settles the result.
    WaitForEnd(watching);
    const DWORD now = ProcessOf(service);
    EXPECT_EQ(now != 0, c.started_again);
    EXPECT_NE(now, running);
    // Nothing is left to kill, and a 0 carried into the next round would signal the test's own
    // group.
    if (!now) break;
    running = now;
    // The watch's command line names the process it follows, so the restarted process has to have
    // a new one.
    watching = WatchOf("CvxTestSvc", now);
    ASSERT_NE(watching, 0);
  }
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);

  // Stopped as told, it stays stopped.
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  running = ProcessOf(service);
  watching = WatchOf("CvxTestSvc", running);
  ASSERT_NE(watching, 0);
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  // With the watch gone, no late restart can follow the checks below.
  WaitForEnd(watching);
  EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
  EXPECT_EQ(ProcessOf(service), 0u);
  CloseServiceHandle(service);
}

// The process of this machine that runs as the service `name`: found by
// the service's name and the prefix in its environment.
pid_t ServiceProgramOf(const std::string& name) {
  // Both variables must match: the name alone could also find a service of the same name in
  // another prefix.
  const std::string wanted_name = "CALVORIX_SERVICE_NAME=" + name;
  const std::string wanted_prefix = "CALVORIX_PREFIX=" + win::PrefixRoot().string();
  for (const auto& entry : stdfs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The added null gives the first variable a null on both sides as well, so whole entries can
    // be compared. A service named CvxTestSvc2 then does not match CvxTestSvc.
    std::string variables = '\0' + environment;
    if (variables.find('\0' + wanted_name + '\0') != std::string::npos &&
        variables.find('\0' + wanted_prefix + '\0') != std::string::npos)
      return static_cast<pid_t>(std::stol(pid));
  }
  return 0;
}

TEST_F(ServiceTest, AStartWhoseStarterAndProgramDiedEndsStopped) {
  // The helper run this way does not reach the dispatcher, which holds the service in
  // start-pending while both processes are killed.
  SC_HANDLE service = Install(SERVICE_DEMAND_START, u"\"C:\\Program Files\\Cvx\\testsvc.exe\" --no-dispatcher");
  ASSERT_NE(service, nullptr);
  // Another process asks for the start and is killed while it waits for
  // the program to reach the dispatcher; then the program dies too.
  const pid_t starter = ::fork();
  if (starter == 0) {
    ::execl(ToolPath().c_str(), "cvxprefix", "service-start", "CvxTestSvc", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(starter, 0);
  pid_t program = 0;
  // Searches for about 20 s at most, within the 30 s the fixture gives a start, so the starter
  // should still be waiting when the program is found.
  for (int i = 0; i < 2000 && (program = ServiceProgramOf("CvxTestSvc")) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(program, 0) << "the service's program did not start";
  // Must be seen before the kills, or the test might pass without a start having been under way.
  EXPECT_EQ(WaitForState(service, SERVICE_START_PENDING), SERVICE_START_PENDING);
  ::kill(starter, SIGKILL);
  // The starter is reaped before the program is killed, so it can't see the program's death and
  // record the stop itself.
  int status_code = 0;
  ::waitpid(starter, &status_code, 0);
  ::kill(program, SIGKILL);

  EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  CloseServiceHandle(service);
}

// A driver has no process of its own: its start is handed to a registered callback, and without
// one it is refused.
TEST_F(ServiceTest, DriversWaitForTheKernelsStarter) {
  SC_HANDLE driver =
      CreateServiceW(manager_, u"CvxDrv", u"CvxDrv", 0x30, SERVICE_FILE_SYSTEM_DRIVER, SERVICE_SYSTEM_START,
                     SERVICE_ERROR_NORMAL, u"a", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(driver, nullptr) << GetLastError();
  EXPECT_FALSE(StartServiceW(driver, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // The callback returns a Win32 code, so 0 lets the start succeed; 2 for other names would expose
  // a wrong name being passed.
  win::svc::SetDriverStarter([](const std::u16string& name) -> DWORD { return name == u"CvxDrv" ? 0 : 2; });
  EXPECT_TRUE(StartServiceW(driver, 0, nullptr));
  SERVICE_STATUS status{};
  EXPECT_FALSE(QueryServiceStatus(driver, &status));  // opened for start and stop only
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The creating handle can't query, so a second one is opened; the generic read right covers
  // status queries.
  SC_HANDLE query = OpenServiceW(manager_, u"CvxDrv", GENERIC_READ);
  ASSERT_NE(query, nullptr);
  ASSERT_TRUE(QueryServiceStatus(query, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(status.dwServiceType, SERVICE_FILE_SYSTEM_DRIVER);
  // The callback is not tied to a handle, so it is taken out again for the tests that follow in
  // this process.
  win::svc::SetDriverStarter(nullptr);
  CloseServiceHandle(query);
  CloseServiceHandle(driver);
}

TEST_F(ServiceTest, PrefixToolStartsListsStopsAndPrintsTheLog) {
  // Automatic start matters for the boot step below; the earlier steps would work with a demand
  // start.
  SC_HANDLE service = Install(SERVICE_AUTO_START);
  ASSERT_NE(service, nullptr);
  std::string output;
  ASSERT_EQ(RunTool("service-start CvxTestSvc alpha", &output), 0) << output;
  EXPECT_EQ(WaitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
  ASSERT_EQ(RunTool("service-list", &output), 0);
  EXPECT_NE(output.find("CvxTestSvc"), std::string::npos);
  EXPECT_NE(output.find("RUNNING"), std::string::npos);
  EXPECT_EQ(RunTool("service-start CvxTestSvc", &output), 1);
  // The tool prints the Win32 code: 1056 is already running, and further down 1062 is not active
  // and 1060 no such service.
  EXPECT_NE(output.find("1056"), std::string::npos);
  ASSERT_EQ(RunTool("service-stop CvxTestSvc", &output), 0) << output;
  EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
  EXPECT_EQ(RunTool("service-stop CvxTestSvc", &output), 1);
  EXPECT_NE(output.find("1062"), std::string::npos);
  EXPECT_EQ(RunTool("service-start NoSuchService", &output), 1);
  EXPECT_NE(output.find("1060"), std::string::npos);

  // The restart starts automatic services.
  ASSERT_EQ(RunTool("boot", &output), 0) << output;
  EXPECT_EQ(WaitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
  ASSERT_EQ(RunTool("service-stop CvxTestSvc", &output), 0) << output;

  ASSERT_EQ(RunTool("eventlog Application", &output), 0);
  EXPECT_NE(output.find("CvxTestService"), std::string::npos);
  EXPECT_NE(output.find("started CvxTestSvc alpha"), std::string::npos);
  EXPECT_NE(output.find("Information"), std::string::npos);
  auto texts = ServiceTexts();
  // The argument given to service-start belongs to that start alone: the one made by boot logs
  // just the name. The failed commands leave no entries.
  EXPECT_EQ(texts,
            (std::vector<std::u16string>{u"started CvxTestSvc alpha", u"stopped", u"started CvxTestSvc", u"stopped"}));
  CloseServiceHandle(service);
}

// Runs the tool as another account against a service owned by the administrator. The prefix is
// opened for reading first, so the refusal comes from the access check and not from a path that
// can't be reached.
TEST_F(ServiceTest, OrdinaryUserIsRefused) {
  std::optional<OtherAccount> nobody = UnprivilegedAccount();
  if (!nobody) GTEST_SKIP() << "needs an account \"nobody\" to play an ordinary user";
  SC_HANDLE service = Install();
  ASSERT_NE(service, nullptr);
  ::chmod(prefix_.c_str(), 0755);
  // The tool as the other account can run it, wherever the build lives.
  StagedProgram tool(ToolPath());
  std::vector<std::string> environment = tool.Environment();
  std::vector<char*> envp;
  // These pointers lead into the strings of `environment`, which must therefore stay alive and
  // unchanged until the tool has run.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = tool.path().string();
  auto run_tool = [&](const char* verb, int output) {
    // `verb` and `output` are copied because they end with the outer call, while the returned
    // function runs later.
    return [&, verb, output] {
      ::dup2(output, 1);
      ::dup2(output, 2);
      ::execle(program.c_str(), program.c_str(), verb, "CvxTestSvc", static_cast<char*>(nullptr), envp.data());
      // Reached just when the exec fails, with a value that can't pass for the tool's own exit
      // code 1.
      return 101;
    };
  };
  int null = ::open("/dev/null", O_WRONLY);
  EXPECT_EQ(RunAs(*nobody, run_tool("service-start", null)), 1);
  ::close(null);

  // The refusal itself, in the tool's words.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::string output;
  // Drains the pipe while the tool runs, so that long output can't fill it and block the tool.
  std::thread reader([&] {
    char buffer[256];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
  });
  RunAs(*nobody, run_tool("service-stop", pipe_fds[1]));
  ::close(pipe_fds[1]);
  // The reader stops at end of file, which needs the write end closed first; joining before that
  // close would wait forever.
  reader.join();
  ::close(pipe_fds[0]);
  // Code 5 is access denied; the parenthesis keeps longer codes such as 50 from matching.
  EXPECT_NE(output.find("error 5)"), std::string::npos) << output;
  SERVICE_STATUS state{};
  ASSERT_TRUE(QueryServiceStatus(service, &state));
  EXPECT_EQ(state.dwCurrentState, SERVICE_STOPPED);
  CloseServiceHandle(service);
}

// The socket accepts connections from other accounts, so a caller that says nothing or leaves
// early must neither end the service nor block its next control.
TEST_F(ServiceTest, AnotherAccountHangingUpOnTheControlSocketLeavesTheServiceRunning) {
  std::optional<OtherAccount> nobody = UnprivilegedAccount();
  if (!nobody) GTEST_SKIP() << "needs an account \"nobody\" to play an ordinary user";
  SC_HANDLE service = Install();
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  ASSERT_EQ(WaitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
  SERVICE_STATUS_PROCESS process{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof process,
                                   &needed));
  ::chmod(prefix_.c_str(), 0755);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = win::svc::internal::SocketFile(u"CvxTestSvc").string();
  // The structure was zeroed, so copying at most one byte less than the field keeps the path
  // terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  // Connect and hang up at once, many times; then connect and say nothing.
  EXPECT_EQ(RunAs(*nobody,
                  [&] {
                    for (int i = 0; i < 200; ++i) {
                      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                      // 2 marks a failure in the repeated connects and 3 one in the silent
                      // connect, so the result tells which part broke.
                      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
                      ::close(fd);
                    }
                    // Left open without a word until its process ends.
                    int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    return ::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 3;
                  }),
            0);
  SERVICE_STATUS state{};
  ASSERT_TRUE(QueryServiceStatus(service, &state));
  EXPECT_EQ(state.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  // Signal 0 delivers nothing and just checks that the original process still exists.
  EXPECT_EQ(::kill(static_cast<pid_t>(process.dwProcessId), 0), 0);
  // An answer here shows that the control loop still serves callers after the abandoned
  // connections.
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &state));
  EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
  CloseServiceHandle(service);
}

}  // namespace
