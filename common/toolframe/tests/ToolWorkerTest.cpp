// The tools' start rule, stop rule and worker, on the worker alone and
// through the test server's tool as clients call it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "Nq2State.h"
#include "common/localdb/LocalDatabase.h"
#include "common/toolframe/LastRun.h"
#include "common/toolframe/ToolServices.h"
#include "common/toolframe/ToolWorker.h"
#include "common/toolframe/tests/FrameTestMachine.h"
#include "kvdb/KvDb.h"
#include "win/atl.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/text.h"
#include "win/time.h"

namespace {

using namespace std::chrono_literals;
using win::atl::CComBSTR;
using win::atl::CComPtr;

constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);

// A worker whose threads cannot be created.
class CThreadlessWorker : public CToolWorker {
 protected:
  HANDLE CreateWorkerThread(LPTHREAD_START_ROUTINE, void*) override {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
};

TEST(ToolWorker, AFailedThreadCreationLeavesNoRunningPriority) {
  CThreadlessWorker worker;
  bool ran = false;
  EXPECT_EQ(worker.Start(2, 1, [&] { ran = true; }), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_FALSE(ran);
  EXPECT_EQ(worker.RunningPriority(), 0);
  EXPECT_EQ(worker.BusyStatus(), 0);
  EXPECT_EQ(worker.Stop(1), S_OK) << "nothing runs, so a weaker stop is not refused";
}

// A worker whose thread is created suspended, so that what a caller sees
// between a start's answer and the thread's first step can be looked at.
class CSuspendedWorker : public CToolWorker {
 public:
  CSuspendedWorker() : CToolWorker(Options{false, false}) {}
  // The base awaits the thread, which must be able to run.
  ~CSuspendedWorker() override { Resume(); }
  void Resume() {
    if (m_created) ResumeThread(m_created);
    m_created = nullptr;
  }

 protected:
  HANDLE CreateWorkerThread(LPTHREAD_START_ROUTINE routine, void* parameter) override {
    m_created = CreateThread(nullptr, 0, routine, parameter, CREATE_SUSPENDED, nullptr);
    return m_created;
  }

 private:
  HANDLE m_created = nullptr;  // owned by the base
};

// An accepted start reads busy before its thread runs: a status query in
// between must not take the starting tool for an idle one, and every
// further start is refused.
TEST(ToolWorker, AnAcceptedStartIsBusyBeforeItsThreadRuns) {
  for (const bool when_idle : {false, true}) {
    SCOPED_TRACE(when_idle ? "StartWhenIdle" : "Start");
    CSuspendedWorker worker;
    std::atomic<bool> ran{false};
    const auto body = [&] { ran = true; };
    ASSERT_EQ(when_idle ? worker.StartWhenIdle(4, body) : worker.Start(1, 4, body), S_OK);
    EXPECT_EQ(worker.BusyStatus(), 4);
    // (A run started when idle runs at priority 0: any prioritised start
    // would pre-empt it, and so await the suspended thread.)
    if (!when_idle) {
      EXPECT_EQ(worker.Start(1, 2, body), kBusy);
    }
    EXPECT_EQ(worker.StartWhenIdle(2, body), kBusy);
    EXPECT_EQ(worker.BusyStatus(), 4);
    worker.Resume();
    ASSERT_TRUE(WaitFor([&] { return ran && worker.BusyStatus() == 0; }));
  }
}

TEST(ToolWorker, TheWorkersEndClearsPriorityAndBusyStatus) {
  CToolWorker worker(CToolWorker::Options{false, false});
  std::atomic<bool> release{false};
  const auto body = [&] {
    while (!release) std::this_thread::sleep_for(1ms);
  };
  ASSERT_EQ(worker.Start(1, 3, body), S_OK);
  EXPECT_EQ(worker.RunningPriority(), 1);
  EXPECT_EQ(worker.BusyStatus(), 3);
  release = true;
  ASSERT_TRUE(WaitFor([&] { return worker.BusyStatus() == 0 && worker.RunningPriority() == 0; }));
}

// The test server's tool: Analyze runs until stopped (results "<priority>
// stopped"), Fix stores its advice as the results.
class ToolStartRule : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = LoadTestServer();
    ASSERT_NE(m_module, nullptr);
    ASSERT_EQ(CreateOrdinaryTestTool(m_module, &m_tool), S_OK);
  }
  void TearDown() override {
    m_tool.Release();  // stops and awaits a running worker
    FreeLibrary(m_module);
  }

