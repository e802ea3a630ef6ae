// The application object against the real servers of a test machine: it is
// built once for the whole program, as the main program builds it.
#include <QSignalSpy>
#include <QtTest>

#include "App.h"
#include "ApplicationObject.h"
#include "GuiTestMachine.h"

namespace {

// Records the notifications it receives, in order.
class RecordingView : public IView {
 public:
  void SetPane(int pane) override {
    calls.push_back("SetPane " + std::to_string(pane) + " stored " + std::to_string(GetModelSet().CurrentArea()));
  }
  void ScheduleChanged() override { calls.push_back("ScheduleChanged"); }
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
