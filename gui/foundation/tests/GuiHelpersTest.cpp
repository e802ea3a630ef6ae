// The common helpers offscreen: OLE dates, rounding, size texts, angles,
// extension lists, eliding, grid headings, window placement and the
// accessibility switch of CAccLabel against a test machine's registry.
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QVBoxLayout>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "common/settings/ProductKey.h"
#include "common/text/SystemTimeTexts.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ExtensionLists.h"
#include "gui/foundation/GridRows.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/RegistryValues.h"
#include "gui/foundation/SidewaysScrollArea.h"
#include "gui/foundation/StyledFrame.h"
#include "gui/foundation/TextMeasure.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/foundation/Win32Error.h"
#include "gui/foundation/WindowPlacement.h"
#include "gui/foundation/WrappingRowLayout.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

// Runs the shared GUI helpers through Qt Test, mostly as tables: a slot ending in _data fills
// columns and rows, and the slot of the same name runs once per row and fetches them. initTestCase
// sets up the test prefix and its registry before the first case, and cleanupTestCase drops the
// prefix after the last. Some cases change state that outlives a slot, namely the time zone, the
// clock offset, the placement main window and registry values. Most of them put it back before
// they end, so a new case that touches such state should do the same.
Q_DECLARE_METATYPE(std::vector<std::u16string>)

// Sets the process's time zone for a scope and puts the old one back.
class ZoneScope {
 public:
  // The old value is read before the new one is set, and whether TZ existed is kept apart from its
  // text, since an unset variable and an empty one mean different things to the C library.
  explicit ZoneScope(const QByteArray& zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ")) {
    qputenv("TZ", zone);
    // The C library holds on to the zone it has parsed, so tzset makes it read the changed
    // variable.
    tzset();
  }
  // Nested scopes unwind in reverse order, so an inner scope gives back the zone of the outer one
  // and the outer one gives back the process's own.
  ~ZoneScope() {
    if (m_had)
      qputenv("TZ", m_old);
    else
      qunsetenv("TZ");
    tzset();
  }

 private:
  bool m_had;
  QByteArray m_old;
};

class GuiHelpersTest : public QObject {
  Q_OBJECT

  std::optional<TestPrefix> m_prefix;

  // Writes the value that CAccLabel looks at, with its type chosen by the caller; size counts
  // bytes, so a text must include its terminator. RegCreateKeyExW opens the key if it exists,
  // which lets a second call replace the first value. A failed QCOMPARE leaves only this helper,
  // not the slot that called it, but the test is still marked as failed.
  static void SetAccessibilityValue(DWORD type, const void* data, DWORD size) {
    win::UniqueKey key;
    QCOMPARE(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
        static_cast<LSTATUS>(ERROR_SUCCESS));
    QCOMPARE(RegSetValueExW(key.Get(), u"KvAccessibilityKey", 0, type, static_cast<const BYTE*>(data), size),
             static_cast<LSTATUS>(ERROR_SUCCESS));
  }

 private slots:
  void initTestCase() {
    // The prefix is made before the registry is initialised, and it lives until cleanupTestCase
    // because later cases use its folder and registry.
    m_prefix.emplace("gui-helpers");
    QCOMPARE(win::registry::InitializeMachine(), 0);
  }
  void cleanupTestCase() { m_prefix.reset(); }

