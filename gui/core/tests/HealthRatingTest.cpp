// The home page's ratings: each area's bounds and texts, and the overall
// rating from the four.
#include <QTest>

#include "gui/core/HealthRating.h"
#include "gui/testsupport/TestMain.h"

// Checks rating functions with table-driven tests. A method ending in _data fills named columns,
// QTest runs the method of the same base name once for each row, and QTEST compares a result with
// the column it names. Expected texts come from shared templates, so the wording and the number
// format are compared exactly, along with the level. An input of -1 stands for an unknown figure,
// and separate checks show that one such figure leaves its area undefined, whatever the others
// hold. The last table feeds levels, not figures, to the function that combines four areas.
Q_DECLARE_METATYPE(HealthStatus)

namespace {

// The text for 2 to 4 errors. The &trade; entity is expected as it stands, not turned into a sign.
const QString kRegistryPlural = QStringLiteral(
    "%1 registry errors found. While this number is not high, you can run a TidySweep&trade; registry clean now to "
    "correct these errors and ensure your computer is in excellent condition.");
// Shared by the fair and the poor rows: from 5 errors up the wording stays the same and only the
// level changes.
const QString kRegistryPoor =
    QStringLiteral("%1 registry errors found. TidySweep Registry cleaner needs to be run to correct these errors.");
const QString kTraces = QStringLiteral(
    "Your system has %1 traces of personal information stored on your computer. This information could be used to "
    "compromise your privacy.");
// Ends the sentence for an excellent rating, while kGet ends it for a poor one. Both begin with
// the full stop because they are appended directly to the size text.
const QString kNow = QStringLiteral(". These files can be deleted now to obtain more free space.");
const QString kGet = QStringLiteral(". These files can be deleted to get more free space.");

// Deals the total out one at a time over nine counts, so that a rating has to add them all up to
// be right. For 10 the first count is 2 and the other eight are 1.
std::array<std::int32_t, 9> Spread(int total) {
  std::array<std::int32_t, 9> counts{};
  for (int i = 0; i < total; ++i) counts[i % 9] += 1;
  return counts;
}

}  // namespace

class HealthRatingTest : public QObject {
  Q_OBJECT

 private slots:
  // The limits lie between 9 and 10 for poor and between 4 and 5 for fair. The singular text has
  // its own row because more than the number changes in it: "error" and "this error" replace the
  // plurals.
  void registry_data() {
    QTest::addColumn<int>("errors");
    QTest::addColumn<HealthStatus>("health");
    QTest::addColumn<QString>("text");
    QTest::newRow("10 poor") << 10 << HealthPoor << kRegistryPoor.arg(10);
    QTest::newRow("9 fair") << 9 << HealthFair << kRegistryPoor.arg(9);
    QTest::newRow("8 fair") << 8 << HealthFair << kRegistryPoor.arg(8);
    QTest::newRow("5 fair") << 5 << HealthFair << kRegistryPoor.arg(5);
    QTest::newRow("4 excellent, plural") << 4 << HealthExcellent << kRegistryPlural.arg(4);
    QTest::newRow("2 excellent, plural") << 2 << HealthExcellent << kRegistryPlural.arg(2);
    QTest::newRow("1 excellent, singular")
        << 1 << HealthExcellent
        << QStringLiteral(
               "1 registry error found. While this number is not high, you can run a TidySweep&trade; "
               "registry clean now to correct this error and ensure your computer is in excellent "
               "condition.");
    QTest::newRow("0") << 0 << HealthExcellent << QStringLiteral("No registry errors found.");
  }
  void registry() {
    QFETCH(int, errors);
    const AreaRating rating = RateRegistry(Spread(errors));
    QTEST(rating.health, "health");
    QTEST(rating.text, "text");
  }

