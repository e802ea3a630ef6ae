// The agent's log and statistics trees unpacked: trees made by the real
// utilities library for the shapes the agent never sends (short trees,
// repeated dates), and the real agent's answers over rows seeded into its
// local database with sqlite3.
#include <QProcess>
#include <QTest>
#include <initializer_list>

#include "gui/clients/AgentAccess.h"
#include "gui/clients/AgentHistory.h"
#include "gui/clients/AgentTreeValues.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "gui/clients/tests/AgentClientTests.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/oleauto.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;
using win::atl::CComVariant;

namespace {

// Checks how trees of named values are unpacked into statistics points, histories keyed by date,
// totals and log entries. A tree comes either from Tree and SetKeyValue, which can make incomplete
// shapes, or from the agent after Sql has put rows into its database. Both kinds pass through the
// same Unpack functions, or through the client that wraps them. The tests that seed rows share one
// database, so they first delete what earlier tests may have left in the tables they count on.
struct Value {
  const char16_t* node;
  const char16_t* name;
  CComVariant value;
};

// Gives back an empty pointer when the tree cannot be created or any one value is refused, so a
// half-filled tree never reaches a test and one QVERIFY on the result covers every step.
CComPtr<INQ2AbstractData> Tree(std::initializer_list<Value> values) {
  CComPtr<INQ2AbstractData> tree;
  if (FAILED(tree.CoCreateInstance(CLSID_NQ2AbstractData, nullptr, CLSCTX_INPROC_SERVER))) return {};
  for (const Value& v : values)
    if (FAILED(tree->SetKeyValue(CComBSTR(v.node), CComBSTR(v.name), v.value))) return {};
  return tree;
}

// Sets the type tag and the matching union member by hand, so the variant is certain to carry
// VT_UI8 and not a type picked by a constructor overload.
CComVariant UI8(ULONGLONG value) {
  CComVariant v;
  v.vt = VT_UI8;
  v.ullVal = value;
  return v;
}

// One point of a drive's statistics at "/Fragmented/i" and the two others.
void AddVolumePoint(INQ2AbstractData* tree, int i, double date, double fragmented) {
  // The values other than the fragmentation are offsets from the date, so a value filed under the
  // wrong date or in the wrong series shows: date 3 gives 13 and 23 for free space, 33 and 43 for
  // performance.
  auto set = [&](const std::u16string& parent, const char16_t* name, double value) {
    tree->SetKeyValue(CComBSTR(PointNode(parent, i)), CComBSTR(name), CComVariant(value));
  };
  set(u"/Fragmented/", u"Date", date);
  set(u"/Fragmented/", u"Before", fragmented);
  set(u"/Fragmented/", u"After", fragmented / 2);
  set(u"/FreeSpaceFragmentation/", u"Before", 10 + date);
  set(u"/FreeSpaceFragmentation/", u"After", 20 + date);
  set(u"/Performance/", u"Before", 30 + date);
  set(u"/Performance/", u"After", 40 + date);
}

// Reduces a series to its dates, so that one comparison checks the length and the order together.
QList<double> Dates(const std::vector<CStatisticsPoint>& points) {
  QList<double> dates;
  for (const CStatisticsPoint& point : points) dates.append(point.date);
  return dates;
}

// True only if sqlite3 ended by itself within a minute with exit code 0. The .timeout command lets
// it wait up to ten seconds for a lock, which the agent may hold on the same file. The statement
// is an argument of its own and passes through no shell, so its quotes need no escaping.
bool Sql(const QString& statement) {
  QProcess sqlite;
  sqlite.start("sqlite3", {"-cmd", ".timeout 10000", QString::fromStdString(TestDatabasePath()), statement});
  return sqlite.waitForFinished(60000) && sqlite.exitStatus() == QProcess::NormalExit && sqlite.exitCode() == 0;
}

}  // namespace

// Qt Test runs each private slot as a test, in the order of declaration, and a slot ending in
// _data supplies the rows for the slot of the same name. Q_OBJECT in a .cpp file is why the moc
// output is included at the end.
class AgentHistoryTest : public QObject {
  Q_OBJECT

