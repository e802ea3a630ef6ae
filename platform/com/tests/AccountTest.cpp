// What an activation gets from the accounts of the machine, with the real
// prefix tool, servers and an ordinary account ("nobody") playing the
// other user: explicit credentials on this computer, checked where the
// password hashes can be read, and the elevation moniker, answered at once
// for the administrator and through the machine's consent and its broker
// for anyone else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ComTest.h"
#include "platform/com/ComInternal.h"
#include "platform/com/tests/TestPrefix.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/logon.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/text.h"
#include "win/uniquehandle.h"

extern char** environ;

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

constexpr char kPassword[] = "Right horse 7";

// What a program printed to its standard output, run as `account` when given.
std::string Output(const std::vector<std::string>& args, const std::optional<OtherAccount>& account = std::nullopt,
                   int* status = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  std::string output;
  std::thread reader([&] {
    char buffer[512];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  });
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  auto body = [&] {
    ::dup2(fds[1], 1);
    ::execve(argv[0], argv.data(), environ);
    return 101;
  };
  int result = -1;
  if (account) {
    result = RunAs(*account, body);
  } else if (const pid_t pid = ::fork(); pid == 0) {
    ::_exit(body());
  } else if (pid > 0) {
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    result = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  }
  if (status) *status = result;
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

std::string Tool(const std::string& arguments) { return PrefixTool(arguments); }

std::string ClsidText(REFCLSID clsid) {
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  return win::ToUtf8(win::WideView(text));
}

// The broker's process as the service manager records it: its id once it
// runs, else 0.
DWORD BrokerProcess() {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  win::UniqueServiceHandle service(
      OpenServiceW(manager.Get(), win::com::kElevationBrokerService, SERVICE_QUERY_STATUS));
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                            &needed))
    return 0;
  return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

// Waits for a broker other than `gone` to run: woken by every change of the
// services' records (no polling); a minute without one fails the test.
DWORD BrokerBackAfter(DWORD gone) {
  const int changes = ::inotify_init1(IN_CLOEXEC);
  if (changes < 0) return 0;
  ::inotify_add_watch(changes, (comtest::TestPrefix() / "run" / "services").c_str(),
                      IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
  DWORD back = 0;
  for (;;) {
    back = BrokerProcess();
    if (back != 0 && back != gone) break;
    pollfd wait{changes, POLLIN, 0};
    if (::poll(&wait, 1, 60000) <= 0) {
      back = 0;
      break;
    }
    char events[4096];
    (void)!::read(changes, events, sizeof events);
  }
  ::close(changes);
  return back;
}

// A program started and read line by line.
struct CRunning {
  pid_t pid = -1;
  FILE* output = nullptr;
  std::string Line() {
    char line[256];
    if (!output || !std::fgets(line, sizeof line, output)) return "";
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) std::fclose(output);
    output = nullptr;
    return status;
  }
};

CRunning Start(const std::vector<std::string>& args) {
  int fds[2];
  CRunning running;
  if (::pipe(fds) != 0) return running;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  running.pid = ::fork();
  if (running.pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(101);
  }
  ::close(fds[1]);
  running.output = ::fdopen(fds[0], "r");
  return running;
}

class ComAccountTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ::chmod(comtest::TestPrefix().c_str(), 0755);
    ::setenv("CVXPREFIX", comtest::BinPath("cvxprefix").c_str(), 1);
    init_ = Tool("init");
    ASSERT_EQ(RunProgram(comtest::BinPath("ComTestServer.exe"), {"/RegServer"}), 0);
  }

  // The servers these tests started end now, not when their prefix goes.
  static void TearDownTestSuite() {
    Tool("service-stop ElevationBroker");
    if (server_pid_ > 0) ::kill(server_pid_, SIGTERM);
  }

  void SetUp() override {
    nobody_ = UnprivilegedAccount();
    if (!nobody_) GTEST_SKIP() << "needs root and an account \"nobody\" to play another user";
  }

  // The test client as the administrator or as nobody.
  std::string Client(const std::vector<std::string>& args, bool as_nobody) {
    std::vector<std::string> all = {comtest::BinPath("ComTestClient.exe")};
    if (as_nobody) all.push_back("--as-nobody");
    all.insert(all.end(), args.begin(), args.end());
    return Output(all);
  }

  std::optional<OtherAccount> nobody_;
  static inline LONG server_pid_ = 0;
  static inline std::string init_;  // what the machine's set-up said
};