  void oneUnknownRegistryCountLeavesTheAreaUndefined() {
    // Thirty errors give 4, 4, 4 and six times 3. With the last one unknown the other eight still
    // add up to 27, well into poor, so the result shows that the unknown count outweighs a bad
    // sum.
    auto counts = Spread(30);
    counts[8] = -1;
    const AreaRating rating = RateRegistry(counts);
    QCOMPARE(rating.health, HealthUndefined);
    QCOMPARE(rating.text, QStringLiteral("Find and fix registry errors that may be having a negative impact on system "
                                         "performance."));
  }

  // The limit is 880803840 bytes, which is 840 MB of 1048576 bytes, and it applies to the recycle
  // bin and the temporary files together. A part of zero bytes is left out of the sentence.
  void freeSpace_data() {
    QTest::addColumn<double>("recycleBin");
    QTest::addColumn<double>("tempFiles");
    QTest::addColumn<HealthStatus>("health");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << 0.0 << 0.0 << HealthExcellent
                             << QStringLiteral("There are no deleted files in the recycle bin and no temporary files");
    QTest::newRow("only temporary files")
        << 0.0 << 2097152.0 << HealthExcellent << "There are 2.0 MB of temporary files" + kNow;
    QTest::newRow("only the recycle bin")
        << 1536.0 << 0.0 << HealthExcellent << "There are 1.5 KB of files in the recycle bin" + kNow;
    // One byte less than 840 MB still reads 840.0 after rounding, so the level follows the bytes
    // and not the text shown.
    QTest::newRow("one byte below the limit")
        << 880803839.0 << 0.0 << HealthExcellent << "There are 840.0 MB of files in the recycle bin" + kNow;
    // 839 MB and 1 MB reach the limit only as a sum. Exactly 1048576 bytes read 1024.0 KB: the
    // larger unit starts above its size, as the next row shows with one byte more than a gigabyte.
    QTest::newRow("at the limit, both parts")
        << 880803840.0 - 1048576.0 << 1048576.0 << HealthPoor
        << "There are 839.0 MB of files in the recycle bin and 1024.0 KB of temporary files" + kGet;
    QTest::newRow("far above") << 5.0 * 1073741824.0 << 1073741825.0 << HealthPoor
                               << "There are 5.0 GB of files in the recycle bin and 1.0 GB of temporary files" + kGet;
  }
  void freeSpace() {
    QFETCH(double, recycleBin);
    QFETCH(double, tempFiles);
    // The first two totals stay at known values, since only the last two appear in the expected
    // texts.
    const AreaRating rating = RateFreeSpace({1e12, 5e11, recycleBin, tempFiles});
    QTEST(rating.health, "health");
    QTEST(rating.text, "text");
  }

  void anUnknownFreeSpaceTotalLeavesTheAreaUndefined() {
    // Puts the -1 in each of the four places in turn, including the first two, which the texts do
    // not mention.
    for (int unknown = 0; unknown < 4; ++unknown) {
      std::array<double, 4> totals{1e12, 5e11, 0, 0};
      totals[unknown] = -1.0;
      QCOMPARE(RateFreeSpace(totals).health, HealthUndefined);
      QVERIFY(RateFreeSpace(totals).text.startsWith("Find and reclaim wasted disk space"));
    }
  }

  // Both limits are tested from either side: 6999 and 7000 for fair, 13999 and 14000 for poor.
  void traces_data() {
    QTest::addColumn<int>("traces");
    QTest::addColumn<HealthStatus>("health");
    QTest::newRow("25") << 25 << HealthExcellent;
    QTest::newRow("6999") << 6999 << HealthExcellent;
    QTest::newRow("7000") << 7000 << HealthFair;
    QTest::newRow("13999") << 13999 << HealthFair;
    QTest::newRow("14000") << 14000 << HealthPoor;
  }
  void traces() {
    QFETCH(int, traces);
    // Five counts that add up to the row's number: 25 becomes 21 and four ones. The text is the
    // same at each level and carries the sum.
    const AreaRating rating = RateTraces({traces - 4, 1, 1, 1, 1});
    QTEST(rating.health, "health");
    QCOMPARE(rating.text, kTraces.arg(traces));
    // A single unknown count wins even where the known ones alone reach 14000.
    QCOMPARE(RateTraces({traces, 0, 0, -1, 0}).health, HealthUndefined);
  }

