// The statistics tab after real runs of the engine of a test machine: an
// analysis of a fragmented FAT32 image H: (its counts checked against an
// independent reading of the image's own tables), an analysis and a Stratify
// pass of an NTFS image N:, a defragmentation of selected files on H: and
// the boot-time pass over the folders of a FAT32 image B:. Every shown cell
// is the record's field; each kind is pictured in each skin.
// Before Qt, whose "slots" keyword the engine's headers use as a name.
#include "engine/volume/tests/VolumeTestSupport.h"

#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/App.h"
#include "gui/core/ModelDefrager.h"
#include "gui/foundation/BaseStyleWidget.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/optimize/OptimizeStatisticsWidget.h"
#include "gui/pages/optimize/StatisticsResultsWidget.h"
#include "gui/pages/optimize/tests/OptimizePartsOfApp.h"
#include "gui/pages/optimize/tests/StatisticsTableTexts.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/StyleSheetScope.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace {

using D = CDefragStatisticsData;

// Three minutes, the limit for an engine run and also for each of the two outside programs the
// FAT32 test starts.
constexpr int kStatisticsWaitMs = 180000;

QString Count(int32_t value) { return QString::number(value); }

// "  7%" ... as the table writes a whole percentage.
QString Percent(double value) {
  // The value is rounded to a whole number before it is cut to an integer. The padding depends on
  // that rounded number: 0 gives "    0%", 42 gives "  42%" and 100 gives "100%" without spaces. A
  // cell padded otherwise fails the comparison, as the texts are compared whole.
  const int n = TruncateToInt32(RoundToDecimals(value, 0));
  return (n == 0 ? QStringLiteral("    ") : n < 100 ? QStringLiteral("  ") : QString()) + QString::number(n) + "%";
}

// Appends the rating's word as the cells show it. The middle rating, HealthFair, reads GOOD on
// screen; a value outside the three leaves the text as it was.
QString Rated(const QString& text, int rating) {
  switch (rating) {
    case HealthPoor:
      return text + " (POOR)";
    case HealthFair:
      return text + " (GOOD)";
    case HealthExcellent:
      return text + " (EXCELLENT)";
  }
  return text;
}

