// The shredder page's deletion list: adding and removing rows, the status
// word through a run, results applied to rows whatever the letter case of
// their paths, and the dates of failed rows in local time.
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include "gui/foundation/OleDate.h"
#include "gui/pages/privacy/ShredderResultsModel.h"
#include "gui/testsupport/TestMain.h"

namespace {

QString Cell(const CShredderResultsModel& model, int row, int column) {
  return model.data(model.index(row, column)).toString();
}

// 2021-06-01 12:00 UTC as a FILETIME count.
constexpr uint64_t kJune2021Noon = 132670224000000000ull;

}  // namespace

class ShredderResultsModelTest : public QObject {
  Q_OBJECT

 private slots:
  void rowsAndPaths() {
    CShredderResultsModel model;
    QCOMPARE(model.columnCount(), 5);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("In Folder"));
    QCOMPARE(model.headerData(4, Qt::Horizontal).toString(), QString("Status"));
    const double date = DateTimeToVariantTime(QDateTime(QDate(2020, 3, 4), QTime(5, 6)));
    QVERIFY(!model.AddFile("G:\\a.txt", date, 2048));
    QVERIFY(!model.AddFile("G:\\docs\\b.txt", kNoDate, 10));
    QVERIFY(!model.AddFile("noslash", date, 1));
    // The file system does not tell letter case apart: the same file.
    QVERIFY(model.AddFile("g:\\A.TXT", date, 2048));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(Cell(model, 0, 0), QString("a.txt"));
    QCOMPARE(Cell(model, 0, 1), QString("G:\\"));
    QVERIFY(!Cell(model, 0, 2).isEmpty());
    QCOMPARE(Cell(model, 1, 1), QString("G:\\docs\\"));
    QCOMPARE(Cell(model, 1, 2), QString());
    QCOMPARE(Cell(model, 2, 0), QString("noslash"));
    QCOMPARE(Cell(model, 2, 1), QString());
    QCOMPARE(Cell(model, 0, 4), QString("Ready for deleting"));
    QVERIFY(!model.data(model.index(3, 0)).isValid());
    // Name and folder may be cut in their cells: their tooltips hold them whole.
    QCOMPARE(model.data(model.index(1, 1), Qt::ToolTipRole).toString(), QString("G:\\docs\\"));
    QVERIFY(!model.data(model.index(0, 4), Qt::ToolTipRole).isValid());
    QVERIFY(!(model.flags(model.index(0, 0)) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)));

    model.RemoveSelected({model.index(0, 0), model.index(0, 3)});
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.PathAt(0), QString("G:\\docs\\b.txt"));
    QCOMPARE(model.PathAt(1), QString("noslash"));
    QCOMPARE(model.PathAt(2), QString());
    QVERIFY(!model.Contains("G:\\a.txt"));
    model.Clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.PathAt(0), QString());
  }

  void resultsUpdateTheRows() {
    CShredderResultsModel model;
    for (const char* path : {"G:\\one.txt", "G:\\two.txt", "G:\\three.txt"}) model.AddFile(path, kNoDate, 5);
    model.SetDeleting(true);
    model.ApplyResults({});  // a run that ends without results stops "Deleting" too
    QVERIFY(!model.IsDeleting());
    model.SetDeleting(true);
    for (int row = 0; row < 3; ++row) QCOMPARE(Cell(model, row, 4), QString("Deleting"));

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    const std::list<ShredResult> results = {
        {u"g:\\ONE.txt", kJune2021Noon, 5, S_OK},            // listed in another case
        {u"G:\\two.txt", kJune2021Noon, 5, E_ACCESSDENIED},  // stays, failed
        {u"G:\\gone.txt", kJune2021Noon, 7, S_OK},           // unlisted: counted only
        {u"G:\\new.txt", kJune2021Noon, 9, E_FAIL},          // unlisted failure: appended
    };
    model.ApplyResults(results);
    QVERIFY(reset.count() >= 1);
    QVERIFY(!model.IsDeleting());
    QCOMPARE(model.ShreddedCount(), 2);
    QCOMPARE(model.FailedCount(), 2);
    QCOMPARE(model.rowCount(), 3);
    const struct {
      const char* name;
      const char* status;
    } rows[] = {{"two.txt", "Failed"}, {"three.txt", "Ready for deleting"}, {"new.txt", "Failed"}};
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(Cell(model, row, 0), QString(rows[row].name));
      QCOMPARE(Cell(model, row, 4), QString(rows[row].status));
    }
    QCOMPARE(model.PathAt(0), QString("G:\\two.txt"));
    QCOMPARE(model.PathAt(2), QString("G:\\new.txt"));

    // A failed row's date is the file's time in local time, as added rows show it.
    const QDateTime local = QDateTime(QDate(2021, 6, 1), QTime(12, 0), QTimeZone::utc()).toLocalTime();
    QCOMPARE(VariantTimeToDateTime(CShredderResultsModel::LocalDateOfFileTime(kJune2021Noon)),
             QDateTime(local.date(), local.time()));
    model.SetDeleting(true);
    QCOMPARE(Cell(model, 0, 4), QString("Deleting"));  // failed rows too
  }
};

CALVORIX_GUI_TEST_MAIN(ShredderResultsModelTest)
#include "ShredderResultsModelTest.moc"
