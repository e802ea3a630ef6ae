// The duplicate-search exclusions editor over the real duplicate finder of
// the program's application object on a test machine: the table's two
// lists, the rules of adding a folder, the folder picker over the machine's
// real folders, the lists read from and written to the finder, and long
// folders shown whole.
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>

#include "common/settings/ProductKey.h"
#include "gui/core/App.h"
#include "gui/panels/ExcludeDuplicatesSearchWidget.h"
#include "gui/panels/ExcludeDuplicatesTableModel.h"
#include "gui/panels/SingleDirSelectDialog.h"
#include "gui/testsupport/BoxAnswers.h"
#include "gui/testsupport/CutTexts.h"
#include "gui/testsupport/FolderLists.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/NextModal.h"
#include "gui/testsupport/TestMain.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "win/registry.h"

namespace {

using Paths = std::list<std::u16string>;

// Collects one column of the top-level rows as text, so a test can compare a whole table with one
// list.
QStringList Column(const QAbstractItemModel& model, int column, int role = Qt::DisplayRole) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row) out << model.index(row, column).data(role).toString();
  return out;
}

// A plain function, so its address can serve as the picker's source of drive names.
QStringList OnlyC() { return {QStringLiteral("C:\\")}; }

// What the pages hand the editor, from the test's application object.
CExcludeDuplicatesSearchParts AppParts() {
  return {GetApp()->Duplicates(), GetApp()->Settings(),
          CDriveProxyFilter::DriveNamesFrom(*GetApp()->ModelSet().Defrager())};
}

// Picks `folder` in the next folder picker and presses "Add ->", or
// cancels it when `folder` is empty.
void PickNext(const QString& folder) {
  // Has to be arranged before the click that opens the picker, because a modal dialog holds up
  // that click until it closes. A failing QVERIFY leaves just this lambda, not the test that
  // called PickNext.
  OnNextModal([folder](QWidget* modal) {
    auto* picker = qobject_cast<CSingleDirSelectDialog*>(modal);
    QVERIFY(picker);
    if (folder.isEmpty()) {
      picker->CancelButton()->click();
      return;
    }
    QVERIFY(picker->Tree()->SelectFolder(folder));
    QVERIFY(picker->AddButton()->isEnabled());
    picker->AddButton()->click();
  });
}

}  // namespace

