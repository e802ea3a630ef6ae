// What the whole-run tests share (see EngineClientSupport.h).
#include "tests/system/EngineClientSupport.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/volume/tests/VolumeTestSupport.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/ProgramMachine.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ipc.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/strings.h"
#include "win/text.h"

namespace engineclient {

namespace {

using namespace std::chrono_literals;
using win::atl::CComBSTR;
using win::atl::CComPtr;

// Optional so that SetUp can create it and TearDown can destroy it at a chosen moment; Prefix()
// and Images() dereference it unchecked, so they are valid only between those two calls.
std::optional<TestPrefix> g_prefix;
std::string g_database;

class CMachineEnvironment : public ::testing::Environment {
 public:
  explicit CMachineEnvironment(std::string name) : m_name(std::move(name)) {}
  void SetUp() override {
    g_prefix.emplace(m_name);
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    // The engine's program folder as drive T:, its support driver built
    // beside it, its product key and the local database's tables.
    ASSERT_EQ(PrepareProgramMachine(g_prefix->path(), BuildProgramsDir(), BuildProgram("Trevfs.sys"), &g_database), "");
    ::setenv("CALVORIX_TEST_ENGINE_IDLE_MS", "3000", 1);
    // Puts this thread in the multithreaded apartment once for the whole run, which is why
    // RunRequest creates its COM object without initializing COM itself.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(std::system((BuildProgram("Nq2Engine.exe") + " /RegServer").c_str()), 0);
  }
  void TearDown() override {
    std::system((BuildProgram("Nq2Engine.exe") + " /UnregServer").c_str());
    // The images go at once; the prefix once the engine has ended after its
    // idle time (it writes to the prefix until then).
    std::error_code ignored;
    std::filesystem::remove_all(g_prefix->path() / "images", ignored);
    // Waits at most 100 x 100 ms = 10 s, against an idle time of 3 s. A list of one process id or
    // none ends the wait, as does a failed EnumProcesses.
    for (int waited = 0; waited < 100; ++waited) {
      DWORD ids[64] = {}, bytes = 0;
      if (!EnumProcesses(ids, sizeof ids, &bytes) || bytes <= sizeof(DWORD)) break;
      std::this_thread::sleep_for(100ms);
    }
    g_prefix.reset();
  }

 private:
  std::string m_name;
};

}  // namespace

TestPrefix& Prefix() { return *g_prefix; }
const std::string& DatabasePath() { return g_database; }

::testing::Environment* AddMachineEnvironment(const std::string& prefix_name) {
  // GoogleTest takes ownership of the environment and deletes it, so the caller must not. Register
  // it before RUN_ALL_TESTS.
  return ::testing::AddGlobalTestEnvironment(new CMachineEnvironment(prefix_name));
}

std::string Shell(const std::string& command) {
  std::string output;
  volumetest::RunShell(command, &output);
  return output;
}

// Collects records until one of type `last` arrives, which is included, or the limit passes. A
// timeout returns what came so far without failing the test, so callers must check the final
// record's type.
std::vector<Record> ReadRunRecords(CNotificationSlot& slot, std::chrono::seconds limit, std::uint32_t last) {
  std::vector<Record> records;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    NotificationRecord received;
    if (!slot.Next(&received)) continue;
    Record record;
    record.sequence = received.sequence;
    record.type = received.type;
    EXPECT_TRUE(DecodeEngineNotification(received, &record.notification)) << "type " << received.type;
    records.push_back(std::move(record));
    // Reads the type from the vector because `record` has just been moved from.
    if (records.back().type == last) break;
  }
  return records;
}

// Searches from the newest record back. With no status record it returns false and leaves both
// outputs untouched.
bool LastStatus(const std::vector<Record>& records, std::uint32_t* status, double* percent) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->type != kNotifyStatus) continue;
    *status = it->notification.status;
    *percent = it->notification.percent;
    return true;
  }
  return false;
}

std::u16string VolumeOf(char letter) {
  const std::u16string root = std::u16string(1, static_cast<char16_t>(letter)) + u":\\";
  WCHAR name[64] = {};
  EXPECT_TRUE(GetVolumeNameForVolumeMountPointW(root.c_str(), name, 64));
  std::u16string volume(name);
  // The API returns the name with a trailing backslash; it is cut here, so GetDrive receives the
  // form without one. A failed lookup leaves the name empty.
  if (!volume.empty() && volume.back() == u'\\') volume.pop_back();
  return volume;
}

// The query sits inside double quotes on the command line: single-quoted SQL literals pass
// through, but the shell would interpret a double quote, $ or backtick. The timeout lets sqlite3
// wait up to 10 s for a locked database.
std::string Sql(const std::string& query) {
  return Shell("sqlite3 -cmd '.timeout 10000' -separator '|' '" + g_database + "' \"" + query + "\"");
}

// Empty text, as from a query with no rows, gives -1; text that doesn't start with a number makes
// std::stod throw.
double Number(const std::string& text) { return text.empty() ? -1 : std::stod(text); }

std::filesystem::path Images() {
  auto dir = g_prefix->path() / "images";
  std::filesystem::create_directories(dir);
  return dir;
}

// The slot is opened and subscribed before the request runs, so early notifications aren't missed.
// EXPECT rather than ASSERT keeps control flowing to UnSubscribe even when GetDrive or the request
// fails.
std::vector<Record> RunRequest(char letter, const std::function<HRESULT(IDriveManager*, IDrive*)>& request,
                               std::chrono::seconds limit, std::uint32_t last) {
  CNotificationSlot slot(200);
  EXPECT_TRUE(slot.IsOpen());
  const std::u16string& slot_id = slot.ConnectionId();
  CComPtr<IDriveManager> manager;
  EXPECT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  if (!manager) return {};
  const std::u16string volume = VolumeOf(letter);
  EXPECT_EQ(manager->Subscribe(CComBSTR(u""), CComBSTR(slot_id)), S_OK);
  CComPtr<IDrive> drive;
  EXPECT_EQ(manager->GetDrive(CComBSTR(volume), &drive), S_OK);
  std::vector<Record> records;
  if (drive) {
    const HRESULT hr = request(manager, drive);
    EXPECT_EQ(hr, S_OK);
    // A refused request is not waited on, as that could use up the whole limit; the result is then
    // empty.
    if (hr == S_OK) records = ReadRunRecords(slot, limit, last);
  }
  EXPECT_EQ(manager->UnSubscribe(CComBSTR(u""), CComBSTR(slot_id)), S_OK);
  return records;
}

}  // namespace engineclient
