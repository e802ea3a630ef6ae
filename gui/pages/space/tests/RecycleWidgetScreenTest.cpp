// The free-space pane under Xvfb as the main window's stack shows it, with
// the application's broadcasts: a duplicates scan by the real finder fills
// the duplicates tab; each tab is photographed.
#include <QTest>

#include "common/settings/ProductKey.h"
#include "gui/core/App.h"
#include "gui/pages/space/DuplicatesWidget.h"
#include "gui/pages/space/RecycleWidget.h"
#include "gui/pages/space/tests/DuplicatesRunEnd.h"
#include "gui/pages/space/tests/SpacePartsOfApp.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "win/registry.h"

namespace {

// The longest each wait may take, in milliseconds; a wait ends as soon as its condition holds.
constexpr int kRecycleWaitMs = 120000;

}  // namespace

// Runs one scan through the application object, its controllers and a registered pane, then visits
// the other tabs. Needs a display, the test machine and CApp, all of which the main function below
// sets up.
class RecycleWidgetScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void theDuplicatesTabShowsAScansGroups() {
    QCOMPARE(win::registry::CreateKey(HKEY_CURRENT_USER, kProductKey), 0u);
    // The same 400 bytes go into two files in different folders, which makes them duplicates;
    // single.txt has other contents and another length, so it matches nothing.
    const std::string words(400, 'w');
    MakeFile(u"C:\\Photos\\a.txt", words);
    MakeFile(u"C:\\Photos\\Old\\a-copy.txt", words);
    MakeFile(u"C:\\Photos\\single.txt", std::string(90, 's'));
    // Both exclusion lists are emptied, so that no folder is left out of the scan.
    QCOMPARE(GetApp()->Duplicates().Scanner().SetAvoidDirectories({}), S_OK);
    QCOMPARE(GetApp()->Duplicates().Scanner().SetAvoidDirectoriesRecursive({}), S_OK);

    CRecycleWidget pane(SpacePartsOfApp());
    // Only a registered view gets the application's broadcasts, and the pane depends on them to
    // follow the scan.
    GetApp()->RegisterView(&pane);
    pane.resize(900, 680);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // The drives the optimiser lists, then the two drive tables over them.
    CModelDefrager& defrager = *GetApp()->ModelSet().Defrager();
    defrager.drives.clear();
    DriveEntry entry;
    entry.Name = u"C:\\";
    defrager.drives[u"{C}"] = entry;
    // Both refreshes come after the drive is entered, because they fill the tables from that list.
    GetApp()->FreeSpace().RefreshFreeSpaceDrives();
    GetApp()->Duplicates().RefreshDuplicatesDrives();
    pane.Tabs()->setCurrentIndex(1);

    // Made before the scan starts, so that its end cannot be missed.
    CDuplicatesRunEnd end;
    QVERIFY(GetApp()->Duplicates().ScanDuplicates({u"C:\\Photos"}, {}, {}));
    QTRY_VERIFY_WITH_TIMEOUT(end.ended, kRecycleWaitMs);
    CDuplicatesWidget* page = pane.DuplicatesPage();
    // The end of the run and the page's return to idle are separate steps, so each is waited for:
    // first the groups in place of the progress, then the buttons.
    QTRY_COMPARE_WITH_TIMEOUT(page->Results()->Stack()->currentIndex(), 0, kRecycleWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(page->SelectAllButton()->isEnabled(), kRecycleWaitMs);
    QCOMPARE(page->Results()->GroupsModel()->rowCount(), 2);
    QVERIFY(!Screenshot(&pane, QStringLiteral("free-space-pane"), QStringLiteral("duplicates")).isNull());

    pane.Tabs()->setCurrentIndex(2);
    QVERIFY(pane.IsExplorerActivated());
    pane.UpdateSpace(SectionSpaceExplorer, SpaceDrivesChanged);
    QVERIFY(!Screenshot(&pane, QStringLiteral("free-space-pane"), QStringLiteral("space-explorer")).isNull());
    pane.Tabs()->setCurrentIndex(0);
    QVERIFY(!Screenshot(&pane, QStringLiteral("free-space-pane"), QStringLiteral("temporary-files")).isNull());
    // The pane is a local object, so the application has to let go of it before it is destroyed.
    GetApp()->UnregisterView(&pane);
  }
};

CALVORIX_TEST_CLASS_MAIN(RecycleWidgetScreenTest) {
  // The server comes first because Qt connects to the display when the application object is made.
  // Being declared first, it is also destroyed last, after the application.
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("free-space-pane");
  const std::string failed = machine.Start();
  // An empty text means that the machine started.
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  RecycleWidgetScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "RecycleWidgetScreenTest.moc"
