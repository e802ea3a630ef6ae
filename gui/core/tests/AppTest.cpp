// The application object against the real servers of a test machine: it is
// built once for the whole program, as the main program builds it.
#include <QAbstractButton>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/core/App.h"
#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/RegistryValues.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"

namespace {

std::string StartProbe() { return (QCoreApplication::applicationDirPath() + "/gui_app_start_probe").toStdString(); }

// The messages the application object relays, in order, as the main
// window hears them (queued to the GUI thread).
class MessageLog : public QObject {
 public:
  MessageLog() {
    connect(
        GetApp(), &CApp::messageReceived, this, [this](QString text) { texts << text; }, Qt::QueuedConnection);
  }
  QStringList texts;
};

// Answers every modal message box that opens while it lives with OK and
// keeps its title and text.
class BoxCatcher : public QObject {
 public:
  BoxCatcher() {
    connect(&m_timer, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      boxes.push_back({box->windowTitle(), box->text()});
      if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
      else
        box->done(-1);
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
  if (kind == CScheduleKind::ScreenSaver) {
    info.SetScreenSaver(CNqScreenSaverScheduleBase());
  } else if (kind == CScheduleKind::Automatic) {
    info.SetAutomatic(CNqFullAutoScheduleBase());
  } else {
    info.SetTimed(kind, CNqScheduleBase());
    info.SetTiming(QDateTime::currentDateTime().addDays(2), 1, 0);
  }
  info.SetEnabled(true);
  GetApp()->Schedule().SaveHelmswaySchedule(info);
}

// Records the notifications it receives, in order.
class RecordingView : public IView {
 public:
  void SetPane(int pane) override {
    calls.push_back("SetPane " + std::to_string(pane) + " stored " +
                    std::to_string(GetApp()->ModelSet().CurrentArea()));
  }
  void ScheduleChanged() override {
    calls.push_back(std::string("ScheduleChanged") + (GetApp()->ModelSet().Schedule().IsRunning() ? " running" : ""));
  }
  std::vector<std::string> calls;
};

}  // namespace

class AppTest : public QObject {
  Q_OBJECT

 private slots:
  void theControllerIsTheApplicationObject() {
    QVERIFY(GetApp() != nullptr);
    QCOMPARE(GetApp(), static_cast<IController*>(GetApp()));
    QVERIFY(!IsApplicationExiting());
    GetApp()->SetExiting();
    QVERIFY(IsApplicationExiting());
    QVERIFY(!GetApp()->IsAnotherInstanceRunning());
    QVERIFY(GetApp()->IsListening());
    QVERIFY(GetApp()->Optimize().Engine().IsConnected());
    QVERIFY(GetApp()->IsAgentInitialized());
  }

  // The program's settings are the machine user's, in the test machine:
  // the window's own settings object reads the same file.
  void settingsLiveWithTheMachinesUser() {
    const QString prefix = qEnvironmentVariable("CALVORIX_PREFIX");
    QVERIFY(!prefix.isEmpty());
    QVERIFY2(GetApp()->Settings().fileName().startsWith(prefix), qPrintable(GetApp()->Settings().fileName()));
    QCOMPARE(QSettings(u"Ostrel"_qs, u"Calvorix"_qs).fileName(), GetApp()->Settings().fileName());
    GetApp()->Settings().setValue(u"probe"_qs, 7);
    GetApp()->Settings().sync();
    QCOMPARE(QSettings(u"Ostrel"_qs, u"Calvorix"_qs).value(u"2.0/probe"_qs).toInt(), 7);
    GetApp()->Settings().remove(u"probe"_qs);
  }

  // The clients connect in their order, each to its real server; the first
  // refresh opened the home page's details on the optimisation section.
  void startupConnectsEveryClientInOrder() {
    QStringList steps;
    for (const CApp::StartupStep& step : GetApp()->StartupSteps()) {
      steps << step.client;
      QCOMPARE(step.result, S_OK);
    }
    QCOMPARE(steps, QStringList({"trace eraser", "duplicate finder", "file shredder", "temporary file cleaner",
                                 "registry cleaner", "engine", "agent"}));
    QCOMPARE(GetApp()->ModelSet().Home()->selectedSection, 3);
  }