  LONG Busy() {
    LONG busy = -1;
    EXPECT_EQ(m_tool->get_BusyStatus(&busy), S_OK);
    return busy;
  }
  std::string Results() {
    CComBSTR results;
    HRESULT hr = m_tool->GetResults(&results);
    if (FAILED(hr)) return "error " + std::to_string(hr);
    return std::string(reinterpret_cast<const char*>(static_cast<BSTR>(results)), results.ByteLength());
  }
  bool Idle() {
    return WaitFor([&] { return Busy() == 0; });
  }
  void WaitingInsert();

  HMODULE m_module = nullptr;
  CComPtr<INQ2Tool> m_tool;
};

TEST_F(ToolStartRule, PriorityDecidesWhetherAStartOrStopIsRefused) {
  EXPECT_EQ(Results(), "error " + std::to_string(E_INVALIDARG)) << "nothing stored yet";

  // A scheduled run (1) gives way to a user's request (2).
  ASSERT_EQ(m_tool->Analyze(1), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Busy() == 1; }));
  ASSERT_EQ(m_tool->Analyze(2), S_OK);
  EXPECT_EQ(Results(), "1 stopped") << "the pre-empted run ended before the new one started";
  ASSERT_TRUE(WaitFor([&] { return Busy() == 1; }));

  // The user's run refuses a scheduled run, a second user request and a
  // weaker stop, and is left as it was.
  EXPECT_EQ(m_tool->Analyze(1), kBusy);
  EXPECT_EQ(m_tool->Analyze(2), kBusy);
  EXPECT_EQ(m_tool->Fix(nullptr, 2), kBusy);
  EXPECT_EQ(m_tool->Stop(1), kBusy);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Busy(), 1);
  EXPECT_EQ(Results(), "1 stopped");

  EXPECT_EQ(m_tool->Stop(2), S_OK);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Results(), "2 stopped");

  // Ended, not yet reaped: a scheduled run may start again.
  ASSERT_EQ(m_tool->Analyze(1), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Busy() == 1; }));
  EXPECT_EQ(m_tool->Stop(1), S_OK);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Results(), "1 stopped");
}

TEST_F(ToolStartRule, AStopWithNothingRunningDoesNotStopTheNextRun) {
  EXPECT_EQ(m_tool->Stop(1), S_OK);
  ASSERT_EQ(m_tool->Analyze(1), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Busy() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Busy(), 1) << "the next start reset the stop event";
  EXPECT_EQ(m_tool->Stop(1), S_OK);
  ASSERT_TRUE(Idle());
}

TEST_F(ToolStartRule, ResultsAreByteStringsOfTheStoredLength) {
  const BYTE advice[] = {'a', 0, 'b', 0xFF, 'c'};  // odd length, a zero inside
  CComBSTR bytes = CComBSTR::FromBytes(advice, sizeof(advice));
  ASSERT_EQ(m_tool->Fix(bytes, 2), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Results().rfind("error", 0) != 0; }));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Results(), std::string(reinterpret_cast<const char*>(advice), sizeof(advice)));
  EXPECT_EQ(m_tool->GetResults(nullptr), S_OK);
  EXPECT_EQ(m_tool->get_BusyStatus(nullptr), E_INVALIDARG);
}

