// The duplicate groups table: rows, marks and figures, the group numbers in
// the vertical header, the alternating brushes, the size sort, and the
// folder the shell is asked to explore.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "gui/foundation/Numbers.h"
#include "gui/pages/space/RecycleDuplicatesModel.h"
#include "gui/testsupport/TestMain.h"

namespace {

// Joins folder and name with nothing between them, so the folder must end in a backslash. The
// row's member field is left alone here; the one test that needs it fills it in itself.
DuplicateFileRow File(const char16_t* folder, const char16_t* name, uint64_t size, int group) {
  DuplicateFileRow row;
  row.folder = folder;
  row.name = name;
  row.path = std::u16string(folder) + name;
  row.size = size;
  row.group = group;
  row.modified = 133000000000000000ULL;
  return row;
}

// Group 1: three files of 100 bytes; group 2: two files of 40 bytes.
std::vector<DuplicateFileRow> TwoGroups() {
  // Only the first row of each group carries its number and the copies carry 0, which is how a
  // group's own file is told from its copies. The sizes add up to 3 * 100 + 2 * 40 = 380.
  return {File(u"C:\\A\\", u"x.txt", 100, 1), File(u"C:\\B\\", u"x.txt", 100, 0), File(u"C:\\C\\", u"y.txt", 100, 0),
          File(u"C:\\A\\", u"p.dat", 40, 2), File(u"C:\\D\\", u"p.dat", 40, 0)};
}

// Turns each row into one string, such as "C:\A\x.txt#1", in the model's present order, so that a
// single comparison checks both the order and the group numbers.
QStringList Names(const CRecycleDuplicatesModel& model) {
  QStringList names;
  for (const DuplicateFileRow& row : model.Rows())
    names << QString::fromStdU16String(row.folder + row.name) + '#' + QString::number(row.group);
  return names;
}

}  // namespace

class DuplicatesModelTest : public QObject {
  Q_OBJECT

  const QBrush m_base{Qt::white};
  // The two brushes must differ, or the colour checks could not tell one group from the next.
  const QBrush m_alternate{Qt::lightGray};

 private slots:
  void anEmptyTableHasNothingToMark() {
    // With no rows, index(0, 0) comes back invalid, so the data and setData calls below show that
    // an invalid index is turned down and not used to reach into the rows.
    CRecycleDuplicatesModel model;
    model.SelectAllDuplicates();
    model.UnMarkAll();
    QVERIFY(model.MarkedFiles().empty());
    QCOMPARE(model.MarkedCount(), 0);
    QCOMPARE(model.TotalSize(), 0u);
    QVERIFY(!model.data(model.index(0, 0)).isValid());
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemIsEnabled);
    QVERIFY(!model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
  }

