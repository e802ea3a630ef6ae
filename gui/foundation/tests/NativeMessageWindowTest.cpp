// The hidden platform window against the real prefix tool: attaching and
// detaching a drive in another process reaches a native event filter of
// the GUI thread as a "windows_generic_MSG" WM_DEVICECHANGE, stamped with
// the time it arrived.
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <memory>
#include <mutex>
#include <vector>

#include "gui/foundation/NativeMessageWindow.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/time.h"
#include "win/winuser.h"

namespace {

struct Seen {
  QByteArray type;
  MSG msg;
  bool on_gui_thread;
};

class CRecordingFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    m_seen.push_back({type, *static_cast<const MSG*>(message), QThread::currentThread() == qApp->thread()});
    return false;
  }
  std::vector<Seen> m_seen;
};

int RunTool(const QStringList& args) {
  QProcess tool;
  tool.start(qEnvironmentVariable("CALVORIX_BIN_DIR") + "/cvxprefix", args);
  // The tool waits for the window's answer, which its own thread gives.
  if (!tool.waitForFinished(60000)) return -1;
  return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

}  // namespace

class NativeMessageWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_prefix = std::make_unique<TestPrefix>("native-message");
    QCOMPARE(RunTool({u"init"_qs}), 0);
  }
  void cleanupTestCase() {
    // The machine's broker, which its making started, ends with it.
    RunTool({u"service-stop"_qs, u"ElevationBroker"_qs});
    m_prefix.reset();
  }

  void deviceChangesReachTheGuiThreadsFilter() {
    CRecordingFilter filter;
    qApp->installNativeEventFilter(&filter);
    {
      CNativeMessageWindow window;
      QVERIFY(window.IsListening());
      const QString folder = QString::fromStdString((m_prefix->root() / "attached").string());
      QVERIFY(QDir().mkpath(folder));
      for (const QStringList& command :
           {QStringList{u"drive-attach"_qs, u"t:"_qs, folder}, QStringList{u"drive-detach"_qs, u"T:"_qs}}) {
        filter.m_seen.clear();
        const DWORD before = GetTickCount();
        QCOMPARE(RunTool(command), 0);
        const DWORD after = GetTickCount();
        QTRY_VERIFY_WITH_TIMEOUT(!filter.m_seen.empty(), 30000);
        QCoreApplication::processEvents();
        QCOMPARE(filter.m_seen.size(), size_t{1});
        const Seen& seen = filter.m_seen.front();
        QCOMPARE(seen.type, QByteArray("windows_generic_MSG"));
        QVERIFY(seen.on_gui_thread);
        QCOMPARE(seen.msg.message, WM_DEVICECHANGE);
        QCOMPARE(seen.msg.wParam, DBT_DEVNODES_CHANGED);
        QVERIFY(seen.msg.hwnd != nullptr);
        QVERIFY2(seen.msg.time - before <= after - before, "stamped when it arrived");
      }
    }
    // With the window gone, nothing more arrives.
    filter.m_seen.clear();
    QCOMPARE(RunTool({u"drive-attach"_qs, u"t:"_qs, QString::fromStdString(m_prefix->root().string())}), 0);
    QCoreApplication::processEvents();
    QVERIFY(filter.m_seen.empty());
    qApp->removeNativeEventFilter(&filter);
  }

  // The window is found by its title and takes posts; only the end of the
  // session is signalled, not a query or an end called off.
  void aTitledWindowIsFoundAndTheSessionsEndIsSignalled() {
    CNativeMessageWindow window(nullptr, u"Native Titled");
    QVERIFY(window.IsListening());
    QSignalSpy ending(&window, &CNativeMessageWindow::SessionEnding);
    const HWND found = FindWindowW(nullptr, u"Native Titled");
    QVERIFY(found != nullptr);
    for (WPARAM ends : {WPARAM{0}, WPARAM{1}}) {
      QVERIFY(PostMessageW(found, WM_QUERYENDSESSION, 0, 0));
      QVERIFY(PostMessageW(found, WM_ENDSESSION, ends, 0));
    }
    QTRY_COMPARE_WITH_TIMEOUT(ending.size(), 1, 30000);
    QCoreApplication::processEvents();
    QCOMPARE(ending.size(), 1);
  }

 private:
  std::unique_ptr<TestPrefix> m_prefix;
};

CALVORIX_GUI_TEST_MAIN(NativeMessageWindowTest)
#include "NativeMessageWindowTest.moc"