TEST_F(ToolStartRule, LastRunIsTheEndOfTheLastRun) {
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kToolSettingsKey, u"FrameTestLastRun");
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kToolSettingsKey), 0);
  DATE last_run = -1;
  EXPECT_EQ(m_tool->get_LastRun(&last_run), S_OK);
  EXPECT_EQ(last_run, 0.0);

  ASSERT_EQ(m_tool->Analyze(2), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Busy() == 1; }));
  ASSERT_EQ(m_tool->Stop(2), S_OK);
  ASSERT_TRUE(Idle());
  SYSTEMTIME now{};
  GetSystemTime(&now);
  DATE utc_now = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&now, &utc_now));
  ASSERT_EQ(m_tool->get_LastRun(&last_run), S_OK);
  EXPECT_NEAR(last_run, utc_now, 5.0 / 86400);

  // A value of the wrong form.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kToolSettingsKey, u"FrameTestLastRun", 1), 0);
  EXPECT_EQ(m_tool->get_LastRun(&last_run), static_cast<HRESULT>(0x8007000D));
  const BYTE seven[7] = {};
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kToolSettingsKey, u"FrameTestLastRun", seven, 7), 0);
  EXPECT_EQ(m_tool->get_LastRun(&last_run), static_cast<HRESULT>(0x8007000D));
  // No product key at all.
  ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kToolSettingsKey), 0);
  EXPECT_EQ(m_tool->get_LastRun(&last_run), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

std::vector<std::u16string> TestRows(kvdb::IDbConnection* connection) {
  std::vector<std::u16string> rows;
  kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(u"SELECT Value FROM FrameTestRows ORDER BY Value"));
  while (reader->Next()) rows.push_back(reader->GetString(0));
  return rows;
}

// While another writer holds the database, a tool's insert waits for it
// without holding the tool's lock: the tool still answers its clients.
TEST_F(ToolStartRule, AnInsertWaitingForTheDatabaseLeavesTheToolFree) {
  try {
    WaitingInsert();
  } catch (const kvdb::CDbError& error) {
    FAIL() << "database error " << error.Error() << ": " << win::ToUtf8(error.Description());
  }
}

void ToolStartRule::WaitingInsert() {
  // The database is set up as the prefix tool does: folder, then tables.
  std::filesystem::path folder;
  ASSERT_EQ(win::fs::HostPathOf(nq2utils::GetProductDataFolder(), &folder), 0u);
  std::filesystem::create_directories(folder);
  kvdb::EnsureLocalSchema(nq2utils::GetLocalDbPath());
  kvdb::ConnectionPtr other(kvdb::GetDbManager()->OpenConnection(LocalDbConnectionString()));
  ASSERT_TRUE(other);
  other->GetCommand()->Execute(u"CREATE TABLE IF NOT EXISTS FrameTestRows (Value TEXT)");
  other->GetCommand()->Execute(u"DELETE FROM FrameTestRows");
  other->GetTransaction()->Begin();  // holds the writer lock

  ASSERT_EQ(m_tool->AnalyzeAndFix(1), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Busy() == 3; }));
  std::this_thread::sleep_for(100ms);  // the worker now waits for the database
  // Calls that take the object lock, asked from a thread of their own so
  // that a tool holding its lock cannot hang this test.
  auto answers = std::async(std::launch::async, [&] { return Results() + " / " + std::to_string(m_tool->Stop(0)); });
  const bool answered = answers.wait_for(2s) == std::future_status::ready;
  other->GetTransaction()->Commit();
  ASSERT_TRUE(answered) << "the tool held its lock while waiting for the database";
  EXPECT_EQ(answers.get(), "error " + std::to_string(E_INVALIDARG) + " / " + std::to_string(kBusy));

  ASSERT_TRUE(Idle());
  EXPECT_EQ(Results(), "row 0");
  EXPECT_EQ(TestRows(other.get()), std::vector<std::u16string>{u"1"});

  // A statement the database refuses is a failure, never S_OK.
  EXPECT_TRUE(FAILED(ExecuteLocalSql(u"INSERT INTO NoSuchTable VALUES (1)")));
  EXPECT_EQ(ExecuteLocalSql(u"INSERT INTO FrameTestRows VALUES ('x')"), S_OK);
  EXPECT_EQ(TestRows(other.get()), (std::vector<std::u16string>{u"1", u"x"}));
}

}  // namespace
