// The per-session agent in real processes against a fresh machine whose
// console user is another host account ("daemon"): the agent's connection
// starts it as that user and asks it; the Run value; a second start; the
// end of the session; and the refusals: another account ("nobody") neither
// gets answers from the session pipe nor is believed when it takes the
// pipe's name, and a session agent that stops answering costs the agent no
// more than its time-out.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "agent/service/AgentS1Connection.h"
#include "agent/service/SessionPrograms.h"
#include "common/rpc/AgentS1Protocol.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/svc.h"
#include "win/text.h"
#include "win/time.h"
#include "win/winuser.h"
#include "win/wtsapi.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr char16_t kAgentPath[] = u"T:\\Nq2Agent.exe";
constexpr char16_t kProgramName[] = u"Nq2AgentS1.exe";
const std::u16string kPipePath = u"\\\\.\\pipe\\" + AgentS1PipeName(win::session::kConsoleSession);

struct Account {
  uid_t uid;
  gid_t gid;
};

std::optional<Account> AccountNamed(const char* name) {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* entry = ::getpwnam(name);
  if (!entry) return std::nullopt;
  return Account{entry->pw_uid, entry->pw_gid};
}

std::optional<TestPrefix> g_prefix;
std::optional<Account> g_console;  // the console's user
std::optional<Account> g_other;    // another account
// The programs those accounts run, copied with their libraries where every
// account may enter, whatever the folders above the build tree allow.
std::optional<StagedProgram> g_session_agent;  // drive T:
std::optional<StagedProgram> g_probe;          // drive U:

class CMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_console = AccountNamed("daemon");
    g_other = AccountNamed("nobody");
    if (!g_console || !g_other) return;
    g_prefix.emplace("session-agent");
    g_session_agent.emplace(BuildProgram("Nq2AgentS1.exe"));
    g_probe.emplace("AgentS1Probe.exe");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    ASSERT_EQ(win::fs::AttachDrive('T', g_session_agent->path().parent_path().string()), 0u);
    ASSERT_EQ(win::fs::AttachDrive('U', g_probe->path().parent_path().string()), 0u);
    ::chmod(g_prefix->path().c_str(), 0755);
    win::session::ConsoleState state;
    state.user = u"daemon";
    state.last_input = GetTickCount() - 4321;
    ASSERT_EQ(win::session::WriteConsoleState(state), 0u);
  }
  void TearDown() override {
    g_prefix.reset();
    g_probe.reset();
    g_session_agent.reset();
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CMachineEnvironment());

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The pids of the machine's processes of a program, and their accounts.
std::vector<DWORD> ProcessesOf(const std::u16string& name) {
  std::vector<DWORD> found;
  DWORD ids[4096], bytes = 0;
  if (!EnumProcesses(ids, sizeof ids, &bytes)) return found;
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
    if (!process) continue;
    WCHAR base[260] = {};
    if (GetModuleBaseNameW(process, nullptr, base, 260) && _wcsicmp(base, name.c_str()) == 0) found.push_back(ids[i]);
    CloseHandle(process);
  }
  return found;
}

// Starts a program as the console's user in the console session, as the
// service does; the process handle.
HANDLE StartAsConsoleUser(const std::u16string& command_line) {
  HANDLE token = nullptr;
  if (!WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token)) return nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::u16string writable = command_line;
  writable.push_back(0);
  const BOOL started = CreateProcessAsUserW(token, nullptr, writable.data(), nullptr, nullptr, FALSE,
                                            NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process);
  CloseHandle(token);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Runs the probe's copy as `account` (a fork that drops to it and executes
// the probe); its pid.
pid_t SpawnProbeAs(const Account& account, const std::vector<std::string>& args) {
  const std::string program = g_probe->path().string();
  std::vector<std::string> text{program};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : text) argv.push_back(t.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PipeUp() { return WaitNamedPipeW(kPipePath.c_str(), 0) != FALSE || GetLastError() != ERROR_FILE_NOT_FOUND; }

void EndAll(const std::u16string& name) {
  for (DWORD pid : ProcessesOf(name)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  WaitFor([&] { return ProcessesOf(name).empty(); }, 5s);
}

class SessionAgentSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_prefix) GTEST_SKIP() << "needs root and the host accounts daemon and nobody";
  }
  void TearDown() override {
    if (!g_prefix) return;
    EndAll(kProgramName);
    EndAll(u"AgentS1Probe.exe");
    WaitFor([] { return !PipeUp(); }, 5s);
  }
};

