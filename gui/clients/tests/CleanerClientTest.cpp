// The registry cleaner's client against the real cleaner in the agent of a
// test machine: its records as signals (a progress record written with the
// suite's own subscriber set for exact values), the advice and results
// fetched when ready, a rollback asked for during an analysis, and the
// backup folder.
#include <QTest>

#include <unistd.h>

#include "common/bytes/ByteWriter.h"
#include "common/notify/CleanerNotificationTypes.h"
#include "common/notify/SubscriberSet.h"
#include "common/notify/ToolNotification.h"
#include "gui/clients/Nq2CleanerInterface.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "win/registry.h"

namespace {

// Runs the registry cleaner's client against the cleaner of a test machine and follows each
// operation through the signals it emits. CCleanerLog turns those signals into lines in the order
// they arrive and keeps the latest advice and results, so the tests can check the sequence as well
// as the content. Delivery is queued: nothing appears in the log until the event loop runs, which
// the QTRY macros see to while they wait.
class CCleanerLog : public QObject {
 public:
  // Lambdas as receivers need no Q_OBJECT in this class. Passing this as the context runs them in
  // the log's own thread and ends the connections when the log is destroyed.
  explicit CCleanerLog(CNq2CleanerInterface* client) {
    connect(
        client, &CNq2CleanerInterface::OpStarted, this, [this] { lines << "OpStarted"; }, Qt::QueuedConnection);
    connect(
        client, &CNq2CleanerInterface::StatusChanged, this,
        [this](unsigned status, double percent) { lines << QString("Status %1 %2").arg(status).arg(percent); },
        Qt::QueuedConnection);
    connect(
        client, &CNq2CleanerInterface::CleanerAdviceUpdated, this,
        [this](CRegCleanerAdvice value) {
          lines << "Advice";
          advice = value;
        },
        Qt::QueuedConnection);
    connect(
        client, &CNq2CleanerInterface::CleanerCleanedUpdated, this,
        [this](CRegCleanerAdvice value) {
          lines << "Results";
          results = value;
        },
        Qt::QueuedConnection);
    connect(
        client, &CNq2CleanerInterface::OpCompleted, this, [this] { lines << "OpCompleted"; }, Qt::QueuedConnection);
  }
  int Count(const QString& line) const { return static_cast<int>(lines.count(line)); }
  QStringList lines;
  CRegCleanerAdvice advice, results;
};

// A class registration that is given a server DLL in a folder that does not exist, which the
// cleaner is expected to report as one finding.
const std::u16string kBroken = u"SOFTWARE\\Classes\\CLSID\\{C1EA0000-0000-4000-8000-0000000000C1}";

}  // namespace

class CleanerClientTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // An empty string means the machine started; otherwise the text is the reason and becomes the
    // failure message.
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
  }

  void operationsNeedAConnection() {
    CNq2CleanerInterface client;
    LONG options = 0;
    std::u16string folder;
    QCOMPARE(client.GetCleanOptions(&options), E_UNEXPECTED);
    QCOMPARE(client.RollBack(), E_UNEXPECTED);
    QCOMPARE(client.GetBackupDir(&folder), E_UNEXPECTED);
    // Without a connection Stop and GetAdvice answer E_POINTER, while the calls above answer
    // E_UNEXPECTED.
    QCOMPARE(client.Stop(2), E_POINTER);
    CRegCleanerAdvice advice;
    QCOMPARE(client.GetAdvice(&advice), E_POINTER);
  }

  void recordsBecomeSignalsAndTheAdviceIsFetched() {
    CNq2CleanerInterface client;
    QCOMPARE(client.Init(), S_OK);
    CCleanerLog log(&client);
    QVERIFY(win::registry::SetString(HKEY_LOCAL_MACHINE, kBroken + u"\\InprocServer32", u"",
                                     u"C:\\Program Files\\Gone\\gone.dll") == 0);

    // A progress record with exact values, and one cut short.
    CSubscriberSet writer;
    // Subscribes the client's own connection, under this process's user, so that the writer's
    // broadcasts reach it in the same way as the cleaner's records.
    QCOMPARE(writer.Subscribe(u"", client.ConnectionId(), ::geteuid()), S_OK);
    std::vector<BYTE> status;
    CByteWriter out(status);
    // The record is its type, then the status as 32 bits, then the percentage as a double, which
    // the log shows as "Status 2 37.5".
    out.U32(kRegCleanerStatus);
    out.U32(2);
    out.F64(37.5);
    // The last byte of the double is missing. This record goes out first, so if the client did not
    // drop it, the exact comparison below would find an extra line.
    std::vector<BYTE> cut(status.begin(), status.end() - 1);
    writer.Broadcast(cut);
    writer.Broadcast(status);
    QTRY_COMPARE_WITH_TIMEOUT(log.lines, QStringList{"Status 2 37.5"}, 30000);

    log.lines.clear();
    QCOMPARE(client.SetCleanOptions(0x8000001), S_OK);
    LONG options = 0;
    QCOMPARE(client.GetCleanOptions(&options), S_OK);
    QCOMPARE(options, LONG{0x8000001});
    QCOMPARE(client.Analyze(1), S_OK);
    // A rollback asked for while the analysis runs starts after it.
    QCOMPARE(client.RollBack(), S_OK);
    // Two completions are awaited, one for the analysis and one for the rollback that was queued
    // behind it.
    QTRY_COMPARE_WITH_TIMEOUT(log.Count("OpCompleted"), 2, 60000);
    QCOMPARE(log.lines.front(), QString("OpStarted"));
    const int advice_at = static_cast<int>(log.lines.indexOf("Advice"));
    const int first_end = static_cast<int>(log.lines.indexOf("OpCompleted"));
    // The advice has to arrive before the analysis reports its end, so a listener can rely on it
    // at completion.
    QVERIFY(advice_at >= 0 && advice_at < first_end);
    // The last start directly follows the first completion, which proves that the two operations
    // did not overlap.
    QCOMPARE(log.lines.lastIndexOf("OpStarted"), first_end + 1);
    QVERIFY(log.lines.contains("Status 4 0"));
    QCOMPARE(log.advice.lists[kComActiveX].size(), size_t{1});
    QVERIFY(log.advice.lists[kComActiveX][0].key_path == kBroken);
    // Asking for the advice outright must give the same value as the signal carried.
    CRegCleanerAdvice fetched;
    QCOMPARE(client.GetAdvice(&fetched), S_OK);
    QVERIFY(fetched == log.advice);

    // The advice handed back is cleaned; its results come as a signal.
    log.lines.clear();
    QCOMPARE(client.Fix(log.advice), S_OK);
    // Only the completion is waited for. The results must already be in the log by then, so their
    // order is checked as well.
    QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains("OpCompleted"), 60000);
    QVERIFY(log.lines.contains("Results"));
    QVERIFY(log.results == log.advice);
    QVERIFY(!win::registry::KeyExists(HKEY_LOCAL_MACHINE, kBroken + u"\\InprocServer32"));
    bool available = false;
    QCOMPARE(client.IsRollBackAvailable(&available), S_OK);
    QVERIFY(available);
    client.Disconnect();
    // After Disconnect the client answers as it did before it was ever connected.
    QCOMPARE(client.RollBack(), E_UNEXPECTED);
  }

  // The rollback file's folder round-trips, and the cleaner keeps it below
  // the product's data folder.
  void theBackupFolder() {
    CNq2CleanerInterface client;
    QCOMPARE(client.Init(), S_OK);
    std::u16string folder, current;
    QCOMPARE(client.GetDefaultBackupDir(&folder), S_OK);
    QCOMPARE(QString::fromStdU16String(folder), QString("C:\\ProgramData\\Ostrel\\Calvorix\\2.0"));
    // A folder below the default one is accepted, one outside it is refused with E_INVALIDARG, and
    // the default folder itself is accepted too.
    QCOMPARE(client.SetBackupDir(folder + u"\\Saved"), S_OK);
    QCOMPARE(client.GetBackupDir(&current), S_OK);
    QVERIFY(current == folder + u"\\Saved");
    QCOMPARE(client.SetBackupDir(u"C:\\Elsewhere"), E_INVALIDARG);
    QCOMPARE(client.SetBackupDir(folder), S_OK);
    QCOMPARE(client.GetBackupDir(&current), S_OK);
    QVERIFY(current == folder);
  }

 private:
  // A member, so that the machine outlives the clients, which are local to each test.
  CGuiTestMachine m_machine{"cleaner-client"};
};

CALVORIX_GUI_TEST_MAIN(CleanerClientTest)
#include "CleanerClientTest.moc"