// Runs against one shared machine and application object, with initTestCase first and the other
// slots in the order they are declared. The tests build their own models and widgets, but the
// finder's lists and the files on disk carry over from one to the next.
class ExcludeDuplicatesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(win::registry::CreateKey(HKEY_CURRENT_USER, kProductKey), 0u);
    ListOptimizerDrive(u"C:\\");
    // Pins the precondition of the later picker tests: C: is the one drive the application
    // reports.
    QCOMPARE(CDriveProxyFilter::DriveNamesFrom(*GetApp()->ModelSet().Defrager())(), QStringList{"C:\\"});
    // These files bring their folders into being: Temp with Inner below it, and Media. note.txt
    // lies directly in Temp to show later that the picker leaves files out.
    MakeFile(u"C:\\Temp\\note.txt", "x");
    MakeFile(u"C:\\Temp\\Inner\\a.txt", "a");
    MakeFile(u"C:\\Media\\b.txt", "b");
  }

  void theTableHoldsBothListsInItsOrder() {
    CExcludeDuplicatesTableModel model(nullptr, true);
    model.SetDirectoryLists({u"C:\\", u"D:\\Data"}, {u"C:\\Windows", u"C:\\"});
    QCOMPARE(Column(model, 0), (QStringList{"C:\\", "D:\\Data", "C:\\Windows", "C:\\"}));
    QCOMPARE(Column(model, 1), (QStringList{"N", "N", "Y", "Y"}));
    QCOMPARE(model.index(2, 1).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Subfolders"));
    QVERIFY(!model.index(0, 0).data(Qt::CheckStateRole).isValid());

    // Only the check state of column 1 can be changed.
    QVERIFY(!model.setData(model.index(0, 0), int(Qt::Checked), Qt::CheckStateRole));
    QVERIFY(!model.setData(model.index(0, 1), QStringLiteral("Y"), Qt::EditRole));
    // Ticks D:\Data and unticks C:\Windows, so the two swap lists. Reading back splits the rows by
    // flag and keeps table order within each list.
    QVERIFY(model.setData(model.index(1, 1), int(Qt::Checked), Qt::CheckStateRole));
    QVERIFY(model.setData(model.index(2, 1), int(Qt::Unchecked), Qt::CheckStateRole));
    Paths plain, recursive;
    model.GetDirectoryLists(&plain, &recursive);
    QCOMPARE(Texts(plain), (QStringList{"C:\\", "C:\\Windows"}));
    QCOMPARE(Texts(recursive), (QStringList{"D:\\Data", "C:\\"}));

    // Whole paths without case; the flag takes no part.
    const struct {
      const char16_t* path;
      bool present;
    } adds[] = {{u"c:\\windows", true}, {u"C:\\Windows\\", false}, {u"d:\\DATA", true}, {u"E:\\x", false}};
    // AddDirectory answers whether the folder was already there. A trailing backslash makes a
    // different path, so two of the four are new and the table grows from 4 rows to 6.
    for (const auto& add : adds) QCOMPARE(model.AddDirectory(add.path, false), add.present);
    QCOMPARE(model.rowCount(), 6);

    model.RemoveDirectories({0, 2, 5});
    QCOMPARE(Column(model, 0), (QStringList{"D:\\Data", "C:\\", "C:\\Windows\\"}));

    // Without the subfolder column the table has one column, yet a folder added as recursive is
    // still reported as such.
    CExcludeDuplicatesTableModel single(nullptr, false);
    QCOMPARE(single.columnCount(), 1);
    QVERIFY(!single.AddDirectory(u"C:\\Media", true));
    QVERIFY(!single.index(0, 1).isValid());
    single.GetRecursiveDirectories(&recursive);
    QCOMPARE(Texts(recursive), QStringList{"C:\\Media"});
    // Copying takes over the column layout as well as the rows, and replaces the C:\Media row: 3
    // rows, not 4.
    single.CopyFrom(model);
    QCOMPARE(single.columnCount(), 2);
    QCOMPARE(single.rowCount(), 3);
  }

  void thePickerOffersTheListedDrivesFoldersOnly() {
    CSingleDirSelectDialog picker(nullptr, QStringLiteral("Pick"), &OnlyC);
    QCOMPARE(picker.windowTitle(), QStringLiteral("Pick"));
    const QAbstractItemModel* tree = picker.Tree()->model();
    QCOMPARE(tree->rowCount(), 1);
    QCOMPARE(tree->index(0, 0).data().toString().replace(u'/', u'\\'), QStringLiteral("C:\\"));
    QVERIFY(!picker.AddButton()->isEnabled());
    QVERIFY(picker.Tree()->SelectFolder(QStringLiteral("C:\\Temp")));
    QVERIFY(picker.AddButton()->isEnabled());
    QCOMPARE(picker.GetSelectedPath(), QStringLiteral("C:/Temp"));
    const QModelIndex temp = picker.Tree()->currentIndex();
    // fetchMore is not const, and the tree is held here through a const pointer.
    auto* listing = const_cast<QAbstractItemModel*>(tree);
    // Lists Temp if that has not happened yet; until then its row count would prove nothing about
    // what the filter lets through.
    if (listing->canFetchMore(temp)) listing->fetchMore(temp);
    QStringList inside;
    for (int row = 0; row < tree->rowCount(temp); ++row) inside << tree->index(row, 0, temp).data().toString();
    QCOMPARE(inside, QStringList{"Inner"});  // note.txt is no folder
    QVERIFY(picker.Tree()->SelectFolder(QStringLiteral("C:\\")));
    // A drive keeps its trailing slash, unlike the folder above.
    QCOMPARE(picker.GetSelectedPath(), QStringLiteral("C:/"));
    QCOMPARE(picker.Tree()->currentIndex().data().toString(), QStringLiteral("C:\\"));  // as the machine names it

    // A drive the optimisation pages do not list cannot be reached.
    CSingleDirSelectDialog none(nullptr, QStringLiteral("Pick"), [] { return QStringList(); });
    QCOMPARE(none.Tree()->model()->rowCount(), 0);
    QVERIFY(!none.Tree()->SelectFolder(QStringLiteral("C:\\Temp")));
    QVERIFY(!none.AddButton()->isEnabled());
  }

  void addingAFolderWarnsAboutOneAlreadyListed() {
    CExcludeDuplicatesSearchWidget widget(AppParts(), true);
    // Seeded in lower case, so the later pick of C:\Temp has to match it without regard to case.
    widget.SetDirectoryLists({}, {u"c:\\temp"});
    PickNext(QStringLiteral("C:\\Media"));
    widget.AddButton()->click();
    // An empty name makes the picker cancel; the lists checked below show that nothing was added.
    PickNext(QString());
    widget.AddButton()->click();
    {
      CBoxAnswers answers({QMessageBox::Ok});
      PickNext(QStringLiteral("C:\\Temp"));
      widget.AddButton()->click();
      // The recorded text is the box's title and message joined by "|". The message names the
      // folder as picked, not as it was seeded.
      QCOMPARE(answers.seen, QStringList{"Directory Already Excluded|C:\\Temp is already being excluded."});
    }
    Paths plain, recursive;
    widget.GetDirectoryLists(&plain, &recursive);
    QCOMPARE(Texts(plain), QStringList());
    // The existing folder as the machine names it.
    QCOMPARE(Texts(recursive), (QStringList{"C:\\Temp", "C:\\Media"}));

    // Remove takes exactly the selected rows; Remove All the rest.
    widget.SetDirectoryLists({u"A:\\1", u"A:\\2"}, {u"A:\\3", u"A:\\4"});
    // Rows 1 and 3 are not adjacent and come from different lists, so removing one must not shift
    // the selection onto a wrong row.
    widget.Table()->selectionModel()->select(widget.Table()->model()->index(1, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    widget.Table()->selectionModel()->select(widget.Table()->model()->index(3, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    widget.RemoveButton()->click();
    QCOMPARE(Column(*widget.GetTableModel(), 0), (QStringList{"A:\\1", "A:\\3"}));
    widget.RemoveAllButton()->click();
    QCOMPARE(widget.GetTableModel()->rowCount(), 0);
  }

  void longFoldersShowWhole() {
    CExcludeDuplicatesSearchWidget widget(AppParts(), true);
    // The options page's room for the editor.
    widget.resize(570, 240);
    widget.show();
    // The check for cut texts needs the table laid out at its real size, which a widget not yet
    // shown may not have.
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.SetDirectoryLists({u"C:\\"},
                             {u"C:\\Windows\\system32\\config\\SYSTEM~1\\AppData\\Local\\Temporary Internet Files"});
    QVERIFY2(CutTexts(widget.Table()).isEmpty(), qPrintable(CutTexts(widget.Table()).join(u" | ")));
    // Showing the long path whole must not be achieved by growing the widget.
    QCOMPARE(widget.size(), QSize(570, 240));
  }

  // As the free-space folders show them: no 8.3 parts in an existing folder;
  // one that does not exist stays as it came.
  void existingFoldersShowTheirLongForm() {
    // Creates systemprofile, the folder that SYSTEM~1 in the next list is to resolve to. Nothing
    // matches NoSuch~1, so that entry must come back unchanged.
    MakeFile(u"C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local\\Temp\\x.txt", "x");
    CExcludeDuplicatesTableModel model(nullptr, true);
    model.SetDirectoryLists({u"C:\\NoSuch~1"}, {u"C:\\Windows\\system32\\config\\SYSTEM~1\\AppData\\Local\\Temp"});
    QCOMPARE(Column(model, 0),
             (QStringList{"C:\\NoSuch~1", "C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local\\Temp"}));
  }

  void theFinderKeepsWhatIsSavedAndTheHeaderIsShared() {
    // The application's own finder, which the editors below also load from and save to.
    CNq2DuplicateScannerInterface& finder = GetApp()->Duplicates().Scanner();
    // C:\Shared goes into both lists, to show that loading does not merge the two entries.
    QCOMPARE(finder.SetAvoidDirectories({u"C:\\Shared"}), S_OK);
    QCOMPARE(finder.SetAvoidDirectoriesRecursive({u"C:\\Shared", u"C:\\Windows\\"}), S_OK);
    {
      // The scope destroys the first editor before the second is built, so the header width
      // checked later has to be kept outside the widget.
      CExcludeDuplicatesSearchWidget widget(AppParts(), true);
      QCOMPARE(widget.LoadFromScanner(), S_OK);
      QCOMPARE(Column(*widget.GetTableModel(), 0), (QStringList{"C:\\Shared", "C:\\Shared", "C:\\Windows\\"}));
      QCOMPARE(Column(*widget.GetTableModel(), 1), (QStringList{"N", "Y", "Y"}));
      // Ticking row 0 moves the plain C:\Shared to the recursive list. The saved lists are then an
      // empty plain one and a recursive one naming C:\Shared twice.
      widget.GetTableModel()->setData(widget.GetTableModel()->index(0, 1), int(Qt::Checked), Qt::CheckStateRole);
      widget.Table()->horizontalHeader()->resizeSection(0, 222);
      QCOMPARE(widget.SaveToScanner(), S_OK);
    }
    Paths plain, recursive;
    QCOMPARE(finder.GetAvoidDirectories(&plain), S_OK);
    QCOMPARE(finder.GetAvoidDirectoriesRecursive(&recursive), S_OK);
    QCOMPARE(Texts(plain), QStringList());
    QCOMPARE(Texts(recursive), (QStringList{"C:\\Shared", "C:\\Shared", "C:\\Windows\\"}));

    CExcludeDuplicatesSearchWidget again(AppParts(), true);
    QCOMPARE(again.Table()->horizontalHeader()->sectionSize(0), 222);
    again.RemoveAllButton()->click();
    QCOMPARE(again.SaveToScanner(), S_OK);
    // recursive still holds three entries from the earlier read, so its being empty also shows
    // that the getter replaces the list's contents.
    QCOMPARE(finder.GetAvoidDirectoriesRecursive(&recursive), S_OK);
    QVERIFY(recursive.empty());
  }
};

// The machine starts before CApp is built and outlives it, since locals are destroyed in reverse
// order. Start reports failure as a non-empty message, and the program then ends with 1 without
// running a test.
CALVORIX_TEST_CLASS_MAIN(ExcludeDuplicatesTest) {
  CGuiTestMachine machine("exclude-duplicates");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  ExcludeDuplicatesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ExcludeDuplicatesTest.moc"
