// The optimisation engine's end as the program meets it, over the real
// engine of a test machine: killed in the middle of a Stratify pass, its run
// is shown stopped, the left column's Actions come back and the next
// analysis starts the engine again through the service manager, all without
// a new program; an engine that cannot be started is said so, with the
// reason, on the optimise and free-space pages instead of empty tables.
#include <signal.h>

#include <QTest>
#include <filesystem>
#include <string>

#include "gui/core/App.h"
#include "gui/core/ModelDefrager.h"
#include "gui/pages/home/ButtonsPanel.h"
#include "gui/pages/optimize/ButtonsOptimizePaneWidget.h"
#include "gui/pages/optimize/OptimizeSettingsWidget.h"
#include "gui/pages/optimize/OptimizeTableModel.h"
#include "gui/pages/optimize/OptimizeWidget.h"
#include "gui/pages/optimize/tests/OptimizePartsOfApp.h"
#include "gui/panels/EngineNotice.h"
#include "gui/panels/MainNav.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/ServiceControl.h"
#include "win/fs.h"

namespace {

constexpr int kEngineWaitMs = 120000;

// The engine service's process, 0 when it runs none.
DWORD EnginePid() {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  win::UniqueServiceHandle service(manager.Get() ? OpenServiceW(manager.Get(), u"Nq2Engine", SERVICE_QUERY_STATUS)
                                                 : nullptr);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!service.Get() || !QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                              sizeof status, &needed))
    return 0;
  return status.dwProcessId;
}

// Whether the service manager may start the engine.
bool SetEngineStartable(bool startable) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  win::UniqueServiceHandle service(manager.Get() ? OpenServiceW(manager.Get(), u"Nq2Engine", SERVICE_ALL_ACCESS)
                                                 : nullptr);
  return service.Get() &&
         ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, startable ? SERVICE_DEMAND_START : SERVICE_DISABLED,
                              SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The left column as the main window has it, the optimise area's pane
// shown.
struct ShownColumn {
  ShownColumn()
      : optimizePane(new CButtonsOptimizePaneWidget(*GetApp(), GetApp()->Optimize())),
        panel({*GetApp(), GetApp()->Registry(), GetApp()->FreeSpace(), GetApp()->Duplicates(), GetApp()->Traces(),
               GetApp()->Schedule(), GetApp()->ModelSet(), optimizePane,
               [](IView* view) { GetApp()->UnregisterView(view); }}) {
    GetApp()->RegisterView(&panel);
    panel.show();
    panel.SetPane(2);  // the optimise area's pane
  }
  CMainNavSubButton* Actions() const { return optimizePane->findChildren<CMainNavSubButton*>().value(0); }
  CButtonsOptimizePaneWidget* optimizePane;
  CButtonsPanel panel;
};

// The optimise page, told of every change as the main window's is.
struct ShownPage {
  ShownPage() : page(OptimizePartsOfApp()) { GetApp()->RegisterView(&page); }
  QString StatusOf(const std::u16string& volume) const {
    const COptimizeTableModel* rows = page.DriveTable()->TableModel();
    for (int row = 0; row < rows->rowCount(); ++row)
      if (rows->index(row, COptimizeTableModel::ColumnName).data(Qt::UserRole).toString() ==
          QString::fromStdU16String(volume))
        return rows->index(row, COptimizeTableModel::ColumnStatus).data().toString();
    return QStringLiteral("<no row>");
  }
  COptimizeWidget page;
};

std::u16string VolumeOfLetter(char16_t letter) {
  for (const auto& [volume, drive] : GetApp()->ModelSet().Defrager()->drives)
    if (!drive.Name.empty() && drive.Name.front() == letter) return volume;
  return {};
}

}  // namespace

class EngineEndTest : public QObject {
  Q_OBJECT

