// The agent program Nq2Agent.exe in real processes against a fresh
// machine: registration read back through the prefix tool's .reg export;
// the run under the prefix's service manager with its event-log texts;
// the console started from "ManageOnPort" at start; a battery broadcast
// that stops the runs of a real Nq2Engine.exe and is logged; the end of a
// session; the rights of an ordinary account.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "Nq2Agent.h"
#include "Nq2AutoUpd.h"
#include "Nq2Engine.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/RegExport.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/process.h"
#include "win/regfile.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/svc.h"
#include "win/text.h"
#include "win/winsock.h"
#include "win/wtsapi.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr char16_t kProductKey[] = u"Software\\Ostrel\\Calvorix\\2.0";
constexpr char16_t kUpdateSettingsKey[] = u"Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings";
std::optional<TestPrefix> g_prefix;

int RunAgent(const std::vector<std::string>& args) { return RunProgram(BuildProgram("Nq2Agent.exe"), args); }

class CMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix.emplace("agent-system");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout",
                                      120000),
              0);
    // The suite's programs as drive T:, the product key, the utilities
    // library's log object registered, and the engine as a local server
    // that ends soon after its last client.
    ASSERT_EQ(win::fs::AttachDrive('T', BuildProgramsDir()), 0u);
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kProductKey), 0);
    ::chmod(g_prefix->path().c_str(), 0755);
    ::setenv("CALVORIX_TEST_ENGINE_IDLE_MS", "2000", 1);
    void* utilities = ::dlopen(BuildProgram("Nq2Utils.dll").c_str(), RTLD_NOW);
    ASSERT_NE(utilities, nullptr) << ::dlerror();
    auto register_server = reinterpret_cast<HRESULT (*)()>(::dlsym(utilities, "DllRegisterServer"));
    ASSERT_EQ(register_server ? register_server() : E_FAIL, S_OK);
    ASSERT_EQ(RunProgram(BuildProgram("Nq2Engine.exe"), {"/RegServer"}), 0);
    // The update server, and its settings key as the installer leaves it.
    ASSERT_EQ(RunProgram(BuildProgram("Nq2AutoUpd.exe"), {"/RegServer"}), 0);
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kUpdateSettingsKey), 0);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    WSADATA wsa{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  }
  void TearDown() override {
    RunAgent({"/UnregServer"});
    RunProgram(BuildProgram("Nq2Engine.exe"), {"/UnregServer"});
    RunProgram(BuildProgram("Nq2AutoUpd.exe"), {"/UnregServer"});
    // The prefix goes once the engine has ended after its idle time.
    for (int waited = 0; waited < 100; ++waited) {
      DWORD ids[64] = {}, bytes = 0;
      if (!EnumProcesses(ids, sizeof ids, &bytes) || bytes <= sizeof(DWORD)) break;
      std::this_thread::sleep_for(100ms);
    }
    g_prefix.reset();
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CMachineEnvironment());

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

DWORD AgentState() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, u"Nq2Agent", SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS status{};
  DWORD state = service && QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return state;
}

DWORD AgentControlsAccepted() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, u"Nq2Agent", SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS status{};
  DWORD accepted = service && QueryServiceStatus(service, &status) ? status.dwControlsAccepted : 0xFFFFFFFF;
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return accepted;
}

// Starts the installed agent through the service manager and waits until
// it runs.
bool StartAgent() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, u"Nq2Agent", SERVICE_ALL_ACCESS);
  bool started = service && StartServiceW(service, 0, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return started && WaitFor([] { return AgentState() == SERVICE_RUNNING; }, 60s);
}

bool StopAgent() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, u"Nq2Agent", SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  bool stopping = service && ControlService(service, SERVICE_CONTROL_STOP, &status);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return stopping && WaitFor([] { return AgentState() == SERVICE_STOPPED; }, 60s);
}

// The texts the agent's event source wrote, oldest first.
std::vector<std::string> AgentEvents(DWORD event_id) {
  std::vector<std::string> texts;
  for (const auto& entry : win::eventlog::ReadLog(u"Application"))
    if (entry.source == u"Nq2Agent" && entry.event_id == event_id)
      texts.push_back(entry.strings.empty() ? std::string() : win::ToUtf8(entry.strings[0]));
  return texts;
}

int Console(DWORD port, const std::string& scenario) {
  return std::system(
      ("python3 '" + SourceFile("agent/service/tests/ConsoleClient.py") + "' " + std::to_string(port) + " " + scenario)
          .c_str());
}

void SetPowerManagementFlag(DWORD flag) {
  // The record's defaults with the fourth number replaced, and four empty
  // counted texts.
  std::vector<BYTE> record(20 + 16, 0);
  const DWORD numbers[5] = {1, 1, 0, flag, 0};
  std::memcpy(record.data(), numbers, sizeof numbers);
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"Security", record.data(), record.size()), 0);
}

class AgentServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (AgentState() == SERVICE_RUNNING) StopAgent();
    RunAgent({"/UnregServer"});
  }
};

