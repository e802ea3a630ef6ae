// The privacy pane's pages on a test machine with the real agent: the
// erase-run results table, the result page's counters and buttons, the
// settings block's stored masks, and a shredder run on real files through
// the pane, with pictures of both tabs.
#include <QtTest>

#include <memory>

#include "AdviceTableModels.h"
#include "App.h"
#include "BoxAnswers.h"
#include "BrowserProgressWidget.h"
#include "BrowserResultsModel.h"
#include "BrowserResultsWidget.h"
#include "EraseTracesOptionsWidget.h"
#include "FileShredderWidget.h"
#include "GuiTestMachine.h"
#include "ModelEraseTraces.h"
#include "ProtectMainWidget.h"
#include "ProtectWidget.h"
#include "ScreenTest.h"
#include "Screenshot.h"
#include "ShredderResultsModel.h"
#include "ToolTestFiles.h"

namespace {

// In milliseconds: a shredder run may take up to a minute.
constexpr int kWait = 60000;

// One model serves the whole program; the pages read the same one, so filling it here changes what
// they show.
CBrowserAdviceModel& AdviceModel() { return *GetEraseTracesModel()->BrowserAdviceModel(); }

// 120 cache items of Internet Explorer and 30 history items of Firefox.
CAllUsersBrowserAdvice CacheAndHistory() {
  CAllUsersBrowserAdvice advice;
  UserBrowserAdvice user;
  user.user = u"S-1-5-18";
  // Row 0 holds 120 items and row 1 holds 30, the source of the 150 and 120 expected below.
  user.itemCounts = {{1, 1, 120, 0}, {4, 2, 30, 0}};
  advice.users = {user};
  return advice;
}

}  // namespace

