// The home page's ratings as a user meets them after the Optimizer Wizard,
// on a real X server over the real engine, agent and tools of a test
// machine whose folder drives stand beside a FAT16 image, a fragmented
// FAT32 image and a fragmented NTFS image as D:: the wizard completed with
// its optimisation unticked, then "Check PC Performance"; the Optimization
// rating the check gives rates D:'s fragmentation, is the one the page
// keeps once every notice of the check has come, and is the one the
// program shows again when started anew; and a drive whose run the
// engine's service stopped half-way reads "Stopped" until its next run.
// Screenshots after the wizard, after the check, after the new start and
// of the stopped run.
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>

#include "gui/core/App.h"
#include "gui/core/MainWindow.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelHome.h"
#include "gui/core/ModelSet.h"
#include "gui/pages/home/HealthCheckWidget.h"
#include "gui/pages/home/HomeWidget.h"
#include "gui/pages/home/RatingBoxWidget.h"
#include "gui/pages/optimize/EditorTableView.h"
#include "gui/pages/optimize/OptimizeSettingsWidget.h"
#include "gui/pages/optimize/OptimizeTableModel.h"
#include "gui/pages/optimize/OptimizeWidget.h"
#include "gui/program/MainWindowParts.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "gui/wizard/CleanupWizardDlg.h"
#include "gui/wizard/CleanupWizardStartFinishPage.h"
#include "platform/io/tests/VolumeImage.h"
#include "tests/support/include/ServiceControl.h"
#include "win/fs.h"

namespace states_screen {

constexpr int kWaitMs = 240000;
constexpr char kFragmentedDrive = 'J';
constexpr char kNtfsDrive = 'D';
std::filesystem::path g_prefix;
// The Optimization rating the check of the first run left.
PaneStatus g_checked;

std::string AttachFragmentedDrives() {
  const std::filesystem::path folder = g_prefix / "fragmented";
  std::filesystem::create_directories(folder);
  const std::string script =
      std::string(std::getenv("CALVORIX_SOURCE_DIR")) + "/gui/pages/optimize/tests/MakeFragmentedImages.sh";
  if (RunProgram("/bin/bash", {script, folder.string()}) != 0) return "the fragmented image";
  if (win::fs::AttachDrive(kFragmentedDrive, folder / "h.img") != 0) return "attaching the fragmented image";
  try {
    iotest::MakeFragmentedNtfs(folder / "d.img", 4096, 16, 12, 3, 127);
  } catch (const std::exception& error) {
    return std::string("the fragmented NTFS image: ") + error.what();
  }
  if (win::fs::AttachDrive(kNtfsDrive, folder / "d.img") != 0) return "attaching the NTFS image as D:";
  return {};
}

// Walks the wizard the user opened through to its end, as a user clicking
// Next (or Start) and at last Finish would, with the optimisation area
// unticked on its start page; message boxes are answered and recorded.
class CWizardWalker : public QObject {
 public:
  CWizardWalker() {
    connect(&m_poll, &QTimer::timeout, this, &CWizardWalker::Step);
    m_poll.start(50);
  }
  QStringList boxes;
  bool finished = false;

 private:
  void Step() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes << box->text();
      box->done(QMessageBox::Ok);
      return;
    }
    auto* wizard = qobject_cast<CCleanupWizardDlg*>(modal);
    if (!wizard) return;
    if (wizard != m_wizard) {
      m_wizard = wizard;
      wizard->StartPage()->SectionAt(3)->SetChecked(false);
      wizard->StartPage()->OnClick();
    }
    // Clicked from a call of its own: a message box the click opens runs
    // its loop there, and this timer, not fired again inside its own
    // handler, answers it.
    QPushButton* button = nullptr;
    if (wizard->FinishButton()->isVisible() && wizard->FinishButton()->isEnabled()) {
      finished = true;
      button = wizard->FinishButton();
    } else if (wizard->NextButton()->isVisible() && wizard->NextButton()->isEnabled()) {
      button = wizard->NextButton();
    }
    if (button && !m_clicking) {
      m_clicking = true;
      QTimer::singleShot(0, this, [this, target = QPointer<QPushButton>(button)] {
        if (target) target->click();
        m_clicking = false;
      });
    }
  }
  QTimer m_poll;
  QPointer<CCleanupWizardDlg> m_wizard;
  bool m_clicking = false;
};