  // Starting with the session is on unless the value exists, whatever it
  // holds.
  void runOnStartFollowsTheDisableValue() {
    CApp* app = GetApp();
    const auto value = [] {
      HKEY key = nullptr;
      DWORD data = 0;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Ostrel\\Calvorix\\2.0", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1L;
      const bool found = ReadDwordValue(key, u"RunOnStartDisable", data);
      RegCloseKey(key);
      return found ? long(data) : -1L;
    };
    QVERIFY(app->IsRunOnStart());
    app->SetIsRunOnStart(false);
    QCOMPARE(value(), 1L);
    QVERIFY(!app->IsRunOnStart());
    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Ostrel\\Calvorix\\2.0", 0, KEY_WRITE, &key),
             LSTATUS(ERROR_SUCCESS));
    QCOMPARE(WriteDwordValue(key, u"RunOnStartDisable", 0), LSTATUS(ERROR_SUCCESS));
    RegCloseKey(key);
    QVERIFY(!app->IsRunOnStart());
    app->SetIsRunOnStart(true);
    QCOMPARE(value(), -1L);
    QVERIFY(app->IsRunOnStart());
  }

  // The wizard is offered while the agent's setting is 0, once: running it
  // sets the value to 1.
  void wizardOnStartRunsOnce() {
    int runs = 0, mode = -1;
    CApp::SetOptimizerWizardHook([&](int wizard_mode) {
      ++runs;
      mode = wizard_mode;
    });
    CNq2ConfigurationInterface configuration(nullptr);
    QCOMPARE(configuration.SetWizardOnStart(false), S_OK);
    GetApp()->OfferWizardOnStart();
    QCOMPARE(runs, 1);
    QCOMPARE(mode, 1);
    bool show = false;
    QCOMPARE(configuration.GetWizardOnStart(show), S_OK);
    QVERIFY(show);
    GetApp()->OfferWizardOnStart();
    QCOMPARE(runs, 1);
    CApp::SetOptimizerWizardHook({});
  }