LONG LiveObjects(ITestEcho* echo) {
  LONG count = -1;
  EXPECT_EQ(echo->LiveObjects(&count), S_OK);
  return count;
}

TEST_F(ComAccountTest, ExplicitCredentialsAreCheckedAgainstTheMachinesAccountsBeforeTheServerIsReached) {
  ASSERT_EQ(win::SetAccountPassword(u"nobody", win::FromUtf8(kPassword)), ERROR_SUCCESS);
  CComPtr<ITestEcho> echo;
  ASSERT_EQ(echo.CoCreateInstance(CLSID_TestEcho, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  LONG server = 0;
  ASSERT_EQ(echo->ProcessId(&server), S_OK);
  server_pid_ = server;
  const LONG live = LiveObjects(echo);

  // The administrator's process checks them itself.
  const std::string granted = "hr=0x00000000 pid=" + std::to_string(server) + " uid=0 caller=SYSTEM";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"as", "nobody", kPassword}, granted},
      {{"as", "nobody", kPassword, "ansi"}, granted},
      {{"as", "nobody", "wrong horse"}, "hr=0x80070005 pid=0 uid=0 caller="},
      {{"as", "no-such-account", kPassword}, "hr=0x80070005 pid=0 uid=0 caller="},
      {{"as", "nobody", kPassword, "none"}, "hr=0x80070057 pid=0 uid=0 caller="},
  };
  for (const Case& c : cases) EXPECT_EQ(Client(c.args, false), c.expected) << c.args[1] << " " << c.args[2];
  EXPECT_EQ(LiveObjects(echo), live);

  // Another account cannot read the hashes: the administrator's server
  // checks them before it hands out its class.
  EXPECT_EQ(Client({"as", "nobody", kPassword}, true),
            "hr=0x00000000 pid=" + std::to_string(server) + " uid=0 caller=nobody");
  EXPECT_EQ(Client({"as", "nobody", "wrong horse"}, true), "hr=0x80070005 pid=0 uid=0 caller=");
  EXPECT_EQ(LiveObjects(echo), live);
  ASSERT_EQ(win::SetAccountPassword(u"nobody", u""), ERROR_SUCCESS);
}

// nobody guesses daemon's password at the administrator's server: the
// failures lock nobody's own attempts, never the administrator's or
// daemon's, and are counted under nobody's account.
TEST_F(ComAccountTest, WrongPasswordsSentByOneAccountLockOnlyThatAccountsAttempts) {
  if (!::getpwnam("daemon")) GTEST_SKIP() << "needs an account \"daemon\" to guess at";
  ASSERT_EQ(win::SetAccountPassword(u"daemon", win::FromUtf8(kPassword)), ERROR_SUCCESS);
  CComPtr<ITestEcho> echo;
  ASSERT_EQ(echo.CoCreateInstance(CLSID_TestEcho, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  LONG server = 0;
  ASSERT_EQ(echo->ProcessId(&server), S_OK);
  server_pid_ = server;
  const std::string refused = "hr=0x80070005 pid=0 uid=0 caller=";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Client({"as", "daemon", "wrong horse"}, true), refused) << i;
  EXPECT_EQ(Client({"as", "daemon", kPassword}, true), refused) << "nobody's own attempts are held";
  EXPECT_EQ(Client({"as", "daemon", kPassword}, false),
            "hr=0x00000000 pid=" + std::to_string(server) + " uid=0 caller=SYSTEM")
      << "the administrator's are not";
  const std::u16string callers = u"SAM\\Calvorix\\Accounts\\daemon\\Callers\\";
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, callers + win::FromUtf8(std::to_string(nobody_->uid))));
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, callers + u"0"));
  ASSERT_EQ(win::SetAccountPassword(u"daemon", u""), ERROR_SUCCESS);
}