TEST_F(AgentServiceTest, SwitchesWriteAndRemoveTheRegistrationAndTheService) {
  const std::string app_id = "HKEY_CLASSES_ROOT\\AppID";
  const std::string clsid = "HKEY_CLASSES_ROOT\\CLSID\\{399DF080-E92C-489E-97F2-52C92970008B}";
  const std::string prog_id = "HKEY_CLASSES_ROOT\\NQ2Agent.NQ2Agent";
  const std::string type_library = "HKEY_CLASSES_ROOT\\TypeLib\\{2AB2F181-6FDB-4CB3-BAD7-BDABB2B78440}";
  const std::string service = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Nq2Agent";

  ASSERT_EQ(RunAgent({"/RegServer"}), 0);
  std::string text = RegExport(g_prefix->path(), app_id);
  EXPECT_TRUE(Has(text, "AppID\\{B43B0B70-ABA9-4715-9969-44464FE3B273}]\r\n@=\"Nq2Agent\"")) << text;
  EXPECT_TRUE(Has(text, "AppID\\Nq2Agent.EXE]\r\n\"AppID\"=\"{B43B0B70-ABA9-4715-9969-44464FE3B273}\"")) << text;
  EXPECT_FALSE(Has(text, "LocalService")) << text;
  text = RegExport(g_prefix->path(), clsid);
  EXPECT_TRUE(Has(text, "@=\"NQ2Agent Class\"")) << text;
  EXPECT_TRUE(Has(text, "\"AppID\"=\"{B43B0B70-ABA9-4715-9969-44464FE3B273}\"")) << text;
  EXPECT_TRUE(Has(text, "LocalServer32]\r\n@=\"\\\"T:\\\\Nq2Agent.exe\\\"\"")) << text;
  EXPECT_TRUE(Has(text, "ProgID]\r\n@=\"NQ2Agent.NQ2Agent.1\"")) << text;
  EXPECT_TRUE(Has(text, "TypeLib]\r\n@=\"{2AB2F181-6FDB-4CB3-BAD7-BDABB2B78440}\"")) << text;
  EXPECT_TRUE(Has(RegExport(g_prefix->path(), prog_id), "CurVer]\r\n@=\"NQ2Agent.NQ2Agent.1\""));
  EXPECT_TRUE(Has(RegExport(g_prefix->path(), type_library), "T:\\\\Nq2Agent.exe"));
  EXPECT_TRUE(RegExport(g_prefix->path(), service).empty());

  // Any letter case, a slash or a hyphen, only at the end of the line.
  for (const char* option : {"-sErViCe", "/Service"}) {
    ASSERT_EQ(RunAgent({option}), 0) << option;
    text = RegExport(g_prefix->path(), app_id);
    EXPECT_TRUE(Has(text, "\"LocalService\"=\"Nq2Agent\"")) << text;
    EXPECT_TRUE(Has(text, "\"ServiceParameters\"=\"-Service\"")) << text;
    text = RegExport(g_prefix->path(), service);
    EXPECT_TRUE(Has(text, "\"Start\"=dword:00000003")) << text;
    // An own process, never an interactive one.
    EXPECT_TRUE(Has(text, "\"Type\"=dword:00000010")) << text;
    EXPECT_TRUE(Has(text, "\"DependOnService\"=hex(7):52,00,50,00,43,00,53,00,53,00,00,00,00,00")) << text;
  }
  ASSERT_EQ(RunAgent({"/regserver"}), 0);
  EXPECT_FALSE(Has(RegExport(g_prefix->path(), app_id), "LocalService"));
  EXPECT_TRUE(RegExport(g_prefix->path(), service).empty());

  ASSERT_EQ(RunAgent({"/UnregServer"}), 0);
  text = RegExport(g_prefix->path(), app_id);
  EXPECT_FALSE(Has(text, "B43B0B70")) << text;
  EXPECT_FALSE(Has(text, "Nq2Agent.EXE")) << text;
  EXPECT_TRUE(RegExport(g_prefix->path(), clsid).empty());
  EXPECT_TRUE(RegExport(g_prefix->path(), prog_id).empty());
  EXPECT_TRUE(RegExport(g_prefix->path(), type_library).empty());
  EXPECT_EQ(RunAgent({"/UnregServer"}), 0);
  // A switch followed by more text registers nothing: the program starts,
  // and unregistered it ends at once with the registry's error.
  EXPECT_EQ(RunAgent({"/RegServer", "/s"}), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST_F(AgentServiceTest, ServiceManagerRunsAndStopsTheAgentWithItsConsoleAndRights) {
  const DWORD port = TestServerPort();
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"ManageOnPort", port), 0);
  ASSERT_EQ(RunAgent({"/Service"}), 0);
  const size_t started_before = AgentEvents(0).size();
  ASSERT_TRUE(StartAgent());
  std::vector<std::string> events = AgentEvents(0);
  ASSERT_GT(events.size(), started_before);
  // The scheduler, which starts with the service, logs its own start after it.
  EXPECT_NE(std::find(events.begin() + static_cast<long>(started_before), events.end(), "Service started"),
            events.end());

  // The console listens on the port of the setting, once the run has come
  // to it (the service reports running before it starts the console).
  EXPECT_TRUE(WaitFor([&] { return Console(port, "empty") == 0; }, 20s));
  // Consoles past one computer's share are told why, and their burst is one
  // entry in the log.
  constexpr DWORD kRefusedEventId = 0x40000072;
  const size_t refused_before = AgentEvents(kRefusedEventId).size();
  EXPECT_EQ(Console(port, "share 4"), 0);
  EXPECT_TRUE(WaitFor([&] { return AgentEvents(kRefusedEventId).size() > refused_before; }, 20s));
  const std::vector<std::string> refused = AgentEvents(kRefusedEventId);
  ASSERT_EQ(refused.size(), refused_before + 1);
  EXPECT_TRUE(Has(refused.back(), "was turned away: it already holds its 4 connections.")) << refused.back();

  // Every account reads; only an administrator changes state. Releasing
  // the last reference leaves the agent running.
  EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"rights"})), 0);
  EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"configuration"})), 0);
  if (UnprivilegedAccount()) {
    EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"--as-nobody", "rights"})), 0);
    EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"--as-nobody", "configuration"})), 0);
    // Once the administrators let other accounts use the agent, they change
    // settings too, but still never see the password nor change who may.
    EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"configuration", "others-allowed"})), 0);
    EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"--as-nobody", "configuration", "others-allowed"})), 0);
    EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"configuration"})), 0);
  } else {
    GTEST_LOG_(INFO) << "no unprivileged account: the refusal is not checked";
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(AgentState(), static_cast<DWORD>(SERVICE_RUNNING));

  // A log-off does not reach the service; a called-off shut-down changes
  // nothing.
  EXPECT_TRUE(Has(PrefixTool("session-end logoff"), "ended"));
  EXPECT_TRUE(Has(PrefixTool("session-end shutdown --cancel"), "called off"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(AgentState(), static_cast<DWORD>(SERVICE_RUNNING));

  ASSERT_TRUE(StopAgent());
  EXPECT_EQ(AgentEvents(0).back(), "Service stopped");
  EXPECT_EQ(Console(port, "refused"), 0);

  // 65536 at start is no port: the console stays off.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"ManageOnPort", 65536), 0);
  ASSERT_TRUE(StartAgent());
  EXPECT_EQ(Console(port, "refused"), 0);
  // The agent accepts the stop alone: the system's shut-down notice passes
  // it by, and the run goes on.
  EXPECT_EQ(AgentControlsAccepted(), static_cast<DWORD>(SERVICE_ACCEPT_STOP));
  PrefixTool("session-end shutdown");
  EXPECT_EQ(AgentState(), static_cast<DWORD>(SERVICE_RUNNING));
  ASSERT_TRUE(StopAgent());
  EXPECT_EQ(AgentEvents(0).back(), "Service stopped");
}

// Restarted at once after it closed its consoles (their ends linger in
// TIME_WAIT), the agent listens again; a port another program holds when
// the agent starts is told in the event log and tried again until it is
// free.
TEST_F(AgentServiceTest, TheConsoleListensAgainAfterAQuickRestartAndABusyPortIsTriedAgain) {
  constexpr DWORD kListenEventId = 0x40000071;
  const DWORD port = TestServerPort();
  ASSERT_NE(port, 0u);
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"ManageOnPort", port), 0);
  ASSERT_EQ(RunAgent({"/Service"}), 0);
  ASSERT_TRUE(StartAgent());
  ASSERT_TRUE(WaitFor([&] { return Console(port, "empty") == 0; }, 20s));
  // A console held open while the agent stops: the agent closes it first.
  FILE* holder =
      popen(("python3 '" + SourceFile("agent/service/tests/ConsoleClient.py") + "' " + std::to_string(port) + " hold")
                .c_str(),
            "r");
  ASSERT_NE(holder, nullptr);
  char line[32] = {};
  ASSERT_NE(fgets(line, sizeof line, holder), nullptr);
  ASSERT_TRUE(StopAgent());
  EXPECT_EQ(pclose(holder), 0) << "the agent did not close the console";
  ASSERT_TRUE(TcpTimeWaitOnLocalPort(static_cast<unsigned short>(port))) << "no closed console lingers";
  ASSERT_TRUE(StartAgent());
  EXPECT_TRUE(WaitFor([&] { return Console(port, "empty") == 0; }, 20s)) << "no console after the restart";
  ASSERT_TRUE(StopAgent());

  // Another program listens on the port while the agent starts.
  const std::size_t told_before = AgentEvents(kListenEventId).size();
  // Bound as the agent binds, through Winsock: the earlier consoles still
  // linger on the port.
  WSADATA wsa{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  const SOCKET busy = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(busy, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  ASSERT_EQ(bind(busy, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << WSAGetLastError();
  ASSERT_EQ(listen(busy, 4), 0);
  ASSERT_TRUE(StartAgent());
  EXPECT_TRUE(WaitFor([&] { return AgentEvents(kListenEventId).size() > told_before; }, 30s));
  std::vector<std::string> told = AgentEvents(kListenEventId);
  ASSERT_GT(told.size(), told_before);
  EXPECT_TRUE(Has(told[told_before], "cannot listen on port " + std::to_string(port))) << told[told_before];
  closesocket(busy);
  WSACleanup();
  EXPECT_TRUE(WaitFor([&] { return Console(port, "empty") == 0; }, 180s)) << "the port was not tried again";
  EXPECT_TRUE(WaitFor(
      [&] {
        told = AgentEvents(kListenEventId);
        return !told.empty() && Has(told.back(), "listens on port " + std::to_string(port) + " again");
      },
      30s));
  ASSERT_TRUE(StopAgent());
}

TEST_F(AgentServiceTest, BatteryStopsTheEnginesRunsWhenTheSettingsAskForIt) {
  ASSERT_EQ(RunAgent({"/Service"}), 0);
  ASSERT_TRUE(StartAgent());
  constexpr DWORD kPowerLoss = 0x40000011;
  const char kText[] = "Defragmentation was canceled due to the loss of AC power.";

  // Bit value 1 unset: nothing happens.
  SetPowerManagementFlag(2);
  PrefixTool("power-source battery");
  EXPECT_TRUE(AgentEvents(kPowerLoss).empty());

  // Set: the engine (started for the call) stops its runs and it is logged.
  SetPowerManagementFlag(1);
  PrefixTool("power-source ac");
  EXPECT_TRUE(AgentEvents(kPowerLoss).empty()) << "back on the line: nothing";
  // The agent hears it (the update server, when an earlier call left it
  // running, has a window of its own that hears it too).
  const std::string told = PrefixTool("power-source battery");
  EXPECT_TRUE(told.find("battery: 0 processes") == std::string::npos && Has(told, "processes told")) << told;
  std::vector<std::string> events = AgentEvents(kPowerLoss);
  ASSERT_EQ(events.size(), 1u) << PrefixTool("eventlog");
  EXPECT_EQ(events[0], kText);

  // An unknown line counts as battery.
  PrefixTool("power-source unknown");
  EXPECT_EQ(AgentEvents(kPowerLoss).size(), 2u);
  PrefixTool("power-source ac");
  EXPECT_EQ(AgentEvents(kPowerLoss).size(), 2u);
  ASSERT_TRUE(StopAgent());
}

TEST_F(AgentServiceTest, APlainLocalServerEndsWithItsSessionUnlessTheEndIsCalledOff) {
  ASSERT_EQ(RunAgent({"/RegServer"}), 0);
  std::string program = BuildProgram("Nq2Agent.exe");
  std::vector<char*> argv{program.data(), nullptr};
  pid_t agent = 0;
  ASSERT_EQ(::posix_spawn(&agent, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // Whatever fails below, the agent does not outlive the test.
  struct CReaper {
    pid_t pid;
    bool reaped = false;
    ~CReaper() {
      if (reaped) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{agent};
  // Its window is up once the session's broadcast reaches a process.
  ASSERT_TRUE(WaitFor([] { return Has(PrefixTool("power-source ac"), "1 processes told"); }, 20s))
      << PrefixTool("power-source ac");
  EXPECT_TRUE(Has(PrefixTool("session-end logoff --cancel"), "called off"));
  std::this_thread::sleep_for(300ms);
  int status = 0;
  EXPECT_EQ(::waitpid(agent, &status, WNOHANG), 0) << "a called-off log-off ended the agent";
  EXPECT_TRUE(Has(PrefixTool("session-end logoff"), "ended"));
  reaper.reaped = WaitFor([&] { return ::waitpid(agent, &status, WNOHANG) == agent; }, 20s);
  ASSERT_TRUE(reaper.reaped);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(AgentServiceTest, ADriveThatAsksForEveryBootIsScheduledAgainAtStart) {
  // Two FAT image drives, volumes the boot-time pass can work on; the
  // support driver's service, whose start type the scheduling switches.
  for (char letter : {'E', 'F'}) {
    const std::filesystem::path image = g_prefix->path() / (std::string("drive-") + letter + ".img");
    ASSERT_EQ(std::system(("mkfs.fat -C -F 16 -s 8 '" + image.string() + "' 16384 >/dev/null").c_str()), 0);
    ASSERT_EQ(win::fs::AttachDrive(letter, image), 0u);
  }
  const std::u16string driver = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, driver, u"Type", 2), 0);
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, driver, u"Start", 3), 0);
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, driver + u"\\Parameters"), 0);

  win::atl::CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  // A drive by its volume GUID, as the agent finds it, named by its letter.
  auto drive = [&](const char16_t* letter) {
    win::atl::CComBSTR guids;
    EXPECT_EQ(manager->get_VolumeGuids(&guids), S_OK);
    std::u16string list = guids.str() + u"|";
    for (size_t start = 0, end; (end = list.find(u'|', start)) != std::u16string::npos; start = end + 1) {
      win::atl::CComPtr<IDrive> d;
      win::atl::CComBSTR name;
      if (SUCCEEDED(manager->GetDrive(win::atl::CComBSTR(list.substr(start, end - start)), &d)) &&
          SUCCEEDED(d->get_KvVolumeName(&name)) && name.str() == std::u16string(letter) + u"\\")
        return d;
    }
    ADD_FAILURE() << "no drive " << win::ToUtf8(letter);
    return win::atl::CComPtr<IDrive>();
  };
  auto scheduled = [&](const char16_t* letter) {
    VARIANT_BOOL on = VARIANT_FALSE;
    manager->GetBootTimeDefragStatus(drive(letter), &on);
    return on == VARIANT_TRUE;
  };
  // E: asks for a pass at every boot, F: for one pass only.
  win::atl::CComPtr<IDrive> e = drive(u"E:"), f = drive(u"F:");
  ASSERT_EQ(e->put_OfflineDefragFlags(OfflineDefragOnEveryBoot | Directories), S_OK);
  ASSERT_EQ(manager->SaveDrive(e), S_OK);
  ASSERT_EQ(f->put_OfflineDefragFlags(Directories), S_OK);
  ASSERT_EQ(manager->SaveDrive(f), S_OK);
  ASSERT_FALSE(scheduled(u"E:"));

  ASSERT_EQ(RunAgent({"/Service"}), 0);
  ASSERT_TRUE(StartAgent());
  EXPECT_TRUE(WaitFor([&] { return scheduled(u"E:"); }, 20s));
  EXPECT_FALSE(scheduled(u"F:"));
  ASSERT_TRUE(StopAgent());
}

}  // namespace

namespace {

// The agent's scheduler as a client reaches it.
win::atl::CComPtr<INQ2Scheduler> AgentScheduler() {
  win::atl::CComPtr<INQ2AgentOp> agent;
  win::atl::CComPtr<INQ2SchedulerOp> scheduler;
  if (SUCCEEDED(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER)))
    agent->get_SchedulerOp(&scheduler);
  return win::atl::CComPtr<INQ2Scheduler>(scheduler);
}

void ImportReg(const std::string& text) {
  const auto file = g_prefix->path() / "policy.reg";
  std::ofstream(file) << "Windows Registry Editor Version 5.00\r\n\r\n" << text;
  std::string message;
  ASSERT_EQ(win::registry::ImportRegFile(file.string(), &message), ERROR_SUCCESS) << message;
}

}  // namespace

TEST_F(AgentServiceTest, PolicyIsImportedAtStartAndAgainWhenItChanges) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Ostrel\\Calvorix\\9.0\\GP OneTime Schedule 1]\r\n";
  ImportReg(key +
            "\"ScheduleEnabled\"=dword:1\r\n\"AllDrives\"=dword:1\r\n\"ScheduleStartDate\"=\"1/2/2040\"\r\n"
            "\"ScheduleStartTime\"=\"04:05:00\"\r\n\"ScheduleMaxDuration\"=dword:1\r\n"
            "\"ScheduleDrivesDefragSettings\"=dword:0\r\n\"ScheduleRunDrivesInSeries\"=dword:1\r\n"
            "\"ScheduleDefragmentOnline\"=dword:1\r\n\"ScheduleDefragmentOfflineOverrideDir\"=dword:0\r\n"
            "\"ScheduleDefragmentOfflineOverrideSys\"=dword:0\r\n\"ScheduleDefragmentOfflineOverridePage\"=dword:0\r\n"
            "\"ShutdownAfterCompletion\"=dword:0\r\n");
  ASSERT_EQ(RunAgent({"/Service"}), 0);
  ASSERT_TRUE(StartAgent());
  const win::atl::CComBSTR name(u"GP OneTime Schedule 1");
  auto disabled = [&](VARIANT_BOOL* value) {
    win::atl::CComPtr<INQ2Scheduler> scheduler = AgentScheduler();
    return scheduler ? scheduler->get_Disabled(name, value) : E_FAIL;
  };
  VARIANT_BOOL state = VARIANT_TRUE;
  EXPECT_TRUE(WaitFor([&] { return disabled(&state) == S_OK; }, 20s));
  EXPECT_EQ(state, VARIANT_FALSE);
  win::atl::CComPtr<INQ2Scheduler> scheduler = AgentScheduler();
  ASSERT_NE(scheduler, nullptr);
  win::atl::CComBSTR data;
  ASSERT_EQ(scheduler->get_data(name, &data), S_OK);
  EXPECT_EQ(data.str(), u"eton=0&fson=0&odmethod=sp&odon=1&odvolumes=ALLDRIVES&rcon=0");

  // Policy changes: the watcher imports again and disables the schedule.
  ImportReg(key + "\"ScheduleEnabled\"=dword:0\r\n");
  EXPECT_TRUE(WaitFor([&] { return disabled(&state) == S_OK && state == VARIANT_TRUE; }, 20s));
  // Gone from policy: gone from the scheduler.
  ImportReg("[-HKEY_LOCAL_MACHINE\\Software\\Policies\\Ostrel\\Calvorix\\9.0\\GP OneTime Schedule 1]\r\n");
  EXPECT_TRUE(WaitFor([&] { return disabled(&state) == E_INVALIDARG; }, 20s));
  ASSERT_TRUE(StopAgent());
}

