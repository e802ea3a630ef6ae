// The registry cleaner pane on a real X server, driving the real registry
// cleaner that the agent of a test machine hosts, over a registry with
// planted broken class registrations: analyse, leave one finding out,
// clean, roll back, all from the pane. Screenshots: idle, running,
// results and statistics.
#include <QCheckBox>
#include <QComboBox>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <memory>

#include "common/schedule/ScheduleOptions.h"
#include "gui/core/App.h"
#include "gui/core/HealthRating.h"
#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelHome.h"
#include "gui/core/ScheduleArea.h"
#include "gui/pages/registry/CleanProgressWidget.h"
#include "gui/pages/registry/CleanResultsDetailsDialog.h"
#include "gui/pages/registry/CleanResultsWidget.h"
#include "gui/pages/registry/CleanStatsWidget.h"
#include "gui/pages/registry/CleanWidget.h"
#include "gui/pages/registry/CleanerLogDlg.h"
#include "gui/panels/CleanSettingsMainWidget.h"
#include "gui/panels/NextRunComboBox.h"
#include "gui/panels/RegCleanerOptionsGroup.h"
#include "gui/panels/WhenToDoItWidget.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "win/regfile.h"
#include "win/registry.h"

namespace {

constexpr int kWaitMs = 120000;  // a loaded machine may take long
const std::u16string kClasses = u"SOFTWARE\\Classes\\CLSID";
const char16_t* const kBroken[] = {u"{C1EA0000-0000-4000-8000-0000000000A1}", u"{C1EA0000-0000-4000-8000-0000000000A2}",
                                   u"{C1EA0000-0000-4000-8000-0000000000A3}"};

std::u16string Server(const char16_t* clsid) { return kClasses + u"\\" + clsid + u"\\InprocServer32"; }

std::u16string ClassesExport() {
  std::u16string text;
  win::registry::ExportRegText(HKEY_LOCAL_MACHINE, kClasses, &text);
  return text;
}

// Follows the broadcasts after the pane has handled them: where the
// progress bar stands at each status report of a run, and the runs ended.
class CPaneWatcher : public IView {
 public:
  explicit CPaneWatcher(CCleanWidget& pane) : m_pane(pane) {}
  void UpdateRegistry(unsigned) override {
    if (m_pane.ProgressPage()->Pages()->currentIndex() == 0) barValues << m_pane.ProgressPage()->ProgressBar()->value();
  }
  void RegistryCompleted() override { ++completed; }

  QList<int> barValues;
  int completed = 0;

 private:
  CCleanWidget& m_pane;
};

}  // namespace

class CleanPaneScreenTest : public QObject {
  Q_OBJECT

  std::unique_ptr<CCleanWidget> m_pane;
  std::unique_ptr<CPaneWatcher> m_watcher;

  CModelCleanRegistry& Registry() { return *GetApp()->ModelSet().CleanRegistry(); }

