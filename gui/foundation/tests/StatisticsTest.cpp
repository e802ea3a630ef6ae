// Combo-box fitting, timed sample records and series summaries.
#include <QComboBox>
#include <QTest>
#include <cmath>

#include "gui/foundation/ComboBoxFitting.h"
#include "gui/foundation/StatSummary.h"
#include "gui/testsupport/TestMain.h"

// Covers three small pieces: the width a combo box reserves for its entries, the summary of a
// series of numbers, and the timed records such a series can be drawn from. CStatSummary is fed in
// three ways, from one list, from a list of lists and from records with a key, and the same
// figures are read back from it. Records are tested for their order and equality as well as for
// their values.
class StatisticsTest : public QObject {
  Q_OBJECT

 private slots:
  // Below ten characters the expected length stays at 10, even for nine; from ten on it is the
  // longest entry plus two, so 10 gives 12 and 25 gives 27. The longest entry counts wherever it
  // stands in the list.
  void comboBoxesFitTheirLongestEntry_data() {
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("expected");
    QTest::newRow("no items") << QStringList{} << 10;
    QTest::newRow("3 characters") << QStringList{"abc", "d"} << 10;
    QTest::newRow("9 characters") << QStringList{QString(9, 'x')} << 10;
    QTest::newRow("10 characters") << QStringList{"a", QString(10, 'x')} << 12;
    QTest::newRow("25 characters") << QStringList{QString(25, 'x'), "b"} << 27;
  }
  void comboBoxesFitTheirLongestEntry() {
    QFETCH(QStringList, items);
    QComboBox combo;
    combo.addItems(items);
    FitComboBoxToContents(&combo);
    QTEST(combo.minimumContentsLength(), "expected");
  }

  void summaries_data() {
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("deviation");
    QTest::newRow("empty") << QList<double>{} << 0 << 0.0 << 0.0 << 0.0 << 0.0;
    // The deviation divides by one less than the count: the squared distances from the mean 5 add
    // up to 32, over 7. A single value would divide by zero, and its row expects 0.
    QTest::newRow("textbook") << QList<double>{2, 4, 4, 4, 5, 5, 7, 9} << 8 << 2.0 << 9.0 << 5.0 << std::sqrt(32.0 / 7);
    QTest::newRow("single") << QList<double>{3.5} << 1 << 3.5 << 3.5 << 3.5 << 0.0;
    // Zero is an ordinary value here and in the next row, not a sign that no minimum or maximum
    // has been found yet.
    QTest::newRow("zero in the middle") << QList<double>{5, 0, 3} << 3 << 0.0 << 5.0 << 8.0 / 3 << std::sqrt(19.0 / 3);
    QTest::newRow("zero is the maximum") << QList<double>{0, -3} << 2 << -3.0 << 0.0 << -1.5 << std::sqrt(4.5);
    QTest::newRow("all negative") << QList<double>{-1, -3} << 2 << -3.0 << -1.0 << -2.0 << std::sqrt(2.0);
  }
  void summaries() {
    QFETCH(QList<double>, values);
    const CStatSummary summary(values);
    QTEST(summary.Count(), "count");
    QTEST(summary.Minimum(), "minimum");
    QTEST(summary.Maximum(), "maximum");
    QTEST(summary.Mean(), "mean");
    QTEST(summary.Deviation(), "deviation");
  }

  void summariesOfListsAndRecordsTakeEveryValue() {
    // The values are pooled, not averaged list by list: 40 over 8 gives 5, where the means 10/3
    // and 6 would average to about 4.67. The empty list adds nothing.
    const CStatSummary lists(QList<QList<double>>{{2, 4, 4}, {}, {4, 5, 5, 7, 9}});
    QCOMPARE(lists.Count(), 8);
    QCOMPARE(lists.Mean(), 5.0);
    QCOMPARE(lists.Deviation(), std::sqrt(32.0 / 7));

    const QDateTime now(QDate(2026, 1, 2), QTime(3, 4));
    CStatRecord a(u"C:"_qs, u"x"_qs, now), b(u"D:"_qs, u"x"_qs, now), c(u"E:"_qs, u"x"_qs, now);
    a.SetValue(1, 6);
    b.SetValue(1, 2);
    c.SetValue(2, 100);  // no value under key 1: counts as 0
    // Key 1 yields 6, 2 and 0, so the mean is 8/3; the 100 under key 2 stays out.
    const CStatSummary records(1, {a, b, c});
    QCOMPARE(records.Count(), 3);
    QCOMPARE(records.Minimum(), 0.0);
    QCOMPARE(records.Maximum(), 6.0);
    QCOMPARE(records.Mean(), 8.0 / 3);
  }

  // Values take no part in comparisons: 1.5 and 9.5 under key 7 still leave two records equal.
  void recordsCompareByTimeAndNamesOnly() {
    const QDateTime t1(QDate(2026, 1, 2), QTime(3, 4)), t2 = t1.addSecs(1);
    CStatRecord a(u"C:"_qs, u"one"_qs, t1), same(u"C:"_qs, u"one"_qs, t1);
    a.SetValue(7, 1.5);
    same.SetValue(7, 9.5);
    QVERIFY(a == same);
    QCOMPARE(a.Value(7), 1.5);
    QCOMPARE(a.Value(8), 0.0);
    a.SetValue(7, 2.5);
    QCOMPARE(a.Value(7), 2.5);
    QVERIFY(!(a == CStatRecord(u"C:"_qs, u"two"_qs, t1)));

    // Time outranks the names, so "A:" one second later sorts last. At equal times the first name
    // decides before the second: "B:" with "z" comes before "C:" with "one".
    const CStatRecord earlierName(u"B:"_qs, u"z"_qs, t1), later(u"A:"_qs, u"a"_qs, t2);
    QVERIFY(earlierName < a && !(a < earlierName));
    QVERIFY(a < later && earlierName < later);
    QVERIFY(!(a < same) && !(same < a));
    const CStatRecord copy = a;
    QCOMPARE(copy.FirstName(), u"C:"_qs);
    QCOMPARE(copy.SecondName(), u"one"_qs);
    QCOMPARE(copy.Time(), t1);
    QCOMPARE(copy.Value(7), 2.5);
  }
};

CALVORIX_GUI_TEST_MAIN(StatisticsTest)
#include "StatisticsTest.moc"