// Names the skin picture for a rating. The middle rating uses the "good" picture, matching the
// word in Rated. Other values give an empty name, which Pictures takes as the sign to look for no
// picture.
QString RatingPicture(int rating) {
  switch (rating) {
    case HealthPoor:
      return "status_poor_16.png";
    case HealthFair:
      return "status_good_16.png";
    case HealthExcellent:
      return "status_excellent_16.png";
  }
  return {};
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and they share the engine, the model and
// the images. The threshold test at the end relies on the NTFS image having been through the
// Stratify pass before it, so the order of the slots matters. A typical test starts an engine run
// with Run, checks the record it gets, builds the widget with Tab and compares the cells, then
// hands the tab to Pictures.
class OptimizeStatisticsScreenTest : public QObject {
  Q_OBJECT

 public:
  explicit OptimizeStatisticsScreenTest(std::filesystem::path prefix) : m_prefix(std::move(prefix)) {}

 private slots:
  // Finds the volumes behind the drive letters that main attached and fills the model with their
  // entries. A failed check here makes Qt Test skip the test slots.
  void initTestCase() {
    CNq2EngineInterface& engine = GetApp()->Optimize().Engine();
    CModelDefrager& model = *GetApp()->ModelSet().Defrager();
    std::list<std::u16string> volumes;
    QCOMPARE(engine.GetVolumeGuids(&volumes), S_OK);
    for (const std::u16string& volume : volumes) {
      DriveEntry entry;
      // A volume the engine cannot describe is passed over; if it was one of the three images, the
      // check after the loop reports it.
      if (FAILED(engine.GetDriveInfo(volume, &entry, false))) continue;
      // With a start position of 0, rfind can match at the beginning only, so this is a prefix
      // test on the name.
      if (entry.Name.rfind(u"H:", 0) == 0) m_fat32 = volume;
      if (entry.Name.rfind(u"N:", 0) == 0) m_ntfs = volume;
      if (entry.Name.rfind(u"B:", 0) == 0) m_bootTime = volume;
      // Keyed by the engine's volume name and not by the letter. Run and Tab look drives up by the
      // same key.
      model.drives[volume] = entry;
    }
    QVERIFY2(!m_fat32.empty() && !m_ntfs.empty() && !m_bootTime.empty(), "the images are among the engine's volumes");
  }

  // Runs after each test slot. Pictures leaves the last of its skins set, so the first one is put
  // back before the next test.
  void cleanup() { SetCurrentSkin(MakeSkin(0)); }

  void analysisOfAFragmentedFat32Image() {
    // The returned record belongs to the drive's entry in the model. It stays valid until that
    // entry's LatestRecord is reset or replaced, which the next Run on the same volume does.
    const auto* record_made =
        Run<D::CAnalyze>(m_fat32, [](CNq2EngineInterface& e, const std::u16string& v) { return e.Analyze(v); });
    QVERIFY2(record_made, "the run ended with its record");
    const auto& record = *record_made;
    QVERIFY(!record.IsNtfs);
    QCOMPARE(record.PagefileSize, 0.0);
    // The image's own tables, read without the program.
    QProcess reader;
    // The script's place comes from an environment variable, so the test needs CALVORIX_SOURCE_DIR
    // set, and python3 on the path.
    reader.start("python3", {qEnvironmentVariable("CALVORIX_SOURCE_DIR") + "/gui/pages/optimize/tests/FatImage.py",
                             "fragments", QString::fromStdString((m_prefix / "images" / "h.img").string())});
    QVERIFY(reader.waitForFinished(kStatisticsWaitMs));
    const QJsonObject image = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    // Output that is not JSON parses to an empty object whose numbers all read as 0. This check
    // stops such a result from passing the comparisons below as zero equals zero.
    QVERIFY2(image.value("fragmented_files").toInt() > 0, "the image holds fragmented files");
    QCOMPARE(record.FragmentedFiles, image.value("fragmented_files").toInt());
    QCOMPARE(record.FileExcessFragments, image.value("excess_fragments").toInt());
    QCOMPARE(record.FragmentedDirectories, image.value("fragmented_directories").toInt());
    // fsck.fat's own count of the files: "h.img: 6 files, 592/129022 clusters".
    QProcess fsck;
    // The option -n keeps fsck.fat from writing to the image, which is still attached to the
    // engine. An exit code of 0 means it found no errors, so the engine's analysis is compared on
    // a consistent file system.
    fsck.start("/usr/sbin/fsck.fat", {"-n", QString::fromStdString((m_prefix / "images" / "h.img").string())});
    QVERIFY(fsck.waitForFinished(kStatisticsWaitMs));
    QCOMPARE(fsck.exitCode(), 0);
    // Takes the number between the colon and "files,": from ": 6 files," it captures 6. The same
    // figure then checks the Python reading and the engine's total.
    const QRegularExpressionMatch counted =
        QRegularExpression(": (\\d+) files,").match(QString::fromUtf8(fsck.readAllStandardOutput()));
    QVERIFY(counted.hasMatch());
    QCOMPARE(image.value("files").toInt(), counted.captured(1).toInt());
    // The engine's own statistics are kept apart from the record made for the tab, and are
    // optional, hence the check before they are read.
    const auto& engine = GetApp()->ModelSet().Defrager()->drives[m_fat32].statistics.EngineStatistics;
    QVERIFY(engine.has_value());
    QCOMPARE(engine->TotalFiles, counted.captured(1).toInt());

    COptimizeStatisticsWidget& tab = Tab(m_fat32, COptimizeStatisticsWidget::StateAnalyze);
    const QList<QTableWidget*> tables = tab.findChildren<QTableWidget*>();
    QCOMPARE(tables.size(), 2);
    CheckAnalysisFirstTable(tables[0], record);
    // On FAT32 the second table has just the free space row with two columns. The NTFS test
    // expects four columns, with metadata and MFT rows before it.
    QCOMPARE(tables[1]->columnCount(), 2);
    QCOMPARE(tables[1]->rowCount(), 1);
    QCOMPARE(RowTexts(tables[1], 0),
             QStringList({"   Largest free space chunk",
                          Rated(FormatByteSize(record.LargestFreeSpace), record.LargestFreeSpaceRating)}));
    CheckAdvice(tab, record.NextPass);
    Pictures(tab, "analysis-fat32", record.FileFragmentationRating);
  }

  void analysisAndStratifyPassOfAnNtfsImage() {
    {
      // The inner block ends the life of this record reference and its tab before the Stratify
      // run. That run resets the drive's LatestRecord and so destroys the analysis record, and the
      // next Tab call destroys this page.
      const auto* record_made =
          Run<D::CAnalyze>(m_ntfs, [](CNq2EngineInterface& e, const std::u16string& v) { return e.Analyze(v); });
      QVERIFY2(record_made, "the run ended with its record");
      const auto& record = *record_made;
      QVERIFY(record.IsNtfs);
      COptimizeStatisticsWidget& tab = Tab(m_ntfs, COptimizeStatisticsWidget::StateAnalyze);
      const QList<QTableWidget*> tables = tab.findChildren<QTableWidget*>();
      QCOMPARE(tables.size(), 2);
      CheckAnalysisFirstTable(tables[0], record);
      const QTableWidget* second = tables[1];
      QCOMPARE(second->columnCount(), 4);
      QCOMPARE(RowTexts(second, 0),
               QStringList({"   Metadata", Rated(Percent(record.MetadataFragmentation), record.MetadataRating),
                            FormatByteSize(record.MetadataSize), Count(record.MetadataExcessFragments)}));
      QCOMPARE(RowTexts(second, 1), QStringList({"   MFT", Rated(Percent(record.MftFragmentation), record.MftRating),
                                                 FormatByteSize(record.MftSize), Count(record.MftExcessFragments)}));
      // The free space row is taken from the end, so the check does not depend on how many rows
      // lie between it and the MFT row.
      const int last = second->rowCount() - 1;
      QCOMPARE(RowTexts(second, last),
               QStringList({"   Largest free space chunk", "<none>",
                            Rated(FormatByteSize(record.LargestFreeSpace), record.LargestFreeSpaceRating), "<none>"}));
      CheckAdvice(tab, record.NextPass);
      Pictures(tab, "analysis-ntfs", record.DrivePerformanceRating);
    }
    const auto* pass_made = Run<D::COnline>(
        m_ntfs, [](CNq2EngineInterface& e, const std::u16string& v) { return e.DefragOnlineStratify(v); });
    QVERIFY2(pass_made, "the run ended with its record");
    const auto& pass = *pass_made;
    COptimizeStatisticsWidget& tab = Tab(m_ntfs, COptimizeStatisticsWidget::StateOnline);
    const QList<QTableWidget*> tables = tab.findChildren<QTableWidget*>();
    QCOMPARE(tables.size(), 2);
    // After a pass the table has six columns: the name, the percentage before and after, the file
    // counts before and after, and the excess fragments. The rating goes with the value after the
    // pass.
    const QTableWidget* first = tables[0];
    QCOMPARE(RowTexts(first, 0), QStringList({"   File Fragmentation", Percent(pass.FileFragmentationBefore),
                                              Rated(Percent(pass.FileFragmentationAfter), pass.FileFragmentationRating),
                                              Count(pass.FragmentedFilesBefore), Count(pass.FragmentedFilesAfter),
                                              Count(pass.FileExcessFragments)}));
    QCOMPARE(RowTexts(first, 2), QStringList({"   Performance", Percent(pass.DrivePerformanceBefore),
                                              Rated(Percent(pass.DrivePerformanceAfter), pass.DrivePerformanceRating),
                                              "<none>", "<none>", "<none>"}));
    QCOMPARE(RowTexts(first, 3),
             QStringList({"   Largest free space chunk", FormatByteSize(pass.LargestFreeSpaceBefore),
                          Rated(FormatByteSize(pass.LargestFreeSpaceAfter), pass.LargestFreeSpaceRating), "<none>",
                          "<none>", "<none>"}));
    QCOMPARE(RowTexts(first, 4),
             QStringList({"   Directory fragmentation", "",
                          Rated(Percent(pass.DirectoryFragmentation), pass.DirectoryFragmentationRating), "",
                          Count(pass.FragmentedDirectories), Count(pass.DirectoryExcessFragments)}));
    QCOMPARE(CellText(tables[1], 1, 0), QStringLiteral("   MFT"));
    QCOMPARE(CellText(tables[1], 1, 3), Count(pass.MftExcessFragments));
    // The cast is unchecked and relies on the online state showing a CStatisticsResultsWidget. Tab
    // has already compared the state.
    const QGridLayout* summary = static_cast<CStatisticsResultsWidget*>(tab.CurrentWidget())->SummaryGrid();
    QCOMPARE(qobject_cast<QLabel*>(summary->itemAtPosition(1, 6)->widget())->text(),
             QStringLiteral(": %1").arg(pass.FilesDefragmented));
    // The drive's rating is passed along because the pass may leave no next step to recommend; the
    // tab then shows the line for that rating.
    CheckAdvice(tab, pass.NextPass, pass.DrivePerformanceRating);
    Pictures(tab, "stratify-ntfs", pass.FileFragmentationRating);
  }

  void defragmentationOfSelectedFiles() {
    // Stands in for the user's choice of files, so the run starts without anyone at the screen.
    CApp::SetSelectedFilesHook([](const QString&, QWidget*) { return QStringList{"H:\\big.bin", "H:\\small1.bin"}; });
    CModelDefrager& model = *GetApp()->ModelSet().Defrager();
    // The start call below is given the kind of run but no volume, so the drive has to be selected
    // in the model first.
    model.selectedDrives = {m_fat32};
    model.currentDrive = m_fat32;
    // The S_OK tells Run merely to begin waiting. A start that came to nothing shows up as a null
    // record after the time limit.
    const auto* record_made = Run<D::CSelectedFiles>(m_fat32, [](CNq2EngineInterface&, const std::u16string&) {
      GetApp()->Optimize().OptimizeStart(OptimizeSelectedFiles);
      return S_OK;
    });
    QVERIFY2(record_made, "the run ended with its record");
    const auto& record = *record_made;
    // Takes the hook out again, as it is set on the application class and would otherwise outlast
    // this test.
    CApp::SetSelectedFilesHook({});
    QCOMPARE(record.Files.size(), size_t(2));
    QVERIFY2(record.Files.front().FragmentsBefore > 1, "the big file lay in pieces");
    // The script in main writes big.bin with exactly 200000 bytes.
    QCOMPARE(record.Files.front().Size, 200000.0);  // as the image's file system holds it
    COptimizeStatisticsWidget& tab = Tab(m_fat32, COptimizeStatisticsWidget::StateSelectedFiles);
    const QTableWidget* table = tab.findChild<QTableWidget*>();
    QCOMPARE(table->rowCount(), 2);
    int row = 0;
    // Rows are expected in the order of the record's files. The first cell of each row is dropped
    // by mid(1) and not compared.
    for (const CSelectedFileEntry& file : record.Files) {
      QCOMPARE(RowTexts(table, row++).mid(1),
               QStringList({QString::fromStdU16String(file.FileName), FormatByteSize(file.Size),
                            Count(file.FragmentsBefore), Count(file.FragmentsAfter)}));
    }
    Pictures(tab, "selected-files", 0);
  }

  void bootTimePassOverTheFoldersOfAFat32Image() {
    // The flags are set before the run and limit it to folders, which is why the table is expected
    // to have a single row.
    QCOMPARE(GetApp()->Optimize().Engine().SetOfflineDefragFlags(m_bootTime, Directories), S_OK);
    const auto* record_made = Run<D::COffline>(
        m_bootTime, [](CNq2EngineInterface& e, const std::u16string& v) { return e.DefragOffline(v); });
    QVERIFY2(record_made, "the run ended with its record");
    const auto& record = *record_made;
    QVERIFY(!record.IsNtfs);
    QVERIFY2(record.DirectoryFragmentsBefore > record.DirectoryFragmentsAfter, "the pass joined the folders' pieces");
    COptimizeStatisticsWidget& tab = Tab(m_bootTime, COptimizeStatisticsWidget::StateOffline);
    const QTableWidget* table = tab.findChild<QTableWidget*>();
    QCOMPARE(table->rowCount(), 1);
    // One piece per folder is no excess, so it is taken off: 3 folders in 12 pieces give 9. The
    // result does not go below 0.
    auto excess = [](int32_t fragments, int32_t files) { return Count(std::max(fragments - files, 0)); };
    QCOMPARE(RowTexts(table, 0), QStringList({"Directories", Count(record.DirectoryCount),
                                              excess(record.DirectoryFragmentsBefore, record.DirectoryCount),
                                              excess(record.DirectoryFragmentsAfter, record.DirectoryCount)}));
    Pictures(tab, "boot-time-fat32", 0);
  }

  // The NTFS image, defragmented already, stays below a threshold of 10%;
  // the engine reports no shortage of free space on an image: a crafted
  // record.
  void noticesOfRunsThatDidNotTakePlace() {
    // The start is still expected to return S_OK; that the pass was not needed shows in the kind
    // of record, CFTNotExceeded.
    QCOMPARE(GetApp()->Optimize().Engine().SetFragmentationThreshold(m_ntfs, 10), S_OK);
    const auto* threshold = Run<D::CFTNotExceeded>(
        m_ntfs, [](CNq2EngineInterface& e, const std::u16string& v) { return e.DefragOnlineStratify(v); });
    QVERIFY2(threshold, "the run ended with its record");
    Pictures(Tab(m_ntfs, COptimizeStatisticsWidget::StateFTNotExceeded), "threshold-not-exceeded", 0);
    CModelDefrager& model = *GetApp()->ModelSet().Defrager();
    // No engine run here: the record is put straight into the drive's statistics, which own it.
    // Tab builds a new widget afterwards, which is expected to take its state from the record.
    model.drives[m_fat32].statistics.LatestRecord = std::make_unique<D::CInsufficientFreeSpace>();
    Pictures(Tab(m_fat32, COptimizeStatisticsWidget::StateInsufficientFreeSpace), "insufficient-free-space", 0);
    // With no record at all the tab must fall back to its state without statistics.
    model.drives[m_fat32].statistics.LatestRecord.reset();
    Pictures(Tab(m_fat32, COptimizeStatisticsWidget::StateNoStatistics), "no-statistics", 0);
  }

 private:
  // Starts a run and waits until it ended and the application made the
  // drive's record of kind R from the engine's statistics.
  template <typename R>
  const R* Run(const std::u16string& volume,
               const std::function<HRESULT(CNq2EngineInterface&, const std::u16string&)>& start) {
    CNq2EngineInterface& engine = GetApp()->Optimize().Engine();
    // The old record is dropped first. Otherwise one of the same kind from an earlier run could be
    // taken for the result of this one.
    DriveEntry& entry = GetApp()->ModelSet().Defrager()->drives[volume];
    entry.statistics.LatestRecord.reset();
    // The end comes on the engine listener's thread: taken over to this
    // one before it is looked at, as a spy's list would be read while that
    // thread appends to it.
    bool ended = false;
    // Lives on this thread, so the queued call runs here while qWaitFor turns the event loop. It
    // is declared after `ended` and destroyed before it, which cuts the connection, so a late
    // signal cannot write to a variable that is gone.
    QObject receiver;
    // Connected before the start, as a short run could end before a later connection was made.
    // Ends of runs on other volumes are ignored.
    connect(
        &engine, &CNq2EngineInterface::OpCompleted, &receiver,
        [&](const std::u16string& finished) { ended = ended || finished == volume; }, Qt::QueuedConnection);
    // Success codes other than S_OK count as a failed start too.
    if (start(engine, volume) != S_OK) return nullptr;
    // Both conditions are needed, as the signal and the record may arrive at different moments. A
    // record of another kind does not satisfy the cast, so the wait then goes on to its limit and
    // Run gives null.
    const auto done = [&] { return ended && dynamic_cast<const R*>(entry.statistics.LatestRecord.get()); };
    // The caller checks what came back; a run that never ended gives null.
    if (!QTest::qWaitFor(done, kStatisticsWaitMs)) return nullptr;
    return dynamic_cast<const R*>(entry.statistics.LatestRecord.get());
  }

  // The tab, showing `volume` selected, in the state of its record.
  COptimizeStatisticsWidget& Tab(const std::u16string& volume, COptimizeStatisticsWidget::StatisticsState state) {
    CModelDefrager& model = *GetApp()->ModelSet().Defrager();
    // The model is set up before the widget is constructed, since OptimizePartsOfApp hands the
    // model to it.
    model.selectedDrives = {volume};
    model.currentDrive = volume;
    // On a page of a tab widget in a styled page, as the optimise pane holds it.
    m_page = std::make_unique<CBaseStyleWidget>();
    // The page owns the tabs, and addTab below makes them the owner of the widget. Replacing
    // m_page therefore destroys the previous tab, and a reference from an earlier Tab call must
    // not be used after a new one.
    auto* tabs = new QTabWidget(m_page.get());
    auto* tab = new COptimizeStatisticsWidget(OptimizePartsOfApp());
    tabs->addTab(tab, QStringLiteral("Statistics"));
    (new QVBoxLayout(m_page.get()))->addWidget(tabs);
    m_page->resize(860, 500);
    m_page->show();
    // The Qt Test macros leave the function with a bare return, which does not compile in one that
    // returns a reference. The lambda takes that return; a failure is still recorded, but Tab goes
    // on.
    [&] { QVERIFY(QTest::qWaitForWindowExposed(m_page.get())); }();
    [&] { QCOMPARE(tab->CurrentState(), state); }();
    return *tab;
  }

  // The rows FAT32 and NTFS analyses have in common. A failed comparison returns from this helper
  // alone; the test is marked as failed and its caller carries on.
  void CheckAnalysisFirstTable(const QTableWidget* table, const D::CAnalyze& record) {
    QCOMPARE(RowTexts(table, 0), QStringList({"   File Fragmentation",
                                              Rated(Percent(record.FileFragmentation), record.FileFragmentationRating),
                                              Count(record.FragmentedFiles), Count(record.FileExcessFragments)}));
    QCOMPARE(RowTexts(table, 1),
             QStringList({"   Directory fragmentation",
                          Rated(Percent(record.DirectoryFragmentation), record.DirectoryFragmentationRating),
                          Count(record.FragmentedDirectories), Count(record.DirectoryExcessFragments)}));
    QCOMPARE(RowTexts(table, 2),
             QStringList({"   Free space fragmentation",
                          Rated(Percent(record.FreeSpaceFragmentation), record.FreeSpaceFragmentationRating), "<none>",
                          "<none>"}));
    QCOMPARE(RowTexts(table, 3),
             QStringList({"   Performance", Rated(Percent(record.DrivePerformance), record.DrivePerformanceRating),
                          "<none>", "<none>"}));
  }

  // The advice for the recommended pass, or the rating line.
  void CheckAdvice(const QWidget& tab, int32_t pass, int rating = HealthExcellent) {
    QStringList texts;
    for (const QLabel* label : tab.findChildren<QLabel*>()) texts << label->text();
    // Indexed by the pass number. The null at 0 keeps the numbers aligned and is not reached, as
    // the branch below admits 1 to 3.
    static const char* const advice[] = {nullptr,
                                         "Next step to improve system performance: System Files Defragmentation pass",
                                         "Next step to improve system performance: Defrag Only pass",
                                         "Next step to improve system performance: Stratify pass"};
    // Indexed by the rating value, with the two lowest places unused, so the texts must stay in
    // step with the values of the rating constants.
    static const char* const lines[] = {"", "", "Your drive performance is poor", "Your drive performance is good",
                                        "Your drive is optimized for peak performance"};
    // A pass from 1 to 3 calls for its advice; any other number means no step is recommended, and
    // the rating line is looked for instead. On failure the message lists the texts of all labels
    // found.
    if (pass >= 1 && pass <= 3) {
      QVERIFY2(texts.contains(advice[pass]), qPrintable(texts.join('|')));
    } else {
      QVERIFY2(texts.contains(lines[rating]), qPrintable(texts.join('|')));
    }
  }

  // The tab in each skin, rebuilt as the pane does on a skin change; a cell
  // rated `rating` carries the skin's own picture.
  void Pictures(COptimizeStatisticsWidget& tab, const QString& name, int rating) {
    for (int type = 0; type < 3; ++type) {
      const CSkin skin = MakeSkin(type);
      // Set before the rebuild and before LoadSkinPixmap, which is given a picture name but no
      // skin. The style sheet scope lasts for one turn of the loop.
      SetCurrentSkin(skin);
      const CStyleSheetScope sheet(skin.StyleName());
      tab.Update(true);
      // The layout shows a new widget once control is back in the event loop.
      QTRY_VERIFY_WITH_TIMEOUT(tab.CurrentWidget() && tab.CurrentWidget()->isVisible(), 60000);
      // Callers pass 0 where no rating picture is to be looked for, and the search is then left
      // out.
      if (!RatingPicture(rating).isEmpty()) {
        bool found = false;
        const QImage expected = Picture(LoadSkinPixmap(RatingPicture(rating)));
        // One matching cell in any of the tables is enough. Icons are drawn at the size of the
        // expected picture, as images of different sizes would not compare equal.
        for (const QTableWidget* table : tab.findChildren<QTableWidget*>()) {
          for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column)
              if (const QTableWidgetItem* item = table->item(row, column); item && !item->icon().isNull())
                found = found || Picture(item->icon().pixmap(expected.size())) == expected;
        }
        QVERIFY2(found, qPrintable(name + ": the skin's rating picture"));
      }
      // Takes the whole page with its tab bar; the name ends in the skin's folder, so the three
      // shots do not overwrite one another.
      const QImage shot =
          Screenshot(m_page.get(), QStringLiteral("optimize-statistics"), name + "-" + skin.FolderName());
      QVERIFY(!shot.isNull());
    }
  }

  std::filesystem::path m_prefix;
  // The engine's names for the volumes H:, N: and B:, found in initTestCase and used as keys into
  // the model's drives.
  std::u16string m_fat32, m_ntfs, m_bootTime;
  // Holds the page built last; Tab replaces it and Pictures takes its shots from it.
  std::unique_ptr<CBaseStyleWidget> m_page;
};