 private slots:
  void initTestCase() {
    for (const char16_t* clsid : kBroken)
      QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, Server(clsid), u"", u"C:\\Program Files\\Gone\\gone.dll"),
               LSTATUS{0});
    m_pane = std::make_unique<CCleanWidget>(
        CCleanWidgetParts{GetApp()->Registry(), GetApp()->ModelSet(), GetApp()->Settings(), *GetApp()});
    m_pane->resize(1000, 720);
    m_watcher = std::make_unique<CPaneWatcher>(*m_pane);
    GetApp()->RegisterView(m_pane.get());
    GetApp()->RegisterView(m_watcher.get());
  }

  void cleanupTestCase() {
    GetApp()->UnregisterView(m_watcher.get());
    GetApp()->UnregisterView(m_pane.get());
    m_pane.reset();
  }

  void analyseCleanAndRollBackFromThePane() {
    // The page's status word is the area's one rating, read again after
    // every step: never a word of its own, never one left from before.
    const auto rated = [this] {
      const QString word = HealthStatusText(GetApp()->ModelSet().Home()->registryStatus.health);
      const QString line = m_pane->ResultsPage()->StatusLine()->text();
      return line == QStringLiteral("TidySweep Registry Status: <b>%1</b>").arg(word) ? word : "page: " + line;
    };
    const std::u16string before = ClassesExport();
    QVERIFY(!before.empty());
    m_pane->show();
    // The settings settle at full width, without scroll bars.
    auto* scroll = m_pane->Settings()->findChild<QScrollArea*>();
    QVERIFY(scroll);
    QTRY_VERIFY_WITH_TIMEOUT(scroll->isVisible() && !scroll->horizontalScrollBar()->isVisible(), kWaitMs);
    QVERIFY(!Screenshot(m_pane.get(), "clean-pane", "idle").isNull());
    QVERIFY(m_pane->IsBuilt());
    QVERIFY(m_pane->Settings()->OptionsGroup()->isEnabled());

    // The class registrations with a backup, through the pane's boxes.
    m_pane->Settings()->ClearAllButton()->click();
    m_pane->Settings()->OptionsGroup()->Box(0x1)->click();
    m_pane->Settings()->OptionsGroup()->Box(0x8000000)->click();
    QCOMPARE(Registry().Options(), 0x8000001u);

    // A real analysis passes too quickly to be pictured: the running pane
    // is pictured from a status report of its own.
    Registry().progress.Set("Analyzing registry", 40);
    m_pane->RegistryAnalysisStarted();
    // Checked before the picture: taking it runs the event loop, where the
    // agent's own status reports may arrive and move the bar.
    QCOMPARE(m_pane->ProgressPage()->ProgressBar()->value(), 40);
    QVERIFY(!Screenshot(m_pane.get(), "clean-pane", "running").isNull());
    Registry().progress.Clear();
    m_pane->RegistryStopped();
    m_pane->ProgressPage()->ProgressBar()->setValue(0);

    GetApp()->Registry().AnalyzeRegistry();
    QVERIFY(!m_pane->Settings()->OptionsGroup()->isEnabled());
    QCOMPARE(m_pane->ProgressPage()->Pages()->currentIndex(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_watcher->completed == 1, kWaitMs);
    // The bar followed the cleaner's reports.
    QVERIFY(!m_watcher->barValues.isEmpty());
    QVERIFY2(*std::max_element(m_watcher->barValues.begin(), m_watcher->barValues.end()) > 0,
             qPrintable(QDebug::toString(m_watcher->barValues)));
    QVERIFY(m_pane->Settings()->OptionsGroup()->isEnabled());
    QCOMPARE(m_pane->ProgressPage()->Pages()->currentIndex(), 1);

    CCleanResultsWidget* results = m_pane->ResultsPage();
    CCleanRegistryAdviceModel& findings = *Registry().AdviceModel();
    const int found = findings.rowCount();
    QVERIFY(found >= 3);
    QCOMPARE(results->TextLabel()->text(), QString("Errors found : %1").arg(found));
    QCOMPARE(rated(), HealthStatusText(found >= 10 ? HealthPoor : found >= 5 ? HealthFair : HealthExcellent));
    QVERIFY(results->CleanButton()->isEnabled());

    // Leave the first planted registration out, through the table.
    QAbstractItemModel* shown = results->Table()->model();
    int kept = -1;
    for (int row = 0; row < shown->rowCount(); ++row)
      if (shown->data(shown->index(row, 0)).toString().contains(QString::fromStdU16String(kBroken[0]))) kept = row;
    QVERIFY(kept >= 0);
    QVERIFY(shown->setData(shown->index(kept, 0), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(results->SelectedLine()->text(), QString("Selected: %1").arg(found - 1));
    QVERIFY(!Screenshot(m_pane.get(), "clean-pane", "results").isNull());

    results->CleanButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_watcher->completed == 2, kWaitMs);
    QCOMPARE(results->TextLabel()->text(), QString("Registry errors found and cleaned : %1").arg(found - 1));
    QCOMPARE(rated(), HealthStatusText(HealthExcellent));  // the one left out is still counted: 1
    QVERIFY(!results->CleanButton()->isEnabled());
    QVERIFY(win::registry::KeyExists(HKEY_LOCAL_MACHINE, Server(kBroken[0])));
    QVERIFY(!win::registry::KeyExists(HKEY_LOCAL_MACHINE, Server(kBroken[1])));
    QVERIFY(!win::registry::KeyExists(HKEY_LOCAL_MACHINE, Server(kBroken[2])));
    QVERIFY(!Screenshot(m_pane.get(), "clean-pane", "cleaned").isNull());
    {
      CCleanResultsDetailsDialog details(results->Summary(), results);
      QVERIFY(!Screenshot(&details, "clean-pane", "details").isNull());
    }
    {
      // The cleaner's own log, at its newest pass: this clean.
      CCleanerLogDlg log;
      QTextCursor cursor = log.Edit()->textCursor();
      QVERIFY(!log.Edit()->toPlainText().isEmpty());
      QVERIFY(log.Edit()->toPlainText().contains("The results of TidySweep registry analyze pass."));
      bool newestIsTheClean = false;
      while (cursor.movePosition(QTextCursor::PreviousBlock)) {
        const QString line = cursor.block().text();
        if (line.contains("registry analyze pass.") || line.contains("registry clean pass.")) {
          newestIsTheClean = line.contains("registry clean pass.");
          break;
        }
      }
      QVERIFY(newestIsTheClean);
      QVERIFY(!Screenshot(&log, "clean-pane", "log").isNull());
    }

    // The clean is on the chart.
    QVERIFY(!Registry().history.empty());
    m_pane->Tabs()->setCurrentIndex(1);
    QVERIFY(m_pane->Statistics()->Chart()->Geometry() && !m_pane->Statistics()->Chart()->Geometry()->empty);
    QVERIFY(!Screenshot(m_pane.get(), "clean-pane", "statistics").isNull());
    m_pane->Tabs()->setCurrentIndex(0);

    GetApp()->Registry().RollBackRegistry();
    Registry().askReanalyse = false;  // the controller's question after a roll-back is tested with the controller
    QVERIFY(!m_pane->Settings()->OptionsGroup()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(m_watcher->completed == 3, kWaitMs);
    QCOMPARE(results->TextLabel()->text(), QString("Changes made by the last registry clean pass were rolled back."));
    QVERIFY2(!rated().startsWith("page: "), qPrintable(rated()));
    QVERIFY(ClassesExport() == before);
  }

  // The pane's "When to do it" line follows the schedule the agent stores.
  // Last of the cases: on this idle machine the agent starts an enabled
  // automatic schedule's registry clean by itself, and its watch acts on the
  // schedule list it read up to ten seconds before, so even a deleted
  // schedule may still start a run that a later case would meet.
  void theWhenToDoItLineFollowsTheStoredSchedule() {
    // Whatever row fails, the machine keeps no schedule of this case.
    auto removeSchedule = qScopeGuard([] { GetApp()->Schedule().DeleteHelmswaySchedule(); });
    m_pane->show();
    const auto shown = [this] {
      QComboBox* combo = m_pane->Settings()->WhenToDoIt()->NextRunBox()->ComboBox();
      return combo->itemText(combo->findData(int(CNextRunComboBox::ItemSchedule)));
    };
    const struct {
      int registryOn;
      bool enabled;
      QString text;
    } rows[] = {
        {1, true, QStringLiteral("Automatic")},
        {0, true, QStringLiteral("No Schedule Set")},
        {1, false, QStringLiteral("No Schedule Set")},
    };
    for (const auto& row : rows) {
      CNqFullAutoScheduleBase tasks;
      tasks.regCleaner.on = row.registryOn;
      tasks.optimize.on = 1;
      CScheduleInfo info(tasks);
      info.SetEnabled(row.enabled);
      QVERIFY(GetApp()->Schedule().SaveHelmswaySchedule(info));
      QCOMPARE(shown(), row.text);
      if (row.text == QStringLiteral("Automatic"))
        QVERIFY(!Screenshot(m_pane.get(), "clean-pane", "when-to-do-it").isNull());
    }
    removeSchedule.dismiss();
    GetApp()->Schedule().DeleteHelmswaySchedule();
    QCOMPARE(shown(), QStringLiteral("No Schedule Set"));
  }
};

CALVORIX_TEST_CLASS_MAIN(CleanPaneScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("clean-pane");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  CleanPaneScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "CleanPaneScreenTest.moc"
