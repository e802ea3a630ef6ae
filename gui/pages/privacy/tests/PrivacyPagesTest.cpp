// The privacy pane's pages on a test machine with the real agent: the
// erase-run results table, the result page's counters and buttons, the
// settings block's stored masks, and a shredder run on real files through
// the pane, with pictures of both tabs.
#include <QItemSelectionModel>
#include <QProcessEnvironment>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include <pwd.h>
#include <unistd.h>
#include <QProcess>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "gui/core/AdviceTableModels.h"
#include "gui/core/App.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/View.h"
#include "gui/pages/privacy/BrowserProgressWidget.h"
#include "gui/pages/privacy/BrowserResultsModel.h"
#include "gui/pages/privacy/BrowserResultsWidget.h"
#include "gui/pages/privacy/FileShredderWidget.h"
#include "gui/pages/privacy/ProtectMainWidget.h"
#include "gui/pages/privacy/ProtectWidget.h"
#include "gui/pages/privacy/ShredderResultsModel.h"
#include "gui/panels/DriveProxyFilter.h"
#include "gui/panels/EraseTracesOptionsWidget.h"
#include "gui/panels/ProtectStatsWidget.h"
#include "gui/panels/TreePaneModel.h"
#include "gui/testsupport/BoxAnswers.h"
#include "gui/testsupport/CutTexts.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/LookFaults.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "win/prefix.h"
#include "win/profile.h"
#include "win/uniquehandle.h"

namespace {

constexpr int kWait = 60000;

CBrowserAdviceModel& AdviceModel() { return *GetApp()->ModelSet().EraseTraces()->BrowserAdviceModel(); }

// What the main window hands the privacy pane, from the test's application.
CProtectWidgetParts PaneParts() { return {GetApp()->Traces(), GetApp()->ModelSet(), GetApp()->Settings(), *GetApp()}; }

// The erase-traces result page as the pane (full) or the wizard (status
// only) makes it, from the test's application.
struct CResultsPage : CBrowserResultsWidget {
  explicit CResultsPage(bool status_only)
      : CBrowserResultsWidget(GetApp()->Traces(), GetApp()->ModelSet(), GetApp()->Settings(), status_only) {}
};

// 120 cache items of Internet Explorer and 30 history items of Firefox.
CAllUsersBrowserAdvice CacheAndHistory() {
  CAllUsersBrowserAdvice advice;
  UserBrowserAdvice user;
  user.user = u"S-1-5-18";
  user.itemCounts = {{1, 1, 120, 0}, {4, 2, 30, 0}};
  advice.users = {user};
  return advice;
}

// Records what the left panel's actions are told.
class CActionView : public IView {
 public:
  void EnableTraceErase(bool enable) override { traceErase << enable; }
  void EnableShredding(bool enable) override { shredding << enable; }
  QList<bool> traceErase;
  QList<bool> shredding;
};

// What a program printed, with MTOOLS' check of the image's geometry off.
QString ReadProgram(const QStringList& command) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("MTOOLS_SKIP_CHECK", "1");
  process.setProcessEnvironment(environment);
  process.start(command.first(), command.mid(1));
  if (!process.waitForFinished(kWait) || process.exitCode() != 0) return "(failed) " + process.readAllStandardError();
  return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

class PrivacyPagesTest : public QObject {
  Q_OBJECT