 private slots:
  void volumeStatisticsComeOldestFirst_data() {
    // The number written to NumStatPoints; "held" is how many points are really put into the tree,
    // so the two can disagree.
    QTest::addColumn<int>("announced");
    QTest::addColumn<int>("held");
    QTest::addColumn<bool>("withPerformance");
    QTest::addColumn<HRESULT>("result");
    QTest::addColumn<QList<double>>("dates");
    QTest::newRow("none") << 0 << 0 << true << S_OK << QList<double>{};
    QTest::newRow("three, newest first") << 3 << 3 << true << S_OK << QList<double>{1, 2, 3};
    // The second point is missing, which makes the call fail, yet the first point, with date 3,
    // stays in all three series.
    QTest::newRow("two announced, one held") << 2 << 1 << true << E_INVALIDARG << QList<double>{3};
    // A point that lacks one of its values enters no series at all, not even those whose values
    // are present. Otherwise the three series would differ in length.
    QTest::newRow("no performance node") << 1 << 1 << false << E_INVALIDARG << QList<double>{};
  }
  void volumeStatisticsComeOldestFirst() {
    QFETCH(int, announced);
    QFETCH(int, held);
    QFETCH(bool, withPerformance);
    QFETCH(HRESULT, result);
    QFETCH(QList<double>, dates);
    CComPtr<INQ2AbstractData> tree = Tree({{u"/", u"NumStatPoints", CComVariant(LONG(announced))}});
    QVERIFY(tree);
    // Dates run 4 - i, so points 1, 2, 3 carry dates 3, 2, 1. The expected 1, 2, 3 therefore shows
    // that the unpacking turns the order round.
    for (int i = 1; i <= held; ++i) AddVolumePoint(tree, i, 4 - i, 8.0 * i);
    if (!withPerformance) {
      // The same point without its performance values.
      tree.Attach(Tree({{u"/", u"NumStatPoints", CComVariant(LONG(1))},
                        {u"/Fragmented/1", u"Date", CComVariant(3.0)},
                        {u"/Fragmented/1", u"Before", CComVariant(1.0)},
                        {u"/Fragmented/1", u"After", CComVariant(1.0)},
                        {u"/FreeSpaceFragmentation/1", u"Before", CComVariant(1.0)},
                        {u"/FreeSpaceFragmentation/1", u"After", CComVariant(1.0)}})
                      .Detach());
    }
    std::vector<CStatisticsPoint> performance, fragmentation, free_space;
    QCOMPARE(UnpackVolumeStats(tree, performance, fragmentation, free_space), result);
    QCOMPARE(Dates(performance), dates);
    QCOMPARE(Dates(fragmentation), dates);
    QCOMPARE(Dates(free_space), dates);
    // An empty vector has no front(). With three points the front is date 1, made from i = 3:
    // performance before is 31, free space after is 21, and fragmentation is 24 before and 12
    // after.
    if (!dates.isEmpty()) {
      // Every series takes its own values with the one date.
      QCOMPARE(performance.front().before, 30 + dates.front());
      QCOMPARE(free_space.front().after, 20 + dates.front());
      QCOMPARE(fragmentation.front().after, fragmentation.front().before / 2);
    }
  }

  void historiesKeepWhatTheyReadAndTheLastRowOfADate() {
    // Two rows announced, one held: the history keeps the one.
    CComPtr<INQ2AbstractData> registry = Tree({{u"/", u"NumStatPoints", CComVariant(LONG(2))},
                                               {u"/Item/1", u"Date", CComVariant(40000.0)},
                                               {u"/Item/1", u"ErrorsBefore", CComVariant(LONG(12))},
                                               {u"/Item/1", u"ErrorsAfter", CComVariant(LONG(3))}});
    QVERIFY(registry);
    CStatisticsHistory errors;
    UnpackRegistryCleanerHistory(registry, errors);
    QCOMPARE(errors.size(), size_t(1));
    // The counts go in as LONG and come out as doubles, paired as before and after.
    QCOMPARE(errors.at(40000.0), std::make_pair(12.0, 3.0));

    // Two erase-traces rows of one date: the one read last wins.
    CComPtr<INQ2AbstractData> traces = Tree({{u"/", u"NumStatPoints", CComVariant(LONG(2))}});
    QVERIFY(traces);
    for (int row = 1; row <= 2; ++row) {
      const std::u16string node = PointNode(u"/Item/", row);
      traces->SetKeyValue(CComBSTR(node), CComBSTR(u"Date"), CComVariant(40001.0));
      int k = 0;
      for (const char16_t* kind :
           {u"ComputerHistory", u"ComputerMRU", u"BrowserCache", u"BrowserCookies", u"BrowserHistory"}) {
        ++k;
        // The number names both its row and its kind: row 2, third kind gives 203. A mixed-up kind
        // or a value kept from row 1 would not match.
        traces->SetKeyValue(CComBSTR(node), CComBSTR(std::u16string(kind) + u"Before"),
                            CComVariant(LONG(100 * row + k)));
        traces->SetKeyValue(CComBSTR(node), CComBSTR(std::u16string(kind) + u"After"), CComVariant(LONG(row)));
      }
    }
    CStatisticsHistory histories[5];
    // The position in this array decides which history a kind fills, in the same order as the list
    // of kinds above.
    CStatisticsHistory* outputs[5] = {&histories[0], &histories[1], &histories[2], &histories[3], &histories[4]};
    UnpackEraseTracesHistory(traces, outputs);
    for (int k = 0; k < 5; ++k) {
      QCOMPARE(histories[k].size(), size_t(1));
      // k counts from 0 here but from 1 where the values were written, hence the + 1: the five
      // histories hold 201 to 205 before and 2 after, all from row 2.
      QCOMPARE(histories[k].at(40001.0), std::make_pair(200.0 + k + 1, 2.0));
    }
  }

