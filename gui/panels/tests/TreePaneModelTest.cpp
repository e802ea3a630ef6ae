// The drives-and-files model over a test machine's folder drives: drives
// from the platform, folders listed when fetched (hidden ones left out,
// folders first, names without regard to case), paths found whatever their
// case or separators, and deletion only when the model is writable.
#include <QIcon>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gui/panels/TreePaneModel.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace fs = std::filesystem;

class TreePaneModelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_prefix.emplace("tree-pane");
    m_drive = m_prefix->root() / "k";
    fs::create_directories(m_drive / "Data" / "beta");
    fs::create_directories(m_drive / "Data" / "Alpha");
    for (const char* name : {"zeta.txt", "Apple.xyz", "hidden.txt"}) std::ofstream(m_drive / "Data" / name) << "12345";
    QCOMPARE(win::fs::AttachDrive('K', m_drive), DWORD(0));
    QVERIFY(SetFileAttributesW(u"K:\\Data\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
  }

  void listsDrivesAndSortedEntries() {
    CTreePaneModel model;
    QStringList drives;
    for (int row = 0; row < model.rowCount(); ++row) drives << model.index(row, 0).data().toString();
    QVERIFY2(drives.contains("K:\\") && !drives.contains("K:/"), qPrintable(drives.join(',')));
    const QModelIndex drive = model.index("k:");
    QVERIFY(drive.isValid());
    QVERIFY(model.hasChildren(drive) && model.canFetchMore(drive));
    QCOMPARE(model.index(drive.row(), CTreePaneModel::ColumnType).data().toString(), QString("Drive"));
    // Drive rows carry a picture as folder and file rows do.
    QVERIFY(!drive.data(Qt::DecorationRole).value<QIcon>().isNull());

    const QModelIndex data = model.index("K:\\DATA");
    QVERIFY(data.isValid());
    QCOMPARE(model.filePath(data), QString("K:/Data"));
    QVERIFY(model.isDir(data));
    QVERIFY(model.canFetchMore(data));  // listed when first expanded
    model.fetchMore(data);
    QStringList names;
    for (int row = 0; row < model.rowCount(data); ++row) names << model.index(row, 0, data).data().toString();
    QCOMPARE(names, QStringList({"Alpha", "beta", "Apple.xyz", "zeta.txt"}));
    const QModelIndex zeta = model.index("k:/data/ZETA.TXT");
    QCOMPARE(model.filePath(zeta), QString("K:/Data/zeta.txt"));
    QVERIFY(!model.isDir(zeta));
    QVERIFY(model.index(zeta.row(), CTreePaneModel::ColumnSize, data).data().toString().startsWith("5"));
    QVERIFY(model.index(zeta.row(), CTreePaneModel::ColumnModified, data).data().toDateTime().isValid());
    QVERIFY(!model.index("K:/Data/hidden.txt").isValid());
    QVERIFY(!model.index("K:/Nowhere").isValid());
    QCOMPARE(CTreePaneModel::NativePath("K:/Data/zeta.txt"), std::u16string(u"K:\\Data\\zeta.txt"));

    // A file made after the listing shows once the folder is listed again.
    std::ofstream(m_drive / "Data" / "new.txt") << "1";
    QVERIFY(!model.index("K:/Data/new.txt").isValid());
    model.refresh(data);
    QVERIFY(model.index("K:/Data/new.txt").isValid());
  }

  void removesOnlyWhenWritable() {
    CTreePaneModel model;
    std::ofstream(m_drive / "Data" / "gone.txt") << "1";
    QModelIndex file = model.index("K:/Data/gone.txt");
    QVERIFY(model.isReadOnly());
    QVERIFY(!model.remove(file));
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    QVERIFY(fs::exists(m_drive / "Data" / "gone.txt"));
    model.setReadOnly(false);
    QVERIFY(model.remove(file));
    QVERIFY(!fs::exists(m_drive / "Data" / "gone.txt"));
    QVERIFY(!model.index("K:/Data/gone.txt").isValid());
  }

 private:
  std::optional<TestPrefix> m_prefix;
  fs::path m_drive;
};

CALVORIX_GUI_TEST_MAIN(TreePaneModelTest)
#include "TreePaneModelTest.moc"