// Every rating the page is told of, with the optimisation's text.
struct CRatingLog : IView {
  void HealthChanged(unsigned mask) override {
    const PaneStatus& status = GetApp()->ModelSet().Home()->optimizeStatus;
    qInfo("health %u: optimisation %d %s", mask, status.health, qPrintable(status.text));
    texts << status.text;
  }
  QStringList texts;
};

// Hears the end of a drive's optimisation run.
struct CRunEndView : IView {
  void OptimizeCompleted(const std::u16string& volume) override { completed.push_back(volume); }
  std::list<std::u16string> completed;
};

std::u16string VolumeOf(char letter) {
  const std::u16string root{static_cast<char16_t>(letter), u':', u'\\'};
  for (const auto& [volume, drive] : GetApp()->ModelSet().Defrager()->drives)
    if (drive.Name == root) return volume;
  return {};
}

}  // namespace states_screen

using namespace states_screen;

class StatesScreenTest : public QObject {
  Q_OBJECT

  std::unique_ptr<CMainWindow> m_window;

 private slots:
  void initTestCase() {
    m_window = std::make_unique<CMainWindow>();
    m_window->resize(1000, 760);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The optimise pane, and with it the drive table, is never shown before
    // the check: the check selects its drives without it.
    GetApp()->Optimize().RefreshOptimizeDrives();
  }

  void cleanupTestCase() { m_window.reset(); }