  // The text depends on which figure decides the level. A poor figure is named alone, a fair level
  // names both figures, even one of 0%, and an excellent level names the file figure only.
  void optimization_data() {
    QTest::addColumn<double>("file");
    QTest::addColumn<double>("space");
    QTest::addColumn<HealthStatus>("health");
    QTest::addColumn<QString>("text");
    const QString drive = QStringLiteral("The current file fragmentation of your drive is %1%.");
    const QString needs = QStringLiteral(" Drive needs to be optimized to improve system performance.");
    QTest::newRow("none") << 0.0 << 0.0 << HealthExcellent << drive.arg(0);
    QTest::newRow("both low") << 2.5 << 19.9 << HealthExcellent
                              << drive.arg(2.5) + " You may optimize your drive to reduce fragmentation.";
    QTest::newRow("file poor") << 8.0 << 50.0 << HealthPoor << drive.arg(8) + needs;
    QTest::newRow("file fair, space poor")
        << 3.0 << 45.0 << HealthPoor << "The current free space fragmentation of your drive is 45%." + needs;
    QTest::newRow("both fair") << 5.0 << 25.0 << HealthFair
                               << "Your drive has file fragmentation of 5% and free space fragmentation of 25%." +
                                      needs;
    QTest::newRow("3.9% fair") << 3.9 << 0.0 << HealthFair
                               << "Your drive has file fragmentation of 3.9% and free space fragmentation of 0%." +
                                      needs;
    // 7.26 is shown as 7.3: a percentage is rounded to one decimal, and whole numbers such as 5
    // appear without one.
    QTest::newRow("file fair only") << 7.26 << 0.0 << HealthFair
                                    << "Your drive has file fragmentation of 7.3% and free space fragmentation of 0%." +
                                           needs;
  }
  void optimization() {
    QFETCH(double, file);
    QFETCH(double, space);
    const AreaRating rating = RateOptimization(file, space);
    QTEST(rating.health, "health");
    QTEST(rating.text, "text");
  }

  void unknownFragmentationLeavesTheAreaUndefined() {
    // Tries the unknown figure in each place while the other is 0, which would be excellent by
    // itself.
    for (auto [file, space] : {std::pair{-1.0, 0.0}, std::pair{0.0, -1.0}}) {
      const AreaRating rating = RateOptimization(file, space);
      QCOMPARE(rating.health, HealthUndefined);
      QCOMPARE(rating.text,
               QStringLiteral("Defragment your computer's hard drive(s) to enhance overall system performance."));
    }
  }

  // The areas are HealthStatus numbers, converted in the test: 0 undefined, 1 in progress, 2 poor,
  // 3 fair, 4 excellent. The result is not simply the lowest number: 2 beats 0 in the second row
  // and 1 beats 0 in the third, while 0 beats 3 and 4 in the fourth.
  void overall_data() {
    QTest::addColumn<QList<int>>("areas");
    QTest::addColumn<HealthStatus>("overall");
    QTest::newRow("all excellent") << QList<int>{4, 4, 4, 4} << HealthExcellent;
    QTest::newRow("a poor one wins") << QList<int>{3, 4, 2, 0} << HealthPoor;
    QTest::newRow("in progress before undefined") << QList<int>{3, 1, 0, 4} << HealthInProgress;
    QTest::newRow("undefined") << QList<int>{3, 0, 4, 4} << HealthUndefined;
    QTest::newRow("fair") << QList<int>{3, 3, 4, 4} << HealthFair;
  }
  void overall() {
    QFETCH(QList<int>, areas);
    QTEST(RateOverall(HealthStatus(areas[0]), HealthStatus(areas[1]), HealthStatus(areas[2]), HealthStatus(areas[3])),
          "overall");
  }
};

CALVORIX_GUILESS_TEST_MAIN(HealthRatingTest)
#include "HealthRatingTest.moc"