TEST_F(AgentServiceTest, AFilesPiecesGoOnlyToWhoMayReadTheFile) {
  if (!UnprivilegedAccount()) GTEST_SKIP() << "no ordinary account to play another user";
  // A folder drive with a file only its owner (the administrator) may read.
  const std::filesystem::path folder = g_prefix->path() / "drive-K";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  ASSERT_EQ(win::fs::AttachDrive('K', folder), 0u);
  std::ofstream(folder / "secret.txt") << "secret";
  ::chmod((folder / "secret.txt").c_str(), 0600);
  std::ofstream(folder / "open.txt") << "open";
  ::chmod((folder / "open.txt").c_str(), 0644);
  ASSERT_EQ(RunAgent({"/Service"}), 0);
  ASSERT_TRUE(StartAgent());
  EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"--as-nobody", "extents", "K:\\secret.txt", "refused"})),
            0);
  EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"--as-nobody", "extents", "K:\\open.txt", "served"})), 0);
  EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"extents", "K:\\secret.txt", "served"})), 0);
  ASSERT_TRUE(StopAgent());
}

// An ordinary account's subscriptions past its quota are refused with the
// quota's error, as the engine refuses them; and the mailslots of a
// subscriber that ended without closing them leave nothing in the shared
// folder once another slot is made there.
TEST_F(AgentServiceTest, SubscriptionsPastTheQuotaAreRefusedAndADeadSubscribersSlotsGo) {
  if (!UnprivilegedAccount()) GTEST_SKIP() << "no ordinary account to play another user";
  const std::filesystem::path folder = g_prefix->path() / "run" / "mailslot";
  auto slot_files = [&] {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (!entry.is_directory(ec)) ++count;
    return count;
  };
  win::session::PrepareSharedFolders();  // as the machine's set-up makes them
  ASSERT_EQ(RunAgent({"/Service"}), 0);
  ASSERT_TRUE(StartAgent());
  const std::size_t before = slot_files();
  EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"--as-nobody", "subscribe-flood", "100"})), 0);
  EXPECT_GE(slot_files(), before + 2);  // its process is gone, its slots' files not yet
  HANDLE next = CreateMailslotW(u"\\\\.\\mailslot\\0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 0, 0, nullptr);
  ASSERT_NE(next, INVALID_HANDLE_VALUE);
  EXPECT_EQ(slot_files(), before + 2);
  CloseHandle(next);
  EXPECT_EQ(slot_files(), before);
  ASSERT_TRUE(StopAgent());
}