 private slots:
  void aKilledEngineEndsItsRunAndTheNextActionStartsItAgain() {
    CApp& app = *GetApp();
    CNq2EngineInterface& engine = app.Optimize().Engine();
    CModelDefrager& model = *app.ModelSet().Defrager();
    const std::u16string fragmented = VolumeOfLetter(u'H');
    QVERIFY(!fragmented.empty());
    model.currentDrive = fragmented;
    app.Optimize().SetSelectedDrives({fragmented});
    ShownColumn column;
    ShownPage shown;
    QVERIFY(column.Actions()->isEnabled());

    // SIGKILL as soon as the pass reports that it moves files: the engine
    // says nothing more, and only its process's end tells of it.
    DWORD killed = 0;
    connect(&engine, &CNq2EngineInterface::StatusChanged, &shown.page,
            [&](std::u16string volume, uint activity, double, double) {
              if (volume != fragmented || killed != 0 || activity != ActivityDefragmenting) return;
              killed = EnginePid();
              if (killed != 0) ::kill(static_cast<pid_t>(killed), SIGKILL);
            });
    app.Optimize().OptimizeStart(OptimizeStratify);
    QTRY_VERIFY_WITH_TIMEOUT(killed != 0, kEngineWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!model.IsDriveBusy(fragmented), kEngineWaitMs);
    QVERIFY(model.drives[fragmented].runStopped);
    QCOMPARE(shown.StatusOf(fragmented), QStringLiteral("Stopped"));
    QVERIFY(column.Actions()->isEnabled());
    QVERIFY(!engine.IsConnected());
    engine.disconnect(&shown.page);

    // Analyze from the same program: the engine is started again.
    bool analysed = false;
    connect(&engine, &CNq2EngineInterface::OpCompleted, &shown.page,
            [&](std::u16string volume) { analysed = analysed || volume == fragmented; });
    app.Optimize().OptimizeStart(OptimizeAnalyze);
    QVERIFY(engine.IsConnected());
    QTRY_VERIFY_WITH_TIMEOUT(analysed, kEngineWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!model.IsDriveBusy(fragmented), kEngineWaitMs);
    QCOMPARE(TestServiceState(u"Nq2Engine"), DWORD(SERVICE_RUNNING));
    QVERIFY(EnginePid() != killed);
    QVERIFY(!model.drives[fragmented].runStopped);
    QVERIFY(model.engineFailure.isEmpty());
    QVERIFY(shown.page.EngineNotice()->isHidden());
    engine.disconnect(&shown.page);
  }

  void anEngineThatCannotBeStartedIsSaidSoWithItsReason() {
    CApp& app = *GetApp();
    CNq2EngineInterface& engine = app.Optimize().Engine();
    CModelDefrager& model = *app.ModelSet().Defrager();
    model.currentDrive = VolumeOfLetter(u'H');
    app.Optimize().SetSelectedDrives({*model.currentDrive});
    ShownPage shown;
    QVERIFY(shown.page.EngineNotice()->isHidden());
    // The service may not be started, and the running engine ends.
    QVERIFY(SetEngineStartable(false));
    QVERIFY(ControlTestService(u"Nq2Engine", false));
    QTRY_VERIFY_WITH_TIMEOUT(!engine.IsConnected(), kEngineWaitMs);

    app.Optimize().OptimizeStart(OptimizeAnalyze);
    const QString prefix = QStringLiteral("The optimization engine could not be started: ");
    QVERIFY2(model.engineFailure.startsWith(prefix), qPrintable(model.engineFailure));
    QVERIFY(model.engineFailure.size() > prefix.size());
    QVERIFY(!shown.page.EngineNotice()->isHidden());
    QCOMPARE(shown.page.EngineNotice()->text(), model.engineFailure);
    QVERIFY(!model.IsDriveBusy(*model.currentDrive));

    // Startable again: the next action starts it and the notice goes.
    QVERIFY(SetEngineStartable(true));
    bool analysed = false;
    connect(&engine, &CNq2EngineInterface::OpCompleted, &shown.page, [&](std::u16string) { analysed = true; });
    app.Optimize().OptimizeStart(OptimizeAnalyze);
    QVERIFY(model.engineFailure.isEmpty());
    QVERIFY(shown.page.EngineNotice()->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(analysed, kEngineWaitMs);
    engine.disconnect(&shown.page);
  }
};

CALVORIX_TEST_CLASS_MAIN(EngineEndTest) {
  CGuiTestMachine machine("engine-end");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  // H: a FAT32 image whose large file lies in 200 pieces: a pass that has
  // work to do when the engine is killed.
  const std::filesystem::path images = machine.Prefix() / "images";
  const std::string script =
      std::string(std::getenv("CALVORIX_SOURCE_DIR")) + "/gui/pages/optimize/tests/MakeFragmentedImages.sh";
  if (RunProgram("/bin/bash", {script, images.string()}) != 0 || win::fs::AttachDrive('H', images / "h.img") != 0) {
    qCritical("the fragmented image");
    return 1;
  }
  CApp app(argc, argv);
  EngineEndTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "EngineEndTest.moc"
