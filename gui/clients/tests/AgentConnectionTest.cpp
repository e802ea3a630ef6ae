// The program's connection to the real agent service: the schedule
// notifications of real runs relayed to the GUI thread, records the client
// must drop, a restarted service met by one reconnect, the getters without
// a client, and the credentials path through this computer's own name.
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "gui/clients/AgentAccess.h"
#include "gui/clients/AgentSchedules.h"
#include "gui/clients/Nq2AgentImpl.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/clients/tests/AgentClientTests.h"
#include "tests/support/include/ServiceControl.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/littleendian.h"
#include "win/logon.h"
#include "win/sysinfo.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// Exercises the client's connection to the running agent service: calls go out through the
// registered application client, and notifications come back through a mailslot named by the
// connection id. Before each test init connects and registers a new client, and cleanup
// unregisters and destroys it, so a test that breaks its connection does not affect the next.
// Signal spies observe what arrives, either from a real run of a quick schedule or from records
// the test writes into the mailslot itself. The waits end as soon as their condition holds; this
// limit, two minutes, is just for a run that never reports.
constexpr int kRunWaitMs = 120000;

std::u16string ThisComputer() {
  char16_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // The size goes in as the buffer's capacity with the terminator and comes back as the name's
  // length without it, so it can bound the string directly.
  return GetComputerNameW(name, &size) ? std::u16string(name, size) : std::u16string();
}

// One record as the agent writes it: sequence, type, the name's length
// and the name; `announced` lets a record claim more units than it holds.
std::vector<BYTE> Record(uint32_t sequence, uint32_t type, const std::u16string& name, uint32_t announced) {
  // Three 32-bit fields take 12 bytes and each unit of the name 2: "last" makes a record of 12 + 2
  // * 4 = 20 bytes, whatever length is announced.
  std::vector<BYTE> bytes(12 + 2 * name.size());
  win::Put32(&bytes[0], sequence);
  win::Put32(&bytes[4], type);
  win::Put32(&bytes[8], announced);
  for (std::size_t i = 0; i < name.size(); ++i) win::Put16(&bytes[12 + 2 * i], name[i]);
  return bytes;
}

// Writes to the client's mailslot as the agent would. A mailslot takes each write as one message,
// so the record must go out in a single call, and a partial write counts as a failure.
bool SendRecord(const std::u16string& connection_id, const std::vector<BYTE>& record) {
  HANDLE slot = CreateFileW((u"\\\\.\\mailslot\\" + connection_id).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool sent =
      WriteFile(slot, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) && written == record.size();
  CloseHandle(slot);
  return sent;
}

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

// The analysis schedule with every task off: a real run of it starts and
// ends at once.
bool CreateQuickAnalysis() {
  CComPtr<INQ2SchedulerOp> scheduler;
  if (FAILED(GetAgentSchedulerOp(&scheduler))) return false;
  const CComBSTR name(kAnalyzeSchedule);
  // The item belongs to the schedule of that name, so it is added only after Create succeeded.
  return SUCCEEDED(scheduler->Create(name, kProgramOwner, kAnalyzeKind, CComBSTR(u"eton=0&fson=0&odon=0&rcon=0"))) &&
         SUCCEEDED(scheduler->AddItem(name, CComBSTR(kAnalyzeItem), 2958465.0, 0, 0, 0));
}

}  // namespace

class AgentConnectionTest : public QObject {
  Q_OBJECT