  void theCheckAfterTheWizardKeepsItsOptimizationRating() {
    auto* page = m_window->findChild<CHomeWidget*>();
    QVERIFY(page);
    CRatingBoxWidget* box = page->HealthCheck()->RatingBox();
    // What the areas clean, as the user left them ticked.
    GetApp()->Registry().SetRegistryOptions(0x1FF);
    GetApp()->FreeSpace().SetFreeSpaceOptions(3);
    CRatingLog log;
    GetApp()->RegisterView(&log);
    {
      CWizardWalker walker;
      box->ImproveButton()->click();
      QVERIFY2(walker.finished, qPrintable(walker.boxes.join(u'\n')));
    }
    QVERIFY(!Screenshot(m_window.get(), u"states"_qs, u"after-wizard"_qs).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(box->CheckButton()->isEnabled(), states_screen::kWaitMs);
    box->CheckButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(page->PendingAreas() == 0, states_screen::kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(box->CheckButton()->isEnabled(), states_screen::kWaitMs);
    const PaneStatus checked = GetApp()->ModelSet().Home()->optimizeStatus;
    qInfo("checked: %d %s", checked.health, qPrintable(checked.text));
    // Once no drive and no tool runs any more, every notice of the check
    // has come.
    QTRY_VERIFY_WITH_TIMEOUT(!GetApp()->ModelSet().Defrager()->IsAnyDriveBusy() &&
                                 Idle(GetApp()->Registry().Cleaner()) && Idle(GetApp()->FreeSpace().Cleaner()) &&
                                 Idle(GetApp()->Traces().TraceEraser()),
                             states_screen::kWaitMs);
    GetApp()->Health().UpdateAllHealth();
    const PaneStatus later = GetApp()->ModelSet().Home()->optimizeStatus;
    GetApp()->UnregisterView(&log);
    QVERIFY(!Screenshot(m_window.get(), u"states"_qs, u"after-check"_qs).isNull());
    QCOMPARE(later.text, checked.text);
    QCOMPARE(later.health, checked.health);
    // The check analysed D:, fragmented as the rating says.
    const std::u16string ntfs = VolumeOf(kNtfsDrive);
    QVERIFY(!ntfs.empty());
    const double fragmentation = GetApp()->ModelSet().Defrager()->drives.at(ntfs).fragmentation.value_or(-1.0);
    qInfo("D: %.1f %% fragmented", fragmentation);
    QVERIFY2(fragmentation >= 3.0, qPrintable(QString::number(fragmentation)));
    QVERIFY2(checked.health == HealthFair || checked.health == HealthPoor, qPrintable(checked.text));
    QVERIFY2(!checked.text.contains(u"Drive D:\\ was left out"_qs), qPrintable(checked.text));
    g_checked = checked;
  }
};

// The program started anew on the same machine after the first run ended:
// the home page shows the ratings the last check left.
class StatesAfterRestartScreenTest : public QObject {
  Q_OBJECT

  std::unique_ptr<CMainWindow> m_window;

 private slots:
  void initTestCase() {
    m_window = std::make_unique<CMainWindow>();
    m_window->resize(1000, 760);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
  }

  void cleanupTestCase() { m_window.reset(); }

  void theNewStartShowsTheLastCheck() {
    // The drives the engine could not open are named with the reason only
    // by the check that met them; the rating itself is the same.
    const auto rating = [](const QString& text) {
      return text.section(QRegularExpression(u" Drive [A-Z]:\\\\ was left out"_qs), 0, 0);
    };
    const PaneStatus& shown = GetApp()->ModelSet().Home()->optimizeStatus;
    QTRY_COMPARE_WITH_TIMEOUT(shown.health, g_checked.health, states_screen::kWaitMs);
    QCOMPARE(rating(shown.text), rating(g_checked.text));
    QVERIFY(!Screenshot(m_window.get(), u"states"_qs, u"after-restart"_qs).isNull());
  }

  // The engine's service stopped in the middle of a run: the engine ends
  // the run stopped, and the drive's row says so rather than "Idle", until
  // the next run starts. (A run that beat the stop to its end reads Idle.)
  void aRunTheEngineEndsEarlyLeavesStoppedInItsRow() {
    GetApp()->SetPane(MainPaneOptimize);
    auto* optimize = m_window->findChild<COptimizeWidget*>();
    QVERIFY(optimize);
    const std::u16string volume = VolumeOf(kFragmentedDrive);
    QVERIFY(!volume.empty());
    GetApp()->Optimize().SetSelectedDrives({volume});
    const auto statusCell = [&] {
      QAbstractItemModel* model = optimize->DriveTable()->TableView()->model();
      for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, COptimizeTableModel::ColumnName).data().toString() == u"J:\\"_qs)
          return model->index(row, COptimizeTableModel::ColumnStatus).data().toString();
      return QString();
    };
    CRunEndView end;
    bool stopped = false;
    const QMetaObject::Connection heard =
        connect(&GetApp()->Optimize().Engine(), &CNq2EngineInterface::RunStopped, this,
                [&](std::u16string from) { stopped = stopped || (from == volume && end.completed.empty()); });
    // No threshold: the run moves files rather than ending at once below it.
    QCOMPARE(GetApp()->Optimize().Engine().SetFragmentationThreshold(volume, 0), S_OK);
    GetApp()->RegisterView(&end);
    GetApp()->Optimize().OptimizeStart(OptimizeDefragOnly);
    QVERIFY(ControlTestService(u"Nq2Engine", false));
    QTRY_VERIFY_WITH_TIMEOUT(std::find(end.completed.begin(), end.completed.end(), volume) != end.completed.end(),
                             states_screen::kWaitMs);
    disconnect(heard);
    QVERIFY(!Screenshot(m_window.get(), u"states"_qs, u"run-ended-by-the-engine"_qs).isNull());
    qInfo("the engine ended the run %s", stopped ? "stopped" : "done");
    QTRY_COMPARE(statusCell(), stopped ? u"Stopped"_qs : u"Idle"_qs);

    // The next run clears it.
    end.completed.clear();
    GetApp()->Optimize().OptimizeStart(OptimizeAnalyze);
    QTRY_VERIFY_WITH_TIMEOUT(std::find(end.completed.begin(), end.completed.end(), volume) != end.completed.end(),
                             states_screen::kWaitMs);
    GetApp()->UnregisterView(&end);
    QTRY_COMPARE(statusCell(), u"Idle"_qs);
  }
};

CALVORIX_TEST_CLASS_MAIN(StatesScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("states");
  std::string failed = machine.Start();
  if (failed.empty()) {
    g_prefix = machine.Prefix();
    failed = AttachFragmentedDrives();
  }
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  // As the program does: the areas' pages are made when first shown.
  InstallMainWindowParts(PageBuild::WhenShown);
  int result = 0;
  {
    CApp app(argc, argv);
    CApp::SetOptimizerWizardHook([](int mode) { RunCleanupWizard(CleanupWizardPartsOf(*GetApp()), mode); });
    StatesScreenTest test;
    result = QTest::qExec(&test, argc, argv);
  }
  if (result != 0 || g_checked.text.isEmpty()) return result != 0 ? result : 1;
  // The second run: a new application object over the same machine.
  CApp app(argc, argv);
  StatesAfterRestartScreenTest restarted;
  return QTest::qExec(&restarted, argc, argv);
}

#include "StatesScreenTest.moc"
