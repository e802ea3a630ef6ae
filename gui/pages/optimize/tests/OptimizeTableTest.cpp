// The optimise pane's drive table model and sort proxy: the cells and the
// sort order on drive entries made for the rules, the Next Run column's
// sort key and combo box, the change signals, the
// dates shown in local time across summer time, and the rows of the real
// engine's drives for an NTFS, a FAT32 and an exFAT image, checked against
// the file systems' own tools.
#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QVariantList>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/OleDate.h"
#include "gui/pages/optimize/OptimizeTableModel.h"
#include "gui/pages/optimize/tests/OptimizeSchedule.h"
#include "gui/panels/NextRunComboBox.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace {

using M = COptimizeTableModel;

// Two minutes, in milliseconds, the longest that TableOutput waits for one tool.
constexpr int kTableWaitMs = 120000;

// Returns only what the program wrote to standard output, decoded as UTF-8. The exit code is not
// passed on, so a program that cannot be started shows up as an empty string, and callers judge
// the text alone.
QString TableOutput(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  process.waitForFinished(kTableWaitMs);
  return QString::fromUtf8(process.readAllStandardOutput());
}

// Sets only the name, the file system and the size. Everything else keeps its default, which the
// tests rely on: such an entry reads as idle, with no fragmentation value, no last run and no next
// run.
DriveEntry TableDrive(const char16_t* name, const char* file_system, double size_mb) {
  DriveEntry entry;
  entry.Name = name;
  entry.EngineFileSystem = QString::fromLatin1(file_system);
  entry.SizeMB = size_mb;
  return entry;
}

}  // namespace

// Qt Test runs each private slot as a test of its own. The slots keep their objects in local
// variables, so none depends on what another left behind.
class OptimizeTableTest : public QObject {
  Q_OBJECT

