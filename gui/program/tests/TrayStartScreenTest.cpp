// The program started with "/tray" on a real X server with a notification
// area, in a test machine with the real servers: its tray icon docks and
// its main window stays unshown; a second start shows the window; a start
// with "/terminate" ends the first; both are no more than their message:
// they connect no server.
#include <QProcess>
#include <QTest>
#include <memory>
#include <mutex>

#include "gui/core/KvSingleApp.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "tests/support/include/ServiceControl.h"

namespace {

constexpr int kBoundMs = 120000;
const QString kWindowTitle = QStringLiteral("Calvorix PC Optimizer");

QString Program() { return qEnvironmentVariable("CALVORIX_BIN_DIR") + QStringLiteral("/Calvorix.exe"); }

// "viewable", "unmapped" or "none" (no such window: a window never shown
// has none) for the main window on the test's display.
QString MainWindowState() {
  QProcess info;
  info.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), kWindowTitle});
  if (!info.waitForFinished(kBoundMs) || info.exitCode() != 0) return QStringLiteral("none");
  const QString text = QString::fromLocal8Bit(info.readAllStandardOutput());
  return text.contains(QStringLiteral("IsViewable")) ? QStringLiteral("viewable") : QStringLiteral("unmapped");
}

}  // namespace

class TrayStartTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    // The tray of a desktop bus would be taken first; the program must use
    // the X notification area of the test's display.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    m_host.start(QCoreApplication::applicationDirPath() + QStringLiteral("/CalvorixTrayHost"), {});
    QVERIFY2(m_host.waitForStarted(kBoundMs), qPrintable(m_host.errorString()));
    QVERIFY(m_host.waitForReadyRead(kBoundMs));
    QCOMPARE(m_host.readLine().trimmed(), QByteArray("ready"));
  }

  void cleanupTestCase() {
    if (m_program.state() != QProcess::NotRunning) {
      m_program.kill();
      m_program.waitForFinished(kBoundMs);
    }
    m_host.terminate();
    m_host.waitForFinished(kBoundMs);
  }

  void aTrayStartShowsTheIconAloneUntilASecondStart() {
    m_program.setProcessChannelMode(QProcess::ForwardedChannels);
    m_program.start(Program(), {QStringLiteral("/tray")});
    QVERIFY2(m_program.waitForStarted(kBoundMs), qPrintable(m_program.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(m_host.canReadLine() || m_host.waitForReadyRead(100), kBoundMs);
    QVERIFY(m_host.readLine().startsWith("docked "));
    QVERIFY(MainWindowState() != QStringLiteral("viewable"));

    // A second start hands over to the first, which shows its window.
    QProcess second;
    second.start(Program(), {});
    QVERIFY(second.waitForFinished(kBoundMs));
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(MainWindowState(), QStringLiteral("viewable"), kBoundMs);

    QProcess terminate;
    terminate.start(Program(), {QStringLiteral("/terminate")});
    QVERIFY(terminate.waitForFinished(kBoundMs));
    QCOMPARE(terminate.exitCode(), 0);
    QVERIFY(m_program.waitForFinished(kBoundMs));
    QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
  }

  // A second start is only the wake-up message too: with the engine
  // stopped, it hands "Wake Up" to the running instance (this test, holding
  // the account's instance) and starts no engine.
  void aSecondStartLeavesAStoppedEngineStopped() {
    struct Running : CKvSingleApp {
      void OnMessage(const InstanceMessage& message) override {
        std::lock_guard<std::mutex> guard(lock);
        heard << QString::fromStdU16String(message.text);
      }
      QStringList Heard() {
        std::lock_guard<std::mutex> guard(lock);
        return heard;
      }
      std::mutex lock;
      QStringList heard;
    } running;
    QVERIFY(running.IsListening());
    QVERIFY(ControlTestService(u"Nq2Engine", false));
    QProcess second;
    second.start(Program(), {});
    QVERIFY(second.waitForFinished(kBoundMs));
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(running.Heard(), QStringList{u"Wake Up"_qs}, kBoundMs);
    QCOMPARE(TestServiceState(u"Nq2Engine"), static_cast<DWORD>(SERVICE_STOPPED));
    QVERIFY(ControlTestService(u"Nq2Engine", true));
  }

  // Connecting every server first (and starting a stopped engine on
  // demand) made the running program wait seconds for its message.
  void aTerminateStartLeavesAStoppedEngineStopped() {
    QVERIFY(ControlTestService(u"Nq2Engine", false));
    QProcess terminate;
    terminate.start(Program(), {QStringLiteral("/terminate")});
    QVERIFY(terminate.waitForFinished(kBoundMs));
    QCOMPARE(terminate.exitCode(), 0);
    QCOMPARE(TestServiceState(u"Nq2Engine"), static_cast<DWORD>(SERVICE_STOPPED));
  }

 private:
  CGuiTestMachine m_machine{"tray-start"};
  QProcess m_host;
  QProcess m_program;
};

CALVORIX_SCREEN_TEST_MAIN(TrayStartTest)
#include "TrayStartScreenTest.moc"
