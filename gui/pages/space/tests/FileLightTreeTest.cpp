// The space explorer's folder tree over a test machine's folder drives:
// only the known drives, hidden entries left out, folders first, selection
// signals, the context menu's entries, deleting a file, and every header
// text and listed cell shown whole at the page's width, plain and in each
// skin.
#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gui/core/FileLiteInterface.h"
#include "gui/pages/space/FileLightTree.h"
#include "gui/testsupport/CutTexts.h"
#include "gui/testsupport/StyleSheetScope.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"

namespace fs = std::filesystem;

// Checks a folder tree widget by what its model lists, which signals it emits, which menu entries
// it offers and what a delete leaves behind. The slots share the folders, registry keys and
// extension list that initTestCase makes, while each slot that needs a tree builds its own and
// names the drives it may show through a lambda. Qt Test runs the slots in the order they are
// declared, and deleteAFile removes Apple.xyz from the shared folder, so it has to stay after the
// tests that list that file or open its menu.
class FileLightTreeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_prefix.emplace("space-tree");
    QCOMPARE(win::registry::InitializeMachine(), 0);
    // Only .txt is tied to a class with a description and an icon. Nothing is registered for .xyz,
    // so Apple.xyz serves as the file of unknown type in the menu test.
    QCOMPARE(win::registry::SetString(HKEY_CLASSES_ROOT, u"textfile", u"", u"Text"), 0);
    QCOMPARE(win::registry::SetString(HKEY_CLASSES_ROOT, u"textfile\\DefaultIcon", u"", u"shell32.dll,1"), 0);
    QCOMPARE(win::registry::SetString(HKEY_CLASSES_ROOT, u".txt", u"", u"textfile"), 0);
    m_drive = m_prefix->root() / "d";
    // Folders and files are each created in the reverse of the order the tree should show, so
    // creation order cannot pass for sorting.
    fs::create_directories(m_drive / "Data" / "beta");
    fs::create_directories(m_drive / "Data" / "Alpha");
    for (const char* name : {"zeta.txt", "Apple.xyz", "hidden.txt"}) std::ofstream(m_drive / "Data" / name) << "12345";
    QCOMPARE(win::fs::AttachDrive('D', m_drive), DWORD(0));
    // E: is rooted one level above D:, so E:\d is an existing folder with the same content as D:\.
    // When a tree that does not list E: refuses it, the drive filter is the reason, not a missing
    // path.
    QCOMPARE(win::fs::AttachDrive('E', m_prefix->root()), DWORD(0));
    QVERIFY(SetFileAttributesW(u"D:\\Data\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
    // Loading starts after the registry keys are written, since the list is meant to contain .txt.
    m_extensions.StartLoading();
    QVERIFY(m_extensions.WaitLoaded(60000));
  }

  void showsKnownDrivesAndSortedEntries() {
    // Q: is named but never attached, and E: is attached but not named. Only D: meets both
    // conditions, hence the single top row.
    CFileLightTree tree(nullptr, [] { return QStringList{"D:\\", "Q:\\"}; });
    QCOMPARE(tree.model()->rowCount(), 1);
    QCOMPARE(tree.DefaultFolder(), QString("D:/"));
    const QModelIndex drive = tree.model()->index(0, 0);
    QVERIFY(!tree.model()->index(0, CTreePaneModel::ColumnModified).data().isValid());
    QSignalSpy dirs(&tree, &CFileLightTree::DirSelected);
    tree.SetCurrentDir("D:\\Data");
    QCOMPARE(dirs.size(), 1);
    QCOMPARE(dirs[0][0].toString(), QString("D:/Data"));
    const QModelIndex data = tree.currentIndex();
    QCOMPARE(data.parent(), drive);
    QStringList names;
    for (int row = 0; row < tree.model()->rowCount(data); ++row)
      names << tree.model()->index(row, 0, data).data().toString();
    // "beta" ahead of "Apple.xyz" shows that folders come before files whatever their names;
    // hidden.txt must not appear.
    QCOMPARE(names, QStringList({"Alpha", "beta", "Apple.xyz", "zeta.txt"}));
    // Row 3 is zeta.txt, whose content "12345" is five bytes long, so the size text starts with 5.
    const QModelIndex size = tree.model()->index(3, CTreePaneModel::ColumnSize, data);
    QCOMPARE(size.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    QVERIFY(size.data().toString().startsWith("5"));
    // A path the filter drops, or one that does not exist, selects nothing.
    tree.SetCurrentDir("E:\\d");
    QVERIFY2(dirs.size() == 1, "after E");
    tree.SetCurrentDir("D:\\Nowhere");
    QVERIFY2(dirs.size() == 1, qPrintable(dirs.last()[0].toString()));
    QSignalSpy files(&tree, &CFileLightTree::FileSelected);
    tree.SelectFile("D:/Data/zeta.txt");
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0][0].toString(), QString("D:/Data/zeta.txt"));
  }

  void everyHeaderAndCellShowsWhole_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("expanded");
    for (const QString& style : {QString(), u"skin-blue"_qs, u"skin-gray"_qs, u"skin-black"_qs}) {
      const QString name = style.isEmpty() ? u"plain"_qs : style;
      QTest::newRow(qPrintable(name + u", drives"_qs)) << style << false;
      QTest::newRow(qPrintable(name + u", a folder open"_qs)) << style << true;
    }
  }
  void everyHeaderAndCellShowsWhole() {
    QFETCH(QString, style);
    QFETCH(bool, expanded);
    // Declared before the tree so that the style sheet outlives it; the plain rows leave it empty.
    std::optional<CStyleSheetScope> sheet;
    if (!style.isEmpty()) QVERIFY(sheet.emplace(style).Applied());
    CFileLightTree tree(nullptr, [] { return QStringList{"D:\\"}; });
    // The space explorer's page gives the tree this width.
    tree.resize(372, 400);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    if (expanded) tree.SetCurrentDir("D:\\Data");
    QVERIFY2(CutTexts(&tree).isEmpty(), qPrintable(CutTexts(&tree).join(u" | ")));
    // The texts must fit in the given width, not because the tree grew to make room.
    QCOMPARE(tree.width(), 372);
    // The page rebuilds the tree's models when its drives change.
    tree.UpdateFromModel();
    if (expanded) tree.SetCurrentDir("D:\\Data");
    QVERIFY2(CutTexts(&tree).isEmpty(), qPrintable(CutTexts(&tree).join(u" | ")));
  }

  void contextMenuEntries() {
    CFileLightTree tree(nullptr, [] { return QStringList{"D:\\"}; });
    tree.resize(500, 400);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    tree.SetCurrentDir("D:\\Data");
    // Goes from path to source index to proxy index to the middle of the row, because
    // ContextActions takes a position. The tree must be shown with Data open, or the row has no
    // rectangle to aim at. The returned actions belong to the caller, so they are deleted once
    // their texts are read.
    auto entries = [&](const QString& path) {
      const QModelIndex item = tree.Proxy()->mapFromSource(tree.Model()->index(path));
      QStringList texts;
      const QList<QAction*> actions = tree.ContextActions(tree.visualRect(item).center());
      for (QAction* action : actions) texts << action->text();
      qDeleteAll(actions);
      return texts;
    };
    QCOMPARE(entries("D:/Data/Alpha"), QStringList({"Explore", "Analyze"}));
    // Without the application object's extension list no file is offered
    // to open; with a list, the known ones are.
    QCOMPARE(entries("D:/Data/zeta.txt"), QStringList({"Delete"}));
    tree.SetFileLiteInterface(&m_extensions);
    QCOMPARE(entries("D:/Data/zeta.txt"), QStringList({"Open", "Delete"}));
    QCOMPARE(entries("D:/Data/Apple.xyz"), QStringList({"Delete"}));
    // Busy takes Analyze away and keeps Explore. It is not switched off again, so the double
    // clicks below run in that state too.
    tree.OnBusy(true);
    QCOMPARE(entries("D:/Data/Alpha"), QStringList({"Explore"}));
    // This point lies near the bottom of the 400 pixel high tree, below its few rows, so it hits
    // no item.
    QCOMPARE(tree.ContextActions(QPoint(5, 390)).size(), 0);

    QSignalSpy analyze(&tree, &CFileLightTree::AnalyzeRequested);
    tree.HandleDoubleClicked(tree.Proxy()->mapFromSource(tree.Model()->index("D:/Data/zeta.txt")));
    QCOMPARE(analyze.size(), 0);
    tree.HandleDoubleClicked(tree.Proxy()->mapFromSource(tree.Model()->index("D:/Data/Alpha")));
    QCOMPARE(analyze.size(), 1);
  }

  void deleteAFile() {
    CFileLightTree tree(nullptr, [] { return QStringList{"D:\\"}; });
    tree.resize(500, 400);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    tree.SetCurrentDir("D:\\Data");
    const QModelIndex item = tree.Proxy()->mapFromSource(tree.Model()->index("D:/Data/Apple.xyz"));
    const QList<QAction*> actions = tree.ContextActions(tree.visualRect(item).center());
    QCOMPARE(actions.size(), 1);
    QString text;
    // The confirmation box is modal and holds up trigger() until it is answered, so the answer has
    // to come from a timer started beforehand. It looks every 10 ms until a message box is active,
    // then stops itself before clicking Yes.
    auto* timer = new QTimer(&tree);
    connect(timer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        timer->stop();
        text = box->text();
        box->button(QMessageBox::Yes)->click();
      }
    });
    timer->start(10);
    actions[0]->trigger();
    QCOMPARE(text, QString("Are you sure you want to delete D:/Data/Apple.xyz"));
    // Checked on the host folder first, then in the model, which must have dropped the entry as
    // well.
    QVERIFY(!fs::exists(m_drive / "Data" / "Apple.xyz"));
    QVERIFY(!tree.Model()->index("D:/Data/Apple.xyz").isValid());
    QVERIFY(tree.Model()->isReadOnly());
    qDeleteAll(actions);
  }

  void deleteFailureTexts() {
    QCOMPARE(CFileLightTree::DeleteFailureText(ERROR_FILE_NOT_FOUND, true, "D:/x"),
             QString("A program has folder D:/x open and cannot be deleted. Everything else has been deleted."));
    QCOMPARE(CFileLightTree::DeleteFailureText(ERROR_ACCESS_DENIED, false, "D:/x"),
             QString("Folder D:/x is read only cannot be deleted. Everything else has been deleted."));
    // The same error code as above with the flag set gives the general message instead of the
    // read-only one. Leaving the first letter off "ccess is denied" lets the system's text begin
    // with either case.
    const QString other = CFileLightTree::DeleteFailureText(ERROR_ACCESS_DENIED, true, "D:/x");
    QVERIFY2(other.startsWith("Encountered error (") && other.endsWith(") trying to delete folder D:/x.") &&
                 other.contains("ccess is denied"),
             qPrintable(other));
  }

 private:
  std::optional<TestPrefix> m_prefix;
  CFileLiteInterface m_extensions;
  // Host folder behind D:, for looking at the files without going through the drive.
  fs::path m_drive;
};

CALVORIX_GUI_TEST_MAIN(FileLightTreeTest)
#include "FileLightTreeTest.moc"