  void groupsShowTheirNumberAndColoursAndMarkTheirCopies() {
    CRecycleDuplicatesModel model;
    model.SetGroups(TwoGroups(), m_base, m_alternate);
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.columnCount(), 4);
    QStringList header;
    for (int row = 0; row < 5; ++row) header << model.headerData(row, Qt::Vertical).toString();
    // A row with number 0 gets an empty header, so the number stands only beside the first file of
    // its group.
    QCOMPARE(header, (QStringList{"1", "", "", "2", ""}));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("In Folder"));
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // The colour changes from group to group and not from row to row: rows 0 to 2 belong to group
    // 1, rows 3 and 4 to group 2.
    const QList<QBrush> brushes = {m_base, m_base, m_base, m_alternate, m_alternate};
    for (int row = 0; row < 5; ++row)
      QCOMPARE(model.index(row, 2).data(Qt::BackgroundRole).value<QBrush>(), brushes[row]);
    QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("C:\\B\\"));
    QCOMPARE(model.index(1, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("C:\\B\\"));
    QCOMPARE(model.index(0, 2).data().toString(), QString::fromStdU16String(FormatSizeOneDecimal(100)));
    QVERIFY(!model.index(0, 3).data().toString().isEmpty());
    QVERIFY(!model.index(0, 1).data(Qt::CheckStateRole).isValid());
    QCOMPARE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable, Qt::ItemIsUserCheckable);
    // The tick box belongs to column 0 alone; the folder column must be neither checkable nor
    // editable.
    QCOMPARE(model.flags(model.index(0, 1)) & (Qt::ItemIsUserCheckable | Qt::ItemIsEditable), Qt::ItemFlags());
    QCOMPARE(model.TotalSize(), 380u);

    // Created after SetGroups, so the one reset it counts is that of SelectAllDuplicates.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.SelectAllDuplicates();
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.MarkedCount(), 3);
    // The rows with number 0 are marked, which are rows 1, 2 and 4: 100 + 100 + 40 = 240.
    QCOMPARE(model.MarkedSize(), 240u);
    QCOMPARE(model.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(model.index(2, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));

    // A group's own file ticked by hand keeps its tick; a partial tick unmarks.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The return value tells whether the change was taken. Column 0 accepts both ticks, while
    // column 1 refuses and must not signal either, hence two dataChanged signals for three calls.
    QVERIFY(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model.setData(model.index(4, 0), Qt::PartiallyChecked, Qt::CheckStateRole));
    QVERIFY(!model.setData(model.index(4, 1), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(changed.size(), 2);
    model.SelectAllDuplicates();
    // Every file of group 1 is marked now, group 2 keeps its own file.
    QCOMPARE(model.MarkedFiles().size(), size_t(4));
    // SelectAllDuplicates adds marks and takes none away: row 0 keeps its tick and row 4 is marked
    // again, so rows 0, 1, 2 and 4 give 3 * 100 + 40 = 340.
    QCOMPARE(model.MarkedSize(), 340u);

    changed.clear();
    model.UnMarkAll();
    QCOMPARE(model.MarkedCount(), 0);
    QCOMPARE(changed.size(), 1);
    // The second argument of dataChanged is the bottom right index. One signal spans the tick
    // column down to the last row, so unmarking needs no model reset.
    QCOMPARE(changed.front().at(1).toModelIndex(), model.index(4, 0));
    model.SelectAllDuplicates();
    // The three marks set just before are dropped, so this call replaces the marks where
    // SelectAllDuplicates adds to them.
    model.ReMarkDuplicates();  // no row carries a negative number
    QCOMPARE(model.MarkedCount(), 0);
  }

  void sortingBySizeOrdersBySizeThenByGroup() {
    CRecycleDuplicatesModel model;
    model.SetGroups(TwoGroups(), m_base, m_alternate);
    model.sort(0, Qt::AscendingOrder);  // only the size column sorts
    QCOMPARE(Names(model).first(), QStringLiteral("C:\\A\\x.txt#1"));
    // Created after the sort by column 0, so it counts only the sort by size. The group numbers
    // live in the vertical header and move with the rows, so the view has to be told to read them
    // again.
    QSignalSpy header(&model, &QAbstractItemModel::headerDataChanged);
    model.sort(2, Qt::AscendingOrder);
    // Within one size the rows go by number, so the copies with 0 come before the numbered file:
    // 40#0, 40#2, 100#0, 100#0, 100#1.
    QCOMPARE(Names(model),
             (QStringList{"C:\\D\\p.dat#0", "C:\\A\\p.dat#2", "C:\\B\\x.txt#0", "C:\\C\\y.txt#0", "C:\\A\\x.txt#1"}));
    QCOMPARE(header.size(), 1);
    // The colours follow the new order.
    QCOMPARE(model.index(0, 0).data(Qt::BackgroundRole).value<QBrush>(), m_alternate);
    // The expected colours fit a brush that changes at each numbered row: row 0 carries 0 and has
    // the alternate brush, and row 1 with number 2 switches to the base brush, although both
    // belong to the same pair.
    QCOMPARE(model.index(1, 0).data(Qt::BackgroundRole).value<QBrush>(), m_base);
    model.sort(2, Qt::DescendingOrder);
    // Descending turns round the sizes only; the numbers still rise within a size. A plain
    // reversal would put x.txt#1 first and D:'s copy p.dat#0 last.
    QCOMPARE(Names(model).first(), QStringLiteral("C:\\B\\x.txt#0"));
    QCOMPARE(Names(model).last(), QStringLiteral("C:\\A\\p.dat#2"));
  }

  // What a clean-up deleted leaves its group at once; a group down to one
  // file has nothing left to reclaim and goes; the groups are numbered
  // again and the marks of the rows that stay are kept.
  void deletedFilesLeaveTheirGroups_data() {
    // The columns are the paths handed to RemoveFiles, the rows expected afterwards in the form
    // Names() gives, and the total size of those rows in bytes.
    QTest::addColumn<QStringList>("deleted");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("total");
    // Group 1 still has two files and stays: 2 * 100 + 2 * 40 = 280.
    QTest::newRow("one copy of three") << QStringList{"C:\\B\\x.txt"}
                                       << QStringList{"C:\\A\\x.txt#1", "C:\\C\\y.txt#0", "C:\\A\\p.dat#2",
                                                      "C:\\D\\p.dat#0"}
                                       << 280;
    // The pair is down to one file, so p.dat in C:\A goes from the table too, though it was not
    // deleted. The three files of 100 bytes remain.
    QTest::newRow("a pair's copy") << QStringList{"C:\\D\\p.dat"}
                                   << QStringList{"C:\\A\\x.txt#1", "C:\\B\\x.txt#0", "C:\\C\\y.txt#0"} << 300;
    // When the numbered file goes, the next file of its group takes over the number, so B's x.txt
    // changes from 0 to 1 and the group still has a first row.
    QTest::newRow("a group's own file") << QStringList{"C:\\A\\x.txt"}
                                        << QStringList{"C:\\B\\x.txt#1", "C:\\C\\y.txt#0", "C:\\A\\p.dat#2",
                                                       "C:\\D\\p.dat#0"}
                                        << 280;
    // The cleaner names a file in the letter case the drive keeps, which
    // need not be the scan's.
    QTest::newRow("a copy named in another case")
        << QStringList{"c:\\d\\P.DAT"} << QStringList{"C:\\A\\x.txt#1", "C:\\B\\x.txt#0", "C:\\C\\y.txt#0"} << 300;
    // Both groups are down to one file, so the table ends up empty with a total of 0.
    QTest::newRow("every copy") << QStringList{"C:\\B\\x.txt", "C:\\C\\y.txt", "C:\\D\\p.dat"} << QStringList{} << 0;
    // A path that matches no row changes neither rows nor total, but the test still expects one
    // model reset, as for the other cases.
    QTest::newRow("a file of no group") << QStringList{"C:\\E\\z.txt"}
                                        << QStringList{"C:\\A\\x.txt#1", "C:\\B\\x.txt#0", "C:\\C\\y.txt#0",
                                                       "C:\\A\\p.dat#2", "C:\\D\\p.dat#0"}
                                        << 380;
  }
  void deletedFilesLeaveTheirGroups() {
    QFETCH(QStringList, deleted);
    QFETCH(QStringList, rows);
    QFETCH(int, total);
    std::vector<DuplicateFileRow> files = TwoGroups();
    // Unlike the group number, member is set on each row of a group, so a copy can be matched to
    // its group wherever it stands: rows 0 to 2 get 1, rows 3 and 4 get 2.
    for (size_t i = 0; i < files.size(); ++i) files[i].member = i < 3 ? 1 : 2;
    CRecycleDuplicatesModel model;
    model.SetGroups(files, m_base, m_alternate);
    QVERIFY(model.setData(model.index(2, 0), Qt::Checked, Qt::CheckStateRole));  // C:\C\y.txt
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    std::vector<std::u16string> paths;
    for (const QString& path : deleted) paths.push_back(path.toStdU16String());
    model.RemoveFiles(paths);
    QCOMPARE(Names(model), rows);
    QCOMPARE(model.TotalSize(), uint64_t(total));
    QCOMPARE(reset.size(), 1);
    // The marked y.txt is a copy in each case that keeps it, so it is looked for with #0. Only
    // "every copy" deletes it, and then both the count and the size of the marks fall to 0.
    const bool markKept = rows.contains(QStringLiteral("C:\\C\\y.txt#0"));
    QCOMPARE(model.MarkedCount(), markKept ? 1 : 0);
    QCOMPARE(model.MarkedSize(), markKept ? 100u : 0u);
    // The colours follow the groups left.
    if (rows.size() == 4) QCOMPARE(model.index(2, 0).data(Qt::BackgroundRole).value<QBrush>(), m_alternate);
  }

  void theFolderExploredForAFile() {
    // A path without a backslash comes back whole, and a file directly in a drive's root keeps the
    // backslash of the root. Otherwise the folder ends without one.
    const struct {
      const char16_t* path;
      const char16_t* folder;
    } cases[] = {
        {u"C:\\Data\\a.txt", u"C:\\Data"},
        {u"C:\\a.txt", u"C:\\"},  // the drive's root, not its current folder
        {u"a.txt", u"a.txt"},
        {u"\\\\server\\share\\b.txt", u"\\\\server\\share"},
    };
    for (const auto& c : cases)
      QCOMPARE(QString::fromStdU16String(CRecycleDuplicatesModel::FolderOf(c.path)),
               QString::fromStdU16String(c.folder));
  }
};

// The class is declared in a .cpp file, so the .moc include that follows supplies its meta-object
// code. It has to stay below the class.
CALVORIX_GUI_TEST_MAIN(DuplicatesModelTest)
#include "DuplicatesModelTest.moc"
