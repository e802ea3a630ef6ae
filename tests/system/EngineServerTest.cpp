// The engine program in real processes: registration read back through
// the prefix tool's .reg export, the start by the prefix's service manager
// on the first activation, the idle shutdown of a service and of a plain
// run, the notification records a subscriber receives through its
// mailslot, and the refusals an ordinary account gets.
//
// The program under test is Nq2EngineProbe.exe: the engine's own entry
// point and service module with one test class (EngineProbe.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "EngineProbe.h"
#include "common/notify/EngineNotification.h"
#include "common/notify/SubscriberAddress.h"
#include "tests/support/include/RegExport.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/svc.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace {

using namespace std::chrono_literals;

constexpr char kIdleMs[] = "1500";
const std::u16string kVolume = u"\\\\?\\Volume{0c5e2f7a-1b2c-4d3e-8f90-a1b2c3d4e5f6}";

std::optional<TestPrefix> g_prefix;

class CMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix.emplace("engine-system");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    // A machine busy with other test runs may start a service slowly.
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout",
                                      120000),
              0);
    // The programs beside this test get Windows names on drive T:.
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    ASSERT_EQ(win::fs::AttachDrive('T', folder), 0u);
    // An ordinary account reaches the engine's sockets.
    ::chmod(g_prefix->path().c_str(), 0755);
    ::setenv("CALVORIX_TEST_ENGINE_IDLE_MS", kIdleMs, 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override { g_prefix.reset(); }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CMachineEnvironment());

int RunProbe(const std::vector<std::string>& args) { return WaitHelper(SpawnHelper("Nq2EngineProbe.exe", args)); }

// The prefix tool's export of a key as UTF-8 text; empty when the key is missing.

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

DWORD EngineServiceState() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, u"Nq2Engine", SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS status{};
  DWORD state = service && QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return state;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

struct Record {
  uint32_t sequence;
  uint32_t type;
  size_t size;
  EngineNotification notification;
};