  void totalsAreAllOrNothing() {
    CComPtr<INQ2AbstractData> whole = Tree({{u"/Recycler/1", u"TotalSize", CComVariant(1000.0)},
                                            {u"/Recycler/1", u"FreeSpace", CComVariant(400.0)},
                                            {u"/Recycler/1", u"RecycleBin", CComVariant(30.0)},
                                            {u"/Recycler/1", u"TempFiles", CComVariant(7.0)}});
    double total = 0, free = 0, recycle = 0, temp = 0;
    QCOMPARE(UnpackFreeSpaceTotals(whole, total, free, recycle, temp), S_OK);
    QCOMPARE(QList<double>({total, free, recycle, temp}), QList<double>({1000, 400, 30, 7}));

    CComPtr<INQ2AbstractData> short_tree = Tree({{u"/Recycler/1", u"TotalSize", CComVariant(1000.0)}});
    QCOMPARE(UnpackFreeSpaceTotals(short_tree, total, free, recycle, temp), E_INVALIDARG);
    // TotalSize was in the tree, but it is not handed out alone. All four outputs become -1, which
    // also replaces the good figures left in these variables by the call before.
    QCOMPARE(QList<double>({total, free, recycle, temp}), QList<double>({-1, -1, -1, -1}));

    // Counts sent as doubles are truncated.
    CComPtr<INQ2AbstractData> traces = Tree({{u"/EraseTraces/1", u"ComputerHistory", CComVariant(3.9)},
                                             {u"/EraseTraces/1", u"ComputerMRU", CComVariant(LONG(4))},
                                             {u"/EraseTraces/1", u"BrowserCache", CComVariant(5.0)},
                                             {u"/EraseTraces/1", u"BrowserCookies", CComVariant(6.0)},
                                             {u"/EraseTraces/1", u"BrowserHistory", CComVariant(7.0)}});
    int counts[5] = {};
    QCOMPARE(UnpackEraseTracesTotals(traces, counts), S_OK);
    // The tree mixes doubles with one LONG, and both types are accepted; 3.9 becomes 3, not 4.
    QCOMPARE(QList<int>(std::begin(counts), std::end(counts)), QList<int>({3, 4, 5, 6, 7}));
    int errors[9] = {};
    // This tree has erase-traces nodes but no registry cleaner totals, so the first call's success
    // must not carry over.
    QCOMPARE(UnpackRegistryCleanerTotals(traces, errors), E_INVALIDARG);
    // The round brackets matter: QList<int>(9, -1) is nine elements of -1, while braces would make
    // a list of the two numbers 9 and -1.
    QCOMPARE(QList<int>(std::begin(errors), std::end(errors)), QList<int>(9, -1));
  }