TEST_F(SessionAgentSystemTest, InstallWritesTheQuotedPathWithItsLengthAndUninstallRemovesIt) {
  const auto run = [](const std::u16string& command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::u16string writable = command_line;
    writable.push_back(0);
    ASSERT_TRUE(
        CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  };
  run(u"T:\\Nq2AgentS1.exe /INSTALL");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &key),
            0);
  const std::u16string expected = u"\"T:\\Nq2AgentS1.exe\"";
  BYTE data[1024];
  DWORD type = 0, size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(key, u"Kv91AgentS1", nullptr, &type, data, &size), 0);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  ASSERT_EQ(size, (expected.size() + 1) * 2);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)), expected);
  run(u"T:\\Nq2AgentS1.exe a-b /uninstall");
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExW(key, u"Kv91AgentS1", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(SessionAgentSystemTest, TheAgentStartsItAsTheConsoleUserAndItAnswers) {
  CAgentS1Connection agent(kAgentPath);
  DWORD tick = 0;
  ASSERT_EQ(agent.GetLastInputTick(&tick), 0u);
  EXPECT_EQ(tick, win::session::ReadConsoleState().last_input);

  // One process, running with the console user's own host account.
  const std::vector<DWORD> running = ProcessesOf(kProgramName);
  ASSERT_EQ(running.size(), 1u);
  unsigned uid = 0;
  ASSERT_TRUE(win::process::ProcessAccount(running[0], &uid));
  EXPECT_EQ(uid, g_console->uid);

  // The screen saver or a monitor that is off (or not reported yet).
  bool saver = false;
  ASSERT_EQ(agent.IsScreenSaverRunning(&saver), 0u);
  EXPECT_TRUE(saver);
  EXPECT_EQ(win::ui::SetMonitorPower(true), 1u);
  ASSERT_EQ(agent.IsScreenSaverRunning(&saver), 0u);
  EXPECT_FALSE(saver);
  win::session::ConsoleState state = win::session::ReadConsoleState();
  state.screen_saver = true;
  ASSERT_EQ(win::session::WriteConsoleState(state), 0u);
  ASSERT_EQ(agent.IsScreenSaverRunning(&saver), 0u);
  EXPECT_TRUE(saver);
  state.screen_saver = false;
  ASSERT_EQ(win::session::WriteConsoleState(state), 0u);

  // A program that is not there: the request was carried out, its value
  // is the start's error.
  DWORD error = 0;
  ASSERT_EQ(agent.RunCommandLine(u"\"T:\\no such program.exe\"", &error), 0u);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // A second start in the session ends at once.
  HANDLE second = StartAsConsoleUser(u"\"T:\\Nq2AgentS1.exe\"");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(WaitForSingleObject(second, 10000), WAIT_OBJECT_0);
  CloseHandle(second);
  EXPECT_EQ(ProcessesOf(kProgramName), running);

  // Another account cannot even find the session pipe (3), which lives in
  // the console user's own folder.
  EXPECT_EQ(WaitExit(SpawnProbeAs(*g_other, {"connect"})), 3);
  // The console user's own account, its creator, opens it but gets no
  // answer (2): only the service's account is served.
  EXPECT_EQ(WaitExit(SpawnProbeAs(*g_console, {"connect"})), 2);
  ASSERT_EQ(agent.GetLastInputTick(&tick), 0u);

  // A log-off that is called off leaves it running; request 100 ends it.
  EXPECT_FALSE(win::ui::EndSession(true, true));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ProcessesOf(kProgramName), running);
  bool answer = false;
  ASSERT_EQ(agent.QuitAgentS1(&answer), 0u);
  EXPECT_TRUE(answer);
  EXPECT_TRUE(WaitFor([] { return ProcessesOf(kProgramName).empty(); }, 10s));
  // Nothing runs now: nothing is sent.
  EXPECT_EQ(agent.QuitAgentS1(&answer), 0u);

  // The next request starts it again; a real log-off ends it.
  ASSERT_EQ(agent.GetLastInputTick(&tick), 0u);
  ASSERT_EQ(ProcessesOf(kProgramName).size(), 1u);
  EXPECT_TRUE(win::ui::EndSession(true, false));
  EXPECT_TRUE(WaitFor([] { return ProcessesOf(kProgramName).empty(); }, 10s));
  // The dead connection fails once and the request after it starts it again.
  EXPECT_NE(agent.GetLastInputTick(&tick), 0u);
  EXPECT_EQ(agent.GetLastInputTick(&tick), 0u);
}