namespace {

// The running update servers of this test's machine (COM starts them as
// plain child processes, so they are looked for among the host's).
size_t UpdateServerCount() {
  const std::string machine = "CALVORIX_PREFIX=" + g_prefix->path().string();
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code link_error;
    const auto program = std::filesystem::read_symlink(entry.path() / "exe", link_error);
    if (link_error || program.filename() != "Nq2AutoUpd.exe") continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(in, variable, '\0'))
      if (variable == machine) ++count;
  }
  return count;
}

std::string UpdateSetting(const std::u16string& key, const char16_t* name) {
  std::u16string value;
  if (win::registry::GetString(HKEY_LOCAL_MACHINE, key, name, &value) != ERROR_SUCCESS) return "<none>";
  return win::ToUtf8(value);
}

}  // namespace

TEST_F(AgentServiceTest, UpdateServerSwitchesWriteAndRemoveItsRegistration) {
  const std::string clsid = "HKEY_CLASSES_ROOT\\CLSID\\{52CD10A8-5D2E-429C-B3AF-A8528B6224DC}";
  const std::string prog_id = "HKEY_CLASSES_ROOT\\NQ2AutoUpd.NQ2AutoUpdIniInterface";
  const std::string type_library = "HKEY_CLASSES_ROOT\\TypeLib\\{4353F592-BE60-4406-BDC5-A858E435A0EF}";
  const std::string app_id = "HKEY_CLASSES_ROOT\\AppID";
  const std::string kAppId = "{8EB37737-48CE-4F10-BC8D-40A9A46BA2C3}";

  ASSERT_EQ(RunProgram(BuildProgram("Nq2AutoUpd.exe"), {"-regserver"}), 0);
  std::string text = RegExport(g_prefix->path(), clsid);
  EXPECT_TRUE(Has(text, "@=\"NQ2AutoUpdIniInterface Class\"")) << text;
  EXPECT_TRUE(Has(text, "LocalServer32]\r\n@=\"\\\"T:\\\\Nq2AutoUpd.exe\\\"\"")) << text;
  EXPECT_TRUE(Has(text, "ProgID]\r\n@=\"NQ2AutoUpd.NQ2AutoUpdIniInterface.1\"")) << text;
  EXPECT_TRUE(Has(text, "VersionIndependentProgID]\r\n@=\"NQ2AutoUpd.NQ2AutoUpdIniInterface\"")) << text;
  EXPECT_TRUE(Has(text, "\\Programmable]")) << text;
  EXPECT_TRUE(Has(text, "\"AppID\"=\"" + kAppId + "\"")) << text;
  EXPECT_TRUE(Has(text, "TypeLib]\r\n@=\"{4353F592-BE60-4406-BDC5-A858E435A0EF}\"")) << text;
  EXPECT_TRUE(Has(RegExport(g_prefix->path(), prog_id), "CurVer]\r\n@=\"NQ2AutoUpd.NQ2AutoUpdIniInterface.1\""));
  EXPECT_TRUE(
      Has(RegExport(g_prefix->path(), prog_id + ".1"), "CLSID]\r\n@=\"{52CD10A8-5D2E-429C-B3AF-A8528B6224DC}\""));
  EXPECT_TRUE(Has(RegExport(g_prefix->path(), type_library), "T:\\\\Nq2AutoUpd.exe"));
  // The update object, beside the settings object.
  const std::string updater = "HKEY_CLASSES_ROOT\\CLSID\\{290DFC83-2C35-401E-93AC-E6A2B9FA71C6}";
  text = RegExport(g_prefix->path(), updater);
  EXPECT_TRUE(Has(text, "@=\"NQ2AutoUpdInterface Class\"")) << text;
  EXPECT_TRUE(Has(text, "LocalServer32]\r\n@=\"\\\"T:\\\\Nq2AutoUpd.exe\\\"\"")) << text;
  EXPECT_TRUE(Has(text, "ProgID]\r\n@=\"NQ2AutoUpd.NQ2AutoUpdInterface.1\"")) << text;
  EXPECT_TRUE(Has(text, "\"AppID\"=\"" + kAppId + "\"")) << text;
  EXPECT_TRUE(Has(RegExport(g_prefix->path(), "HKEY_CLASSES_ROOT\\NQ2AutoUpd.NQ2AutoUpdInterface"),
                  "CurVer]\r\n@=\"NQ2AutoUpd.NQ2AutoUpdInterface.1\""));
  text = RegExport(g_prefix->path(), app_id);
  EXPECT_TRUE(Has(text, "AppID\\" + kAppId + "]\r\n@=\"Nq2AutoUpd\"")) << text;
  EXPECT_TRUE(Has(text, "AppID\\Nq2AutoUpd.EXE]\r\n\"AppID\"=\"" + kAppId + "\"")) << text;

  ASSERT_EQ(RunProgram(BuildProgram("Nq2AutoUpd.exe"), {"/UnregServer"}), 0);
  EXPECT_TRUE(RegExport(g_prefix->path(), clsid).empty());
  EXPECT_TRUE(RegExport(g_prefix->path(), updater).empty());
  EXPECT_TRUE(RegExport(g_prefix->path(), prog_id).empty());
  EXPECT_TRUE(RegExport(g_prefix->path(), prog_id + ".1").empty());
  EXPECT_TRUE(RegExport(g_prefix->path(), type_library).empty());
  text = RegExport(g_prefix->path(), app_id);
  EXPECT_FALSE(Has(text, kAppId)) << text;
  EXPECT_FALSE(Has(text, "Nq2AutoUpd.EXE")) << text;
  ASSERT_EQ(RunProgram(BuildProgram("Nq2AutoUpd.exe"), {"/RegServer"}), 0);
}