  void worstFragmentationOverTheShownDrives_data() {
    QTest::addColumn<QStringList>("drives");
    QTest::addColumn<QStringList>("volumes");
    QTest::addColumn<double>("worst");
    const QStringList three = {"C:\\", "D:\\", "\\\\?\\Volume{0a}\\"};
    // A drive without statistics is left out, never read as 0.
    QTest::newRow("statistics short of the drives") << three << QStringList{"C:\\", "D:\\"} << 12.5;
    // -1 means unknown, which keeps it apart from a drive that was measured at 0.
    QTest::newRow("no drive with statistics") << three << QStringList{"E:\\"} << -1.0;
    QTest::newRow("every drive") << three << QStringList{"C:\\", "D:\\", "\\\\?\\Volume{0a}\\"} << 12.5;
    // "d:\" carries the 12.5 but does not match "D:\", so the worst of the remaining 5.0 and 0.0
    // is taken.
    QTest::newRow("a name differing in case is skipped")
        << three << QStringList{"C:\\", "d:\\", "\\\\?\\Volume{0a}\\"} << 5.0;
    // The 12.5 belongs to "E:\", which is not among the drives, so it must not raise the result
    // above the 5.0 of "C:\".
    QTest::newRow("volumes the program does not show")
        << QStringList{"C:\\"} << QStringList{"C:\\", "E:\\", "F:\\"} << 5.0;
  }
  void worstFragmentationOverTheShownDrives() {
    QFETCH(QStringList, drives);
    QFETCH(QStringList, volumes);
    QFETCH(double, worst);
    // Indexed by the position of a volume in the row, so a data row can name at most three
    // volumes. The largest value is in the middle, so taking just the first or the last volume
    // would be noticed.
    const double fragmentation[] = {5.0, 12.5, 0.0};
    // The agent sends the count as an unsigned 64-bit number.
    CComPtr<INQ2AbstractData> tree = Tree({{u"/Optimization/", u"NumPoints", UI8(volumes.size())}});
    QVERIFY(tree);
    for (int i = 0; i < volumes.size(); ++i) {
      // Points are numbered from 1 in the tree, while the lists here start at 0.
      const CComBSTR node(PointNode(u"/Optimization/", i + 1));
      tree->SetKeyValue(node, CComBSTR(u"VolumeName"), CComVariant(volumes[i].toStdU16String().c_str()));
      tree->SetKeyValue(node, CComBSTR(u"FileFragmentation"), CComVariant(fragmentation[i]));
      tree->SetKeyValue(node, CComBSTR(u"FreeSpaceFragmentation"), CComVariant(fragmentation[i] * 2));
    }
    std::vector<std::u16string> names;
    for (const QString& drive : drives) names.push_back(drive.toStdU16String());
    double file = 0, free_space = 0;
    // Finding no matching drive is not an error: the call still succeeds and reports it through -1
    // in the outputs, which start at 0 here so that the write is visible.
    QCOMPARE(UnpackOptimizationHistory(tree, names, file, free_space), S_OK);
    QCOMPARE(file, worst);
    // Free space was stored as twice the file figure, so 12.5 gives 25. The unknown value stays -1
    // and is not doubled.
    QCOMPARE(free_space, worst < 0 ? -1.0 : worst * 2);
  }

  void theAgentsStatisticsUnpacked() {
    QVERIFY(
        Sql("DELETE FROM StatsDefragOnline; DELETE FROM Volumes;"
            "INSERT INTO Volumes(VolumeId, VolumeName) VALUES('v1', 'C:\\');"
            "INSERT INTO StatsDefragOnline(StatsDefragOnlineId, VolumeId, StatsDate, FileFragmentationBefore,"
            " FileFragmentationAfter, FreeSpaceFragmentationBefore, FreeSpaceFragmentationAfter,"
            " DrivePerformanceBefore, DrivePerformanceAfter) VALUES"
            " ('a', 'v1', 40001, 11, 1, 21, 2, 31, 3), ('b', 'v1', 40002, 12, 1, 22, 2, 32, 3),"
            " ('c', 'v1', 40003, 13, 1, 23, 2, 33, 3);"));
    CComPtr<INQ2AgentOp> agent = CreateTestAgent();
    QVERIFY(agent);
    CComPtr<INQ2ComputerInfo> info;
    QCOMPARE(agent->get_ComputerInfo(&info), S_OK);
    CComPtr<INQ2AbstractData> tree;
    // Both the date 50000 and the count 4 lie above what was seeded, and all three rows come back.
    QCOMPARE(info->GetVolumeStats(CComBSTR(u"C:\\"), 50000.0, 4, &tree), S_OK);
    std::vector<CStatisticsPoint> performance, fragmentation, free_space;
    QCOMPARE(UnpackVolumeStats(tree, performance, fragmentation, free_space), S_OK);
    // Oldest first, so back() below is the row of 40003 with 13, 23 and 33 before.
    QCOMPARE(Dates(fragmentation), QList<double>({40001, 40002, 40003}));
    QCOMPARE(fragmentation.back().before, 13.0);
    QCOMPARE(free_space.back().before, 23.0);
    QCOMPARE(performance.back().before, 33.0);

    // Before any free-space analysis the agent has no figures.
    QVERIFY(Sql("DELETE FROM StatsFreeSpaceAnalyze; DELETE FROM StatsFreeSpaceClean;"));
    CComPtr<INQ2AbstractData> health;
    QCOMPARE(info->GetRecyclerHealthInfo(&health), E_FAIL);
  }