 private slots:
  // Drops the client that init has just registered, then checks what every getter answers and what
  // it leaves in its output argument.
  void withoutAClientEverythingFails() {
    SetApplicationAgentClient(nullptr);
    CComPtr<INQ2AgentOp> agent;
    CComPtr<INQ2SchedulerOp> scheduler;
    CComPtr<INQ2Configuration> configuration;
    QCOMPARE(GetAgentOp(&agent), E_FAIL);
    QCOMPARE(ReconnectAgent(&agent), E_FAIL);
    QCOMPARE(GetAgentSchedulerOp(&scheduler), E_FAIL);
    QCOMPARE(GetAgentConfiguration(&configuration), E_FAIL);

    CNq2ConfigurationInterface settings(nullptr);
    // Given values that a failed call would visibly change: the flag getters must clear theirs,
    // while the numeric getter must leave the 7.
    bool flag = true;
    long number = 7;
    QCOMPARE(settings.GetWizardOnStart(flag), E_FAIL);
    QVERIFY(!flag);
    flag = true;
    QCOMPARE(settings.GetIoThrottling(flag), E_FAIL);
    QVERIFY(!flag);  // cleared first
    QCOMPARE(settings.GetPriorityClass(number), E_FAIL);
    QCOMPARE(number, 7L);  // kept
    QCOMPARE(settings.SetRunMissedSchedules(true), E_FAIL);
    QCOMPARE(settings.GetLogDestination(number), E_FAIL);

    // A client that was never connected has no agent either.
    CNq2AgentInterface client(nullptr);
    // Registering a client is not enough: without a successful Init the scheduler getter still
    // fails.
    SetApplicationAgentClient(&client);
    QCOMPARE(GetAgentSchedulerOp(&scheduler), E_FAIL);
    QVERIFY(!client.RunAnalyzeNow());
    int days = 5;
    // Unlike the other calls here, this one reports success without a connection and gives 0 days.
    QCOMPARE(client.GetAutoUpdatePeriod(days), S_OK);
    QCOMPARE(days, 0);
    double total = 0, free = 0, recycle = 0, temp = 0;
    QCOMPARE(client.GetFreeSpaceTotals(total, free, recycle, temp), E_FAIL);
    // The total is set to -1 on failure, which cannot be mistaken for a disk with 0 bytes free.
    QCOMPARE(total, -1.0);
  }

  void init() {
    m_client = std::make_unique<CNq2AgentInterface>(nullptr);
    SetApplicationAgentClient(m_client.get());
    QCOMPARE(m_client->Init({u"C:\\"}, u"", u"", u"", u""), S_OK);
    QVERIFY(m_client->Impl()->AgentHolder());
    // The tests address the mailslot by this id and compare ids to detect a reconnect, so an empty
    // one would make them meaningless.
    QVERIFY(!m_client->Impl()->ConnectionId().empty());
  }
  void cleanup() {
    // Unregistered first, so that the application pointer does not outlive the client.
    SetApplicationAgentClient(nullptr);
    m_client.reset();
  }

  void realRunsAreRelayedToTheGuiThread() {
    QSignalSpy started(m_client.get(), &CNq2AgentInterface::ScheduleStarted);
    QSignalSpy stopped(m_client.get(), &CNq2AgentInterface::ScheduleStopped);
    bool on_gui_thread = true;
    connect(m_client.get(), &CNq2AgentInterface::ScheduleStarted, this,
            [&] { on_gui_thread = on_gui_thread && QThread::currentThread() == qApp->thread(); });
    // The schedule has to exist before it can be run by RunAnalyzeNow.
    QVERIFY(CreateQuickAnalysis());
    QVERIFY(m_client->RunAnalyzeNow());
    // Runs the event loop until the stop arrives. The start belongs to the same run and must be
    // there by then, so the next line checks it without waiting.
    QTRY_VERIFY_WITH_TIMEOUT(stopped.count() >= 1, kRunWaitMs);
    QCOMPARE(started.count(), 1);
    QCOMPARE(Text(started.at(0).at(0).value<std::u16string>()), QString("nq-analyze"));
    QCOMPARE(Text(stopped.at(0).at(0).value<std::u16string>()), QString("nq-analyze"));
    QVERIFY(on_gui_thread);
  }

  void recordsTheClientDrops() {
    QSignalSpy started(m_client.get(), &CNq2AgentInterface::ScheduleStarted);
    QSignalSpy stopped(m_client.get(), &CNq2AgentInterface::ScheduleStopped);
    const std::u16string id = m_client->Impl()->ConnectionId();
    // Each record below but the last is dropped; the last one proves that
    // the ones before it were read.
    struct Sent {
      uint32_t sequence, type;
      const char16_t* name;
      // Kept apart from the name's real length: "short" holds 5 units but announces 4000000, and a
      // reader that believed it would run past the record.
      uint32_t announced;
    } records[] = {
        {70001, 6000, u"first", 5},        // taken
        {70001, 6000, u"repeated", 8},     // the previous sequence number
        {70002, 6002, u"other type", 10},  // no agent type
        {70003, 6000, u"short", 4000000},  // announces more than it holds
        {70004, 6001, u"last", 4},         // taken
    };
    // Sent in table order. Accepting "repeated" or "short" would raise the count of starts above
    // 1, while "last" is of the stop type, so its arrival cannot be confused with theirs.
    for (const Sent& r : records) QVERIFY(SendRecord(id, Record(r.sequence, r.type, r.name, r.announced)));
    QTRY_VERIFY_WITH_TIMEOUT(stopped.count() == 1, kRunWaitMs);
    QCOMPARE(Text(stopped.at(0).at(0).value<std::u16string>()), QString("last"));
    // Checked after the last record has come through, when the dropped ones have already been
    // read; checked earlier, a count of 1 would prove nothing about them.
    QCOMPARE(started.count(), 1);
    QCOMPARE(Text(started.at(0).at(0).value<std::u16string>()), QString("first"));
  }