// The records of one run, read through the shared reader until the
// finished one (delivery is not synchronous with the reports).
std::vector<Record> ReadRecords(HANDLE slot) {
  std::vector<Record> records;
  for (;;) {
    std::vector<BYTE> bytes(4096);
    DWORD read = 0;
    if (!ReadFile(slot, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) break;
    NotificationRecord received;
    if (!SplitNotificationRecord(bytes.data(), read, &received)) continue;
    Record r{received.sequence, received.type, read, {}};
    EXPECT_TRUE(DecodeEngineNotification(received, &r.notification)) << r.type;
    records.push_back(std::move(r));
    if (records.back().type == kNotifyFinished) break;
  }
  return records;
}

class EngineServerTest : public ::testing::Test {
 protected:
  void TearDown() override { RunProbe({"/UnregServer"}); }
};

TEST_F(EngineServerTest, SwitchesWriteAndRemoveTheRegistrationAndTheService) {
  const std::string app_id = "HKEY_CLASSES_ROOT\\AppID";
  const std::string clsid = "HKEY_CLASSES_ROOT\\CLSID\\{7E1D5C40-5A2B-4F6E-9C3D-2B8A6F1E0A03}";
  const std::string type_library = "HKEY_CLASSES_ROOT\\TypeLib\\{EC67B318-A295-4184-88FF-4330FCD566FA}";
  const std::string service = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Nq2Engine";

  ASSERT_EQ(RunProbe({"/RegServer"}), 0);
  std::string text = RegExport(g_prefix->path(), app_id);
  EXPECT_TRUE(Has(text, "AppID\\{A267D664-5C8A-4368-BC39-B448A82DA9CB}]\r\n@=\"Nq2Engine\"")) << text;
  EXPECT_TRUE(Has(text, "AppID\\Nq2Engine.EXE]\r\n\"AppID\"=\"{A267D664-5C8A-4368-BC39-B448A82DA9CB}\"")) << text;
  EXPECT_FALSE(Has(text, "LocalService")) << text;
  text = RegExport(g_prefix->path(), clsid);
  EXPECT_TRUE(Has(text, "\"AppID\"=\"{A267D664-5C8A-4368-BC39-B448A82DA9CB}\"")) << text;
  EXPECT_TRUE(Has(text, "LocalServer32]\r\n@=\"\\\"T:\\\\Nq2EngineProbe.exe\\\"\"")) << text;
  EXPECT_TRUE(Has(text, "TypeLib]\r\n@=\"{EC67B318-A295-4184-88FF-4330FCD566FA}\"")) << text;
  EXPECT_TRUE(Has(RegExport(g_prefix->path(), type_library), "T:\\\\Nq2EngineProbe.exe"));
  EXPECT_TRUE(RegExport(g_prefix->path(), service).empty());

  // A switch matches in any letter case, after a slash or a hyphen, and
  // only at the end of the command line; a second service registration
  // replaces the first.
  for (const char* option : {"-sErViCe", "/Service"}) {
    ASSERT_EQ(RunProbe({option}), 0) << option;
    text = RegExport(g_prefix->path(), app_id);
    EXPECT_TRUE(Has(text, "\"LocalService\"=\"Nq2Engine\"")) << text;
    EXPECT_TRUE(Has(text, "\"ServiceParameters\"=\"-Service\"")) << text;
    text = RegExport(g_prefix->path(), service);
    EXPECT_TRUE(Has(text, "\"Start\"=dword:00000003")) << text;
    EXPECT_TRUE(Has(text, "\"Type\"=dword:00000010")) << text;
    // "T:\Nq2E…", the program's own path, as an expandable string.
    EXPECT_TRUE(Has(text, "\"ImagePath\"=hex(2):54,00,3a,00,5c,00,4e,00,71,00,32,00,45,00")) << text;
    EXPECT_TRUE(Has(text, "\"DependOnService\"=hex(7):52,00,50,00,43,00,53,00,53,00,00,00,00,00")) << text;
  }
  // Registering without the service takes the service away again.
  ASSERT_EQ(RunProbe({"/regserver"}), 0);
  EXPECT_FALSE(Has(RegExport(g_prefix->path(), app_id), "LocalService"));
  EXPECT_TRUE(RegExport(g_prefix->path(), service).empty());

  ASSERT_EQ(RunProbe({"/UnregServer"}), 0);
  text = RegExport(g_prefix->path(), app_id);
  EXPECT_FALSE(Has(text, "A267D664")) << text;
  EXPECT_FALSE(Has(text, "Nq2Engine.EXE")) << text;
  EXPECT_TRUE(RegExport(g_prefix->path(), clsid).empty());
  EXPECT_TRUE(RegExport(g_prefix->path(), type_library).empty());
  // Without anything registered it still succeeds.
  EXPECT_EQ(RunProbe({"/UnregServer"}), 0);
  // Not registered at all, a start without a switch ends with the registry
  // error at once.
  EXPECT_EQ(RunProbe({"/RegServer", "now"}), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST_F(EngineServerTest, SubscriberReceivesTheRunsRecordsAndTheServiceEndsWhenIdle) {
  ASSERT_EQ(RunProbe({"/Service"}), 0);
  ASSERT_EQ(EngineServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
  const std::u16string whole_id = NewConnectionId(), small_id = NewConnectionId();
  HANDLE whole = CreateMailslotW((u"\\\\.\\mailslot\\" + whole_id).c_str(), 0, 5000, nullptr);
  // A slot that refuses records over 120 bytes: status and progress fail.
  HANDLE small = CreateMailslotW((u"\\\\.\\mailslot\\" + small_id).c_str(), 120, 5000, nullptr);
  ASSERT_NE(whole, INVALID_HANDLE_VALUE);
  ASSERT_NE(small, INVALID_HANDLE_VALUE);

  win::atl::CComPtr<IEngineProbe> probe;
  ASSERT_EQ(probe.CoCreateInstance(CLSID_EngineProbe, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_EQ(EngineServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
  LONG service_mode = 0;
  ASSERT_EQ(probe->ServiceMode(&service_mode), S_OK);
  EXPECT_EQ(service_mode, 1);
  WCHAR computer[64] = {};
  DWORD length = 64;
  GetComputerNameW(computer, &length);
  ASSERT_EQ(probe->Subscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(whole_id)), S_OK);
  ASSERT_EQ(probe->Subscribe(win::atl::CComBSTR(computer), win::atl::CComBSTR(small_id)), S_OK);
  ASSERT_EQ(probe->PlayRecording(win::atl::CComBSTR(kVolume)), S_OK);

  std::vector<Record> records = ReadRecords(whole);
  const std::vector<std::pair<uint32_t, size_t>> expected = {{0, 108}, {1, 128}, {3, 108 + 12 + 36}, {2, 116}, {4, 117},
                                                             {4, 117}, {5, 108}, {6, 108},           {7, 108}, {1, 128},
                                                             {8, 108}};
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].sequence, i);
    EXPECT_EQ(records[i].type, expected[i].first) << i;
    EXPECT_EQ(records[i].size, expected[i].second) << i;
  }
  EXPECT_EQ(records[9].notification.status, 7u);
  EXPECT_EQ(records[9].notification.percent, 100.0);

  // The refused records did not advance that subscriber's numbers.
  records = ReadRecords(small);
  const std::vector<uint32_t> small_types = {0, 2, 4, 4, 5, 6, 7, 8};
  ASSERT_EQ(records.size(), small_types.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].sequence, i);
    EXPECT_EQ(records[i].type, small_types[i]);
  }
  LONG busy = -1;
  ASSERT_EQ(probe->BusyStatus(&busy), S_OK);
  EXPECT_EQ(busy, 0);
  // The run's unmovable-file list as clients fetch it: one entry, its path,
  // then reason, error and fragments.
  win::atl::CComBSTR list;
  ASSERT_EQ(probe->UnmovableFiles(win::atl::CComBSTR(kVolume), &list), S_OK);
  const std::u16string path = u"C:\\pagefile.sys";
  ASSERT_EQ(list.ByteLength(), 4 + 4 + 2 * path.size() + 12);
  const auto* bytes = reinterpret_cast<const BYTE*>(static_cast<BSTR>(list));
  uint32_t count = 0, reason = 0;
  std::memcpy(&count, bytes, 4);
  std::memcpy(&reason, bytes + 8 + 2 * path.size(), 4);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(reason, 4u);

  // Subscribers keep the engine alive without any object.
  probe.Release();
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(EngineServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
  ASSERT_EQ(probe.CoCreateInstance(CLSID_EngineProbe, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  ASSERT_EQ(probe->UnSubscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(whole_id)), S_OK);
  ASSERT_EQ(probe->UnSubscribe(win::atl::CComBSTR(computer), win::atl::CComBSTR(small_id)), S_OK);
  probe.Release();
  EXPECT_TRUE(WaitFor([] { return EngineServiceState() == SERVICE_STOPPED; }, 20s));
  CloseHandle(whole);
  CloseHandle(small);
}

TEST_F(EngineServerTest, AnOrdinaryAccountMayReadButNotChangeState) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another account";
  ASSERT_EQ(RunProbe({"/Service"}), 0);
  win::atl::CComPtr<IEngineProbe> probe;
  ASSERT_EQ(probe.CoCreateInstance(CLSID_EngineProbe, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_EQ(WaitHelper(SpawnHelper("EngineProbeClient.exe", {"--as-nobody", "refusals"})), 0);
  // The administrator's own state-changing call goes through.
  EXPECT_EQ(probe->PlayRecording(win::atl::CComBSTR(kVolume)), S_OK);
  probe.Release();
  EXPECT_TRUE(WaitFor([] { return EngineServiceState() == SERVICE_STOPPED; }, 20s));
}

// The account a service's process runs as; -1 when it does not run.
long ServiceProcessUid(const char16_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, name, SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  const bool known = service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                                     sizeof status, &needed);
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  struct stat st {};
  if (!known || status.dwCurrentState != SERVICE_RUNNING || status.dwProcessId == 0 ||
      ::stat(("/proc/" + std::to_string(status.dwProcessId)).c_str(), &st) != 0)
    return -1;
  return static_cast<long>(st.st_uid);
}

// The engine stopped, an ordinary account's activation starts it through
// the machine's broker as its service account (root); without a broker the
// activation fails and nothing runs as that account in the engine's place.
TEST_F(EngineServerTest, AnOrdinaryAccountsActivationStartsTheStoppedEngineAsItsServiceAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another account";
  ASSERT_EQ(RunProbe({"/Service"}), 0);
  ASSERT_EQ(EngineServiceState(), static_cast<DWORD>(SERVICE_STOPPED));

  EXPECT_EQ(WaitHelper(SpawnHelper("EngineProbeClient.exe", {"--as-nobody", "refusals"})), 10)
      << "no broker: the activation fails";
  EXPECT_EQ(EngineServiceState(), static_cast<DWORD>(SERVICE_STOPPED));

  ASSERT_TRUE(Has(PrefixTool("broker"), "broker: running"));
  EXPECT_EQ(WaitHelper(SpawnHelper("EngineProbeClient.exe", {"--as-nobody", "refusals"})), 0);
  EXPECT_EQ(ServiceProcessUid(u"Nq2Engine"), 0);
  // The administrator's clients reach the same engine.
  win::atl::CComPtr<IEngineProbe> probe;
  ASSERT_EQ(probe.CoCreateInstance(CLSID_EngineProbe, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_EQ(probe->PlayRecording(win::atl::CComBSTR(kVolume)), S_OK);
  probe.Release();
  PrefixTool("service-stop ElevationBroker");
  EXPECT_TRUE(WaitFor([] { return EngineServiceState() == SERVICE_STOPPED; }, 20s));
}

TEST_F(EngineServerTest, APlainRunStartedByActivationEndsAfterItsLastClient) {
  ASSERT_EQ(RunProbe({"/RegServer"}), 0);
  win::atl::CComPtr<IEngineProbe> probe;
  ASSERT_EQ(probe.CoCreateInstance(CLSID_EngineProbe, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  LONG service_mode = 1, pid = 0;
  ASSERT_EQ(probe->ServiceMode(&service_mode), S_OK);
  EXPECT_EQ(service_mode, 0);
  ASSERT_EQ(probe->ProcessId(&pid), S_OK);
  auto gone = [pid] { return ::kill(pid, 0) != 0; };
  // A client that comes back within the idle time keeps the engine.
  probe.Release();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(probe.CoCreateInstance(CLSID_EngineProbe, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  LONG same = 0;
  ASSERT_EQ(probe->ProcessId(&same), S_OK);
  EXPECT_EQ(same, pid);
  std::this_thread::sleep_for(2000ms);
  EXPECT_FALSE(gone());
  probe.Release();
  EXPECT_TRUE(WaitFor(gone, 15s));
}

}  // namespace