  // The three panes that ask for elevation explain a cancel; any other
  // code shows nothing.
  void uacCancelExplanations() {
    const std::pair<int, const char*> cases[] = {
        {2, "By selecting CANCEL Calvorix will not perform any registry "},
        {4, "By selecting CANCEL Calvorix will not perform any free space "},
        {8, "By selecting CANCEL Calvorix will not erase any traces. "},
        {15, nullptr},
        {1, nullptr},
    };
    for (const auto& [pane, start] : cases) {
      BoxCatcher catcher;
      GetApp()->ShowUacCancelExplanation(pane);
      QCOMPARE(catcher.boxes.size(), size_t(start ? 1 : 0));
      if (!start) continue;
      QCOMPARE(catcher.boxes[0].first, QString("Vista User Account Control"));
      QVERIFY2(catcher.boxes[0].second.startsWith(start), qPrintable(catcher.boxes[0].second));
    }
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

  // A widget that is a view leaves the list when it is destroyed: a later
  // broadcast reaches only the living.
  void aDestroyedWidgetViewHearsNoMoreBroadcasts() {
    class WidgetView : public QWidget, public RecordingView {};
    CApp* app = GetApp();
    RecordingView living;
    app->RegisterView(&living);
    {
      WidgetView gone;
      app->RegisterView(&gone);
      QCOMPARE(app->Views().size(), size_t(2));
    }
    QCOMPARE(app->Views(), std::vector<IView*>{&living});
    app->SetPane(AreaHome);
    QCOMPARE(living.calls.size(), size_t(1));
    app->UnregisterView(&living);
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
    QTest::newRow("run full auto") << 505 << false << false << "Cannot run now for screen saver or full auto schedules"
                                   << no_run;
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
    IScheduleController* controller = &GetApp()->Schedule();
    controller->DeleteHelmswaySchedule();
    if (kind) SaveSchedule(kind);
    ScheduleHolder& schedule = GetApp()->ModelSet().Schedule();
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
    IScheduleController* controller = &GetApp()->Schedule();
    CApp* app = GetApp();
    RecordingView view;
    app->RegisterView(&view);
    SaveSchedule(CScheduleKind::EveryDays);
    QVERIFY(!GetApp()->ModelSet().Schedule().Info().IsEmpty());
    QVERIFY(GetApp()->ModelSet().Schedule().Info().IsEnabled());
    {
      BoxCatcher catcher;
      controller->RunScheduleNow();
      QVERIFY(catcher.boxes.empty());
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::count(view.calls.begin(), view.calls.end(), "ScheduleChanged running") > 0, 60000);

    controller->SetHelmswayEnabled(false);
    QVERIFY(!GetApp()->ModelSet().Schedule().Info().IsEnabled());
    controller->SetHelmswayEnabled(true);
    QVERIFY(GetApp()->ModelSet().Schedule().Info().IsEnabled());

    controller->DeleteHelmswaySchedule();
    QVERIFY(GetApp()->ModelSet().Schedule().Info().IsEmpty());
    GetApp()->ModelSet().Schedule().SetRunning(false);
    BoxCatcher catcher;
    controller->RunScheduleNow();
    QCOMPARE(catcher.boxes.size(), size_t(1));
    QCOMPARE(catcher.boxes[0].first, QString("Cannot run a non scheduled schedule"));
    app->UnregisterView(&view);
  }

  // One part saved into the model's schedule changes that part only; into
  // no schedule at all it makes a single run, not enabled, with that part.
  void helmswayPartsAreSavedIntoACopy() {
    IScheduleController* controller = &GetApp()->Schedule();
    const CScheduleInfo& stored = GetApp()->ModelSet().Schedule().Info();
    CRegistryTask registry;
    registry.on = 1;
    registry.options = 0x80001FF;

    controller->DeleteHelmswaySchedule();
    controller->SaveHelmswayRegistryOptions(registry);
    QVERIFY(!stored.IsEmpty());
    QCOMPARE(stored.Kind(), std::int32_t(CScheduleKind::Once));
    QVERIFY(!stored.IsEnabled());
    QCOMPARE(stored.Definition()->regCleaner, registry);

    CScheduleInfo timed(CScheduleKind::EveryWeeks, CNqScheduleBase());
    timed.Definition()->optimize.on = 1;
    timed.SetTiming(QDateTime::currentDateTime().addDays(3), 14, CScheduleAfterRun::Reboot);
    timed.SetEnabled(true);
    controller->SaveHelmswaySchedule(timed);
    controller->SaveHelmswayRegistryOptions(registry);
    QCOMPARE(stored.Kind(), std::int32_t(CScheduleKind::EveryWeeks));
    QVERIFY(stored.IsEnabled());
    QCOMPARE(stored.Period(), 14);
    QCOMPARE(stored.Flags(), std::int32_t(CScheduleAfterRun::Reboot));
    QCOMPARE(stored.Definition()->regCleaner, registry);
    QCOMPARE(stored.Definition()->optimize.on, timed.Definition()->optimize.on);

    CScheduleTrigger screen_saver;
    screen_saver.SetScreenSaver(3);
    controller->SaveHelmswayTiming(screen_saver);
    QCOMPARE(stored.Kind(), std::int32_t(CScheduleKind::ScreenSaver));
    QCOMPARE(stored.Definition()->regCleaner, registry);
    QCOMPARE(stored.Definition()->optimize.on, timed.Definition()->optimize.on);
    controller->DeleteHelmswaySchedule();
  }

  // The record on the wire, and what the listener makes of records: only
  // type 7000 whose text is all there reaches the instance.
  void instanceRecords() {
    const std::vector<BYTE> empty = InstanceMessageRecord(u"");
    QCOMPARE(empty, std::vector<BYTE>({0, 0, 0, 0, 0x58, 0x1B, 0, 0, 0, 0, 0, 0}));
    QCOMPARE(InstanceMessageRecord(u"Wake Up").size(), size_t(12 + 14));

    struct Heard : CKvSingleApp {
      void OnMessage(const InstanceMessage& message) override { texts.push_back(message.text); }
      std::vector<std::u16string> texts;
    } owner;
    QVERIFY(owner.IsAnotherInstanceRunning());  // this process's application object holds the mutex
    CSingleAppListerner listener(&owner);
    const struct {
      std::vector<BYTE> payload;  // from the type on
      bool delivered;
    } cases[] = {
        {{0x58, 0x1B, 0, 0, 2, 0, 0, 0, 'h', 0, 'i', 0}, true},
        {{0x58, 0x1B, 0, 0, 0, 0, 0, 0}, true},
        {{0x58, 0x1B, 0, 0, 3, 0, 0, 0, 'h', 0, 'i', 0}, false},  // counts more than follows
        {{0x58, 0x1B, 0, 0}, false},
        {{0x59, 0x1B, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
      owner.texts.clear();
      uint32_t type = 0;
      std::memcpy(&type, c.payload.data(), 4);
      listener.OnNotification(type, NotificationBuffer(c.payload.data(), c.payload.size()));
      QCOMPARE(owner.texts.size(), size_t(c.delivered ? 1 : 0));
    }
  }

  // A second start hands over to this instance and ends: each start's
  // message arrives, two quick starts two.
  void secondStartsWakeTheFirst() {
    MessageLog log;
    QCOMPARE(RunProgram(StartProbe(), {}), 0);
    QCOMPARE(RunProgram(StartProbe(), {}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(log.texts.size(), 2, 60000);
    QCOMPARE(log.texts, QStringList({"Wake Up", "Wake Up"}));
  }

  // Another account's start finds no instance of its own account: it is a
  // first instance with a slot of its own, where its message lands; none
  // reaches this one (a message sent here afterwards arrives alone).
  void anotherAccountStartsItsOwnInstance() {
    const std::optional<OtherAccount> nobody = UnprivilegedAccount();
    if (!nobody) QSKIP("needs an account \"nobody\" to play another user");
    MessageLog log;
    StagedProgram probe(StartProbe());
    std::vector<std::string> environment = probe.Environment();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = probe.path().string(), mode = "account";
    char* argv[] = {program.data(), mode.data(), nullptr};
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    const int status = RunAs(*nobody, [&] {
      ::dup2(fds[1], 1);
      ::execve(program.c_str(), argv, envp.data());
      return 101;
    });
    ::close(fds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(got));
    ::close(fds[0]);
    QCOMPARE(status, 0);
    QCOMPARE(QString::fromStdString(output).trimmed(), QString("first listening heard Wake Up"));
    SendInstanceMessage(u"marker");
    QTRY_COMPARE_WITH_TIMEOUT(log.texts.size(), 1, 60000);
    QCOMPARE(log.texts, QStringList({"marker"}));
  }

  // Last: "/terminate" from a start ends this instance's event loop, which
  // disconnects the clients and returns the loop's result.
  void terminateEndsTheLoop() {
    CApp* app = GetApp();
    QObject::connect(app, &CApp::messageReceived, app, &CApp::OnMessageReceived, Qt::QueuedConnection);
    QVERIFY(app->Optimize().Engine().IsConnected());
    QCOMPARE(RunProgram(StartProbe(), {"/terminate"}), 0);
    // Only a message that never comes reaches this bound.
    QTimer::singleShot(120000, app, [] { QCoreApplication::exit(99); });
    QCOMPARE(app->exec(), 0);
    QVERIFY(!app->Optimize().Engine().IsConnected());
    QVERIFY(!app->Registry().Cleaner().IsConnected());
    QVERIFY(!app->Traces().TraceEraser().IsConnected());
  }
};

CALVORIX_TEST_CLASS_MAIN(AppTest) {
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