TEST_F(AgentServiceTest, UpdateOptionsGoThroughTheUpdateServerStartedOnDemand) {
  ASSERT_EQ(RunAgent({"/Service"}), 0);
  ASSERT_TRUE(StartAgent());
  win::atl::CComPtr<INQ2AgentOp> agent;
  ASSERT_EQ(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  win::atl::CComPtr<INQ2Configuration> configuration;
  ASSERT_EQ(agent->get_Configuration(&configuration), S_OK);

  // The address: an FTP address keeps its host and folder, not its port.
  ASSERT_EQ(configuration->put_AutoUpdateUrl(win::atl::CComBSTR(u"ftp://h:2121/d")), S_OK);
  win::atl::CComBSTR address;
  ASSERT_EQ(configuration->get_AutoUpdateUrl(&address), S_OK);
  EXPECT_EQ(address.str(), u"ftp://h/d");
  EXPECT_EQ(UpdateSetting(kUpdateSettingsKey, u"Protocol"), "ftp");
  EXPECT_EQ(UpdateSetting(kUpdateSettingsKey, u"Ftp_Server"), "h");
  EXPECT_EQ(UpdateSetting(kUpdateSettingsKey, u"Update_Root_Dir"), "/d");
  // The update server is a process of its own, started for these calls.
  EXPECT_EQ(UpdateServerCount(), 1u);

  // The install flag: check and install (3), then check and only notify (5).
  for (const auto& [flag, install_option] : {std::pair<LONG, const char*>{3, "Install"}, {5, "Notify"}}) {
    ASSERT_EQ(configuration->put_AutoUpdateInstallFlag(flag), S_OK);
    LONG read = 0;
    ASSERT_EQ(configuration->get_AutoUpdateInstallFlag(&read), S_OK);
    EXPECT_EQ(read, flag);
    EXPECT_EQ(UpdateSetting(kUpdateSettingsKey, u"Auto_Check"), "Yes");
    EXPECT_EQ(UpdateSetting(kUpdateSettingsKey, u"Install_Option"), install_option);
  }

  ASSERT_EQ(configuration->put_ProxyServerName(win::atl::CComBSTR(u"proxy.example:8080")), S_OK);
  win::atl::CComBSTR proxy;
  ASSERT_EQ(configuration->get_ProxyServerName(&proxy), S_OK);
  EXPECT_EQ(proxy.str(), u"proxy.example:8080");
  EXPECT_EQ(UpdateSetting(kUpdateSettingsKey, u"Proxy_Server"), "proxy.example:8080");

  // The password lands only in the settings' protected key.
  ASSERT_EQ(configuration->put_ProxyPassword(win::atl::CComBSTR(u"s3cret")), S_OK);
  win::atl::CComBSTR password;
  ASSERT_EQ(configuration->get_ProxyPassword(&password), S_OK);
  EXPECT_EQ(password.str(), u"s3cret");
  EXPECT_EQ(UpdateSetting(kUpdateSettingsKey, u"Password"), "<none>");
  EXPECT_EQ(UpdateSetting(std::u16string(kUpdateSettingsKey) + u"\\Protected", u"Password"), "s3cret");
  if (const auto nobody = UnprivilegedAccount()) {
    // And in no file of the machine that an ordinary account can read.
    const std::string folder = g_prefix->path().string(), wide = Utf16Bytes(u"s3cret");
    EXPECT_EQ(RunAs(*nobody,
                    [&] {
                      for (const std::string& content : ReadableContents(folder))
                        if (content.find(wide) != std::string::npos || content.find("s3cret") != std::string::npos)
                          return 1;
                      return 0;
                    }),
              0);
  }

  if (UnprivilegedAccount()) {
    // An administrator's own object keeps the server running; another
    // account that reaches it loads and reads, but neither sees the
    // password nor changes nor saves a setting.
    win::atl::CComPtr<INQ2AutoUpdIniInterface> held;
    ASSERT_EQ(held.CoCreateInstance(CLSID_NQ2AutoUpdIniInterface, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"update-server"})), 0);
    EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"--as-nobody", "update-server"})), 0);
    {
      // The server reads the settings with its caller's rights: closed to
      // ordinary accounts, they are not read for one.
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpdateSettingsKey, 0, READ_CONTROL | WRITE_DAC, &key),
                ERROR_SUCCESS);
      std::vector<BYTE> saved(4096);
      DWORD size = static_cast<DWORD>(saved.size());
      ASSERT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, saved.data(), &size), ERROR_SUCCESS);
      PSECURITY_DESCRIPTOR closed = nullptr;
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:P(A;;KA;;;SY)(A;;KA;;;BA)", SDDL_REVISION_1,
                                                                       &closed, nullptr));
      ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, closed), ERROR_SUCCESS);
      LocalFree(closed);
      EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"--as-nobody", "update-server", "closed"})), 0);
      EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, saved.data()), ERROR_SUCCESS);
      RegCloseKey(key);
    }
    EXPECT_EQ(UpdateServerCount(), 1u);
    EXPECT_EQ(UpdateSetting(kUpdateSettingsKey, u"Proxy_Server"), "proxy.example:8080");
  } else {
    GTEST_LOG_(INFO) << "no unprivileged account: the refusal is not checked";
  }

  // A proxy with logins in both parts, and a login name: the agent shows
  // them to an administrator only.
  ASSERT_EQ(configuration->put_ProxyServerName(win::atl::CComBSTR(
                u"http=http://pxuser:Px-Secret-1@127.0.0.1:3128;https=https://pxuser:Px-Secret-1@127.0.0.1:3129")),
            S_OK);
  ASSERT_EQ(configuration->put_ProxyUserName(win::atl::CComBSTR(u"pxuser")), S_OK);
  EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"proxy-login"})), 0);
  if (UnprivilegedAccount()) {
    EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"--as-nobody", "proxy-login"})), 0);
  }

  // Idle, the update server ends on its own.
  configuration.Release();
  agent.Release();
  ASSERT_TRUE(StopAgent());
  EXPECT_TRUE(WaitFor([] { return UpdateServerCount() == 0; }, 30s));
}