// The slots run in the order they are declared, on the one agent, settings and models that main()
// sets up, so what a test leaves there is seen by the next.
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
    // A SID that belongs to a known account is shown by its name; the one in row 0 has none and
    // stays as it is.
    QCOMPARE(model.data(model.index(1, 2)).toString(), QString("NT AUTHORITY\\SYSTEM"));
    // Row 0 grew from 10 to 12, which counts as 0 erased and not as -2, so the total is 0 + 35 =
    // 35.
    QCOMPARE(model.Rows()[0].erased, 0);
    int total = -1;
    model.TotalErased(total);
    QCOMPARE(total, 35);
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable));
  }

  void resultPageCountsAndEnables() {
    CBrowserResultsWidget page(false);
    QVERIFY(!page.EraseButton()->isEnabled() && !page.SelectAllButton()->isEnabled());
    AdviceModel().Fill(CacheAndHistory());
    // Unchecking the 30 history items leaves 120 of 150 selected. The page is not told to recount:
    // it follows the model's changes by itself.
    AdviceModel().setData(AdviceModel().index(1, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    QCOMPARE(page.TotalLine()->text(), QString("Total Traces: 150"));
    QCOMPARE(page.SelectedLine()->text(), QString("Selected: 120"));
    QVERIFY(page.EraseButton()->isEnabled());
    // With nothing selected there is nothing to erase, but both selection buttons stay enabled as
    // long as there are rows.
    AdviceModel().setData(AdviceModel().index(0, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    QVERIFY(!page.EraseButton()->isEnabled());
    QVERIFY(page.SelectAllButton()->isEnabled() && page.UnselectAllButton()->isEnabled());
    page.SelectAll();
    QCOMPARE(page.SelectedLine()->text(), QString("Selected: 150"));
    AdviceModel().Fill(CAllUsersBrowserAdvice());
    page.RecountAdviceTraces();
    QVERIFY(!page.EraseButton()->isEnabled() && !page.SelectAllButton()->isEnabled());
    QVERIFY(page.StatusLine()->text().startsWith("Traces Status: <b>"));

    // The wizard form is built without the button and the counters, so a recount has to cope with
    // their being null.
    CBrowserResultsWidget wizard(true);
    QVERIFY(!wizard.EraseButton() && !wizard.TotalLine());
    wizard.RecountAdviceTraces();
  }

  // Both stored masks or neither: half a stored choice leaves the defaults.
  void storedMasksApplyOnlyTogether() {
    QSettings& settings = GetAppSettings();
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
      // An empty key removes everything in the current group, so no case inherits the masks of the
      // one before.
      settings.remove("");
      if (c.options.isValid()) settings.setValue("Erase Traces Options", c.options);
      if (c.browsers.isValid()) settings.setValue("Erase Traces Browsers", c.browsers);
      settings.endGroup();
      // The masks are read while the page is built, so each case needs a new page after its
      // settings are written. With only 5 stored for the options the page shows 31 and 15; with 2
      // stored for the browsers as well it shows 5 and 2.
      CProtectMainWidget page(15);
      QCOMPARE(page.Options(), c.wantOptions);
      QCOMPARE(page.Browsers(), c.wantBrowsers);
      // Building the page also hands its options to the shared model.
      QCOMPARE(GetEraseTracesModel()->CleaningMethod(), unsigned(c.wantOptions));
    }
    settings.beginGroup("Selections");
    settings.remove("");
    settings.endGroup();
  }

  void shredderPaneShredsListedFiles() {
    const std::u16string files[] = {u"C:\\Shred\\one.txt", u"C:\\Shred\\two.txt", u"C:\\Shred\\three.txt"};
    QStringList paths;
    for (const std::u16string& file : files) {
      MakeFile(file, "secret words");
      paths << QString::fromStdU16String(file);
    }
    CProtectWidget pane;
    GetApp()->RegisterView(&pane);
    // This does not own the pane: its deleter only unregisters it. Declared after the pane, it
    // runs before the pane is destroyed, also when a failed check returns early.
    const std::unique_ptr<IView, void (*)(IView*)> registered(&pane, [](IView* view) { GetApp()->UnregisterView(view); });
    pane.resize(900, 700);
    pane.show();
    QVERIFY(pane.IsInitialized());
    QVERIFY(!Screenshot(&pane, "privacy", "erase-traces").isNull());
    pane.Tabs()->setCurrentIndex(1);
    CFileShredderWidget& page = *pane.ShredderPage();
    page.AddPaths(paths + QStringList{"C:\\Shred"});  // the folder is never listed
    QCOMPARE(page.ListModel()->rowCount(), 3);
    // The page's list and the model's list of files must agree, as the model is checked again
    // after the run.
    QCOMPARE(GetEraseTracesModel()->ShredFiles().size(), size_t{3});
    QVERIFY(page.DeleteButton()->isEnabled());
    QVERIFY(!Screenshot(&pane, "privacy", "shredder-listed").isNull());
    {
      // The answer has to be in place before the click, since the question is asked within it.
      CBoxAnswers answers({QMessageBox::Yes});
      page.DeleteButton()->click();
      QCOMPARE(answers.seen, QStringList{"Calvorix|Do you want to permanently delete 3 file(s)?"});
    }
    // The run goes on after the click returns, so this keeps the event loop going until the final
    // counts appear.
    QTRY_COMPARE_WITH_TIMEOUT(page.StatusLabel()->text(), QString("Files shredded: 3, Files failed: 0"), kWait);
    QCOMPARE(page.ListModel()->rowCount(), 0);
    QVERIFY(!page.ListModel()->IsDeleting());
    // Host() turns the Windows path into the one the test's own file system knows.
    for (const std::u16string& file : files) QVERIFY(!std::filesystem::exists(Host(file)));
    QVERIFY(GetEraseTracesModel()->ShredFiles().empty());
    QVERIFY(!page.DeleteButton()->isEnabled());
    QVERIFY(!Screenshot(&pane, "privacy", "shredder-done").isNull());
  }
};

// The screen server and the test machine are started before the application is built, and a
// failure of either ends the program with 1. Locals are destroyed in reverse order, so the
// application goes before the machine and the screen.
int main(int argc, char** argv) {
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