  // An OLE date counts days from 30 December 1899, with the time of day as the fraction: 3.5 is
  // three days later, 2 January 1900, at noon. 949997.5 still converts, while 949998.0, the next
  // midnight, already gives an invalid QDateTime.
  void oleDatesRoundTrip_data() {
    QTest::addColumn<double>("date");
    QTest::addColumn<QDateTime>("dateTime");
    QTest::newRow("epoch") << 0.0 << QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime);
    QTest::newRow("noon 2 Jan 1900") << 3.5 << QDateTime(QDate(1900, 1, 2), QTime(12, 0), Qt::LocalTime);
    QTest::newRow("late 4500") << 949997.5 << QDateTime(QDate(4500, 12, 31), QTime(12, 0), Qt::LocalTime);
    QTest::newRow("no date") << 949998.0 << QDateTime();
    QTest::newRow("far beyond") << 1e9 << QDateTime();
  }
  void oleDatesRoundTrip() {
    QFETCH(double, date);
    QFETCH(QDateTime, dateTime);
    const QDateTime converted = VariantTimeToDateTime(date);
    QCOMPARE(converted, dateTime);
    // Only valid rows go back the other way. Several numbers give the same invalid QDateTime, so
    // the number could not be recovered from it.
    if (dateTime.isValid()) {
      QCOMPARE(converted.timeSpec(), Qt::LocalTime);
      QCOMPARE(DateTimeToVariantTime(dateTime), date);
    }
  }

  // The UTC clock plus one day, whatever the zone; the machine's clock is
  // moved through the prefix's clock offset.
  void theStatisticsWindowEndsADayAfterTheUtcClock_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("utcNow");
    QTest::addColumn<double>("expected");
    // Midnight UTC on 1 January 2010 is day 40179, so one day later is 40180.0. In the second row
    // the UTC clock stands at 23:00 on 1 January, which gives 40180 + 23/24; a result taken from
    // local time would be 40181.375 instead.
    const QDateTime midnight(QDate(2010, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("UTC midnight") << QByteArray("UTC0") << midnight << 40180.0;  // 2 Jan 2010
    // 09:00 on 2 January where local time is ten hours ahead of UTC.
    QTest::newRow("ten hours ahead") << QByteArray("XXX-10") << midnight.addSecs(23 * 3600) << 40180.0 + 23.0 / 24;
  }
  void theStatisticsWindowEndsADayAfterTheUtcClock() {
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, utcNow);
    QFETCH(double, expected);
    ZoneScope scope(zone);
    // The offset is the distance in whole seconds from the real clock to the wanted moment, so it
    // has to be computed right before it is written.
    const qint64 offset = utcNow.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch();
    // The stream is a temporary that closes at the end of this statement, so the number is in the
    // file before the clock is read below.
    std::ofstream(m_prefix->path() / "clock-offset") << offset;
    const double date = CurrentVariantTimePlusOneDay();
    // Removed before the check, because a failing QVERIFY2 returns at once and would leave the
    // clock moved for the cases that follow.
    std::filesystem::remove(m_prefix->path() / "clock-offset");
    // The clock runs on while the test does: a generous minute of slack.
    QVERIFY2(date >= expected - 1.0 / 86400 && date < expected + 1.0 / 1440, QByteArray::number(date, 'f', 8));
  }

  void localAndUtcDatesConvertWithTodaysBias() {
    // In a POSIX zone text the number is what is added to local time to reach UTC, so -10 means
    // ten hours ahead. 09:00 on 2 January is therefore 23:00 UTC on 1 January, or 40179 + 23/24.
    ZoneScope scope("XXX-10");
    double utc = 0, local = 0;
    QVERIFY(VariantTimeLocalToUtc(40180.375, &utc));  // 09:00 local, 2 Jan 2010
    // Hours such as 23/24 of a day have no exact double, so dates are compared within a millionth
    // of a day, which is under a tenth of a second.
    QVERIFY(qAbs(utc - (40179.0 + 23.0 / 24)) < 1e-6);
    QVERIFY(VariantTimeUtcToLocal(utc, &local));
    QVERIFY(qAbs(local - 40180.375) < 1e-6);
    // Summer and winter dates both shift by the bias in force now, so each
    // direction undoes the other exactly.
    ZoneScope berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    // The first date lies in winter and the second at noon on 1 July. Adding 180 days below takes
    // each into the other half of the year, the first to about 1 July and the second to late
    // December.
    for (double date : {40180.375, 40360.5 /* July 2010 */}) {
      QVERIFY(VariantTimeLocalToUtc(date, &utc));
      QVERIFY(VariantTimeUtcToLocal(utc, &local));
      QVERIFY(qAbs(local - date) < 1e-6);
      double again = 0;
      QVERIFY(VariantTimeLocalToUtc(date + 180, &again));
      // The left side is the shift applied half a year later and the right side the shift at the
      // date itself. They would differ by an hour if the conversion used the daylight rule of the
      // date being converted.
      QVERIFY(qAbs((date + 180 - again) - (date - utc)) < 1e-6);
    }
  }

  void utcDatesAsTexts() {
    ZoneScope scope("XXX-10");
    const std::u16string text = UtcVariantTimeToText(40179.0 + 23.0 / 24);  // 09:00 on 2 Jan 2010 local
    SYSTEMTIME local{};
    // The expected text is built from the same moment in local time, 09:00 on 2 January, and
    // formatted by the shared helper. The check thus covers the zone shift and the comma between
    // the parts without fixing a particular date format.
    QVERIFY(VariantTimeToSystemTime(40180.375, &local));
    std::u16string date_text, time_text;
    FormatSystemTimeTexts(local, date_text, time_text);
    QVERIFY(!date_text.empty() && !time_text.empty());
    QCOMPARE(QString::fromStdU16String(text), QString::fromStdU16String(date_text + u", " + time_text));
  }

  // The null and invalid rows hold no date at all, 30 February being no day of the calendar. Years
  // 50 and 10000 are good Qt dates but lie outside the years 100 to 9999 that an OLE date can
  // hold.
  void datesWithoutADateValueGiveTheNoDateValue_data() {
    QTest::addColumn<QDateTime>("dateTime");
    QTest::newRow("null") << QDateTime();
    QTest::newRow("invalid") << QDateTime(QDate(2020, 2, 30), QTime(1, 0));
    QTest::newRow("year 50") << QDateTime(QDate(50, 6, 1), QTime(0, 0));
    QTest::newRow("year 10000") << QDateTime(QDate(10000, 1, 1), QTime(0, 0));
  }
  void datesWithoutADateValueGiveTheNoDateValue() {
    QFETCH(QDateTime, dateTime);
    QCOMPARE(DateTimeToVariantTime(dateTime), kNoDate);
  }

  // Halves go up, towards the larger number, and not away from zero: 2.5 gives 3 but -2.5 gives
  // -2, while -2.6 is past the half and gives -3.
  void rounding_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("expected");
    QTest::newRow("1.006 to 2") << 1.006 << 2 << 1.01;
    QTest::newRow("-2.5 to 0") << -2.5 << 0 << -2.0;
    QTest::newRow("-2.6 to 0") << -2.6 << 0 << -3.0;
    QTest::newRow("2.5 to 0") << 2.5 << 0 << 3.0;
    // The rounding acts on the double product: 1.005 * 100 is just below
    // 100.5, while 2.345 * 100 is just above 234.5.
    QTest::newRow("1.005 to 2, product below the half") << 1.005 << 2 << 1.0;
    QTest::newRow("2.345 to 2, product above the half") << 2.345 << 2 << 2.35;
    // Scaled by 100 this is 1e14, far more than a 32-bit integer holds, so the row would break if
    // the rounding went through one.
    QTest::newRow("beyond 32 bits stays") << 1e12 << 2 << 1e12;
  }
  void rounding() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    // QTEST fetches the column named by its second argument and compares the result with it, which
    // is why expected has no QFETCH here.
    QTEST(RoundToDecimals(value, decimals), "expected");
  }

  // Out of range the conversions hold at the type's ends instead of being
  // undefined; NaN gives 0.
  void truncationIntoThirtyTwoBits() {
    // The rows sit on both sides of each limit. 2147483648.0 is one too large for the signed type
    // and holds at 2147483647, while the unsigned type still takes it as it is. Values below zero
    // give 0 unsigned, and -7.9 becomes -7 because the fraction is cut towards zero. The smallest
    // signed value is written as -2147483647 - 1, since 2147483648 alone does not fit an int.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
      double value;
      int32_t signedValue;
      uint32_t unsignedValue;
    } cases[] = {
        {12345.9, 12345, 12345},
        {-7.9, -7, 0},
        {2147483647.5, 2147483647, 2147483647u},
        {2147483648.0, 2147483647, 2147483648u},
        {4294967295.9, 2147483647, 4294967295u},
        {1e300, 2147483647, 4294967295u},
        {-2147483648.0, -2147483647 - 1, 0},
        {-1e300, -2147483647 - 1, 0},
        {nan, 0, 0},
    };
    for (const auto& each : cases) {
      QCOMPARE(TruncateToInt32(each.value), each.signedValue);
      QCOMPARE(TruncateToUInt32(each.value), each.unsignedValue);
    }
  }

  // Here a unit begins exactly at its power of 1024, so 1024 is already 1.00 KB. The unit is
  // chosen before the number is rounded: 1048575 / 1024 is 1023.999, which prints as 1024.00 KB
  // rather than moving up to 1.00 MB. A negative count stays in bytes.
  void sizeTexts_data() {
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1023") << 1023.0 << "1023 B";
    QTest::newRow("1024") << 1024.0 << "1.00 KB";
    QTest::newRow("1536") << 1536.0 << "1.50 KB";
    QTest::newRow("just below a MB") << 1048575.0 << "1024.00 KB";
    QTest::newRow("3.2 GB") << 3.2 * 1073741824.0 << "3.20 GB";
    QTest::newRow("2^40") << 1099511627776.0 << "1.00 TB";
    QTest::newRow("negative") << -5.0 << "-5 B";
  }
  void sizeTexts() {
    QFETCH(double, bytes);
    QTEST(FormatSizeText(bytes), "expected");
  }

  // Unlike FormatSizeText, this one changes the unit only above the power, so 1024 and 2^20 keep
  // the smaller unit. The step to TB is the exception and happens at 2^40 itself. There are at
  // most two decimals and zeros at the end are dropped: 1025 / 1024 is 1.00098 and prints as 1.
  void byteSizes_data() {
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << 0.0 << "0 b";
    QTest::newRow("1024 is still bytes") << 1024.0 << "1024 b";
    QTest::newRow("1025") << 1025.0 << "1 KB";
    QTest::newRow("1536") << 1536.0 << "1.5 KB";
    QTest::newRow("2^20 is still KB") << 1048576.0 << "1024 KB";
    QTest::newRow("2 MB") << 2097152.0 << "2 MB";
    QTest::newRow("2^30 is still MB") << 1073741824.0 << "1024 MB";
    QTest::newRow("3.2 GB") << 3.2 * 1073741824.0 << "3.2 GB";
    QTest::newRow("a third of a GB above") << (1.0 + 1.0 / 3) * 1073741824.0 << "1.33 GB";
    QTest::newRow("2^40 is TB") << 1099511627776.0 << "1 TB";
  }
  void byteSizes() {
    QFETCH(double, bytes);
    QTEST(FormatByteSize(bytes), "expected");
  }

  // KB is the smallest unit here, even for 0, and the next unit begins one byte above the power.
  // That holds for TB as well, so 2^40 stays 1024.0 GB where FormatByteSize gives 1 TB.
  // 500000000000 / 2^30 is 465.66 and prints as 465.7.
  void sizesWithOneDecimal_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << qint64(0) << "0.0 KB";
    QTest::newRow("negative") << qint64(-2048) << "-2.0 KB";
    QTest::newRow("2^20") << qint64(1048576) << "1024.0 KB";
    QTest::newRow("2^20 + 1") << qint64(1048577) << "1.0 MB";
    QTest::newRow("2^30") << qint64(1073741824) << "1024.0 MB";
    QTest::newRow("2^30 + 1") << qint64(1073741825) << "1.0 GB";
    QTest::newRow("2^40") << qint64(1099511627776) << "1024.0 GB";
    QTest::newRow("2^40 + 1") << qint64(1099511627777) << "1.0 TB";
    QTest::newRow("500 GB") << qint64(500000000000) << "465.7 GB";
  }
  void sizesWithOneDecimal() {
    QFETCH(qint64, bytes);
    QTEST(QString::fromStdU16String(FormatSizeOneDecimal(bytes)), "expected");
  }

  void anglesAndPowers() {
    // A full turn is kept apart from no turn: 360 and 720 give 360, while 0 and -360 give 0. Other
    // angles are brought into the circle, so 725 gives 5 and -30 gives 330.
    const std::pair<double, double> angles[] = {{-30, 330}, {360, 360}, {725, 5}, {-360, 0}, {720, 360}, {0, 0}};
    for (const auto& [degrees, expected] : angles) QCOMPARE(NormalizeAngle(degrees), expected);
    QCOMPARE(PowerOfTen(0), 1u);
    QCOMPARE(PowerOfTen(9), 1000000000u);
  }

  // Blank, comma, dot, star and bar separate entries, and each entry gets its dot put back in
  // front. A semicolon belongs to the extension, so "*.mp3;*.wav" yields ".mp3;" and ".wav". An
  // entry is dropped only if it equals the one right before it, which is why the later .mp3 stays
  // in the list.
  void extensionLists_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("only separators") << " ,.*|" << QStringList{};
    QTest::newRow("mixed separators") << "mp3, .wav *.ogg" << QStringList{".mp3", ".wav", ".ogg"};
    QTest::newRow("semicolon is no separator") << "*.mp3;*.wav" << QStringList{".mp3;", ".wav"};
    QTest::newRow("adjacent repeats only") << ".mp3 .mp3 .wav .mp3" << QStringList{".mp3", ".wav", ".mp3"};
    QTest::newRow("joined form") << ".mp3, .wav" << QStringList{".mp3", ".wav"};
  }
  void extensionLists() {
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const std::u16string& entry : SplitExtensionList(text.toStdU16String()))
      got << QString::fromStdU16String(entry);
    QCOMPARE(got, expected);
  }
  void extensionListsJoinAndCategoriesMap() {
    // The joined form is one that SplitExtensionList reads back to the same list, as the last row
    // of its table shows.
    QCOMPARE(QString::fromStdU16String(JoinExtensionList({u".mp3", u".wav"})), u".mp3, .wav"_qs);
    QVERIFY(JoinExtensionList({}).empty());
    // Indexed by row: row 1 has code 3 and row 3 has code 2, so rows and codes must not be mixed
    // up. The loop checks both directions, so the two mappings have to change together.
    const int codes[] = {1, 3, 4, 2, 5};
    for (int row = 0; row < 5; ++row) {
      QCOMPARE(MapExtensionRowType(row), codes[row]);
      QCOMPARE(MapExtensionCodeToRowType(codes[row]), row);
    }
    // Rows outside the table fall back to code 1, and code 0 falls back to row 0, which is the
    // same pair.
    QCOMPARE(MapExtensionRowType(7), 1);
    QCOMPARE(MapExtensionRowType(-1), 1);
    QCOMPARE(MapExtensionCodeToRowType(0), 0);
    // File groups 2 to 5 have categories of their own; the other numbers tried here, including a
    // negative one, give 0.
    const std::pair<int, int> categories[] = {{2, 3}, {3, 1}, {4, 2}, {5, 4}, {1, 0}, {7, 0}, {0, 0}, {-1, 0}};
    for (const auto& [file_group, category] : categories) QCOMPARE(FileGroupToDuplicateCategory(file_group), category);
  }

  void elidingKeepsTextsThatFitAndCutsThoseThatDoNot() {
    const QFont font;
    const QString text = u"A rather long text that will not fit"_qs;
    // The exact width is the edge case: a text as wide as its room is returned whole. Measuring it
    // with the same font keeps the test free of the machine's font sizes.
    const int full = TextWidth(text, font);
    QCOMPARE(ElideTextRight(text, font, QRect(0, 0, full, 10)), text);
    QCOMPARE(ElideTextLeft(text, font, full), text);
    // A single character comes back unchanged although it is wider than the one pixel offered.
    QCOMPARE(ElideTextRight(u"W"_qs, font, QRect(0, 0, 1, 10)), u"W"_qs);

    const QString right = ElideTextRight(text, font, QRect(0, 0, full / 2, 10));
    // With the three dots taken off, the rest must be an unbroken start of the text; for the left
    // variant below it must be an unbroken end.
    QVERIFY2(right.endsWith(u"..."_qs) && text.startsWith(right.chopped(3)), qPrintable(right));
    QVERIFY(TextWidth(right, font) <= full / 2);
    const QString left = ElideTextLeft(text, font, full / 2);
    QVERIFY2(left.startsWith(u"..."_qs) && text.endsWith(left.mid(3)), qPrintable(left));
    QVERIFY(TextWidth(left, font) <= full / 2);
    // Nothing fits: the ellipsis is what is left.
    QCOMPARE(ElideTextRight(text, font, QRect(0, 0, 0, 10)), u"..."_qs);
    QCOMPARE(ElideTextRight(text, font, QRect(0, 0, -5, 10)), u"..."_qs);

    // Half the width forces at least one wrap, so the wrapped height has to exceed that of one
    // line.
    QVERIFY(MeasureWrappedText(text, font, QRect(0, 0, full / 2, 500)).height() > MeasureTextLine(font, text).height());
    QCOMPARE(*QStringToNewWString(u"abc"_qs), u"abc");
  }

  void aGridHeadingIsTheCaptionThenAStyledLine() {
    QWidget page;
    auto* grid = new QGridLayout(&page);
    // The row is taken by reference and moved on by one, so a caller can add rows one after the
    // other with the same variable.
    int row = 3;
    AddGridRow(grid, u"Defragmentation settings"_qs, row, 0, 1, 2);
    QCOMPARE(row, 4);
    // The heading is a nested layout and not a widget, so it is reached through the grid item's
    // layout.
    auto* heading = qobject_cast<QHBoxLayout*>(grid->itemAtPosition(3, 0)->layout());
    QVERIFY(heading);
    QCOMPARE(heading->count(), 2);
    auto* label = qobject_cast<CAccLabel*>(heading->itemAt(0)->widget());
    auto* line = dynamic_cast<CStyledFrame*>(heading->itemAt(1)->widget());
    QVERIFY(label && line);
    // The three blanks in front are part of the label's text, so a comparison with the bare
    // caption would fail.
    QCOMPARE(label->text(), u"   Defragmentation settings"_qs);
    // 0x34 is QFrame::HLine (4) together with QFrame::Sunken (0x30).
    QCOMPARE(line->frameStyle(), 0x34);
    // Only the line stretches, so the caption keeps its own width and the line fills the rest of
    // the columns.
    QCOMPARE(heading->stretch(0), 0);
    QCOMPARE(heading->stretch(1), 1);
    int column = -1, rowSpan = -1, columnSpan = -1, at = -1;
    grid->getItemPosition(grid->indexOf(heading), &at, &column, &rowSpan, &columnSpan);
    QCOMPARE(columnSpan, 2);
  }

  // The parent is 400 by 300 at 100,100, so a window of 100 by 50 goes to x = 100 + (400 - 100) /
  // 2 = 250 and y = 100 + (300 - 50) / 2 = 225. The window must be smaller in both directions: one
  // as wide as the parent stays put although it is lower.
  void placementCentresSmallerWindowsOnly_data() {
    QTest::addColumn<QRect>("before");
    QTest::addColumn<QRect>("after");
    QTest::newRow("smaller: centred") << QRect(0, 0, 100, 50) << QRect(250, 225, 100, 50);
    QTest::newRow("as large: left in place") << QRect(7, 9, 400, 300) << QRect(7, 9, 400, 300);
    QTest::newRow("as wide: left in place") << QRect(7, 9, 400, 50) << QRect(7, 9, 400, 50);
  }
  void placementCentresSmallerWindowsOnly() {
    QFETCH(QRect, before);
    QWidget parent;
    parent.setGeometry(100, 100, 400, 300);
    QWidget window;
    window.setWindowFlags(Qt::Dialog | Qt::WindowContextHelpButtonHint);
    window.setGeometry(before);
    CenterWindowOnParent(&window, &parent, false);
    QTEST(window.geometry(), "after");
    // The context help button is taken away along with the placing, whether or not the window was
    // moved.
    QVERIFY(!(window.windowFlags() & Qt::WindowContextHelpButtonHint));
  }

  void dialogsFitAroundTheMainWindow() {
    QWidget parent;
    parent.setGeometry(100, 100, 400, 300);
    // Without a parent the main window is the reference.
    SetPlacementMainWindow(&parent);
    QDialog dialog;
    // The size constraint checked further down belongs to the layout, so both dialogs are given
    // one before they are fitted.
    new QHBoxLayout(&dialog);
    dialog.setGeometry(0, 0, 100, 60);
    FitDialogToScreen(&dialog, true, false);
    QCOMPARE(dialog.property("resizeGrip").toBool(), true);
    QVERIFY(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    QCOMPARE(dialog.geometry().center(), parent.geometry().center());
    QDialog fixed;
    new QHBoxLayout(&fixed);
    FitDialogToScreen(&fixed, false, false);
    // A dialog that is not resizable is held by its layout, which then fixes it at the size its
    // contents ask for.
    QCOMPARE(fixed.layout()->sizeConstraint(), QLayout::SetFixedSize);
    // The parent is a local of this slot, so it is taken back as the main window before it is
    // destroyed. The call after it shows that a null dialog is accepted, even with no main window
    // set.
    SetPlacementMainWindow(nullptr);
    FitDialogToScreen(nullptr, true, true);
  }

  // A dialog is held to the screen's free area; what does not fit scrolls
  // at its whole size rather than being squeezed, and sideways only where
  // its contents cannot be laid out as narrow as the screen.
  void dialogsFitTheScreenWithoutSqueezingTheirContents_data() {
    // contents is the smallest size the block accepts and preferred the size it would like. Where
    // the two differ, only contents may cause sideways scrolling: a block that prefers 3000 but
    // accepts 300 is laid out at the screen's width.
    QTest::addColumn<QSize>("contents");
    QTest::addColumn<QSize>("preferred");
    QTest::addColumn<bool>("resizable");
    QTest::newRow("fits") << QSize(300, 200) << QSize(300, 200) << true;
    QTest::newRow("wider than the screen") << QSize(1000, 200) << QSize(1000, 200) << true;
    QTest::newRow("taller, fixed size") << QSize(300, 900) << QSize(300, 900) << false;
    QTest::newRow("larger both ways") << QSize(1000, 900) << QSize(1000, 900) << true;
    QTest::newRow("prefers more width than the screen") << QSize(300, 200) << QSize(3000, 200) << false;
    QTest::newRow("prefers more width, taller") << QSize(300, 900) << QSize(3000, 900) << true;
  }
  void dialogsFitTheScreenWithoutSqueezingTheirContents() {
    QFETCH(QSize, contents);
    QFETCH(QSize, preferred);
    QFETCH(bool, resizable);
    // The main window, on the screen with its frame: the frame a dialog
    // will have is known from it.
    QWidget main;
    main.setGeometry(100, 100, 400, 300);
    main.show();
    // Frame sizes are known only once the window is really on the screen, so the test waits before
    // it fits the dialog.
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    SetPlacementMainWindow(&main);
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    struct CBlock : QWidget {
      QSize preferred;
      QSize sizeHint() const override { return preferred; }
    };
    auto* block = new CBlock;
    block->preferred = preferred;
    block->setMinimumSize(contents);
    layout->addWidget(block);
    FitDialogToScreen(&dialog, resizable, true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect free = dialog.screen()->availableGeometry();
    // The frame geometry is compared, so the title bar and borders must lie in the free area too,
    // not just the dialog's inside.
    QVERIFY2(free.contains(dialog.frameGeometry()), qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                                                   .arg(dialog.width())
                                                                   .arg(dialog.height())
                                                                   .arg(free.width())
                                                                   .arg(free.height())));
    QVERIFY(block->width() >= contents.width() && block->height() >= contents.height());
    // Taken from the layout's total hint, which includes its margins, and from the actual screen.
    // The expectation therefore follows the screen the test runs on instead of assuming a size.
    const bool larger =
        layout->totalSizeHint().width() > free.width() || layout->totalSizeHint().height() > free.height();
    const auto* area = dialog.findChild<QScrollArea*>();
    QCOMPARE(area != nullptr, larger);
    if (area) QCOMPARE(area->horizontalScrollBar()->maximum() > 0, contents.width() > free.width());
    SetPlacementMainWindow(nullptr);
  }

  // A settings block above a tall neighbour in a splitter at its smallest,
  // at two widths (the intro wraps to more lines in the narrow one): the
  // area is as tall as the block, which shows whole without scrolling.
  void sidewaysAreaShowsItsBlockWholeInASqueezedSplitter() {
    QSplitter splitter(Qt::Vertical);
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    auto* intro = new QLabel(
        u"Check and clean the following keys to ensure that nothing is cleaned that your "
        u"computer still needs, whichever of them you choose below."_qs);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    // Ends up as the lowest box of the block. If this one lies inside the viewport, nothing is cut
    // off at the bottom.
    QCheckBox* last = nullptr;
    for (int box = 0; box < 6; ++box) layout->addWidget(last = new QCheckBox(QStringLiteral("Option %1").arg(box)));
    auto* area = new CSidewaysScrollArea(block);
    splitter.addWidget(area);
    auto* below = new QWidget;
    below->setMinimumHeight(300);
    splitter.addWidget(below);
    // Without this the splitter could shrink a pane to nothing, and its minimum size would not
    // protect the block.
    splitter.setChildrenCollapsible(false);
    splitter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splitter));
    for (const int width : {600, 220}) {
      // Once the area knows its width, the splitter's smallest height holds
      // the block as it wraps there.
      splitter.resize(width, splitter.minimumSizeHint().height());
      // The new width reaches the block through layout events, so they are handled before the
      // minimum height is asked for again.
      QCoreApplication::processEvents();
      splitter.resize(width, splitter.minimumSizeHint().height());
      QCoreApplication::processEvents();
      const QRect seen = area->viewport()->rect();
      // The box's position is mapped into the viewport, because its own coordinates are relative
      // to the block and would not show any scrolling.
      const QRect box(last->mapTo(area->viewport(), QPoint()), last->size());
      QVERIFY2(seen.contains(box), qPrintable(QStringLiteral("width %1: box at %2,%3 %4x%5, view %6x%7")
                                                  .arg(width)
                                                  .arg(box.x())
                                                  .arg(box.y())
                                                  .arg(box.width())
                                                  .arg(box.height())
                                                  .arg(seen.width())
                                                  .arg(seen.height())));
      QCOMPARE(area->verticalScrollBar()->maximum(), 0);
    }
  }

  // A wrapping row lies in one line where the width allows, as a box
  // layout lays it (the gap before the second item, the last pushed to the
  // right end and aligned at the top); narrower, each item that no longer
  // fits its line starts the next, never past the edge, the row taller.
  void aWrappingRowGoesOnBelowWhereItIsShortOfRoom() {
    QWidget window;
    auto* row = new CWrappingRowLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const auto make = [](QSize size) {
      auto* widget = new QWidget;
      widget->setFixedSize(size);
      return widget;
    };
    QWidget* options = make({300, 120});
    QWidget* buttons = make({100, 80});
    QWidget* link = make({60, 20});
    row->AddWidget(options);
    row->AddWidget(buttons, Qt::AlignVCenter, 30);
    row->AddStretch();
    row->AddWidget(link, Qt::AlignTop);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // One line needs 300 + 6 + 30 + 100 + 6 + 60 = 502, where 30 is the extra gap before the
    // buttons; the stretch adds no spacing. The height is that of the tallest item.
    QCOMPARE(row->sizeHint(), QSize(502, 120));
    // The widest single item sets the minimum, since each of the others can move to a line of its
    // own.
    QCOMPARE(row->minimumSize().width(), 300);
    const struct {
      int width;
      QRect buttons, link;
      int height;
    } cases[] = {
        {640, {336, 20, 100, 80}, {580, 0, 60, 20}, 120},   {502, {336, 20, 100, 80}, {442, 0, 60, 20}, 120},
        {501, {336, 20, 100, 80}, {441, 126, 60, 20}, 146}, {435, {0, 126, 100, 80}, {375, 126, 60, 20}, 206},
        {300, {0, 126, 100, 80}, {240, 126, 60, 20}, 206},
    };
    // At 502 everything just fits. At 501 the link drops to y = 120 + 6 = 126, and the height is
    // 126 + 20 = 146. Options and buttons together need 436, so at 435 the buttons drop as well,
    // without their gap, and the height is 126 + 80 = 206. The link then shares their line at x =
    // 435 - 60 = 375.
    for (const auto& c : cases) {
      QCOMPARE(row->heightForWidth(c.width), c.height);
      row->setGeometry(QRect(0, 0, c.width, c.height));
      QCOMPARE(options->geometry(), QRect(0, 0, 300, 120));
      QCOMPARE(buttons->geometry(), c.buttons);
      QCOMPARE(link->geometry(), c.link);
    }
  }

  void theWaitCursorLastsForTheGuardsScope() {
    // Qt keeps override cursors on a stack. It must be empty here, or the last check of this case
    // would prove nothing about the guards.
    QVERIFY(!QApplication::overrideCursor());
    {
      const CWaitCursorGuard outer{QCursor(Qt::WaitCursor)};
      {
        const CWaitCursorGuard inner{QCursor(Qt::BusyCursor)};
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
      }
      // Ending the inner guard brings back the outer cursor rather than clearing the whole stack.
      QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    QVERIFY(!QApplication::overrideCursor());
  }

  // Runs last among the registry cases: it leaves the value behind.
  void labelsAreSelectableOnlyWithTheNumberValue() {
    const Qt::TextInteractionFlags selectable =
        Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
    // Read from a fresh QLabel, so the check asks for the unchanged default and not for fixed
    // flags.
    const Qt::TextInteractionFlags plain = QLabel().textInteractionFlags();
    // This has to come before the first SetAccessibilityValue call, as it covers the case of no
    // value at all. A new label is built after each change.
    QCOMPARE(CAccLabel(u"no value"_qs).textInteractionFlags(), plain);

    const char16_t text[] = u"1";
    SetAccessibilityValue(REG_SZ, text, sizeof text);
    QCOMPARE(CAccLabel(u"as text"_qs).textInteractionFlags(), plain);

    // The number is zero on purpose: a value of type REG_DWORD makes labels selectable whatever it
    // holds, while the text "1" above does not.
    const DWORD zero = 0;
    SetAccessibilityValue(REG_DWORD, &zero, sizeof zero);
    QCOMPARE(CAccLabel(u"as number"_qs).textInteractionFlags(), selectable);
    QCOMPARE(CAccLabel(nullptr).textInteractionFlags(), selectable);
    QCOMPARE(int(selectable), 13);
  }

  // A known code gives the system's one-line text, an unknown one the
  // fallback with the code in decimal.
  void win32ErrorTexts() {
    std::u16string text;
    QVERIFY(FormatWin32Error(ERROR_FILE_NOT_FOUND, text));
    QCOMPARE(QString::fromStdU16String(text), QString("The system cannot find the file specified."));
    QCOMPARE(Win32ErrorText(ERROR_ACCESS_DENIED), QString("Access is denied."));
    // The call returns false but still fills in the text. The code is shown as a signed number:
    // 0xE0001234 is 3758101044, and less 4294967296 that is -536866252.
    QVERIFY(!FormatWin32Error(0xE0001234, text));
    QCOMPARE(QString::fromStdU16String(text), QString("Unknown error: -536866252"));
  }

  // Registry texts: both text types, refusals of other types and of text
  // without its terminator; quotation marks and blanks trimmed off a path.
  void registryTextsAndTrimming() {
    win::UniqueKey key;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\HelpersTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             key.Put(), nullptr),
             LSTATUS(ERROR_SUCCESS));
    // The byte count is passed apart from the text so that a case can store it without its
    // terminator: "abc" with 6 bytes is three characters and nothing after them, while "%TEMP%"
    // with 14 includes the closing zero.
    const auto set = [&](const char16_t* name, DWORD type, const std::u16string& data, size_t bytes) {
      RegSetValueExW(key.Get(), name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()), DWORD(bytes));
    };
    const std::u16string path = u"\"C:\\Program Files\\Engine.exe\" ";
    set(u"sz", REG_SZ, path, (path.size() + 1) * 2);
    set(u"expand", REG_EXPAND_SZ, u"%TEMP%", 14);
    set(u"empty", REG_SZ, u"", 2);
    set(u"unterminated", REG_SZ, u"abc", 6);
    const DWORD number = 5;
    RegSetValueExW(key.Get(), u"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    const struct {
      const char16_t* name;
      LSTATUS status;
      std::u16string text;
    } cases[] = {
        {u"sz", ERROR_SUCCESS, path},
        {u"expand", ERROR_SUCCESS, u"%TEMP%"},
        {u"empty", ERROR_SUCCESS, u""},
        {u"unterminated", ERROR_INVALID_DATA, u"kept"},
        {u"number", ERROR_INVALID_DATA, u"kept"},
        {u"missing", ERROR_FILE_NOT_FOUND, u"kept"},
    };
    for (const auto& c : cases) {
      // Filled beforehand to show that a failed query leaves the caller's text alone.
      // REG_EXPAND_SZ counts as text but comes back as stored, with %TEMP% not expanded.
      std::u16string text = u"kept";
      QCOMPARE(QueryRegistryWString(key.Get(), c.name, text), c.status);
      QCOMPARE(text, c.text);
    }
    // The handle is closed before the key is deleted, so that nothing still holds the key open.
    key.Reset();
    RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\HelpersTest");

    const std::u16string_view marks = u"\" ";
    // The marks are a set of characters, taken off in any order until another one is met. The end
    // of the path loses its blank and then its quotation mark, while the blank inside "Program
    // Files" stays.
    QCOMPARE(TrimLeftChars(TrimRightChars(path, marks), marks), std::u16string(u"C:\\Program Files\\Engine.exe"));
    QCOMPARE(TrimLeftChars(u"\" \"", marks), std::u16string());
    QCOMPARE(TrimRightChars(u"a b", marks), std::u16string(u"a b"));
  }
};

// The class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included after
// it.
CALVORIX_GUI_TEST_MAIN(GuiHelpersTest)
#include "GuiHelpersTest.moc"
