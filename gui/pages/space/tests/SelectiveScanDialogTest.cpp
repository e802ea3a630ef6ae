// The duplicates page's folder search ("Advanced") on a real X server,
// over the real duplicate finder of the program's application object on a
// test machine: the folder list and its rules, the list kept in its order
// (names holding ";" included), and what Scan, Save Settings & Close,
// Cancel and Escape each hand on, Scan and Cancel also by their mnemonics.
#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "common/settings/ProductKey.h"
#include "gui/core/App.h"
#include "gui/pages/space/DuplicatesWidget.h"
#include "gui/pages/space/SelectiveDuplicateScanDialog.h"
#include "gui/pages/space/tests/SpacePartsOfApp.h"
#include "gui/testsupport/FolderLists.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/NextModal.h"
#include "gui/testsupport/RecordingDuplicatesController.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/TestMain.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "win/registry.h"

namespace {

using Paths = std::list<std::u16string>;

QStringList OnlyC() { return {QStringLiteral("C:\\")}; }

void Add(CMultiDirSelectViewer& viewer, const QString& folder) {
  QVERIFY(viewer.Tree()->SelectFolder(folder));
  viewer.AddButton()->click();
}

QStringList FinderAvoids() {
  Paths plain, recursive;
  if (FAILED(GetApp()->Duplicates().Scanner().GetAvoidDirectories(&plain)) ||
      FAILED(GetApp()->Duplicates().Scanner().GetAvoidDirectoriesRecursive(&recursive)))
    return {"<failed>"};
  return Texts(plain) + QStringList{"|"} + Texts(recursive);
}

// What the duplicates page hands the dialog, its tree offering the drives
// `driveNames` lists (the optimisation model's when empty).
CExcludeDuplicatesSearchParts DialogParts(CDriveProxyFilter::DriveNames driveNames = {}) {
  if (!driveNames) driveNames = CDriveProxyFilter::DriveNamesFrom(*GetApp()->ModelSet().Defrager());
  return {GetApp()->Duplicates(), GetApp()->Settings(), std::move(driveNames)};
}

}  // namespace

class SelectiveScanDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(win::registry::CreateKey(HKEY_CURRENT_USER, kProductKey), 0u);
    ListOptimizerDrive(u"C:\\");
    QCOMPARE(CDriveProxyFilter::DriveNamesOf(*GetApp()->ModelSet().Defrager()), QStringList{"C:\\"});
    for (const char16_t* file : {u"C:\\Photos\\a.jpg", u"C:\\Music;Live\\b.mp3", u"C:\\Work\\c.txt"})
      MakeFile(file, "x");
  }

  void init() {
    GetApp()->Settings().remove(QStringLiteral("Selections"));
    QCOMPARE(GetApp()->Duplicates().Scanner().SetAvoidDirectories({u"C:\\Plain"}), S_OK);
    QCOMPARE(GetApp()->Duplicates().Scanner().SetAvoidDirectoriesRecursive({u"C:\\Deep"}), S_OK);
  }

  void theListFollowsItsButtons() {
    CMultiDirSelectViewer viewer(GetApp()->Settings(), &OnlyC);
    QSignalSpy has_items(&viewer, &CMultiDirSelectViewer::HasItems);
    for (QPushButton* button : {viewer.AddButton(), viewer.RemoveButton(), viewer.ClearButton()})
      QVERIFY(!button->isEnabled());
    Add(viewer, QStringLiteral("C:\\Photos"));
    QVERIFY(!viewer.AddButton()->isEnabled());  // until the tree's selection changes
    QVERIFY(viewer.ClearButton()->isEnabled());
    Add(viewer, QStringLiteral("C:\\Work"));
    Add(viewer, QStringLiteral("C:\\Photos"));  // once only
    Add(viewer, QStringLiteral("C:\\"));
    QCOMPARE(viewer.SelectedDirectories(), (QStringList{"C:\\", "C:\\Work", "C:\\Photos"}));
    QCOMPARE(has_items.last().at(0).toBool(), true);

    // A double click on a tree item adds it; on a row removes the current row.
    QVERIFY(viewer.Tree()->SelectFolder(QStringLiteral("C:\\Music;Live")));
    emit viewer.Tree()->doubleClicked(viewer.Tree()->currentIndex());
    QCOMPARE(viewer.SelectedDirectories().first(), QStringLiteral("C:\\Music;Live"));
    viewer.Table()->setCurrentCell(1, 0);
    QVERIFY(viewer.RemoveButton()->isEnabled());
    emit viewer.Table()->cellDoubleClicked(1, 0);
    QCOMPARE(viewer.SelectedDirectories(), (QStringList{"C:\\Music;Live", "C:\\Work", "C:\\Photos"}));
    QVERIFY(viewer.AddButton()->isEnabled());  // the tree's item can go in again

    // Deselecting the selected row disables Remove and Clear All.
    viewer.Table()->selectRow(0);
    viewer.Table()->clearSelection();
    QVERIFY(!viewer.RemoveButton()->isEnabled() && !viewer.ClearButton()->isEnabled());
    viewer.OnClear();
    QCOMPARE(viewer.Table()->rowCount(), 0);
    QCOMPARE(has_items.last().at(0).toBool(), false);
  }

  void theListKeepsItsOrderAndNamesWithSemicolons() {
    const QStringList stored{"C:\\Music;Live", "C:\\Work", "C:\\Photos"};
    {
      CMultiDirSelectViewer viewer(GetApp()->Settings(), &OnlyC);
      for (const QString& folder : QStringList{"C:\\Photos", "C:\\Work", "C:\\Music;Live"}) Add(viewer, folder);
      QCOMPARE(viewer.SelectedDirectories(), stored);
      viewer.SaveSettings();
    }
    for (int open = 0; open < 2; ++open) {
      CSelectiveDuplicateScanDialog dialog(DialogParts(&OnlyC));
      QCOMPARE(dialog.Viewer()->SelectedDirectories(), stored);
      QVERIFY(dialog.ScanButton()->isEnabled());
      QVERIFY(dialog.Viewer()->ClearButton()->isEnabled());
      dialog.SaveButton()->click();
    }
    // An empty stored list leaves Scan disabled until a folder is added.
    GetApp()->Settings().remove(QStringLiteral("Selections"));
    CSelectiveDuplicateScanDialog dialog(DialogParts(&OnlyC));
    QVERIFY(!dialog.ScanButton()->isEnabled());
    Add(*dialog.Viewer(), QStringLiteral("C:\\Work"));
    QVERIFY(dialog.ScanButton()->isEnabled());
    QCOMPARE(dialog.Tabs()->tabText(0), QStringLiteral("Directories to Scan"));
    QCOMPARE(dialog.Tabs()->tabText(1), QStringLiteral("Directories to Exclude"));
  }

  // The buttons' mnemonics as their texts mark them, and their names as a
  // screen reader reads them: no "&" but the literal one. The default
  // button's key is read as Enter, which presses it; its mnemonic stays in
  // its text.
  void theButtonsCarryTheirMnemonics() {
    CSelectiveDuplicateScanDialog dialog(DialogParts());
    const QString enter = QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText);
    const struct {
      QPushButton* button;
      const char* name;
      QString keys;
      const char* text;
    } buttons[] = {
        {dialog.ScanButton(), "Scan for Duplicates", enter, "&Scan for Duplicates"},
        {dialog.SaveButton(), "Save Settings & Close", QString(), "Save Settings && Close"},
        {dialog.CancelButton(), "Cancel", QStringLiteral("Alt+C"), "&Cancel"},
    };
    QVERIFY(dialog.ScanButton()->isDefault());
    for (const auto& b : buttons) {
      QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(b.button);
      QVERIFY(reader);
      QCOMPARE(reader->text(QAccessible::Name), QString::fromUtf8(b.name));
      QCOMPARE(reader->text(QAccessible::Accelerator), b.keys);
      QCOMPARE(b.button->text(), QString::fromUtf8(b.text));
    }
  }

  void eachWayOutHandsOnItsOwnPart() {
    CRecordingDuplicatesController controller;
    CDuplicatesWidget page(SpacePartsOfApp(nullptr, &controller));
    QVERIFY(!page.AdvancedButton()->isHidden());
    // Scan and Cancel also by their mnemonics, Alt+S and Alt+C, as the
    // window draws them on a real X server.
    enum EWay { Scan, Save, Cancel, Escape, AltS, AltC };
    const struct {
      EWay way;
      QStringList scans, avoids, list;
    } ways[] = {
        {Scan,
         {"ScanDuplicates([C:\\Work],[C:\\Plain],[C:\\Deep;C:\\Extra])"},
         {"C:\\Plain", "|", "C:\\Deep"},
         {"C:\\Work"}},
        {Save, {}, {"C:\\Plain", "|", "C:\\Deep", "C:\\Extra"}, {"C:\\Work"}},
        {Cancel, {}, {"C:\\Plain", "|", "C:\\Deep"}, {}},
        {Escape, {}, {"C:\\Plain", "|", "C:\\Deep"}, {}},
        {AltS,
         {"ScanDuplicates([C:\\Work],[C:\\Plain],[C:\\Deep;C:\\Extra])"},
         {"C:\\Plain", "|", "C:\\Deep"},
         {"C:\\Work"}},
        {AltC, {}, {"C:\\Plain", "|", "C:\\Deep"}, {}},
    };
    for (const auto& way : ways) {
      init();
      controller.ClearCalls();
      OnNextModal([&way](QWidget* modal) {
        auto* dialog = qobject_cast<CSelectiveDuplicateScanDialog*>(modal);
        QVERIFY(dialog);
        QCOMPARE(Texts([&] {
                   Paths plain, recursive;
                   dialog->Exclusions()->GetDirectoryLists(&plain, &recursive);
                   return recursive;
                 }()),
                 QStringList{"C:\\Deep"});
        Add(*dialog->Viewer(), QStringLiteral("C:\\Work"));
        dialog->Exclusions()->GetTableModel()->AddDirectory(u"C:\\Extra", true);
        switch (way.way) {
          case Scan:
            dialog->ScanButton()->click();
            break;
          case Save:
            dialog->SaveButton()->click();
            break;
          case Cancel:
            dialog->CancelButton()->click();
            break;
          case Escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
          case AltS:
          case AltC:
            dialog->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            QTest::keyClick(QApplication::focusWidget(), way.way == AltS ? Qt::Key_S : Qt::Key_C, Qt::AltModifier);
            break;
        }
      });
      page.AdvancedButton()->click();
      QCOMPARE(controller.CallsOf(QStringLiteral("ScanDuplicates")), way.scans);
      QCOMPARE(FinderAvoids(), way.avoids);
      CMultiDirSelectViewer stored(GetApp()->Settings(), &OnlyC);
      stored.LoadSettings();
      QCOMPARE(stored.SelectedDirectories(), way.list);
    }
  }
};

CALVORIX_TEST_CLASS_MAIN(SelectiveScanDialogTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("selective-scan");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  SelectiveScanDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "SelectiveScanDialogTest.moc"