  void theClientsHistoryOverTheAgentsRows() {
    // The agent names a volume by its display name; the drives are matched
    // by theirs.
    QVERIFY(
        Sql("DELETE FROM StatsAnalyze; DELETE FROM Volumes; DELETE FROM StatsRegCleanerClean;"
            "INSERT INTO Volumes(VolumeId, VolumeName) VALUES('c', 'C:\\'), ('g', 'G:\\');"
            "INSERT INTO StatsAnalyze(StatsAnalyzeId, VolumeId, StatsDate, FileFragmentation,"
            " FreeSpaceFragmentation) VALUES('s1', 'c', 10, 4, 9), ('s2', 'g', 10, 17.5, 2);"));
    CNq2AgentInterface client(nullptr);
    SetApplicationAgentClient(&client);
    QCOMPARE(client.Init({}, u"", u"", u"", u""), S_OK);
    double file = 0, free_space = 0;
    QCOMPARE(client.GetOptimizationHistory({u"C:\\", u"G:\\"}, file, free_space), S_OK);
    // The two figures are worst values in their own right and may come from different drives: 17.5
    // is from G: and 9 from C:.
    QCOMPARE(file, 17.5);
    QCOMPARE(free_space, 9.0);
    // A drive the statistics do not cover (never analysed, or one that
    // cannot be) is left out: the others are still rated.
    QCOMPARE(client.GetOptimizationHistory({u"C:\\", u"G:\\", u"H:\\"}, file, free_space), S_OK);
    QCOMPARE(file, 17.5);
    QCOMPARE(free_space, 9.0);
    // Without any drive's statistics the area is unknown.
    QCOMPARE(client.GetOptimizationHistory({u"H:\\"}, file, free_space), S_OK);
    QCOMPARE(file, -1.0);
    QCOMPARE(free_space, -1.0);

    // Registry cleaner runs, oldest to newest, one map entry a date.
    QVERIFY(
        Sql("INSERT INTO StatsRegCleanerClean(StatsRegCleanerCleanId, StatsDate, COMErrorsBefore,"
            " COMErrorsAfter) VALUES('r1', 40001, 7, 1), ('r2', 40002, 5, 0);"));
    CStatisticsHistory errors;
    QCOMPARE(client.GetRegistryCleanerHistory(errors, 4), S_OK);
    // The table was emptied at the start of this test, so just the two rows inserted above can be
    // counted.
    QCOMPARE(errors.size(), size_t(2));
    QCOMPARE(errors.begin()->first, 40001.0);
    // The registered client is a local object, so the application-wide pointer to it would dangle
    // after the closing brace.
    SetApplicationAgentClient(nullptr);
  }

  void theAgentsLogUnpacked() {
    CComPtr<INQ2AgentOp> agent = CreateTestAgent();
    QVERIFY(agent);
    CComPtr<INQ2AbstractData> tree;
    QCOMPARE(agent->ReadLocalDbLog(0.0, 2958465.0, 600, 0, &tree), S_OK);
    std::vector<AgentLogEntry> entries;
    int total = -1;
    QCOMPARE(UnpackLog(tree, entries, total), S_OK);
    // The agent logs its own start and the schedules the other tests wrote.
    QVERIFY(total > 0);
    // The total counts all matching entries while the tree carries no more than the 600 asked for:
    // with 750 logged, total is 750 and 600 entries are unpacked.
    QCOMPARE(int(entries.size()), std::min(total, 600));
    for (const AgentLogEntry& entry : entries) QVERIFY(entry.LogTime > 0 && !entry.Message.empty());
  }
};

// The class is defined in this .cpp file, so it is handed out as a plain QObject, which is all Qt
// Test needs to run it.
std::unique_ptr<QObject> NewAgentHistoryTest() { return std::make_unique<AgentHistoryTest>(); }

#include "AgentHistoryTest.moc"