TEST_F(ComAccountTest, TheElevationMonikerAsksTheMachinesConsentForOtherAccountsOnly) {
  const std::string moniker = "Elevation:Administrator!new:" + ClsidText(CLSID_TestEcho);
  const std::string clsid = ClsidText(CLSID_TestEcho);
  ASSERT_NE(Tool("consent deny").find("consent: deny"), std::string::npos);
  // The administrator is not asked.
  const std::string mine = Client({"elevate", moniker}, false);
  EXPECT_EQ(mine.rfind("hr=0x00000000 pid=", 0), 0u) << mine;
  EXPECT_NE(mine.find(" uid=0 caller=SYSTEM"), std::string::npos) << mine;
  EXPECT_TRUE(win::com::ElevationPrompts().empty());

  // Another account is asked: declined, then approved.
  EXPECT_EQ(Client({"elevate", moniker}, true), "hr=0x800704C7 pid=0 uid=0 caller=");
  ASSERT_NE(Tool("consent approve").find("consent: approve"), std::string::npos);
  const std::string theirs = Client({"elevate", moniker}, true);
  EXPECT_EQ(theirs.rfind("hr=0x00000000 pid=", 0), 0u) << theirs;
  // The server runs as the administrator and sees its caller as it is.
  EXPECT_NE(theirs.find(" uid=0 caller=nobody"), std::string::npos) << theirs;
  EXPECT_EQ(win::com::ElevationPrompts(),
            (std::vector<std::string>{"nobody|" + clsid + "|declined", "nobody|" + clsid + "|approved"}));

  // Only the administrator sets the answer.
  int status = 0;
  Output({comtest::BinPath("cvxprefix"), "consent", "deny"}, nobody_, &status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(win::com::ElevationConsentGiven());

  // Without its broker another account gets nothing, and cannot plant one.
  Tool("service-stop ElevationBroker");
  EXPECT_EQ(Client({"elevate", moniker}, true), "hr=0x80080005 pid=0 uid=0 caller=");
  const std::string planted =
      (std::filesystem::path(win::com::EndpointFolder()) / ("class-" + ClsidText(win::com::CLSID_ElevationBroker)))
          .string();
  EXPECT_EQ(RunAs(*nobody_,
                  [&] {
                    const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    return fd >= 0 && ::write(fd, "/tmp/elsewhere\n", 15) == 15 ? 0 : 1;
                  }),
            0);
  EXPECT_EQ(Client({"elevate", moniker}, true), "hr=0x80080005 pid=0 uid=0 caller=");
  std::filesystem::remove(planted);
  EXPECT_EQ(win::com::ElevationPrompts().size(), 2u);
}

// The broker hands the image files of the machine's drives, read-only, and
// the volumes' lock files to the machine's administrators, and nothing
// else, to nobody else.
TEST_F(ComAccountTest, TheBrokerHandsTheDrivesImagesToAdministratorsOnly) {
  const std::filesystem::path images = comtest::TestPrefix() / "images";
  std::filesystem::create_directories(images);
  const std::string image = (images / "x.img").string(), other = (images / "other.img").string();
  for (const std::string& file : {image, other}) {
    std::ofstream(file, std::ios::binary) << std::string(4096, '\x2a');
    ::chmod(file.c_str(), 0600);
  }
  ASSERT_EQ(win::fs::AttachDrive('X', image), 0u);
  ASSERT_NE(Tool("broker").find("broker: running"), std::string::npos);
  // The drive's files in the run folder, as its writers (root's) make them.
  const GUID volume = win::fs::ImageVolumeGuid(image);
  const std::string page = win::fs::VolumeRunFileName(volume, ".page"),
                    lock = win::fs::VolumeRunFileName(volume, ".lock");
  const std::filesystem::path run = comtest::TestPrefix() / "run";
  for (const std::string& name : {page, lock}) {
    std::ofstream(run / name, std::ios::binary) << '\x07';
    ::chmod((run / name).c_str(), 0600);
  }
  const std::size_t logged = win::com::ElevationPrompts().size();
  const std::filesystem::path administrators = win::AdministratorsFile();
  std::string listed;
  if (std::ifstream in(administrators); in) listed.assign(std::istreambuf_iterator<char>(in), {});

  struct Case {
    std::vector<std::string> args;
    const char *ordinary, *administrator;
  };
  const Case cases[] = {
      {{"image", image}, "refused", "granted 42"},
      {{"image", images.string() + "/../images/x.img"}, "refused", "granted 42"},
      // Not a drive of the machine, though root's like the drive's image.
      {{"image", other}, "refused", "refused"},
      {{"image", "/etc/shadow"}, "refused", "refused"},
      // The volume page of the drive, read-only; no other name of the run
      // folder, the lock file (with which a reader could keep a writer out)
      // included, nor the page of a volume that is no drive of the machine.
      {{"image", page, "page"}, "refused", "granted 7"},
      {{"image", lock, "page"}, "refused", "refused"},
      {{"image", "volume-0123abcd.page", "page"}, "refused", "refused"},
      {{"image", "volume-0123abcd.lock", "page"}, "refused", "refused"},
      {{"image", "volume-zz.page", "page"}, "refused", "refused"},
      {{"image", "registry", "page"}, "refused", "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(Client(c.args, true), c.ordinary) << c.args[1];
  ASSERT_EQ(win::AddAdministrator("nobody"), ERROR_SUCCESS);
  for (const Case& c : cases) EXPECT_EQ(Client(c.args, true), c.administrator) << c.args[1];
  // Nothing was made in the run folder, nothing written.
  EXPECT_FALSE(std::filesystem::exists(run / "volume-0123abcd.page"));
  EXPECT_FALSE(std::filesystem::exists(run / "volume-0123abcd.lock"));
  EXPECT_EQ(std::filesystem::file_size(run / page), 1u);
  // A drive's page no writer has made yet is made, one page of root's.
  std::filesystem::remove(run / page);
  EXPECT_EQ(Client({"image", page, "page"}, true), "granted 0");
  struct stat made {};
  ASSERT_EQ(::stat((run / page).c_str(), &made), 0);
  EXPECT_EQ(made.st_size, 4096);
  EXPECT_EQ(made.st_uid, 0u);
  EXPECT_EQ(made.st_mode & 0777, 0600u);
  // Every grant is in the administrator's log.
  const std::vector<std::string> prompts = win::com::ElevationPrompts();
  const std::vector<std::string> grants(prompts.begin() + static_cast<std::ptrdiff_t>(logged), prompts.end());
  const std::pair<std::string, long> recorded[] = {{"nobody|read the drive image " + image + "|granted", 1},
                                                   {"nobody|read the volume page " + page + "|granted", 2}};
  for (const auto& [granted, times] : recorded)
    EXPECT_EQ(std::count(grants.begin(), grants.end(), granted), times) << granted;
  EXPECT_EQ(
      std::count_if(grants.begin(), grants.end(), [](const std::string& line) { return line.ends_with("|granted"); }),
      4);
  // nobody is an ordinary account again for the other tests.
  std::ofstream(administrators, std::ios::trunc) << listed;
  Tool("service-stop ElevationBroker");
  win::fs::DetachDrive('X');
}

// One account floods the broker with requests it declines: a few are
// recorded, the rest counted, and the administrator's log stays small.
TEST_F(ComAccountTest, AFloodOfDeclinedElevationsKeepsTheBrokersLogSmall) {
  const std::string moniker = "Elevation:Administrator!new:" + ClsidText(CLSID_TestEcho);
  ASSERT_NE(Tool("consent deny").find("consent: deny"), std::string::npos);
  const std::size_t before = win::com::ElevationPrompts().size();
  EXPECT_EQ(Client({"elevate", moniker, "3000"}, true), "hr=0x800704C7 pid=0 uid=0 caller=");
  const std::vector<std::string> prompts = win::com::ElevationPrompts();
  ASSERT_GT(prompts.size(), before);
  // At most the caller's burst and a line or two carrying a count of the
  // requests passed over (more only if the run lasted minutes).
  EXPECT_LE(prompts.size() - before, 100u);
  EXPECT_EQ(prompts.back(), "nobody|" + ClsidText(CLSID_TestEcho) + "|declined");
  const std::string again = Client({"elevate", moniker, "1000"}, true);
  EXPECT_EQ(again, "hr=0x800704C7 pid=0 uid=0 caller=");
  const std::vector<std::string> after = win::com::ElevationPrompts();
  EXPECT_LE(after.size() - prompts.size(), 22u);
  EXPECT_LT(std::filesystem::file_size(comtest::TestPrefix() / "log" / "elevation.log"), 16384u);
  Tool("service-stop ElevationBroker");
}

// The broker is the machine's: running once the machine is made, started
// with it at the restart, and started again by the service manager when it
// is killed, idle or while an administrator waits on a program it started;
// the wait ends at the program's own end with the program's own code.
TEST_F(ComAccountTest, TheBrokerComesBackWhenKilledAndAWaitOnItsProgramEndsWithTheProgramsCode) {
  EXPECT_NE(init_.find("broker: running"), std::string::npos) << "the machine's set-up started it: " << init_;
  Tool("service-stop ElevationBroker");
  ASSERT_EQ(BrokerProcess(), 0u);
  EXPECT_NE(Tool("boot").find("services: done"), std::string::npos);
  const DWORD first = BrokerProcess();
  ASSERT_NE(first, 0u) << "the restart started it";

  // Killed idle.
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  const DWORD second = BrokerBackAfter(first);
  ASSERT_NE(second, 0u) << Tool("service-list");

  // Killed while the administrator waits on a program it started.
  const std::filesystem::path administrators = win::AdministratorsFile();
  std::string listed;
  if (std::ifstream in(administrators); in) listed.assign(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(win::AddAdministrator("nobody"), ERROR_SUCCESS);
  ASSERT_NE(Tool("consent approve").find("consent: approve"), std::string::npos);
  const std::filesystem::path fifo = comtest::TestPrefix() / "go";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string shell = win::ToUtf8(win::fs::MachinePathOf("/bin/sh"));
  CRunning waiting = Start({comtest::BinPath("ComTestClient.exe"), "--as-nobody", "runas", shell,
                            "-c \"read line < '" + fifo.string() + "'; exit 77\""});
  EXPECT_EQ(waiting.Line(), "started");
  ASSERT_EQ(::kill(static_cast<pid_t>(second), SIGKILL), 0);
  const DWORD third = BrokerBackAfter(second);
  ASSERT_NE(third, 0u) << Tool("service-list");
  // The program still runs, and so does the wait on it.
  int status = 0;
  EXPECT_EQ(::waitpid(waiting.pid, &status, WNOHANG), 0);
  std::ofstream(fifo) << "go\n";
  EXPECT_EQ(waiting.Line(), "ended 77");
  waiting.Wait();

  // The next request works.
  CRunning next = Start({comtest::BinPath("ComTestClient.exe"), "--as-nobody", "runas", shell, "-c \"exit 5\""});
  EXPECT_EQ(next.Line(), "started");
  EXPECT_EQ(next.Line(), "ended 5");
  next.Wait();
  std::ofstream(administrators, std::ios::trunc) << listed;
  Tool("consent deny");
}

// Starting a service by its name is an elevated request: an administrator
// that is not root is asked the consent, and each answer is recorded.
TEST_F(ComAccountTest, AnAdministratorsStartOfAServiceByNameAsksTheConsent) {
  {
    win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    win::UniqueServiceHandle service(CreateServiceW(manager.Get(), u"NoProgramHere", u"No program here",
                                                    SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                    SERVICE_ERROR_NORMAL, u"C:\\Windows\\NoProgramHere.exe", nullptr,
                                                    nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service.Get() || GetLastError() == ERROR_SERVICE_EXISTS);
  }
  ASSERT_NE(Tool("broker").find("broker: running"), std::string::npos);
  const std::filesystem::path administrators = win::AdministratorsFile();
  std::string listed;
  if (std::ifstream in(administrators); in) listed.assign(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(win::AddAdministrator("nobody"), ERROR_SUCCESS);
  const std::size_t logged = win::com::ElevationPrompts().size();
  struct Case {
    const char* consent;
    const char* error;  // the tool's report of the start
    const char* recorded;
  };
  const Case cases[] = {
      {"deny", "(error 1223)", "nobody|start the service NoProgramHere|declined"},
      // Asked and approved: the start goes on (and fails only for want of
      // the program).
      {"approve", "(error 2)", "nobody|start the service NoProgramHere|approved"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(Tool(std::string("consent ") + c.consent).find(c.consent), std::string::npos);
    const std::string reported =
        Output({"/bin/sh", "-c", comtest::BinPath("cvxprefix") + " service-start NoProgramHere 2>&1"}, nobody_);
    EXPECT_NE(reported.find(c.error), std::string::npos) << c.consent << ": " << reported;
    const std::vector<std::string> prompts = win::com::ElevationPrompts();
    EXPECT_NE(std::find(prompts.begin() + static_cast<std::ptrdiff_t>(logged), prompts.end(), c.recorded),
              prompts.end())
        << c.consent;
  }
  std::ofstream(administrators, std::ios::trunc) << listed;
  Tool("consent deny");
}

TEST_F(ComAccountTest, OnlyTheElevationMonikerIsBoundAndOnlyForALocalServer) {
  const std::u16string clsid = win::FromUtf8(ClsidText(CLSID_TestEcho));
  BIND_OPTS3 local{};
  local.cbStruct = sizeof local;
  local.dwClassContext = CLSCTX_LOCAL_SERVER;
  BIND_OPTS3 inproc = local;
  inproc.dwClassContext = CLSCTX_INPROC_SERVER;
  BIND_OPTS plain{sizeof(BIND_OPTS), 0, 0, 0};
  struct Case {
    std::u16string name;
    BIND_OPTS* options;
    HRESULT expected;
  };
  const Case cases[] = {
      {u"Elevation:Administrator!new:" + clsid, &local, S_OK},
      {u"elevation:highest!NEW:" + clsid, &local, S_OK},
      {u"Elevation:Administrator!clsid:" + clsid, &local, S_OK},
      {u"Elevation:Administrator!new:" + clsid, &inproc, E_INVALIDARG},
      {u"Elevation:Administrator!new:" + clsid, &plain, E_INVALIDARG},
      {u"Elevation:Administrator!new:" + clsid, nullptr, E_INVALIDARG},
      {u"Elevation:Guest!new:" + clsid, &local, MK_E_SYNTAX},
      {u"Elevation:Administrator!new:5C1F7A10", &local, MK_E_SYNTAX},
      {u"Elevation:Administrator" + clsid, &local, MK_E_SYNTAX},
      {u"Session:1!new:" + clsid, &local, MK_E_SYNTAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.name));
    const bool class_object = c.name.find(u"clsid:") != std::u16string::npos;
    IUnknown* object = nullptr;
    EXPECT_EQ(CoGetObject(c.name.c_str(), c.options, class_object ? IID_IClassFactory : IID_ITestEcho,
                          reinterpret_cast<void**>(&object)),
              c.expected);
    EXPECT_EQ(object != nullptr, c.expected == S_OK);
    if (object) object->Release();
  }
}

}  // namespace