 private slots:
  // The drives are keyed {a} to {f}, and rows follow key order, so the row numbers in the
  // expectations below are 0 for {a} up to 5 for {f}.
  void theCellsShowTheDriveEntries() {
    CModelSet models;
    auto& drives = models.Defrager()->drives;
    DriveEntry a = TableDrive(u"C:\\", "NTFS", 1536);
    a.fragmentation = 12.345;
    a.activity = ActivityAnalyzing;
    // The status text rounds the progress to a whole percent, so 99.6 reads as "Analyzing 100%".
    a.statusText.Set(QStringLiteral("x"), 99.6);
    a.LastRun = 45000.5;
    drives[u"{a}"] = a;
    DriveEntry b = TableDrive(u"D:\\", "FAT32", 1024);
    // A number that matches no known activity, which the status cell must name as invalid rather
    // than show as idle.
    b.activity = 3;
    drives[u"{b}"] = b;
    // Just over the unit boundary. Exactly 1024 MB stays "1024 MB" as in row 1, while 1024.004 MB
    // switches to GB and, divided by 1024 and rounded, reads "1 GB".
    DriveEntry c = TableDrive(u"E:\\", "exFAT", 1024.004);
    c.activity = ActivityDefragmenting;
    // With kind 1 the edit value carries the date, 46000.25. Drive {d} below has kind 3 and no
    // date, and its edit value carries the code 3 instead.
    c.NextRun = DriveNextRun{1, 46000.25};
    drives[u"{c}"] = c;
    DriveEntry d = TableDrive(u"F:\\", "FAT", 500);
    d.fragmentation = 0;
    d.NextRun = DriveNextRun{3, 0};
    drives[u"{d}"] = d;
    // 2047.5 / 1024 is 1.9995, which rounds to "2 GB" at two decimals.
    drives[u"{e}"] = TableDrive(u"G:\\", "FAT", 2047.5);
    drives[u"{f}"] = TableDrive(u"H:\\", "NTFS", 1e15);  // past 32 bits once scaled: shown unrounded
    // The drives are in the map before the model is built. Rows that come or go later need a reset
    // through RefreshColumns, as theChangeFlagsBecomeResetsAndColumnSignals shows.
    M model(&models);
    // Qt's own checker probes indexes, parents and roles for consistency. In QtTest mode a broken
    // model rule counts as a failure of this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 6);
    QCOMPARE(model.columnCount(), 7);

    // An empty string and an invalid variant are different answers here. The Next Run cell
    // displays an empty text, while a drive without fragmentation or last run gives no value at
    // all, though its sort key is still -1 or 0.
    const struct {
      int row, column, role;
      QVariant expected;
    } cells[] = {
        {0, M::ColumnName, Qt::DisplayRole, QStringLiteral("C:\\")},
        {0, M::ColumnName, Qt::EditRole, QStringLiteral("{a}")},
        {0, M::ColumnName, Qt::UserRole, QStringLiteral("{a}")},
        {0, M::ColumnType, Qt::DisplayRole, QStringLiteral("NTFS")},
        {0, M::ColumnStatus, Qt::DisplayRole, QStringLiteral("Analyzing 100%")},
        {0, M::ColumnStatus, Qt::UserRole, 1},
        {0, M::ColumnSize, Qt::DisplayRole, QStringLiteral("1.5 GB")},
        {0, M::ColumnSize, Qt::UserRole, 1536.0},
        {0, M::ColumnFragmented, Qt::DisplayRole, QStringLiteral("12.3 %")},
        {0, M::ColumnFragmented, Qt::UserRole, 12.345},
        {0, M::ColumnLastRun, Qt::UserRole, 45000.5},
        {0, M::ColumnNextRun, Qt::DisplayRole, QString()},
        {0, M::ColumnNextRun, Qt::EditRole, QVariantList{QStringLiteral("{a}"), 0.0}},
        {1, M::ColumnStatus, Qt::DisplayRole, QStringLiteral("Invalid Status")},
        {1, M::ColumnSize, Qt::DisplayRole, QStringLiteral("1024 MB")},
        {1, M::ColumnFragmented, Qt::DisplayRole, QVariant()},
        {1, M::ColumnFragmented, Qt::UserRole, -1},
        {1, M::ColumnLastRun, Qt::DisplayRole, QVariant()},
        {1, M::ColumnLastRun, Qt::UserRole, 0.0},
        {2, M::ColumnStatus, Qt::DisplayRole, QStringLiteral("Defragmenting 0%")},
        {2, M::ColumnSize, Qt::DisplayRole, QStringLiteral("1 GB")},
        {2, M::ColumnNextRun, Qt::EditRole, QVariantList{QStringLiteral("{c}"), 46000.25}},
        {3, M::ColumnStatus, Qt::DisplayRole, QStringLiteral("Idle")},
        {3, M::ColumnSize, Qt::DisplayRole, QStringLiteral("500 MB")},
        {3, M::ColumnFragmented, Qt::DisplayRole, QStringLiteral("0.0 %")},
        {3, M::ColumnNextRun, Qt::EditRole, QVariantList{QStringLiteral("{d}"), 3}},
        {4, M::ColumnSize, Qt::DisplayRole, QStringLiteral("2 GB")},
        {5, M::ColumnSize, Qt::DisplayRole, QStringLiteral("976562500000 GB")},
        {6, M::ColumnName, Qt::DisplayRole, QVariant()},  // past the last row
        {0, 7, Qt::DisplayRole, QVariant()},
        {0, M::ColumnName, Qt::ToolTipRole, QVariant()},
    };
    // QVERIFY2 is used in place of QCOMPARE so that a failure names the row, column and role,
    // which a shared loop would otherwise hide.
    for (const auto& cell : cells) {
      const QVariant value = model.data(model.index(cell.row, cell.column), cell.role);
      QVERIFY2(value == cell.expected, qPrintable(QStringLiteral("row %1 column %2 role %3: %4")
                                                      .arg(cell.row)
                                                      .arg(cell.column)
                                                      .arg(cell.role)
                                                      .arg(value.toString())));
    }
    // The expected text goes through the system locale and the local zone, so the check holds on
    // differently configured machines. The conversion itself is tested in
    // lastRunDatesShowInLocalTimeAcrossSummerTime.
    QCOMPARE(model.data(model.index(0, M::ColumnLastRun), Qt::DisplayRole).toString(),
             QLocale::system().toString(UtcVariantTimeToLocalDateTime(45000.5), QLocale::ShortFormat));
    QCOMPARE(model.headerData(M::ColumnFragmented, Qt::Horizontal).toString(), QStringLiteral("Fragmented"));
    // Next Run needs the editable flag because item views open an editor only on cells that have
    // it. The size cell stands for a plain, read-only one.
    QCOMPARE(model.flags(model.index(0, M::ColumnNextRun)),
             Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
    QCOMPARE(model.flags(model.index(0, M::ColumnSize)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);

    // Nothing writes through the table (setDataAnswersForTheNextRunCellOnly).
  }

  // The next-run cell takes a schedule code (0, 2, 3) or a date; no other
  // value, no other cell, and nothing is stored or announced.
  void setDataAnswersForTheNextRunCellOnly() {
    CModelSet models;
    models.Defrager()->drives[u"{a}"] = TableDrive(u"C:\\", "NTFS", 1536);
    M model(&models);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex next = model.index(0, M::ColumnNextRun);
    // The type decides how a number is read. Integers of either width are schedule codes, so 1 is
    // refused, while a double or float is a date, so 1.5f is accepted. The string "2" is refused
    // although it could be converted.
    const struct {
      QModelIndex index;
      QVariant value;
      bool taken;
    } cases[] = {
        {next, 0, true},
        {next, 2, true},
        {next, 3, true},
        {next, QVariant::fromValue<qlonglong>(3), true},
        {next, 46000.25, true},
        {next, QVariant::fromValue(1.5f), true},
        {next, 1, false},
        {next, 4, false},
        {next, -1, false},
        {next, QStringLiteral("2"), false},
        {next, QVariant(), false},
        {model.index(0, M::ColumnLastRun), 2, false},
        {model.index(0, M::ColumnName), 46000.0, false},
        {QModelIndex(), 2, false},
    };
    // The return value is the whole answer: true means the value would do for this cell, not that
    // the model has changed.
    for (const auto& c : cases)
      QVERIFY2(model.setData(c.index, c.value, Qt::EditRole) == c.taken, qPrintable(c.value.toString()));
    QCOMPARE(changed.count(), 0);
  }

  // Keys and names are deliberately out of step: {1} is B, {2} is A and {3} is C. Sorting by key
  // would give B, A, C, so the name order below can only come from the names.
  void theProxySortsByTheColumnsValues() {
    CModelSet models;
    auto& drives = models.Defrager()->drives;
    DriveEntry a = TableDrive(u"B:\\", "NTFS", 30), b = TableDrive(u"A:\\", "FAT32", 10),
               c = TableDrive(u"C:\\", "FAT", 20);
    // Drive A gets no fragmentation and no last run, so its missing values have to sort apart from
    // B's real 0 %.
    a.fragmentation = 0;
    c.fragmentation = 5;
    a.LastRun = 45000;
    c.LastRun = 44000;
    drives[u"{1}"] = a;
    drives[u"{2}"] = b;
    drives[u"{3}"] = c;
    M model(&models);
    COptimizeTableSortFilterModel proxy;
    proxy.setSourceModel(&model);
    const struct {
      int column;
      QStringList names;
    } orders[] = {
        {M::ColumnName, {"A:\\", "B:\\", "C:\\"}},        // the names, not the keys
        {M::ColumnType, {"C:\\", "A:\\", "B:\\"}},        // FAT, FAT32, NTFS
        {M::ColumnFragmented, {"A:\\", "B:\\", "C:\\"}},  // none (-1) before 0 %
        {M::ColumnLastRun, {"A:\\", "C:\\", "B:\\"}},     // never (0) first
        {M::ColumnSize, {"A:\\", "C:\\", "B:\\"}},
    };
    for (const auto& order : orders) {
      proxy.sort(order.column, Qt::AscendingOrder);
      QStringList names;
      // Column 0 read through the proxy tells which drive landed in each sorted row.
      for (int row = 0; row < proxy.rowCount(); ++row) names << proxy.index(row, 0).data().toString();
      QCOMPARE(names, order.names);
    }
  }

  // The key under Qt::UserRole is invalid without a definition, -1 when the schedule does not
  // cover the drive or is not in force, 0 for Automatic, 1 for ScreenSaver, and otherwise the
  // start time in seconds since 1970. An empty drive list covers both drives, while {u"B:\\"}
  // leaves A at -1.
  void theNextRunSortKeyFollowsTheSchedule() {
    CModelSet models;
    auto& drives = models.Defrager()->drives;
    drives[u"{1}"] = TableDrive(u"A:\\", "NTFS", 1);
    drives[u"{2}"] = TableDrive(u"B:\\", "NTFS", 1);
    M model(&models);
    const QDateTime when(QDate(2031, 5, 6), QTime(7, 30));
    // The model's keys are unsigned 32-bit seconds, so the expected value is built in the same
    // type. A start in 2031 fits without being held at either end.
    const uint32_t seconds = static_cast<uint32_t>(when.toSecsSinceEpoch());
    const struct {
      CScheduleInfo schedule;
      QVariant a, b;
    } rows[] = {
        {CScheduleInfo(), QVariant(), QVariant()},  // no definition
        {OptimizeSchedule(CScheduleKind::Automatic, {}, {}), 0, 0},
        {OptimizeSchedule(CScheduleKind::ScreenSaver, {u"B:\\"}, {}), -1, 1},
        {OptimizeSchedule(CScheduleKind::EveryWeeks, {}, when), seconds, seconds},
        {OptimizeSchedule(CScheduleKind::Once, {u"A:\\"}, when), seconds, -1},
        {OptimizeSchedule(CScheduleKind::EveryDays, {}, when, false), -1, -1},
        {OptimizeSchedule(CScheduleKind::Automatic, {}, {}, true, false), -1, -1},
        // Out of the 32 unsigned bits: held at the ends.
        {OptimizeSchedule(CScheduleKind::Once, {}, QDateTime(QDate(2200, 1, 1), QTime(0, 0), Qt::UTC)), 0xFFFFFFFFu,
         0xFFFFFFFFu},
        {OptimizeSchedule(CScheduleKind::Once, {}, QDateTime(QDate(1960, 1, 1), QTime(0, 0), Qt::UTC)), 0u, 0u},
    };
    for (const auto& row : rows) {
      // The schedule is replaced in place and no signal is sent. The model must work out the key
      // from the current schedule at every read, or the second table row would already see an old
      // value.
      models.Schedule().Info() = row.schedule;
      QCOMPARE(model.index(0, M::ColumnNextRun).data(Qt::UserRole), row.a);
      QCOMPARE(model.index(1, M::ColumnNextRun).data(Qt::UserRole), row.b);
    }
    // A screen reader reads what the row's next-run box shows.
    const struct {
      CScheduleInfo schedule;
      QString a, b;
    } texts[] = {
        {CScheduleInfo(), u"No Schedule Set"_qs, u"No Schedule Set"_qs},
        {OptimizeSchedule(CScheduleKind::Automatic, {}, {}), u"Automatic"_qs, u"Automatic"_qs},
        {OptimizeSchedule(CScheduleKind::ScreenSaver, {u"B:\\"}, {}), u"No Schedule Set"_qs,
         u"When Windows screensaver is running"_qs},
    };
    // A drive outside the schedule's list reads the same as one with no schedule defined, although
    // the sort keys of the two cases differ (-1 and invalid).
    for (const auto& row : texts) {
      models.Schedule().Info() = row.schedule;
      QCOMPARE(model.index(0, M::ColumnNextRun).data(Qt::AccessibleTextRole).toString(), row.a);
      QCOMPARE(model.index(1, M::ColumnNextRun).data(Qt::AccessibleTextRole).toString(), row.b);
    }
    // Sorted: no schedule (-1) before the drives' run times.
    models.Schedule().Info() = OptimizeSchedule(CScheduleKind::Once, {u"A:\\"}, when);
    // The schedule covers A only, so A's key is a time and B's is -1. B comes first, against both
    // name and key order.
    COptimizeTableSortFilterModel proxy;
    proxy.setSourceModel(&model);
    proxy.sort(M::ColumnNextRun, Qt::AscendingOrder);
    QCOMPARE(proxy.index(0, 0).data().toString(), QStringLiteral("B:\\"));
    // -1 < 0 < 1 < a time, as the proxy compares the values.
    QStandardItemModel values(4, 5);
    // Row 2 holds -1, row 3 holds 0, row 1 holds 1 and row 0 the time, hence the expected order 2,
    // 3, 1, 0. Signed and unsigned values are mixed on purpose: compared as unsigned, -1 would go
    // last.
    const QVariant keys[] = {seconds, 1, -1, 0};
    for (int row = 0; row < 4; ++row) {
      values.setData(values.index(row, 0), QString::number(row));
      values.setData(values.index(row, M::ColumnNextRun), keys[row], Qt::UserRole);
    }
    // The same proxy now sits on a plain item model, so only its comparison of the Qt::UserRole
    // values is being tested, not the drive table.
    proxy.setSourceModel(&values);
    proxy.sort(M::ColumnNextRun, Qt::AscendingOrder);
    QStringList order;
    for (int row = 0; row < 4; ++row) order << proxy.index(row, 0).data().toString();
    QCOMPARE(order, (QStringList{"2", "3", "1", "0"}));
  }

  // The box has two entries, told apart by their item data: 2 is the schedule's text and 1 is
  // Modify. Modify acts as a button, so choosing it emits the signal and the selection goes back
  // to the schedule.
  void modifyAnnouncesItselfOnceAndTheScheduleStaysShown() {
    CNextRunComboBox box;
    QSignalSpy modify(&box, &CNextRunComboBox::ModifyActivated);
    QComboBox* combo = box.ComboBox();
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentData().toInt(), 2);
    QCOMPARE(combo->itemText(1), QStringLiteral("Modify"));
    combo->setCurrentIndex(combo->findData(1));
    QCOMPARE(modify.count(), 1);
    // The selection is already back on entry 2. If Modify stayed current, choosing it again would
    // change no index and could not be noticed.
    QCOMPARE(combo->currentData().toInt(), 2);
    QCOMPARE(combo->currentText(), QStringLiteral("No Schedule Set"));
    combo->setCurrentIndex(combo->findData(2));  // already current: nothing
    // The handler is also called directly with 0, which must not count as choosing Modify.
    box.OnNextRunItemChanged(0);
    QCOMPARE(modify.count(), 1);

    const QDateTime when(QDate(2031, 5, 6), QTime(7, 30));
    // A plain int, so that the table can hold 700, which is none of the named kinds and gives an
    // empty text.
    const struct {
      int kind;
      QDateTime start;
      QString text;
    } rows[] = {
        {CScheduleKind::Once, when, QLocale::system().toString(when, QLocale::ShortFormat)},
        {CScheduleKind::Once, QDateTime(), QStringLiteral("No Schedule Set")},
        {CScheduleKind::EveryDays, QDateTime(), QString()},
        {CScheduleKind::EveryWeeks, when, QLocale::system().toString(when, QLocale::ShortFormat)},
        {CScheduleKind::ScreenSaver, QDateTime(), QStringLiteral("When Windows screensaver is running")},
        {CScheduleKind::Automatic, QDateTime(), QStringLiteral("Automatic")},
        {700, when, QString()},
    };
    // One box takes all the schedules in turn, so each must replace the text of the one before it.
    // Modify keeps its place and the schedule entry stays selected.
    for (const auto& row : rows) {
      CScheduleTrigger trigger;
      trigger.kind = row.kind;
      trigger.start = row.start;
      box.SetSchedule(trigger);
      QCOMPARE(combo->itemText(combo->findData(2)), row.text);
      QCOMPARE(combo->itemText(1), QStringLiteral("Modify"));
      QCOMPARE(combo->currentIndex(), 0);
    }
    // The last schedule left an empty text, so the default text seen next must come from the
    // clearing.
    box.ClearSchedule();
    QCOMPARE(combo->currentText(), QStringLiteral("No Schedule Set"));
    // Still the one signal from the user's choice: setting or clearing a schedule in code must not
    // look like a request to modify it.
    QCOMPARE(modify.count(), 1);
  }

  void theChangeFlagsBecomeResetsAndColumnSignals() {
    CModelSet models;
    auto& drives = models.Defrager()->drives;
    drives[u"{1}"] = TableDrive(u"C:\\", "NTFS", 1);
    M model(&models);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset), changed(&model, &QAbstractItemModel::dataChanged);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("C:\\"));