 private slots:
  void resultsRowsGiveBeforeAndAfter() {
    CBrowserResultsModel model;
    model.Fill({{1, 1, 10, 12, S_OK, u"S-1-5-21-9-9-9-1001"}, {8, 0, 40, 5, S_OK, u"S-1-5-18"}});
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QString("10 Cache items before, 12 after"));
    QCOMPARE(model.data(model.index(0, 1)).toString(), QString("Internet Explorer"));
    QCOMPARE(model.data(model.index(0, 2)).toString(), QString("S-1-5-21-9-9-9-1001"));
    QCOMPARE(model.data(model.index(1, 0)).toString(), QString("40 Computer History items before, 5 after"));
    QCOMPARE(model.data(model.index(1, 2)).toString(), QString("NT AUTHORITY\\SYSTEM"));
    QCOMPARE(model.Rows()[0].erased, 0);
    int total = -1;
    model.TotalErased(total);
    QCOMPARE(total, 35);
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable));
  }

  void resultPageCountsAndEnables() {
    CActionView actions;  // the left panel's erase action follows the selection
    GetApp()->RegisterView(&actions);
    const std::unique_ptr<IView, void (*)(IView*)> listening(&actions,
                                                             [](IView* view) { GetApp()->UnregisterView(view); });
    CResultsPage page(false);
    QVERIFY(!page.EraseButton()->isEnabled() && !page.SelectAllButton()->isEnabled());
    AdviceModel().Fill(CacheAndHistory());
    AdviceModel().setData(AdviceModel().index(1, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    QCOMPARE(page.TotalLine()->text(), QString("Total Traces: 150"));
    QCOMPARE(page.SelectedLine()->text(), QString("Selected: 120"));
    QVERIFY(page.EraseButton()->isEnabled());
    QCOMPARE(actions.traceErase.last(), true);
    AdviceModel().setData(AdviceModel().index(0, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    QVERIFY(!page.EraseButton()->isEnabled());
    QCOMPARE(actions.traceErase.last(), false);
    QVERIFY(page.SelectAllButton()->isEnabled() && page.UnselectAllButton()->isEnabled());
    page.SelectAll();
    QCOMPARE(page.SelectedLine()->text(), QString("Selected: 150"));
    AdviceModel().Fill(CAllUsersBrowserAdvice());
    page.RecountAdviceTraces();
    QVERIFY(!page.EraseButton()->isEnabled() && !page.SelectAllButton()->isEnabled());
    QVERIFY(page.StatusLine()->text().startsWith("Traces Status: <b>"));

    CResultsPage wizard(true);
    QVERIFY(!wizard.EraseButton() && !wizard.TotalLine());
    wizard.RecountAdviceTraces();
  }

  // Both stored masks or neither: half a stored choice leaves the defaults.
  void storedMasksApplyOnlyTogether() {
    QSettings& settings = GetApp()->Settings();
    const struct {
      QVariant options;
      QVariant browsers;
      DWORD wantOptions;
      DWORD wantBrowsers;
    } cases[] = {
        {QVariant(), QVariant(), 31, 15},
        {QVariant(5), QVariant(), 31, 15},
        {QVariant(5), QVariant(2), 5, 2},
    };
    for (const auto& c : cases) {
      settings.beginGroup("Selections");
      settings.remove("");
      if (c.options.isValid()) settings.setValue("Erase Traces Options", c.options);
      if (c.browsers.isValid()) settings.setValue("Erase Traces Browsers", c.browsers);
      settings.endGroup();
      CProtectMainWidget page(PaneParts(), 15);
      QCOMPARE(page.Options(), c.wantOptions);
      QCOMPARE(page.Browsers(), c.wantBrowsers);
      QCOMPARE(GetApp()->ModelSet().EraseTraces()->CleaningMethod(), unsigned(c.wantOptions));
    }
    settings.beginGroup("Selections");
    settings.remove("");
    settings.endGroup();
  }

  // The settings lie in one row on a wide page; on a narrow one the
  // buttons go on below the options instead of past the page's edge. At
  // both widths nothing scrolls sideways and every button is seen whole,
  // its caption uncut.
  void theSettingsRowWrapsOnANarrowPage() {
    const struct {
      int width;
      bool below;
    } cases[] = {{1100, false}, {0, true}};  // 0: as narrow as the page goes
    for (const auto& c : cases) {
      CProtectMainWidget page(PaneParts(), 15);
      const int width = c.width > 0 ? c.width : page.minimumSizeHint().width();
      page.resize(width, 700);
      page.show();
      QVERIFY(QTest::qWaitForWindowExposed(&page));
      QTRY_COMPARE(page.width(), width);
      QCoreApplication::processEvents();
      const QString name = QStringLiteral("traces-%1").arg(width);
      QVERIFY(!Screenshot(&page, "privacy", name).isNull());
      QVERIFY2(SidewaysScrollBars(&page).isEmpty(), qPrintable(SidewaysScrollBars(&page).join(u" | ")));
      QVERIFY2(SqueezedWidgets(&page).isEmpty(), qPrintable(SqueezedWidgets(&page).join(u" | ")));
      QVERIFY2(CutWidgetTexts(&page).isEmpty(), qPrintable(CutWidgetTexts(&page).join(u" | ")));
      const QWidget* options = page.OptionsWidget();
      const int options_bottom = options->mapTo(&page, QPoint(0, options->height())).y();
      for (const QWidget* button :
           {static_cast<QWidget*>(page.SelectAllButton()), static_cast<QWidget*>(page.UnselectAllButton()),
            static_cast<QWidget*>(page.RestoreDefaultsButton())}) {
        QCOMPARE(button->visibleRegion().boundingRect(), button->rect());
        QCOMPARE(button->mapTo(&page, QPoint()).y() >= options_bottom, c.below);
      }
    }
  }

  // Another account's Firefox profile with three cookies: an analysis
  // through the page lists them; the cookie left unticked survives the
  // erase in the profile's cookies.sqlite, and the next analysis shows it
  // unticked again.
  void erasingKeepsTheUntickedFirefoxCookie() {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) QSKIP("needs the account nobody to own a profile");
    QCOMPARE(win::CreateUserProfile(u"nobody"), DWORD(0));
    const std::filesystem::path firefox = Host(u"C:\\Users\\nobody\\AppData\\Roaming\\Mozilla\\Firefox");
    const std::filesystem::path cookies = firefox / "Profiles" / "t.default" / "cookies.sqlite";
    std::filesystem::create_directories(cookies.parent_path());
    std::ofstream(firefox / "profiles.ini") << "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\nName=t\r\n"
                                               "IsRelative=1\r\nPath=Profiles/t.default\r\n";
    std::filesystem::copy_file(std::filesystem::path(qgetenv("CALVORIX_SOURCE_DIR").toStdString()) /
                                   "state/privacy/tests/fixtures/firefox/cookies.sqlite",
                               cookies);
    QCOMPARE(ReadProgram({"/usr/bin/sqlite3", "-batch", QString::fromStdString(cookies.string()),
                          "INSERT INTO moz_cookies (name, value, host, path) VALUES ('SID', 'v1', '.example.org', "
                          "'/'), ('pref', 'v2', '.example.org', '/'), ('track', 'v3', '.ads.example', '/');"}),
             QString());
    // The profile's files are the account's own, as its programs leave them.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Host(u"C:\\Users\\nobody")))
      ::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);

    CProtectWidget pane(PaneParts());
    GetApp()->RegisterView(&pane);
    const std::unique_ptr<IView, void (*)(IView*)> registered(&pane,
                                                              [](IView* view) { GetApp()->UnregisterView(view); });
    pane.resize(900, 700);
    pane.show();
    QVERIFY(pane.IsInitialized());
    CBrowserResultsWidget& results = *pane.ErasePage()->ResultsPage();
    QVERIFY(results.LimitedNote()->isHidden());  // the test runs as the administrator: every user is listed
    const auto cookieRow = [](const QString& name) {
      for (int row = 0; row < AdviceModel().rowCount(); ++row)
        if (AdviceModel().index(row, 0).data().toString().contains("name:  " + name + " domain:")) return row;
      return -1;
    };
    // An analysis of Firefox's cookies, until the page lists `name`.
    const auto analyse = [&](const QString& name) {
      AdviceModel().Fill(CAllUsersBrowserAdvice());
      GetApp()->Traces().SetTraceOptions(2, 2);
      QVERIFY(GetApp()->Traces().AnalyzeTraces());
      QTRY_VERIFY_WITH_TIMEOUT(results.ShowsAdvice() && cookieRow(name) >= 0, kWait);
      QTRY_VERIFY_WITH_TIMEOUT(Idle(GetApp()->Traces().TraceEraser()), kWait);
    };
    analyse("track");
    QVERIFY(cookieRow("SID") >= 0 && cookieRow("pref") >= 0);
    AdviceModel().setData(AdviceModel().index(cookieRow("SID"), 0), int(Qt::Unchecked), Qt::CheckStateRole);
    QVERIFY(results.EraseButton()->isEnabled());
    QVERIFY(!Screenshot(&pane, "privacy", "erase-traces-advice").isNull());
    results.EraseButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!results.ShowsAdvice() && results.ResultsModel()->rowCount() > 0, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(GetApp()->Traces().TraceEraser()), kWait);
    QCOMPARE(ReadProgram({"/usr/bin/sqlite3", "-batch", QString::fromStdString(cookies.string()),
                          "SELECT name FROM moz_cookies ORDER BY name"}),
             QString("SID\n"));
    QVERIFY(!Screenshot(&pane, "privacy", "erase-traces-results").isNull());

    analyse("SID");
    QCOMPARE(AdviceModel().rowCount(), 1);
    QCOMPARE(AdviceModel().index(cookieRow("SID"), 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    std::filesystem::remove_all(firefox);
  }

  // The traces found show their browser's and user's names whole.
  void foundTracesShowTheirNamesWhole() {
    CResultsPage page(false);
    page.resize(700, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    AdviceModel().Fill(CacheAndHistory());
    QVERIFY(AdviceModel().rowCount() > 0);
    const QStringList cut = CutTexts(page.Table());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"; "_qs)));
    AdviceModel().Fill(CAllUsersBrowserAdvice());
  }

  void theNoteTellsWhenOnlyOwnTracesAreListed() {
    CResultsPage page(false);
    page.SetLimitedToOwnTraces(true);
    QVERIFY(!page.LimitedNote()->isHidden());
    QVERIFY(page.LimitedNote()->text().startsWith("Only your own traces are listed."));
    page.SetLimitedToOwnTraces(false);
    QVERIFY(page.LimitedNote()->isHidden());
  }

  // Files picked in the tree (folders never enter the list) and one file of
  // the image drive, which the shredder cannot write: three shredded, the
  // image's file kept and its row "Failed". The left panel's start follows
  // the list.
  void shredderPaneShredsListedFiles() {
    // The last lies deep: its folder is wider than a small page's table.
    const std::u16string files[] = {u"C:\\Shred\\one.txt", u"C:\\Shred\\two.txt", u"C:\\Shred\\three.txt",
                                    u"C:\\Shred\\Quarterly reports of the accounts department\\Drafts kept for the "
                                    u"auditors of last year\\four.txt"};
    for (const std::u16string& file : files) MakeFile(file, "secret words");
    const std::filesystem::path image = win::PrefixPath("images") / "g.img";
    const std::filesystem::path source = image.parent_path() / "locked.src";
    std::ofstream(source) << "kept words";
    QCOMPARE(RunProgram("/usr/bin/mcopy", {"-o", "-i", image.string(), source.string(), "::/LOCKED.TXT"}), 0);
    std::filesystem::remove(source);
    // Attached again, so that the drive is read with the new file.
    QCOMPARE(win::fs::DetachDrive(CGuiTestMachine::kImageDrive), DWORD(0));
    QCOMPARE(win::fs::AttachDrive(CGuiTestMachine::kImageDrive, image), DWORD(0));
    // The platform's first listing of a drive attached again in this
    // process finds nothing (ERROR_FILE_NOT_FOUND); the second is right.
    // Listed once here so that the tree's listing is the second.
    {
      WIN32_FIND_DATAW found{};
      win::UniqueFindHandle first(FindFirstFileW(u"G:\\*.*", &found));
    }

    CProtectWidget pane(PaneParts());
    CActionView actions;
    GetApp()->RegisterView(&pane);
    GetApp()->RegisterView(&actions);
    const auto unregister = [](IView* view) { GetApp()->UnregisterView(view); };
    const std::unique_ptr<IView, decltype(unregister)> registered(&pane, unregister);
    const std::unique_ptr<IView, decltype(unregister)> listening(&actions, unregister);
    pane.resize(900, 700);
    pane.show();
    QVERIFY(pane.IsInitialized());
    QVERIFY(!Screenshot(&pane, "privacy", "erase-traces").isNull());
    pane.Tabs()->setCurrentIndex(1);
    CFileShredderWidget& page = *pane.ShredderPage();
    QTreeView& tree = *page.Tree();
    QCOMPARE(tree.model(), static_cast<QAbstractItemModel*>(page.DriveFilter()));
    // The panes closed before never showed this tab: they saved no tree
    // state over the first show's column widths.
    QCOMPARE(tree.columnWidth(0), 400);
    QStringList drives;
    for (int row = 0; row < tree.model()->rowCount(); ++row) drives << tree.model()->index(row, 0).data().toString();
    // Only the drives the optimisation model lists, the image drive too.
    // Named as the machine names them.
    QStringList known = CDriveProxyFilter::DriveNamesOf(*GetApp()->ModelSet().Defrager());
    known.sort();
    QCOMPARE(drives, known);
    QVERIFY2(drives.contains("C:\\") && drives.contains("G:\\"), qPrintable(drives.join(',')));
    QVERIFY(!page.DriveFilter()->index(0, 3).data().isValid());  // drives show no date

    // Picks tree entries by their paths.
    const auto pick = [&](const QStringList& paths) {
      tree.selectionModel()->clearSelection();
      for (const QString& path : paths) {
        const QModelIndex item = page.DriveFilter()->mapFromSource(page.TreeModel()->index(path));
        QVERIFY2(item.isValid(), qPrintable(path));
        tree.selectionModel()->select(item, QItemSelectionModel::Select | QItemSelectionModel::Rows);
      }
    };
    pick({"C:/Shred"});
    QVERIFY(!page.AddButton()->isEnabled());
    pick({"C:/Shred", "C:/Shred/one.txt", "C:/Shred/two.txt", "C:/Shred/three.txt", "G:/LOCKED.TXT"});
    QVERIFY(page.AddButton()->isEnabled());
    page.AddButton()->click();
    QCOMPARE(page.ListModel()->rowCount(), 4);
    QCOMPARE(page.ListModel()->PathAt(0), QString("C:\\Shred\\one.txt"));
    QVERIFY(!page.AddButton()->isEnabled());  // every picked file is listed
    QCOMPARE(GetApp()->ModelSet().EraseTraces()->ShredFiles().size(), size_t{4});
    QVERIFY(page.DeleteButton()->isEnabled());
    QCOMPARE(actions.shredding.last(), true);
    QVERIFY(!Screenshot(&pane, "privacy", "shredder-listed").isNull());
    QVERIFY2(CutTexts(page.Table()).isEmpty(), qPrintable(CutTexts(page.Table()).join(u" | ")));
    // On a small screen's page the deep folder gives way, elided with its
    // tooltip, and every column stays in the table's view.
    page.AddPaths({QString::fromStdU16String(files[3])});
    QCOMPARE(page.ListModel()->rowCount(), 5);
    pane.resize(760, 560);
    QTRY_COMPARE(page.Table()->width() < 700, true);
    QVERIFY2(HeadersPastTheEdge(page.Table()).isEmpty(), qPrintable(HeadersPastTheEdge(page.Table()).join(u" | ")));
    QVERIFY2(CutTexts(page.Table()).isEmpty(), qPrintable(CutTexts(page.Table()).join(u" | ")));
    {
      CBoxAnswers answers({QMessageBox::Yes});
      page.DeleteButton()->click();
      QCOMPARE(answers.seen, QStringList{"Calvorix|Do you want to permanently delete 5 file(s)?"});
    }
    QTRY_COMPARE_WITH_TIMEOUT(page.StatusLabel()->text(), QString("Files shredded: 4, Files failed: 1"), kWait);
    QCOMPARE(page.ListModel()->rowCount(), 1);
    QCOMPARE(page.ListModel()->PathAt(0), QString("G:\\LOCKED.TXT"));
    QCOMPARE(page.ListModel()->index(0, 4).data().toString(), QString("Failed"));
    QVERIFY(!page.ListModel()->IsDeleting());
    for (const std::u16string& file : files) QVERIFY(!std::filesystem::exists(Host(file)));
    QCOMPARE(ReadProgram({"/usr/bin/mtype", "-i", QString::fromStdString(image.string()), "::/LOCKED.TXT"}),
             QString("kept words"));
    QVERIFY(tree.isEnabled());
    QVERIFY(!page.TreeModel()->index("C:/Shred/one.txt").isValid());  // the tree was read again
    QVERIFY(!Screenshot(&pane, "privacy", "shredder-done").isNull());
    QVERIFY2(CutTexts(page.Table()).isEmpty(), qPrintable(CutTexts(page.Table()).join(u" | ")));
    QVERIFY2(HeadersPastTheEdge(page.Table()).isEmpty(), qPrintable(HeadersPastTheEdge(page.Table()).join(u" | ")));
    // The status column, stretched over the room left, shrinks back to the
    // view with the rows gone: no scroll bar across for a few pixels.
    QVERIFY2(SidewaysScrollBars(&pane).isEmpty(), qPrintable(SidewaysScrollBars(&pane).join(u" | ")));

    page.ClearButton()->click();
    QVERIFY(GetApp()->ModelSet().EraseTraces()->ShredFiles().empty());
    QVERIFY(!page.DeleteButton()->isEnabled());
    QCOMPARE(actions.shredding.last(), false);
  }

  // On the short page of a small screen the settings give way to the
  // charts below, and they give way between two controls: at every height
  // from a small screen's to a large one's no control shows half until
  // scrolled and nothing is squeezed; with the room, the settings show
  // whole without a scroll bar.
  void theSettingsGiveWayBetweenControls() {
    HistorySeries week;
    const double today = std::floor(CurrentVariantTime()) + 0.5;
    for (int day = 6; day >= 0; --day) week[today - day] = {40.0 + 5 * day, 3.0 * day};
    CModelEraseTraces* traces = GetApp()->ModelSet().EraseTraces();
    for (HistorySeries CModelEraseTraces::*series :
         {&CModelEraseTraces::computerHistory, &CModelEraseTraces::recentFilesHistory, &CModelEraseTraces::cacheHistory,
          &CModelEraseTraces::cookiesHistory, &CModelEraseTraces::browserHistory})
      traces->*series = week;
    GetApp()->Settings().remove("Splitters/Protect Splitter");
    CProtectWidget pane(PaneParts());
    pane.resize(840, 780);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    CProtectMainWidget* page = pane.ErasePage();
    page->Tabs()->setCurrentIndex(1);
    for (CAbstractProtectStatsWidget* chart : pane.findChildren<CAbstractProtectStatsWidget*>()) chart->UpdateChart();
    const auto* settings = qobject_cast<QScrollArea*>(page->Splitter()->widget(0));
    QVERIFY(settings);
    for (int height = 560; height <= 780; height += 4) {
      pane.resize(840, height);
      QTRY_COMPARE(pane.height(), height);
      for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
      const QString at = QString::number(height) + u": "_qs;
      QVERIFY2(CutWidgetTexts(&pane).isEmpty(), qPrintable(at + CutWidgetTexts(&pane).join(u" | ")));
      QVERIFY2(SqueezedWidgets(&pane).isEmpty(), qPrintable(at + SqueezedWidgets(&pane).join(u" | ")));
    }
    QVERIFY(!settings->verticalScrollBar()->isVisible());
    QCOMPARE(settings->widget()->height(), settings->viewport()->height());
  }
};

CALVORIX_TEST_CLASS_MAIN(PrivacyPagesTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("privacy-pages");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  PrivacyPagesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "PrivacyPagesTest.moc"
