// The agent program Nq2Agent.exe serving an independent console (Python,
// written from the record layout) over TCP, against a real Nq2Engine.exe
// with a FAT image drive: the format's byte examples and damaged records,
// a schedule put and reported, a defragmentation started and the idle drive
// stopped, the statistics the engine wrote delivered once per console, and
// a configuration that replaces each drive's exclusions by drive prefix.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/com/StringListVariant.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/TestSupport.h"
#include "tests/system/EngineClientSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/winsock.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using win::atl::CComBSTR;
using win::atl::CComPtr;

[[maybe_unused]] ::testing::Environment* const g_environment = engineclient::AddMachineEnvironment("agent-console");

std::string Q(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The console's exit status and what it printed.
std::pair<int, std::string> Console(DWORD port, const std::string& arguments) {
  std::string output;
  int status = -1;
  if (FILE* pipe = ::popen(("python3 '" + SourceFile("agent/service/tests/ConsoleClient.py") + "' " +
                            std::to_string(port) + " " + arguments)
                               .c_str(),
                           "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    status = ::pclose(pipe);
  }
  return {status, output};
}

class AgentConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA wsa{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    void* utilities = ::dlopen(BuildProgram("Nq2Utils.dll").c_str(), RTLD_NOW);
    ASSERT_NE(utilities, nullptr) << ::dlerror();
    auto register_server = reinterpret_cast<HRESULT (*)()>(::dlsym(utilities, "DllRegisterServer"));
    ASSERT_EQ(register_server ? register_server() : E_FAIL, S_OK);
    const auto image = engineclient::Images() / "g.img";
    ASSERT_EQ(engineclient::Shell("mkfs.fat -C -F 16 -s 8 " + Q(image) + " 16384 >/dev/null && echo ok"), "ok\n");
    ASSERT_EQ(win::fs::AttachDrive('G', image), 0u);

    s_port = TestServerPort();
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"ManageOnPort", s_port),
              0);
    ASSERT_EQ(RunProgram(BuildProgram("Nq2Agent.exe"), {"/RegServer"}), 0);
    std::string program = BuildProgram("Nq2Agent.exe");
    std::vector<char*> argv{program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&s_agent, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Serving once an empty request is answered.
    for (int tries = 0; tries < 100 && Console(s_port, "empty").first != 0; ++tries) std::this_thread::sleep_for(200ms);
  }
  static void TearDownTestSuite() {
    if (s_agent > 0) {
      ::kill(s_agent, SIGKILL);
      ::waitpid(s_agent, nullptr, 0);
    }
    RunProgram(BuildProgram("Nq2Agent.exe"), {"/UnregServer"});
    WSACleanup();
  }

  static inline DWORD s_port = 0;
  static inline pid_t s_agent = 0;
};

TEST_F(AgentConsoleTest, AScriptedConsoleManagesTheAgentAndReceivesEachStatisticsRowOnce) {
  ASSERT_EQ(Console(s_port, "empty").first, 0) << "the agent does not serve its console";
  EXPECT_EQ(Console(s_port, "records").first, 0);

  // A run of the engine, started and watched by the console, writes its
  // statistics; the console's report carries them once.
  ASSERT_EQ(Console(s_port, "defrag G").first, 0);
  const auto online = [] { return engineclient::Sql("SELECT COUNT(*) FROM StatsDefragOnline;"); };
  for (int waited = 0; waited < 100 && online() == "0\n"; ++waited) std::this_thread::sleep_for(100ms);
  ASSERT_NE(online(), "0\n");
  const std::string rows = engineclient::Sql(
      "SELECT (SELECT COUNT(*) FROM StatsAnalyze) + (SELECT COUNT(*) FROM StatsDefragOnline) +"
      " (SELECT COUNT(*) FROM StatsDefragOffline);");
  EXPECT_EQ(Console(s_port, "report Console1"), std::make_pair(0, rows));
  EXPECT_EQ(Console(s_port, "report CONSOLE1"), std::make_pair(0, std::string("0\n")));
  EXPECT_EQ(Console(s_port, "report Console2"), std::make_pair(0, rows));

  // Exclusions by drive prefix: G gets its own entries only.
  EXPECT_EQ(Console(s_port, "exclude 'g:\\one' 'Q:\\elsewhere' 'G:\\two'").first, 0);
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  CComPtr<IDrive> drive;
  ASSERT_EQ(manager->GetDrive(CComBSTR(engineclient::VolumeOf('G')), &drive), S_OK);
  VARIANT names;
  VariantInit(&names);
  ASSERT_EQ(drive->get_ExcludedFilesAndDirs(&names), S_OK);
  std::vector<std::u16string> list;
  VariantToStringList(names, list);
  VariantClear(&names);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"g:\\one", u"G:\\two"}));
}

// The drive G's excluded files and folders as the engine keeps them.
std::vector<std::u16string> ExclusionsOfG() {
  std::vector<std::u16string> list;
  CComPtr<IDriveManager> manager;
  CComPtr<IDrive> drive;
  VARIANT names;
  VariantInit(&names);
  if (manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER) == S_OK &&
      manager->GetDrive(CComBSTR(engineclient::VolumeOf('G')), &drive) == S_OK &&
      drive->get_ExcludedFilesAndDirs(&names) == S_OK)
    VariantToStringList(names, list);
  VariantClear(&names);
  return list;
}

// An ordinary account's console on this computer is closed before its
// first record is read: its configuration changes nothing, and the
// administrator's console goes on being served.
TEST_F(AgentConsoleTest, AnOrdinaryAccountsConsoleIsClosedBeforeAnyRecord) {
  const auto account = UnprivilegedAccount();
  if (!account) GTEST_SKIP() << "no unprivileged account to try the console as";
  ASSERT_EQ(Console(s_port, "exclude 'G:\\kept'").first, 0);
  const std::string port = std::to_string(s_port);
  // The account may not read the checkout: it runs a copy of the client
  // from a folder every account can enter.
  char folder[] = "/tmp/cvx-console-client-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::filesystem::path client = std::filesystem::path(folder) / "ConsoleClient.py";
  std::filesystem::copy_file(SourceFile("agent/service/tests/ConsoleClient.py"), client);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  std::filesystem::permissions(client, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  EXPECT_EQ(RunAs(*account,
                  [&] {
                    ::execlp("python3", "python3", client.c_str(), port.c_str(), "shut", "G:\\taken", nullptr);
                    return 127;
                  }),
            0);
  std::filesystem::remove_all(folder);
  EXPECT_EQ(ExclusionsOfG(), (std::vector<std::u16string>{u"G:\\kept"}));
  EXPECT_EQ(Console(s_port, "empty").first, 0);
}

}  // namespace