// The order of the steps matters: the screen server must run before the application is created,
// and the test machine must have started before its images are made and attached. The drives are
// attached before the application exists, so its engine can list them when initTestCase asks.
CALVORIX_TEST_CLASS_MAIN(OptimizeStatisticsScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("optimize-statistics-screen");
  // An empty string means success; otherwise it holds the reason.
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  const std::filesystem::path images = machine.Prefix() / "images";
  // H: small files, a filler up to near the end, every other small file
  // deleted, then a big file: the allocation wraps round into the holes,
  // so the big file lies in pieces; the filler goes again for free space.
  const std::string fragmented = R"(set -e
img=$1; dir=$2
mkfs.fat -C -F 32 -s 1 "$img" 65536 >/dev/null
for i in 0 1 2 3 4 5 6 7 8 9; do head -c 20000 /dev/zero > "$dir/s.bin"; mcopy -i "$img" "$dir/s.bin" ::/small$i.bin; done
free=$(mdir -i "$img" ::/ | grep 'bytes free' | tr -cd '0-9')
head -c $((free - 100000)) /dev/zero > "$dir/filler.bin"
mcopy -i "$img" "$dir/filler.bin" ::/filler.bin
for i in 0 2 4 6 8; do mdel -i "$img" ::/small$i.bin; done
head -c 200000 /dev/zero > "$dir/big.bin"
mcopy -i "$img" "$dir/big.bin" ::/big.bin
mdel -i "$img" ::/filler.bin
rm -f "$dir/s.bin" "$dir/filler.bin" "$dir/big.bin")";
  // After the script text, "sh" becomes $0, the image path $1 and the folder for temporary files
  // $2.
  if (RunProgram("/bin/sh", {"-c", fragmented, "sh", (images / "h.img").string(), images.string()}) != 0) {
    std::fprintf(stderr, "FAIL: the fragmented FAT32 image\n");
    return 1;
  }
  // N: an empty NTFS image.
  const std::filesystem::path n = images / "n.img";
  // B: folders that grew in turns, each scattered over a FAT32 volume.
  std::vector<volumetest::FatFile> folders;
  // The round is the outer loop, so files of the other folders are written between two growths of
  // the same folder. Each of the three folders gets 21 files in three lots of seven, named like
  // file13.dat for round 1 and file 3, with sizes from 700 to 2566 bytes.
  for (int round = 0; round < 3; ++round)
    for (int d = 0; d < 3; ++d)
      for (int f = 0; f < 7; ++f)
        folders.push_back({"::/dir" + std::to_string(d) + "/file" + std::to_string(round) + std::to_string(f) + ".dat",
                           static_cast<std::size_t>(700 + 311 * f)});
  volumetest::MakeFatImage(images / "b.img", 32, 64, 1, folders, {}, {});
  // truncate makes a 64 MB file, and mkntfs needs -F because that is a plain file and not a block
  // device; -Q skips wiping it. The chain stops at the first step that fails. The letters must
  // match those initTestCase searches for.
  if (RunProgram("/usr/bin/truncate", {"-s", "64M", n.string()}) != 0 ||
      RunProgram("/usr/sbin/mkntfs", {"-F", "-Q", n.string()}) != 0 ||
      win::fs::AttachDrive('H', images / "h.img") != 0 || win::fs::AttachDrive('N', n) != 0 ||
      win::fs::AttachDrive('B', images / "b.img") != 0) {
    std::fprintf(stderr, "FAIL: the images\n");
    return 1;
  }
  CApp app(argc, argv);
  // Created after the application, and so destroyed before it: the page the test still holds goes
  // while the application exists.
  OptimizeStatisticsScreenTest test(machine.Prefix());
  return QTest::qExec(&test, argc, argv);
}

#include "OptimizeStatisticsScreenTest.moc"