TEST_F(SessionAgentSystemTest, ASessionAgentThatStopsAnsweringCostsTheAgentOnlyTheTimeOut) {
  HANDLE hung = StartAsConsoleUser(u"\"U:\\AgentS1Probe.exe\" hang");
  ASSERT_NE(hung, nullptr);
  ASSERT_TRUE(WaitFor(PipeUp, 10s));
  CAgentS1Connection agent(kAgentPath);
  agent.SetReplyTimeout(500);
  DWORD tick = 0;
  // The probe never answers, so the call ends only by a time-out: this
  // one, well before the default ten seconds, however loaded the machine.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(agent.GetLastInputTick(&tick), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_FALSE(agent.IsConnected());
  TerminateProcess(hung, 1);
  CloseHandle(hung);
}

// Another account can take neither the session pipe's name nor the
// session's folder: whatever it planted where the folder goes, the agent
// takes the place back, and the per-session agent it starts answers.
TEST_F(SessionAgentSystemTest, AnotherAccountCannotTakeThePipesNameNorItsPlace) {
  const std::filesystem::path folder = g_prefix->path() / "run" / "pipe" / "session-1";
  const std::filesystem::path count = g_prefix->root() / "squatter-requests";
  ::chmod(g_prefix->root().c_str(), 0777);
  const OtherAccount other{g_other->uid, g_other->gid};
  for (const std::string planted : {"nothing", "a folder", "a link to a folder"}) {
    SCOPED_TRACE(planted);
    EndAll(kProgramName);
    if (planted != "nothing") {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      const std::string own = (g_prefix->root() / "own").string(), at = folder.string();
      ASSERT_EQ(RunAs(other,
                      [&] {
                        if (planted == "a folder") return ::mkdir(at.c_str(), 0777) == 0 ? 0 : 1;
                        if (::mkdir(own.c_str(), 0777) != 0 && errno != EEXIST) return 2;
                        return ::symlink(own.c_str(), at.c_str()) == 0 ? 0 : 3;
                      }),
                0);
    }
    // Its own server of the session's name cannot be made (4).
    EXPECT_EQ(WaitExit(SpawnProbeAs(*g_other, {"squat", count.string()})), 4);
    CAgentS1Connection agent(kAgentPath);
    DWORD tick = 0;
    ASSERT_EQ(agent.GetLastInputTick(&tick), 0u);
    EXPECT_EQ(tick, win::session::ReadConsoleState().last_input);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, g_console->uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

// A server the agent does not believe (here one of the service's own
// account) that holds the name keeps the per-session agent from serving:
// the one the agent starts ends at once saying so, and the agent tells its
// caller that rather than a bare refusal.
TEST_F(SessionAgentSystemTest, TheAgentIsToldWhenThePipesNameIsTaken) {
  const std::filesystem::path count = g_prefix->root() / "held-requests";
  const pid_t holder = SpawnProbeAs(Account{0, 0}, {"squat", count.string()});
  ASSERT_TRUE(WaitFor(PipeUp, 10s));
  // The program itself ends, as in every case, with exit code 0.
  HANDLE refused = StartAsConsoleUser(u"T:\\Nq2AgentS1.exe");
  ASSERT_TRUE(refused);
  EXPECT_EQ(WaitForSingleObject(refused, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeProcess(refused, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(refused);
  CAgentS1Connection agent(kAgentPath);
  DWORD tick = 12345;
  EXPECT_EQ(agent.GetLastInputTick(&tick), kAgentS1NameTaken);
  EXPECT_EQ(tick, 12345u);
  EXPECT_TRUE(WaitFor([] { return ProcessesOf(kProgramName).empty(); }, 10s));
  ::kill(holder, SIGKILL);
  WaitExit(holder);
  unsigned requests = 99;
  std::ifstream(count) >> requests;
  EXPECT_EQ(requests, 0u);  // not believed: no request reached it
  // Once the name is free, the next request starts one that answers.
  ASSERT_EQ(agent.GetLastInputTick(&tick), 0u);
  EXPECT_EQ(tick, win::session::ReadConsoleState().last_input);
}

}  // namespace
