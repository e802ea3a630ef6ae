// The application object started while the engine's service is stopped:
// the engine client stays unconnected and the agent client is never
// initialised, so the program shows no drives and no schedule.
#include <QTest>

#include "gui/core/App.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/ServiceControl.h"

namespace {

// Stops the engine's service and keeps it from being started again, by
// the program's connection too.
bool StopEngineForGood() {
  if (!ControlTestService(u"Nq2Engine", false)) return false;
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  win::UniqueServiceHandle service(manager.Get() ? OpenServiceW(manager.Get(), u"Nq2Engine", SERVICE_ALL_ACCESS)
                                                 : nullptr);
  return service.Get() && ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

class AppWithoutEngineTest : public QObject {
  Q_OBJECT

 private slots:
  void theEngineAndTheAgentAreMissing() {
    CApp* app = GetApp();
    QVERIFY(!app->Optimize().Engine().IsConnected());
    QVERIFY(!app->IsAgentInitialized());
    QStringList steps;
    for (const CApp::StartupStep& step : app->StartupSteps()) steps << step.client;
    QCOMPARE(steps, QStringList({"trace eraser", "duplicate finder", "file shredder", "temporary file cleaner",
                                 "registry cleaner", "engine"}));
    QVERIFY(FAILED(app->StartupSteps().back().result));
    QVERIFY(app->Registry().Cleaner().IsConnected());
    QVERIFY(GetApp()->ModelSet().Defrager()->drives.empty());
    QVERIFY(GetApp()->ModelSet().Schedule().Info().IsEmpty());
  }

  // Nothing reaches the agent: enabling a schedule changes nothing and
  // the wizard is not offered.
  void agentOperationsDoNothing() {
    int wizards = 0;
    CApp::SetOptimizerWizardHook([&](int) { ++wizards; });
    GetApp()->OfferWizardOnStart();
    GetApp()->Schedule().SetHelmswayEnabled(true);
    QCOMPARE(wizards, 0);
    QVERIFY(GetApp()->ModelSet().Schedule().Info().IsEmpty());
    CApp::SetOptimizerWizardHook({});
  }
};

CALVORIX_TEST_CLASS_MAIN(AppWithoutEngineTest) {
  CGuiTestMachine machine("app-without-engine");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  if (!StopEngineForGood()) {
    qCritical("the engine's service did not stop");
    return 1;
  }
  CApp app(argc, argv);
  AppWithoutEngineTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "AppWithoutEngineTest.moc"
