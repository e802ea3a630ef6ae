// The application object against the real servers of a test machine: it is
// built once for the whole program, as the main program builds it.
#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QtTest>

#include "App.h"
#include "ApplicationObject.h"
#include "GuiTestMachine.h"
#include "ScheduleInfo.h"

namespace {

// Answers every modal message box that opens while it lives with OK and
// keeps its title and text.
class BoxCatcher : public QObject {
 public:
  BoxCatcher() {
    connect(&m_timer, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      boxes.push_back({box->windowTitle(), box->text()});
      box->button(QMessageBox::Ok)->click();
    });
    m_timer.start(0);
  }
  std::vector<std::pair<QString, QString>> boxes;

 private:
  QTimer m_timer;
};

// Saves a schedule of `kind` through the controller (the real agent).
void SaveSchedule(int kind) {
  CScheduleInfo info;
  if (kind == CScheduleInfo::kScreenSaver) {
    info.SetDefinition(CNqScreenSaverScheduleBase());
  } else if (kind == CScheduleInfo::kFullAuto) {
    info.SetDefinition(CNqFullAutoScheduleBase());
  } else {
    info.SetDefinition(kind, CNqScheduleBase());
    info.SetTiming(QDateTime::currentDateTime().addDays(2), 1, 0);
  }
  GetController()->SaveHelmswaySchedule(info);
}

// Records the notifications it receives, in order.
class RecordingView : public IView {
 public:
  void SetPane(int pane) override {
    calls.push_back("SetPane " + std::to_string(pane) + " stored " + std::to_string(GetModelSet().CurrentArea()));
  }
  void ScheduleChanged() override {
    calls.push_back(std::string("ScheduleChanged") + (GetModelSet().Schedule().IsRunning() ? " running" : ""));
  }
  std::vector<std::string> calls;
};

}  // namespace

class AppTest : public QObject {
  Q_OBJECT

 private slots:
  void theControllerIsTheApplicationObject() {
    QVERIFY(GetController() != nullptr);
    QCOMPARE(GetController(), static_cast<IController*>(GetApp()));
    QVERIFY(!IsApplicationExiting());
    GetApp()->SetExiting();
    QVERIFY(IsApplicationExiting());
    QVERIFY(!GetApp()->IsAnotherInstanceRunning());
    QVERIFY(GetApp()->IsListening());
    QVERIFY(GetApp()->Engine().IsConnected());
    QVERIFY(GetApp()->IsAgentInitialized());
  }

  // Each view hears a pane change once, before the code is stored; a code
  // no pane knows is stored too.
  void setPaneBroadcastsThenStores() {
    RecordingView first, second;
    CApp* app = GetApp();
    app->RegisterView(&first);
    app->RegisterView(&second);
    app->RegisterView(&first);
    app->SetPane(AreaHome);
    app->SetPane(AreaOptimize);
    app->SetPane(3);
    app->UnregisterView(&first);
    app->UnregisterView(&first);
    app->SetPane(AreaAuto);
    app->UnregisterView(&second);
    const std::vector<std::string> expected = {"SetPane 1 stored 1", "SetPane 2 stored 1", "SetPane 3 stored 2"};
    QCOMPARE(first.calls, expected);
    std::vector<std::string> second_expected = expected;
    second_expected.push_back("SetPane 64 stored 3");
    QCOMPARE(second.calls, second_expected);
    QCOMPARE(app->GetPane(), 64u);
    QVERIFY(app->Views().empty());
  }

  // Refusals come before the agent is asked, in the order: no schedule,
  // a kind that runs on its own, the running state.
  void helmswayRefusals_data() {
    QTest::addColumn<int>("kind");  // 0: none saved
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString no_run = "Cannot run a non scheduled schedule", no_stop = "Cannot stop a non scheduled schedule";
    QTest::newRow("run none") << 0 << true << false << no_run << no_run;
    QTest::newRow("stop none") << 0 << true << true << no_stop << no_stop;
    QTest::newRow("run screen saver") << 504 << false << false
                                      << "Cannot run now for screen saver or full auto schedules" << no_run;
    QTest::newRow("run full auto") << 505 << false << false
                                   << "Cannot run now for screen saver or full auto schedules" << no_run;
    QTest::newRow("stop screen saver") << 504 << true << true << "Cannot stop for screen saver or full auto schedules"
                                       << no_stop;
    QTest::newRow("run running") << 502 << true << false << "Cannot start a already  running schedule"
                                 << "Cannot start  a already running schedule";
    QTest::newRow("stop idle") << 503 << false << true << "Cannot stop a non running schedule"
                               << "Cannot stop a non running schedule";
  }
  void helmswayRefusals() {
    QFETCH(int, kind);
    QFETCH(bool, running);
    QFETCH(bool, stop);
    QFETCH(QString, title);
    QFETCH(QString, text);
    IController* controller = GetController();
    controller->DeleteHelmswaySchedule();
    if (kind) SaveSchedule(kind);
    ScheduleHolder& schedule = GetModelSet().Schedule();
    QCOMPARE(schedule.Info().IsEmpty(), kind == 0);
    QCOMPARE(schedule.Info().Kind(), kind);
    schedule.SetRunning(running);
    BoxCatcher catcher;
    if (stop)
      controller->StopSchedule();
    else
      controller->RunScheduleNow();
    schedule.SetRunning(false);
    QCOMPARE(catcher.boxes.size(), size_t(1));
    QCOMPARE(catcher.boxes[0].first, title);
    QCOMPARE(catcher.boxes[0].second, text);
  }

  // A run started through the agent comes back as its notification: the
  // views hear of it with the running flag set. Meanwhile a run-now is
  // refused. A deleted schedule is gone from the model.
  void helmswayRunDisableAndDelete() {
    IController* controller = GetController();
    CApp* app = GetApp();
    RecordingView view;
    app->RegisterView(&view);
    SaveSchedule(CScheduleInfo::kEveryDays);
    QVERIFY(!GetModelSet().Schedule().Info().IsEmpty());
    QVERIFY(GetModelSet().Schedule().Info().IsEnabled());
    {
      BoxCatcher catcher;
      controller->RunScheduleNow();
      QVERIFY(catcher.boxes.empty());
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::count(view.calls.begin(), view.calls.end(), "ScheduleChanged running") > 0, 60000);

    controller->SetHelmswayEnabled(false);
    QVERIFY(!GetModelSet().Schedule().Info().IsEnabled());
    controller->SetHelmswayEnabled(true);
    QVERIFY(GetModelSet().Schedule().Info().IsEnabled());

    controller->DeleteHelmswaySchedule();
    QVERIFY(GetModelSet().Schedule().Info().IsEmpty());
    GetModelSet().Schedule().SetRunning(false);
    BoxCatcher catcher;
    controller->RunScheduleNow();
    QCOMPARE(catcher.boxes.size(), size_t(1));
    QCOMPARE(catcher.boxes[0].first, QString("Cannot run a non scheduled schedule"));
    app->UnregisterView(&view);
  }
};

int main(int argc, char** argv) {
  CGuiTestMachine machine("app");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  AppTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "AppTest.moc"