    // Bit n stands for column n: 0x1 is column 0, 0x10 column 4 and 0x40 column 6. With seven
    // columns, 0x80 and 0x40000 match none and add no signal, so three are expected.
    model.RefreshColumns(0x1 | 0x10 | 0x40 | 0x80 | 0x40000);
    QCOMPARE(changed.count(), 3);
    const int columns[] = {0, 4, 6};
    for (int i = 0; i < 3; ++i) {
      // Arguments 0 and 1 of dataChanged are the top left and bottom right cells. With a single
      // row both are the same cell.
      QCOMPARE(changed.at(i).at(0).toModelIndex(), model.index(0, columns[i]));
      QCOMPARE(changed.at(i).at(1).toModelIndex(), model.index(0, columns[i]));
    }
    QCOMPARE(reset.count(), 0);

    // The drive list rebuilt: new rows after the reset, in key order.
    drives.clear();
    // Inserted in reverse, so that the order A, Z seen below comes from the keys and not from the
    // insertion.
    drives[u"{9}"] = TableDrive(u"Z:\\", "NTFS", 1);
    drives[u"{0}"] = TableDrive(u"A:\\", "NTFS", 1);
    // All bits set includes the drive list's own flag. That leads to one reset and no column
    // signals, since a reset already makes views read everything again, and the count of changes
    // stays at 3.
    model.RefreshColumns(-1);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("A:\\"));
    QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("Z:\\"));
    // Fields are read live between resets.
    drives[u"{9}"].EngineFileSystem = QStringLiteral("FAT");
    QCOMPARE(model.index(1, M::ColumnType).data().toString(), QStringLiteral("FAT"));
  }

  void lastRunDatesShowInLocalTimeAcrossSummerTime() {
    // The engine's dates are UTC; Berlin is one hour ahead in winter and
    // two in summer. Python's zone database says what the wall clock read.
    const QByteArray saved = qgetenv("TZ");
    // The variable is process-wide, so the old value is kept above and put back at the end of the
    // slot.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library read TZ again. Without it, local time conversions could keep using the
    // zone loaded earlier.
    tzset();
    // For example, 45306.5 is noon UTC in January and reads 13:00 in Berlin, while 45488.5 is noon
    // UTC in July and reads 14:00.
    for (const double date :
         {45306.5, 45488.5, 45381.0625, 45381.0417}) {  // January, July, and the night of the change
      const QDateTime utc = VariantTimeToDateTime(date);
      // Counts days from 30 December 1899, the zero of OLE dates. Seventeen significant digits
      // carry a double over as text without loss, so Python starts from exactly the same value.
      const QString script = QStringLiteral(
                                 "import datetime, zoneinfo; "
                                 "t = datetime.datetime(1899, 12, 30, tzinfo=datetime.timezone.utc) + "
                                 "datetime.timedelta(days=%1); "
                                 "print(t.astimezone(zoneinfo.ZoneInfo('Europe/Berlin')).strftime('%Y-%m-%d %H:%M'))")
                                 .arg(date, 0, 'g', 17);
      const QString expected = TableOutput(QStringLiteral("python3"), {QStringLiteral("-c"), script}).trimmed();
      // Empty output means that Python or its zone data is not available. Checking it first keeps
      // that apart from a wrong conversion.
      QVERIFY(!expected.isEmpty());
      QCOMPARE(UtcVariantTimeToLocalDateTime(date).toString(QStringLiteral("yyyy-MM-dd HH:mm")), expected);
      QVERIFY(utc.isValid());
    }
    QVERIFY(UtcVariantTimeToLocalDateTime(kNoDate).isNull());
    // A null array means TZ was not set at all, which differs from set but empty, so it is removed
    // again rather than set to an empty value.
    if (saved.isNull())
      qunsetenv("TZ");
    else
      qputenv("TZ", saved);
    tzset();
  }

  // Makes three 64 MB images, attaches them as drives, fills the model from the engine as it
  // reports them, and compares each row with what the Linux tools say about the same image.
  void theRowsOfTheEnginesDrivesMatchTheFileSystemsTools() {
    CGuiTestMachine machine("optimize-table");
    const std::string failed = machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    const std::filesystem::path images = machine.Prefix() / "images";
    // The first string of make is the program, and "@" stands for the image path, known only at
    // run time. For FAT32, 65536 blocks of 1 KB make 64 MB, and one sector per cluster keeps the
    // cluster count above the 65525 that FAT32 requires.
    const struct {
      char letter;
      const char* file;
      QStringList make;
      const char* type;
    } disks[] = {
        {'H', "fat32.img", {"/usr/sbin/mkfs.fat", "-C", "-F", "32", "-s", "1", "@", "65536"}, "FAT32"},
        {'N', "ntfs.img", {"/usr/sbin/mkntfs", "-F", "-Q", "@"}, "NTFS"},
        {'X', "exfat.img", {"/usr/sbin/mkfs.exfat", "@"}, "exFAT"},
    };
    for (const auto& disk : disks) {
      const QString image = QString::fromStdString((images / disk.file).string());
      // mkfs.fat creates its own file because of -C. The other two tools need a file of the full
      // size to be there already.
      if (disk.letter != 'H') QCOMPARE(RunProgram("/usr/bin/truncate", {"-s", "64M", image.toStdString()}), 0);
      QStringList args = disk.make.mid(1);
      args.replaceInStrings(QStringLiteral("@"), image);
      std::vector<std::string> argv;
      for (const QString& arg : args) argv.push_back(arg.toStdString());
      QCOMPARE(RunProgram(disk.make.first().toStdString(), argv), 0);
      // Attaching comes before the engine is asked for its volumes, so that the new drives are
      // among them. Zero means success.
      QCOMPARE(win::fs::AttachDrive(disk.letter, images / disk.file), 0u);
    }
    CNq2EngineInterface engine;
    QCOMPARE(engine.Init(u"", u"", u"", u""), S_OK);
    CModelSet models;
    std::list<std::u16string> volumes;
    QCOMPARE(engine.GetVolumeGuids(&volumes), S_OK);
    // The map is keyed by volume name, so the rows follow those names and not the drive letters.
    for (const std::u16string& volume : volumes) {
      DriveEntry entry;
      QCOMPARE(engine.GetDriveInfo(volume, &entry, false), S_OK);
      models.Defrager()->drives[volume] = entry;
    }
    M model(&models);
    for (const auto& disk : disks) {
      const QString image = QString::fromStdString((images / disk.file).string());
      int row = -1;
      // Finds the row by the letter at the start of the name, since its position is not known. If
      // none matches, row stays -1 and the check below names the image.
      for (int r = 0; r < model.rowCount(); ++r)
        if (model.index(r, 0).data().toString().startsWith(QLatin1Char(disk.letter))) row = r;
      QVERIFY2(row >= 0, disk.file);
      QCOMPARE(model.index(row, M::ColumnName).data().toString(), QStringLiteral("%1:\\").arg(disk.letter));
      QCOMPARE(model.index(row, M::ColumnType).data().toString(), QString::fromLatin1(disk.type));
      const QString blkid = TableOutput(
          QStringLiteral("/usr/sbin/blkid"),
          {QStringLiteral("-o"), QStringLiteral("value"), QStringLiteral("-s"), QStringLiteral("TYPE"), image});
      // blkid writes the types in lower case and calls FAT32 "vfat", so "FAT32" becomes "fat32"
      // and then "vfat", while "NTFS" only becomes "ntfs".
      QCOMPARE(blkid.trimmed(),
               QString::fromLatin1(disk.type).toLower().replace(QStringLiteral("fat32"), QStringLiteral("vfat")));
      // The size: the file system's clusters as its own tool counts them.
      const double size_mb = model.index(row, M::ColumnSize).data(Qt::UserRole).toDouble();
      // Both stay without a match for exFAT, for which no tool is asked here, and that leads to
      // the looser check in the last branch.
      QRegularExpressionMatch cluster, clusters;
      if (disk.letter == 'H') {
        const QString fsck =
            TableOutput(QStringLiteral("/usr/sbin/fsck.fat"), {QStringLiteral("-n"), QStringLiteral("-v"), image});
        cluster = QRegularExpression(QStringLiteral("(\\d+) bytes per cluster")).match(fsck);
        clusters = QRegularExpression(QStringLiteral("(\\d+) data clusters")).match(fsck);
      } else if (disk.letter == 'N') {
        const QString info = TableOutput(QStringLiteral("/usr/bin/ntfsinfo"), {QStringLiteral("-m"), image});
        cluster = QRegularExpression(QStringLiteral("Cluster Size: (\\d+)")).match(info);
        clusters = QRegularExpression(QStringLiteral("Volume Size in Clusters: (\\d+)")).match(info);
      }
      if (cluster.hasMatch() && clusters.hasMatch()) {
        // Bytes per cluster times clusters, divided by the bytes in a megabyte: 131072 clusters of
        // 512 bytes would be 64 MB.
        const double tool_mb = cluster.captured(1).toDouble() * clusters.captured(1).toDouble() / 1048576;
        QCOMPARE(size_mb, tool_mb);
        // Builds the text independently of the model: round to two decimals, print six, then strip
        // trailing zeros and a bare point. 63.5 goes through "63.500000" to "63.5", and 64 ends as
        // "64".
        QCOMPARE(model.index(row, M::ColumnSize).data().toString(),
                 QStringLiteral("%1 MB").arg(QString::number(RoundToDecimals(tool_mb, 2), 'f', 6)
                                                 .remove(QRegularExpression(QStringLiteral("\\.?0+$")))));
      } else {
        // Only exFAT may end up here. If the output for FAT32 or NTFS could not be parsed, the
        // letter test fails, so the exact comparison is never skipped unnoticed.
        QVERIFY2(disk.letter == 'X' && size_mb > 0 && size_mb <= 64, qPrintable(QString::number(size_mb)));
      }
      // Nothing has been run on these drives, so they must be idle and have no last run value.
      QCOMPARE(model.index(row, M::ColumnStatus).data().toString(), QStringLiteral("Idle"));
      QCOMPARE(model.index(row, M::ColumnLastRun).data(), QVariant());
    }
  }
};

CALVORIX_GUI_TEST_MAIN(OptimizeTableTest)
#include "OptimizeTableTest.moc"