TEST_F(AgentServiceTest, TheUpdateObjectChecksThroughTheUpdateServer) {
  // One update object per server; the settings object, made in the same
  // server, travels to the run's thread.
  win::atl::CComPtr<INQ2AutoUpdInterface> updater;
  ASSERT_EQ(updater.CoCreateInstance(CLSID_NQ2AutoUpdInterface, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  win::atl::CComPtr<INQ2AutoUpdIniInterface> settings;
  ASSERT_EQ(settings.CoCreateInstance(CLSID_NQ2AutoUpdIniInterface, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  ASSERT_EQ(settings->Load(win::atl::CComBSTR(u"HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\")), S_OK);
  ASSERT_EQ(updater->put_SilentNotify(VARIANT_TRUE), S_OK);
  VARIANT_BOOL silent = 0;
  ASSERT_EQ(updater->get_SilentNotify(&silent), S_OK);
  EXPECT_EQ(silent, VARIANT_TRUE);

  const auto ids = [](VARTYPE type, ULONG count) {
    VARIANT value;
    VariantInit(&value);
    value.vt = static_cast<VARTYPE>(VT_ARRAY | type);
    value.parray = SafeArrayCreateVector(type, 0, count);
    return value;
  };
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  EXPECT_EQ(updater->CheckForUpdate(settings, number), E_INVALIDARG);
  VARIANT too_many = ids(VT_I4, 11), shorts = ids(VT_I2, 3), three = ids(VT_I4, 3);
  EXPECT_EQ(updater->CheckForUpdate(settings, too_many), E_INVALIDARG);
  EXPECT_EQ(updater->CheckForUpdate(settings, shorts), E_INVALIDARG);
  // The settings name no installed version: the silent run ends at once.
  EXPECT_EQ(updater->CheckForUpdate(settings, three), S_OK);
  for (VARIANT* value : {&too_many, &shorts, &three}) VariantClear(value);
  EXPECT_EQ(UpdateServerCount(), 1u);

  updater.Release();
  settings.Release();
  EXPECT_TRUE(WaitFor([] { return UpdateServerCount() == 0; }, 30s));
}