  void aRestartedAgentIsReconnectedOnceAndNotifiesAgain() {
    const std::u16string first_id = m_client->Impl()->ConnectionId();
    // Stopping and starting the service leaves the client holding a connection to a process that
    // is gone.
    QVERIFY(ControlTestService(u"Nq2Agent", false));
    QVERIFY(ControlTestService(u"Nq2Agent", true));
    CComPtr<INQ2SchedulerOp> scheduler;
    // The test does not reconnect by itself: this getter has to notice the dead connection, renew
    // it and still return S_OK.
    QCOMPARE(GetAgentSchedulerOp(&scheduler), S_OK);
    const std::u16string second_id = m_client->Impl()->ConnectionId();
    QVERIFY(!second_id.empty());
    QVERIFY(second_id != first_id);

    // The spy is on the same client object, so a stop received here must have come through the new
    // connection's mailslot.
    QSignalSpy stopped(m_client.get(), &CNq2AgentInterface::ScheduleStopped);
    QVERIFY(CreateQuickAnalysis());
    QVERIFY(m_client->RunAnalyzeNow());
    QTRY_VERIFY_WITH_TIMEOUT(stopped.count() >= 1, kRunWaitMs);
  }

  void otherErrorsAreNotRetried() {
    // A schedule the agent does not have: its error comes back as it is,
    // on the same connection.
    const std::u16string id = m_client->Impl()->ConnectionId();
    QVERIFY(FAILED(m_client->DeleteHelmswaySchedule(u"no-such-schedule")));
    // A reconnect gives a new id, as the restart test shows, so an unchanged id means that the
    // error did not cause one.
    QCOMPARE(Text(m_client->Impl()->ConnectionId()), Text(id));
  }

  void credentialsThroughThisComputersName_data() {
    QTest::addColumn<bool>("withUser");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("connects");
    // Without a user the computer's name alone must connect, and no identity may be kept.
    QTest::newRow("no user") << false << QString() << true;
    QTest::newRow("the account's password") << true << "correct horse" << true;
    QTest::newRow("a wrong password") << true << "wrong horse" << false;
  }
  void credentialsThroughThisComputersName() {
    QFETCH(bool, withUser);
    QFETCH(QString, password);
    QFETCH(bool, connects);
    if (withUser && !UnprivilegedAccount()) QSKIP("no unprivileged account on this host");
    // Gives the account a known password, so that the row with the right one and the row with the
    // wrong one differ in nothing else.
    if (withUser) QCOMPARE(win::SetAccountPassword(u"nobody", u"correct horse"), DWORD(ERROR_SUCCESS));
    CNq2AgentInterface client(nullptr);
    SetApplicationAgentClient(&client);
    const HRESULT hr = client.Init({}, ThisComputer(), withUser ? u"nobody" : u"", password.toStdU16String(), u"");
    // Changed again before the result is checked, because a failing QCOMPARE leaves the function
    // at once and would skip it.
    if (withUser) win::SetAccountPassword(u"nobody", u"");
    QCOMPARE(SUCCEEDED(hr), connects);
    // The connection object is there even after a refused Init, and it has an identity whenever a
    // user was given, also with a wrong password.
    const AgentConnection* connection = client.Impl()->Connection();
    QVERIFY(connection);
    QCOMPARE(connection->HasIdentity(), withUser);
    // The identity block holds the one copy of the password.
    QVERIFY(!connection->HoldsPassword());
    CComPtr<INQ2Configuration> configuration;
    if (connects) {
      QCOMPARE(GetAgentConfiguration(&configuration), S_OK);
      LONG priority = -1;
      QCOMPARE(configuration->get_PriorityClass(&priority), S_OK);
    } else {
      // The refusal itself comes from Init; later getters just find no agent and answer E_FAIL.
      QCOMPARE(hr, E_ACCESSDENIED);
      QCOMPARE(GetAgentConfiguration(&configuration), E_FAIL);
    }
    configuration.Release();
    // The local client ends with this function, so the application pointer goes back to the one
    // cleanup will destroy.
    SetApplicationAgentClient(m_client.get());
  }

 private:
  std::unique_ptr<CNq2AgentInterface> m_client;
};

std::unique_ptr<QObject> NewAgentConnectionTest() { return std::make_unique<AgentConnectionTest>(); }

#include "AgentConnectionTest.moc"
