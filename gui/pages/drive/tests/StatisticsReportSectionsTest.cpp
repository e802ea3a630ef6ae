// The statistics report built from hand-made records of the drive model:
// the sections' rows and values, the two compositions against golden files,
// the saved files read back by independent tools (file, iconv, xmllint, a
// Python check of the box drawing) and the printed page as a PDF read with
// pdftotext (no word broken inside) and pdftoppm; the context menu's
// commands through their dialogs.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "gui/core/ModelDefrager.h"
#include "gui/foundation/MachineFolders.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/Skin.h"
#include "gui/pages/drive/StatisticsReport.h"
#include "gui/pages/drive/StatisticsReportMenu.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"

namespace {

// The key of the drive in the model's map, and also the value of the current drive, the entry's
// volume GUID and the record's DriveId. ModelWithDrive depends on these being the same string,
// since Build gives an empty report when the current drive is not in the map.
constexpr char16_t kDrive[] = u"\\\\?\\Volume{5eb0c1a2-0000-0000-0000-100000000000}\\";

// One complete record whose values the expected texts in the tests are worked out from. The counts
// agree with each other: the three modification groups hold 1000 + 300 + 232 = 1532 files and
// 25000 + 15000 + 10000 = 50000 clusters, the two totals. Changing a field here also changes what
// the golden files must hold.
EngineStatisticsRecord RunRecord() {
  EngineStatisticsRecord r;
  // Kind 0 gives the report of an online run. The tests set 3 to get the boot-time composition.
  r.Kind = 0;
  r.StatsDate = 45000.5;  // 15 March 2023, noon UTC
  r.ComputerName = u"WORKSTATION";
  r.DriveId = kDrive;
  r.MountPoint = u"C:\\";
  r.DriveName = u"System";
  r.KvDriveName = u"C:\\";
  r.OperatingSystem = u"Windows 7 Service Pack 1";
  r.FileSystem = u"NTFS";
  // 100000 clusters of 4096 bytes are 409,600,000 bytes, or 390.625 MB, which the Drive Size row
  // shows as 390.63 MB.
  r.TotalClusters = 100000;
  r.BytesPerCluster = 4096;
  // Milliseconds: 3725500 is 1 hour, 2 minutes and 5.5 seconds, shown as 01:02:05 because the part
  // of a second is cut off, not rounded.
  r.ElapsedTime = 3725500;
  r.CpuTime = 59999;
  r.PerformancePercent = 87.5;
  // The two chunk sizes are in clusters, so their text depends on the report's BytesPerCluster:
  // 256 clusters give 128 KB at 512 bytes each.
  r.LargestFreeSpaceBefore = 256;
  r.LargestFreeSpaceAfter = 512;
  r.FreeSpaceFragmentationBefore = 12.5f;
  r.FreeSpaceFragmentationAfter = 7;
  // Ratings in this record are spread on purpose: 1 reads Excellent, 2 Good and 3 Poor, while the
  // page file's 0 reads "Error: Unknown status".
  r.LargestFreeSpaceRating = 2;
  r.TotalFiles = 1532;
  r.TotalFilesSize = 50000;
  r.FragmentedFilesAfter = 4;
  r.FragmentedFilesBefore = 10;
  r.FragmentedFilesSize = 1000;
  r.FileExcessFragments = 17;
  r.FileFragmentationBefore = 12.5f;
  r.FileFragmentationAfter = 0;
  r.FileFragmentationRating = 1;
  r.FragmentedDirectories = 3;
  r.FragmentedDirectoriesSize = 6;
  r.DirectoryExcessFragments = 5;
  r.DirectoryFragmentation = 1.25f;
  r.DirectoryFragmentationRating = 3;
  r.FragmentedBootFiles = 2;
  r.FragmentedBootFilesSize = 40;
  r.BootFilesExcessFragments = 6;
  // 33.3 has no exact float, and the nearest one lies just below it. The report prints enough
  // digits to show that, so the expected text is 33.299999%.
  r.BootFilesFragmentation = 33.3f;
  r.BootFilesRating = 3;
  r.PagefileExcessFragments = 0;
  r.PagefileSize = 0;
  r.PagefileFragmentation = 0;
  r.PagefileRating = 0;
  r.MftExcessFragments = 1;
  r.MftSize = 64;
  r.MftFragmentation = 2;
  r.MftRating = 1;
  r.MetadataFiles = 12;
  r.MetadataSize = 30;
  r.MetadataExcessFragments = 0;
  r.MetadataFragmentation = 0;
  r.MetadataRating = 2;
  r.RarelyModifiedFiles = 1000;
  r.RarelyModifiedFilesSize = 25000;
  r.OccasionallyModifiedFiles = 300;
  r.OccasionallyModifiedFilesSize = 15000;
  r.RecentlyModifiedFiles = 232;
  r.RecentlyModifiedFilesSize = 10000;
  r.Directories = 80;
  r.DirectoriesSize = 80;
  r.BootFiles = 9;
  r.BootFilesSize = 200;
  r.ExcludedFiles = 1;
  r.ExcludedFilesSize = 3;
  r.FreeClusters = 1000;
  // Splits the free space on NTFS: 300 - 100 = 200 free clusters lie inside the zone, and 1000 -
  // 200 = 800 outside it.
  r.MftZoneClusters = 300;
  r.MftZoneUsedClusters = 100;
  // The names hold <, & and quotes so that the HTML, print and PDF checks can tell whether markup
  // characters come through as text.
  r.FileTypes = {{u"Documents <&'>", 20, 5000}, {u"Pictures", 7, 2500}};
  r.MostFragmentedFiles = {{u"C:\\big\\a<&'b>.bin", 300, 42, 0}, {u"C:\\log.txt", 1.5, 7, 0}};
  return r;
}

// One entry for each reason number from 0 to 4, and one with 7, which has no text. For reason 3
// the third field matters: its 5 is the system error number that reads "Access is denied." The
// last field is the number shown, and 4000000000 is beyond a signed 32-bit integer, so it would
// turn negative if it were handled as one.
std::vector<UnmovableFileEntry> Unmovable() {
  return {{u"C:\\pagefile.sys", 0, 0, 3}, {u"C:\\$MFT", 1, 0, 2},     {u"C:\\boot.ini", 2, 0, 1},
          {u"C:\\locked.db", 3, 5, 4},    {u"C:\\skip.iso", 4, 0, 9}, {u"C:\\odd.bin", 7, 0, 4000000000u}};
}

// A model with one drive, which is also the current one. CStatisticsReport is constructed on the
// model inside, so the helper is declared before the report and outlives it.
struct ModelWithDrive {
  CModelDefrager model;
  // Fills the drive's entry and returns a reference into the model's map, so that a test can still
  // add the latest record. Calling it again overwrites the same entry. The file system given here
  // belongs to the entry and is separate from the record's own FileSystem field, so tests can make
  // the two differ.
  DriveEntry& Set(const EngineStatisticsRecord& record, const QString& file_system,
                  std::vector<UnmovableFileEntry> files = {}) {
    model.currentDrive = std::u16string(kDrive);
    DriveEntry& entry = model.drives[kDrive];
    entry.volumeGuid = kDrive;
    entry.EngineFileSystem = file_system;
    entry.statistics.EngineStatistics = record;
    entry.statistics.UnmovableFiles = std::move(files);
    return entry;
  }
};

// The text form ends its lines with CR LF on every platform, so splitting at a lone line feed
// would leave a carriage return behind each line.
QStringList Lines(const QString& text) { return text.split(QStringLiteral("\r\n")); }

// The cells of the text line that starts with `label` in its first column.
QStringList SectionTextRow(const QString& text, const QString& label) {
  // Takes the first matching line, drops its two border characters, splits at the box drawing's
  // column lines and trims the cells. The result includes the label as cell 0. An empty list means
  // that there is no such row, so a caller that reads cell 1 needs the row to be there.
  for (const QString& line : Lines(text)) {
    // Headings lose their first and last letters here, which keeps them from matching: the heading
    // "Drive Performance" becomes "rive Performanc", so only the table row of that name is found.
    const QString inner = line.mid(1, line.size() - 2);
    QStringList cells = inner.split(QRegularExpression(QStringLiteral("[\u2502\u2551]")));
    for (QString& cell : cells) cell = cell.trimmed();
    if (!cells.isEmpty() && cells.front() == label) return cells;
  }
  return {};
}

// Runs a tool to its end and returns its standard output followed by its error output, so that a
// failed check can print the tool's own message.
QString Run(const QString& program, const QStringList& arguments, int* exit_code = nullptr) {
  QProcess process;
  process.start(program, arguments);
  // Also false when the program could not be started. The exit code is then left as the caller set
  // it, and the returned text matches none of the expected ones.
  if (!process.waitForFinished(60000)) return QStringLiteral("<did not finish>");
  if (exit_code) *exit_code = process.exitCode();
  return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// Runs `handle` on the first modal window of type T to show: the dialogs
// open inside the call under test. Checked every few milliseconds until it
// shows, for 60 seconds at most; then whatever modal window is up is
// closed, so that the test fails instead of hanging.
template <typename T>
void WhenModal(QObject* context, std::function<void(T*)> handle) {
  // Must be called before the call that opens the dialog, because that call blocks until the
  // dialog closes. The dialog's own event loop then fires this timer.
  auto* timer = new QTimer(context);
  // Shared because the lambda outlives this function and, being stored by the connection, has to
  // own its clock.
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(timer, &QTimer::timeout, context, [timer, started, handle] {
    T* window = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!window && started->elapsed() < 60000) return;
    // Stopped before the handler runs: a handler may start an event loop of its own, in which a
    // running timer would call it a second time.
    timer->stop();
    // Deleted later, not at once, because this code runs inside the timer's own signal.
    timer->deleteLater();
    if (window)
      handle(window);
    else if (QWidget* other = QApplication::activeModalWidget())
      other->close();
  });
  timer->start(5);
}

// Golden files and the check script are read from the source tree, so CALVORIX_SOURCE_DIR has to
// name its root when the tests run.
QString SourceFile(const char* name) {
  return qEnvironmentVariable("CALVORIX_SOURCE_DIR") + QStringLiteral("/gui/pages/drive/tests/") +
         QString::fromLatin1(name);
}

}  // namespace

// Qt Test runs each private slot as a test of its own. Every slot builds its own model and report,
// so no test depends on what another one left behind. Tests that call a section without Build
// first set the report's public fields, such as BytesPerCluster and IsNtfs, by hand.
class StatisticsReportSectionsTest : public QObject {
  Q_OBJECT

 private slots:
  void theReportStartsWithTheDriveAndEachLaterSectionWithASeparator() {
    ModelWithDrive m;
    m.Set(RunRecord(), QStringLiteral("NTFS"), Unmovable());
    CStatisticsReport report(m.model, GetSkinColors());
    // Build comes before the single sections are asked for on the same report, so both are made
    // under the same cluster size, file system and kind of run and can be compared as text.
    const ReportSection all = report.Build();
    QVERIFY(all.Text.startsWith(QStringLiteral("System and Drive Information\r\n\r\n\u2554")));
    QVERIFY(all.Html.startsWith(QStringLiteral("<h3>System and Drive Information</h3>\r\n<table")));
    const ReportSection sections[] = {report.FragmentationSection(RunRecord(), nullptr),
                                      report.FilesAfterSection(RunRecord()),
                                      report.BeforeAfterSection(RunRecord()),
                                      report.DrivePerformanceSection(RunRecord()),
                                      report.FileOrganizationSection(RunRecord()),
                                      report.FileTypesSection(RunRecord()),
                                      report.MostFragmentedSection(RunRecord()),
                                      report.ExcludedFilesSection(Unmovable())};
    qsizetype text_at = 0, html_at = 0;
    for (const ReportSection& section : sections) {
      QVERIFY(section.Text.startsWith(QStringLiteral("\r\n\r\n")));
      QVERIFY(section.Html.startsWith(QStringLiteral("<br><br>")));
      // Each search starts where the previous section was found, so a section that moved ahead of
      // its predecessor is not found and gives -1. Zero would fail too, since the drive's own
      // section stands at the start.
      text_at = all.Text.indexOf(section.Text, text_at);
      html_at = all.Html.indexOf(section.Html, html_at);
      QVERIFY(text_at > 0 && html_at > 0);  // in the composition's order
    }
    // Ten rows of the drive, in order.
    const QStringList labels = {"Computer Name", "Analyzed", "Drive ID",    "Mount Point", "Drive Name",
                                "Kv Drive Name", "OS",       "File System", "Drive Size",  "Cluster Size"};
    const QString first = report.SystemAndDriveSection(RunRecord()).Text;
    qsizetype at = 0;
    for (const QString& label : labels) {
      // The border in front ties the label to the start of a row. Without it "Drive Name" would
      // also be found inside "Kv Drive Name", and a wrong order could pass.
      at = first.indexOf(QStringLiteral("\u2551 ") + label, at);
      QVERIFY2(at >= 0, qPrintable(label));
    }
    QCOMPARE(SectionTextRow(first, QStringLiteral("Analyzed"))[1], QStringLiteral("Wed Mar 15 12:00:00 2023"));
    QCOMPARE(SectionTextRow(first, QStringLiteral("Drive Size"))[1], QStringLiteral("390.63 MB"));
    QCOMPARE(SectionTextRow(first, QStringLiteral("Cluster Size"))[1], QStringLiteral("4 KB"));
    QCOMPARE(SectionTextRow(first, QStringLiteral("Drive ID"))[1], QString::fromStdU16String(kDrive));
    EngineStatisticsRecord undated = RunRecord();
    // A record without a date keeps its Analyzed row, but with an empty cell.
    undated.StatsDate = kNoDate;
    QCOMPARE(SectionTextRow(report.SystemAndDriveSection(undated).Text, QStringLiteral("Analyzed"))[1], QString());
  }

  void aDriveWithoutStatisticsStillGivesAReport() {
    ModelWithDrive m;
    m.model.currentDrive = std::u16string(kDrive);
    // Indexing the map creates the entry; only its GUID is filled in, so the drive is known but
    // has no engine statistics.
    m.model.drives[kDrive].volumeGuid = kDrive;
    CStatisticsReport report(m.model, GetSkinColors());
    const ReportSection empty = report.Build();
    QVERIFY(empty.Text.startsWith(QStringLiteral("System and Drive Information")));
    QCOMPARE(SectionTextRow(empty.Text, QStringLiteral("Elapsed Time"))[1], QStringLiteral("00:00:00"));
    // The organisation summary needs file types, and without a record there are none, so the whole
    // section is left out instead of showing zeros.
    QVERIFY(!empty.Text.contains(QStringLiteral("File Organization Summary")));
    // A boot-time record whose result record is of another kind: the
    // pass's counts show as zero.
    EngineStatisticsRecord boot;
    boot.Kind = 3;
    DriveEntry& entry = m.Set(boot, QStringLiteral("FAT32"));
    // Kind 3 asks for the boot-time form, whose counts come from a COffline record. With a
    // CAnalyze in its place there is nothing to read them from.
    entry.statistics.LatestRecord = std::make_unique<CDefragStatisticsData::CAnalyze>();
    const QString unpaired = report.Build().Text;
    QCOMPARE(SectionTextRow(unpaired, QStringLiteral("Number of System Files Defragmented"))[1], QStringLiteral("0"));
    QCOMPARE(SectionTextRow(unpaired, QStringLiteral("Directories")), (QStringList{"Directories", "0", "0", "0"}));
    // Without a current drive, or with one the model does not know, nothing.
    m.model.currentDrive.reset();
    QCOMPARE(report.Build().Html, QString());
    m.model.currentDrive = std::u16string(u"unknown");
    QCOMPARE(report.Build().Text, QString());
  }

  void runTimesAndFileCounts() {
    CModelDefrager model;
    CStatisticsReport report(model, GetSkinColors());
    // Set by hand, as Build is not called here. It picks the rows of an online run, for which the
    // boot-time record may be null.
    report.IsOnlineRun = true;
    const struct {
      double elapsed;
      int32_t before, after;
      double performance;
      const char *time, *defragmented, *performance_text;
    } cases[] = {{59999, 10, 4, 87.5, "00:00:59", "6", "87.5%"},
                 {360000000, 4, 4, 3, "100:00:00", "0", "3%"},
                 {3725500, 3, 9, 0, "01:02:05", "0", "0%"},
                 {-5, -2, -7, 99.25, "00:00:00", "5", "99.25%"}};
    for (const auto& c : cases) {
      EngineStatisticsRecord r;
      r.ElapsedTime = c.elapsed;
      r.CpuTime = c.elapsed;
      r.FragmentedFilesBefore = c.before;
      r.FragmentedFilesAfter = c.after;
      r.PerformancePercent = c.performance;
      const QString text = report.FragmentationSection(r, nullptr).Text;
      QCOMPARE(SectionTextRow(text, QStringLiteral("Elapsed Time"))[1], QString::fromLatin1(c.time));
      QCOMPARE(SectionTextRow(text, QStringLiteral("CPU Time"))[1], QString::fromLatin1(c.time));
      QCOMPARE(SectionTextRow(text, QStringLiteral("Number of Files Defragmented"))[1],
               QString::fromLatin1(c.defragmented));
      QCOMPARE(SectionTextRow(text, QStringLiteral("Drive Performance"))[1], QString::fromLatin1(c.performance_text));
      QVERIFY(!text.contains(QStringLiteral("System Files")));
    }
    report.IsOnlineRun = false;
    // A boot-time run swaps the rows: the count comes straight from the boot record, and the
    // online count and the drive performance disappear.
    CDefragStatisticsData::COffline boot;
    boot.SystemFilesDefragmented = 13;
    const QString text = report.FragmentationSection(EngineStatisticsRecord(), &boot).Text;
    QCOMPARE(SectionTextRow(text, QStringLiteral("Number of System Files Defragmented"))[1], QStringLiteral("13"));
    QVERIFY(!text.contains(QStringLiteral("Drive Performance")));
    QVERIFY(!text.contains(QStringLiteral("Number of Files Defragmented")));
  }

  // The table shows fragments beyond one per item, although the fields are already named as
  // excess. The item count is subtracted and the result stops at zero: metadata gives 14 - 10 = 4
  // and 10 - 10 = 0, the non-resident attributes 9 - 5 = 4 and 3 - 5 = -2, shown as 0, and
  // directories 52 - 40 = 12 and 41 - 40 = 1.
  void bootTimeDataTypesByFileSystem() {
    CDefragStatisticsData::COffline boot;
    boot.MftExcessFragmentsBefore = 1;
    boot.MftExcessFragmentsAfter = 0;
    boot.MetadataFileCount = 10;
    boot.MetadataExcessFragmentsBefore = 14;
    boot.MetadataExcessFragmentsAfter = 10;
    boot.NonResidentAttributeCount = 5;
    boot.NonResidentExcessFragmentsBefore = 9;
    boot.NonResidentExcessFragmentsAfter = 3;
    boot.DirectoryCount = 40;
    boot.DirectoryFragmentsBefore = 52;
    boot.DirectoryFragmentsAfter = 41;
    const struct {
      const char16_t* file_system;
      QStringList rows;
    } cases[] = {
        {u"ntfs", {"MFT|N/A|0|0", "MetaData|10|4|0", "Non-Resident|5|4|0"}},
        {u"NTFS-3G", {"MFT|N/A|0|0", "MetaData|10|4|0", "Non-Resident|5|4|0"}},
        {u"FAT32", {"Directories|40|12|1"}},
        {u"NTF", {"Directories|40|12|1"}},
    };
    for (const auto& c : cases) {
      ModelWithDrive m;
      EngineStatisticsRecord r;
      r.Kind = 3;
      r.FileSystem = c.file_system;
      // "X" for the entry's file system shows that these rows follow the record's FileSystem; were
      // the entry's used, the NTFS cases would fail.
      DriveEntry& entry = m.Set(r, QStringLiteral("X"));
      auto offline = std::make_unique<CDefragStatisticsData::COffline>(boot);
      entry.statistics.LatestRecord = std::move(offline);
      CStatisticsReport report(m.model, GetSkinColors());
      const ReportSection all = report.Build();
      const ReportSection types = report.BootTimeDataTypesSection(r, boot);
      QVERIFY(all.Text.contains(types.Text) && all.Html.contains(types.Html));
      QVERIFY(types.Text.startsWith(QStringLiteral("\r\n\r\n\u2554")));  // untitled
      QVERIFY(types.Html.startsWith(QStringLiteral("<br><br><table")));
      QStringList rows;
      // Looks for all four labels and keeps the rows that exist, so the comparison also fails when
      // a row of the other file system family appears.
      for (const char* label : {"MFT", "MetaData", "Non-Resident", "Directories"}) {
        const QStringList cells = SectionTextRow(types.Text, QString::fromLatin1(label));
        if (!cells.isEmpty()) rows << cells.join(QLatin1Char('|'));
      }
      QCOMPARE(rows, c.rows);
      QVERIFY(!all.Text.contains(QStringLiteral("Drive Performance")));
      QVERIFY(all.Text.contains(QStringLiteral("Number of System Files Defragmented")));
    }
  }

  void beforeAfterAndPerformanceRows() {
    CModelDefrager model;
    CStatisticsReport report(model, GetSkinColors());
    // 512 bytes a cluster turns the record's 256 and 512 clusters into 128 KB and 256 KB.
    report.BytesPerCluster = 512;
    EngineStatisticsRecord r = RunRecord();
    QString text = report.BeforeAfterSection(r).Text;
    // Two formats side by side: free space fragmentation has three fixed decimals, while file
    // fragmentation drops the trailing zeros.
    QCOMPARE(SectionTextRow(text, QStringLiteral("Percent Free Space Fragmentation")),
             (QStringList{"Percent Free Space Fragmentation", "12.500%", "7.000%"}));
    QCOMPARE(SectionTextRow(text, QStringLiteral("Percent File Fragmentation")),
             (QStringList{"Percent File Fragmentation", "12.5%", "0%"}));
    QCOMPARE(SectionTextRow(text, QStringLiteral("Number of Fragmented Files")),
             (QStringList{"Number of Fragmented Files", "10", "4"}));
    QCOMPARE(SectionTextRow(text, QStringLiteral("Largest Free Space Chunk")),
             (QStringList{"Largest Free Space Chunk", "128 KB", "256 KB"}));
    // An analysis: nothing before, so the after values on both sides.
    r.FragmentedFilesBefore = 0;
    r.FileFragmentationAfter = 2.75f;
    text = report.BeforeAfterSection(r).Text;
    QCOMPARE(SectionTextRow(text, QStringLiteral("Number of Fragmented Files")),
             (QStringList{"Number of Fragmented Files", "4", "4"}));
    QCOMPARE(SectionTextRow(text, QStringLiteral("Percent File Fragmentation")),
             (QStringList{"Percent File Fragmentation", "2.75%", "2.75%"}));
    // Not fewer after: the before count, the after percentage.
    r.FragmentedFilesBefore = 4;
    text = report.BeforeAfterSection(r).Text;
    QCOMPARE(SectionTextRow(text, QStringLiteral("Number of Fragmented Files"))[1], QStringLiteral("4"));
    QCOMPARE(SectionTextRow(text, QStringLiteral("Percent File Fragmentation"))[1], QStringLiteral("2.75%"));

    // 1532 - 1600 = -68: this difference is shown with its sign and is not held at zero, unlike
    // the count of files defragmented.
    r.FragmentedFilesAfter = 1600;  // more than all files
    const QString files = report.FilesAfterSection(r).Text;
    QCOMPARE(SectionTextRow(files, QStringLiteral("Number of Non-Fragmented Files"))[1], QStringLiteral("-68"));
    QCOMPARE(SectionTextRow(files, QStringLiteral("File Fragmentation Performance"))[1], QStringLiteral("Excellent"));
    QCOMPARE(SectionTextRow(files, QStringLiteral("Largest Free Space Performance"))[1], QStringLiteral("Good"));
    // Three line breaks in a row would be a doubled blank line inside the section.
    QVERIFY(!files.contains(QStringLiteral("\r\n\r\n\r\n")));

    const struct {
      bool ntfs;
      QStringList labels;
    } cases[] = {
        {true, {"Boot File Fragmentation", "Page File Fragmentation", "MFT Fragmentation", "Metadata"}},
        {false, {"Directories Fragmented", "Boot File Fragmentation", "Page File Fragmentation"}},
    };
    for (const auto& c : cases) {
      report.IsNtfs = c.ntfs;
      const ReportSection performance = report.DrivePerformanceSection(RunRecord());
      QVERIFY(performance.Text.startsWith(QStringLiteral("\r\n\r\nDrive Performance\r\n\r\n")));
      QVERIFY(performance.Html.startsWith(QStringLiteral("<br><br><h3>Drive Performance</h3>")));
      QStringList labels;
      for (const QString& line : Lines(performance.Text)) {
        // Takes the first cell of each line that opens with the double border, which skips
        // headings and ruled lines. The column header is a row too, so it is left out by its text.
        const QString label = line.mid(1).section(QChar(u'\u2502'), 0, 0).trimmed();
        if (line.startsWith(QChar(u'\u2551')) && label != QStringLiteral("Performance Indicator")) labels << label;
      }
      QCOMPARE(labels, c.labels);
    }
    report.IsNtfs = false;
    const QString performance = report.DrivePerformanceSection(RunRecord()).Text;
    // Sizes come from clusters of 512 bytes: 6 give 3 KB and 40 give 20 KB. The page file has no
    // file count, hence N/A, and its rating of 0 is outside the known ones.
    QCOMPARE(SectionTextRow(performance, QStringLiteral("Directories Fragmented")),
             (QStringList{"Directories Fragmented", "3", "3 KB", "5", "1.25%", "Poor"}));
    QCOMPARE(SectionTextRow(performance, QStringLiteral("Page File Fragmentation")),
             (QStringList{"Page File Fragmentation", "N/A", "0 b", "0", "0%", "Error: Unknown status"}));
    QCOMPARE(SectionTextRow(performance, QStringLiteral("Boot File Fragmentation")),
             (QStringList{"Boot File Fragmentation", "2", "20 KB", "6", "33.299999%", "Poor"}));
  }

  void fileOrganisationSplitsTheFreeSpaceOnNtfsOnly() {
    CModelDefrager model;
    CStatisticsReport report(model, GetSkinColors());
    report.BytesPerCluster = 1024;
    // The divisor for all percentages here: 1000 free clusters give 1.000%, the 800 outside the
    // zone 0.800%, and 25000 rarely modified clusters 25.000%.
    report.ClustersPerPercent = 1000;
    const EngineStatisticsRecord r = RunRecord();
    report.IsNtfs = true;
    QString text = report.FileOrganizationSection(r).Text;
    QCOMPARE(SectionTextRow(text, QStringLiteral("Free space")),
             (QStringList{"Free space", "N/A", "1000 KB", "1.000%"}));
    QCOMPARE(SectionTextRow(text, QStringLiteral("Free space outside the MFT Reserved zone")),
             (QStringList{"Free space outside the MFT Reserved zone", "N/A", "800 KB", "0.800%"}));
    QCOMPARE(SectionTextRow(text, QStringLiteral("Free space inside the MFT Reserved zone")),
             (QStringList{"Free space inside the MFT Reserved zone", "N/A", "200 KB", "0.200%"}));
    QCOMPARE(SectionTextRow(text, QStringLiteral("Rarely Modified")),
             (QStringList{"Rarely Modified", "1000", "24.41 MB", "25.000%"}));
    report.IsNtfs = false;
    text = report.FileOrganizationSection(r).Text;
    QCOMPARE(SectionTextRow(text, QStringLiteral("Free space")),
             (QStringList{"Free space", "N/A", "1000 KB", "1.000%"}));
    // The record still holds zone figures here; it is IsNtfs alone that keeps them out of the
    // report.
    QVERIFY(!text.contains(QStringLiteral("MFT Reserved zone")));

    // No file types: no organisation summary at all, and the types table
    // only as a heading in the HTML.
    EngineStatisticsRecord bare = r;
    // The file counts stay in the record, so this shows that an empty type list by itself removes
    // the organisation summary.
    bare.FileTypes.clear();
    bare.MostFragmentedFiles.clear();
    const ReportSection organisation = report.FileOrganizationSection(bare);
    QVERIFY(organisation.Text.isEmpty() && organisation.Html.isEmpty());
    const ReportSection types = report.FileTypesSection(bare);
    QCOMPARE(types.Text, QString());
    QVERIFY(types.Html.contains(QStringLiteral("<h3>File Types</h3>")));
    const ReportSection most = report.MostFragmentedSection(bare);
    QVERIFY(most.Text.isEmpty() && most.Html.isEmpty());
    const ReportSection excluded = report.ExcludedFilesSection({});
    QVERIFY(excluded.Text.isEmpty() && excluded.Html.isEmpty());
  }

  void fileListsKeepEveryEntryInOrder() {
    CModelDefrager model;
    CStatisticsReport report(model, GetSkinColors());
    report.BytesPerCluster = 4096;
    EngineStatisticsRecord r;
    // Entry i takes 2i clusters and has 1000 - i fragments, so each row is unique and its place in
    // the list can be read from its name.
    for (int i = 0; i < 250; ++i)
      r.MostFragmentedFiles.push_back({u"C:\\f" + QString::number(i).toStdU16String(), 2.0 * i, 1000 - i, 0});
    const ReportSection most = report.MostFragmentedSection(r);
    // The title's 100 is fixed text and does not limit the list: all 250 entries are kept.
    QVERIFY(
        most.Text.startsWith(QStringLiteral("\r\n\r\nList of the 100 most fragmented files and directories\r\n\r\n")));
    // 250 entries and the header row.
    QCOMPARE(most.Html.count(QStringLiteral("<tr>")), 251);
    qsizetype at = 0;
    for (int i = 0; i < 250; ++i) {
      // The size is 2i clusters of 4096 bytes, which is 8192i. The closing tag after the number
      // keeps f1 from matching f10, and searching from the last hit checks the order.
      at = most.Html.indexOf(
          QStringLiteral("<td>%1</td><td>%2</td><td>C:\\f%3</td>").arg(1000 - i).arg(FormatByteSize(8192.0 * i)).arg(i),
          at);
      QVERIFY2(at > 0, qPrintable(QString::number(i)));
    }

    const ReportSection excluded = report.ExcludedFilesSection(Unmovable());
    // The cells are name, number and reason. An unknown reason leaves its cell empty, but the
    // entry stays in the list.
    const QStringList reasons[] = {
        {"C:\\pagefile.sys", "3", "Access Denied"}, {"C:\\$MFT", "2", "Meta Data"},
        {"C:\\boot.ini", "1", "System File"},       {"C:\\locked.db", "4", "Access is denied."},
        {"C:\\skip.iso", "9", "Excluded"},          {"C:\\odd.bin", "4000000000", ""}};
    for (const QStringList& row : reasons) QCOMPARE(SectionTextRow(excluded.Text, row[0]), row);
    QVERIFY(excluded.Html.contains(QStringLiteral("<td>C:\\odd.bin</td><td>4000000000</td><td></td>")));
  }

  void theCompositionsMatchTheirGoldenFiles() {
    const struct {
      const char* golden;
      bool boot_time;
    } cases[] = {{"RunReport.txt", false}, {"BootTimeReport.txt", true}};
    for (const auto& c : cases) {
      ModelWithDrive m;
      EngineStatisticsRecord r = RunRecord();
      if (c.boot_time) {
        r.Kind = 3;
        r.FileSystem = u"FAT32";
      }
      // The entry's file system and the record's are changed together here, so that both speak of
      // the same drive.
      DriveEntry& entry = m.Set(r, c.boot_time ? QStringLiteral("FAT32") : QStringLiteral("NTFS"), Unmovable());
      if (c.boot_time) {
        auto boot = std::make_unique<CDefragStatisticsData::COffline>();
        boot->SystemFilesDefragmented = 40;
        boot->DirectoryCount = 40;
        // Gives a directories row of 40 items with 52 - 40 = 12 excess fragments before and none
        // after.
        boot->DirectoryFragmentsBefore = 52;
        boot->DirectoryFragmentsAfter = 40;
        entry.statistics.LatestRecord = std::move(boot);
      }
      CStatisticsReport report(m.model, GetSkinColors());
      const QString text = report.Build().Text;
      QFile golden(SourceFile(c.golden));
      // With this variable set the test writes the golden files and compares nothing, so such a
      // run says nothing about the report. The differences have to be read by eye before the new
      // files are kept.
      if (qEnvironmentVariableIsSet("CALVORIX_WRITE_GOLDEN")) {
        QVERIFY(golden.open(QIODevice::WriteOnly));
        golden.write(text.toUtf8());
        continue;
      }
      // Opened without text mode, so the CR LF line ends take part in the comparison.
      QVERIFY2(golden.open(QIODevice::ReadOnly), qPrintable(golden.fileName()));
      QCOMPARE(text, QString::fromUtf8(golden.readAll()));
    }
  }

  void savedFilesAreUtf16WithTheirFormByName() {
    QTemporaryDir dir;
    ModelWithDrive m;
    m.Set(RunRecord(), QStringLiteral("NTFS"), Unmovable());
    CStatisticsReport report(m.model, GetSkinColors());
    const ReportSection built = report.Build();
    const struct {
      const char* name;
      bool html;
    } cases[] = {{"x.htm", true}, {"x.html", true}, {"x.txt", false}, {"x.log", false}, {"x", false}, {"x.HTM", false}};
    for (const auto& c : cases) {
      const QString path = dir.filePath(QString::fromLatin1(c.name));
      QVERIFY(report.WriteToFile(path));
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QByteArray bytes = file.readAll();
      // The little-endian byte-order mark, by which other programs recognise the encoding.
      QVERIFY(bytes.startsWith("\xFF\xFE"));
      QVERIFY(Run(QStringLiteral("file"), {path}).contains(QStringLiteral("UTF-16, little-endian")));
      int code = -1;
      const QString decoded = Run(QStringLiteral("iconv"), {"-f", "UTF-16LE", "-t", "UTF-8", path}, &code);
      QCOMPARE(code, 0);
      // iconv may keep the byte-order mark as a character or drop it.
      const QString body = decoded.startsWith(QChar(0xFEFF)) ? decoded.mid(1) : decoded;
      if (c.html) {
        QVERIFY(body.startsWith(QStringLiteral("<html>\r\n<title>Calvorix  Statistics</title>\r\n<head>\r\n")));
        QVERIFY(body.contains(QStringLiteral("  td { padding-left: 8px; padding-right: 8px }\r\n")));
        QVERIFY(body.contains(QStringLiteral("<body>\r\n<h3>System and Drive Information</h3>")));
        QVERIFY(body.contains(built.Html));
        QVERIFY(body.endsWith(QStringLiteral("\r\n</body>\r\n</html>")));
        // The parser takes it, and a name holding markup characters is text.
        const QString parsed =
            Run(QStringLiteral("xmllint"), {"--html", "--xpath", "string(//td[contains(., 'a<')])", path}, &code);
        QCOMPARE(code, 0);
        QVERIFY2(parsed.contains(QStringLiteral("C:\\big\\a<&'b>.bin")), qPrintable(parsed));
      } else {
        QCOMPARE(body, built.Text);
        QVERIFY(body.startsWith(QStringLiteral("System and Drive Information")));
        // The script reads the saved file itself and reports through its exit code; its output
        // becomes the failure message.
        const QString check = Run(QStringLiteral("python3"), {SourceFile("check_report_text.py"), path}, &code);
        QVERIFY2(code == 0, qPrintable(check));
      }
    }
  }

  void aSaveThatCannotCompleteKeepsTheOldFile() {
    QTemporaryDir dir;
    ModelWithDrive m;
    m.Set(RunRecord(), QStringLiteral("NTFS"));
    CStatisticsReport report(m.model, GetSkinColors());
    // A file where the folder should be: nothing can be created below it.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write("old");
    blocker.close();
    QVERIFY(!report.WriteToFile(dir.filePath(QStringLiteral("blocker/x.txt"))));
    QVERIFY(blocker.open(QIODevice::ReadOnly));
    QCOMPARE(blocker.readAll(), QByteArray("old"));
    // A complete save replaces an existing file.
    QVERIFY(report.WriteToFile(blocker.fileName()));
    // Asked by name, since the QFile object is still open on what it read before the save. The old
    // content was three bytes, so any size above 1000 has to be the new report.
    QVERIFY(QFileInfo(blocker.fileName()).size() > 1000);
    // Hidden files are listed too, so a temporary file left beside the target by either save would
    // show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"blocker"});
  }

  void thePrintedPageCarriesItsHeaderAndRatingPictures() {
    ModelWithDrive m;
    m.Set(RunRecord(), QStringLiteral("NTFS"), Unmovable());
    CStatisticsReport report(m.model, GetSkinColors());
    const QString page = report.PrintDocument();
    QVERIFY(page.startsWith(QStringLiteral("<html>\r\n<title>Calvorix Statistics</title>\r\n<head>")));
    QVERIFY(page.contains(QStringLiteral("<body bgcolor=\"white\">\r\n<img src=\":/images/log_header.png\">\r\n")));
    const QString folder = GetSkinColors().FolderName();
    // The rating words are padded to the nine letters of "Excellent": "Good" and "Poor" are each
    // followed by five spaces. The picture comes from the current skin's folder.
    QVERIFY(page.contains(QStringLiteral("<td><table><tr><td><img src=\":/images/%1/status_good_16.png\"></td>"
                                         "<td>&nbsp;&nbsp;&nbsp;Good     </td></tr></table></td>")
                              .arg(folder)));
    QVERIFY(page.contains(QStringLiteral("<td>&nbsp;&nbsp;&nbsp;Poor     </td>")));
    QVERIFY(page.contains(QStringLiteral("<td>&nbsp;&nbsp;&nbsp;Excellent</td>")));
    // An unknown rating keeps its padded text, without a picture.
    QVERIFY(page.contains(QStringLiteral(
        "<td valign=\"middle\">&nbsp;&nbsp;&nbsp;&nbsp;Error: Unknown status&nbsp;&nbsp;&nbsp;&nbsp;</td>")));
    QVERIFY(page.contains(QStringLiteral("<th>&nbsp;&nbsp;&nbsp;&nbsp;Computer Name&nbsp;&nbsp;&nbsp;&nbsp;</th>")));
    QVERIFY(page.contains(QStringLiteral("a&lt;&amp;'b&gt;.bin")));
    // The markup can name a picture that is not in the resources and still match the checks above,
    // so each one is looked up as well.
    for (const QString& image :
         {QStringLiteral(":/images/log_header.png"), QStringLiteral(":/images/%1/status_excellent_16.png").arg(folder),
          QStringLiteral(":/images/%1/status_good_16.png").arg(folder),
          QStringLiteral(":/images/%1/status_poor_16.png").arg(folder)})
      QVERIFY2(QFile::exists(image), qPrintable(image));

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    // The PDF format and file name send the job to a file, so this part runs without any printer
    // installed.
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    report.PrintTo(printer);
    int code = -1;
    // The final dash makes pdftotext write to standard output, where Run picks the text up.
    const QString text = Run(QStringLiteral("pdftotext"), {"-layout", pdf, "-"}, &code);
    QCOMPARE(code, 0);
    for (const char* shown :
         {"System and Drive Information", "WORKSTATION", "Windows 7 Service Pack 1", "Percent Free Space Fragmentation",
          "12.500%", "C:\\big\\a<&'b>.bin", "Documents <&'>", "Access is denied.", "List of Excluded Files"})
      QVERIFY2(text.contains(QString::fromUtf8(shown)), shown);
    // The narrow table's words wrap whole: none is broken inside.
    for (const char* broken : {"Perform", "Fragmentati", "Fragmente"})
      QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QString::fromLatin1(broken)))), broken);

    // Page 1 as a picture: the rating pictures' own colour is on it.
    const QString png = dir.filePath(QStringLiteral("page"));
    Run(QStringLiteral("pdftoppm"), {"-png", "-r", "96", "-f", "1", "-l", "1", "-singlefile", pdf, png}, &code);
    QCOMPARE(code, 0);
    const QImage rendered(png + QStringLiteral(".png"));
    QVERIFY(!rendered.isNull());
    // Kept beside the screen tests' pictures for a look.
    const QString pictures = qEnvironmentVariable("CALVORIX_SCREENSHOT_DIR");
    if (!pictures.isEmpty() && QDir().mkpath(pictures))
      rendered.save(pictures + QStringLiteral("/statistics_report_page1.png"));
    const QImage good(QStringLiteral(":/images/%1/status_good_16.png").arg(folder));
    QVERIFY(!good.isNull());
    // The strongest colour of the picture is searched for on the page, because scaling changes the
    // edge pixels but leaves some of the solid area. Ten near matches are enough.
    const QColor mark = MostSaturated(good);
    QVERIFY2(CountNear(rendered, mark) >= 10, qPrintable(mark.name()));
  }

  // The dialog is the machine's: it opens in the machine's documents and a
  // plain name under the HTML filter is saved as HTML with its extension.
  void theMenuSavesThroughTheFileDialog() {
    // The order matters: the prefix stands before the registry and the drives are set up, and the
    // documents folder is asked for only after both.
    TestPrefix prefix("statistics-save");
    QCOMPARE(win::registry::InitializeMachine(), 0);
    QCOMPARE(win::fs::InitializeDrives(), 0u);
    const QString documents = MachineDocumentsFolder();
    QVERIFY(!documents.isEmpty());
    QDir dir(documents);
    ModelWithDrive m;
    m.Set(RunRecord(), QStringLiteral("NTFS"), Unmovable());
    CStatisticsReport report(m.model, GetSkinColors());
    QWidget page;
    InstallStatisticsReportMenu(&page, &report);
    // Under this policy Qt builds the context menu from the widget's own actions, so the list
    // checked next is the menu that the user sees.
    QCOMPARE(page.contextMenuPolicy(), Qt::ActionsContextMenu);
    const QList<QAction*> actions = page.actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), QStringLiteral("Save Statistics To File"));
    QCOMPARE(actions[1]->text(), QStringLiteral("Print"));

    QString caption, openedIn;
    QStringList filters;
    // Prepares the reply to the next file dialog, so it is called before each trigger. An empty
    // file name means cancel. The name and filter are captured by value because the handler runs
    // after this call has returned; the results go by reference into the test's variables.
    auto answer = [&](const QString& file, const QString& filter) {
      WhenModal<QFileDialog>(this, [&, file, filter](QFileDialog* dialog) {
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        openedIn = dialog->directory().absolutePath();
        if (file.isEmpty()) return dialog->reject();
        dialog->selectNameFilter(filter);
        // Qt sends this signal when the user picks a filter. The choice is made by code here, so
        // the signal is sent by hand for whoever listens to it.
        emit dialog->filterSelected(filter);
        dialog->selectFile(file);
        // Called by name because accept is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
      });
    };
    answer(QString(), QString());  // cancelled: nothing is written
    actions[0]->trigger();
    QCOMPARE(caption, QStringLiteral("Save Statistics To File"));
    QCOMPARE(filters, (QStringList{"HTML Format (*.htm *.html)", "Text Format (*.txt *.log)"}));
    QCOMPARE(openedIn, dir.absolutePath());
    QVERIFY(dir.entryList(QDir::Files).isEmpty());
    // A name without an extension gets one from the filter: .html under the HTML filter, although
    // .htm is listed first there, and .txt under the text filter.
    answer(QStringLiteral("report1"), filters[0]);
    actions[0]->trigger();
    QFile saved(dir.filePath(QStringLiteral("report1.html")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The length is given because the bytes contain zeros: 2 for the byte-order mark and 12 for
    // the six UTF-16 characters of <html>.
    QVERIFY(saved.readAll().startsWith(QByteArray("\xFF\xFE<\0h\0t\0m\0l\0>\0", 14)));
    // The text filter: the text form, under the filter's own extension.
    answer(QStringLiteral("report2"), filters[1]);
    actions[0]->trigger();
    QFile text(dir.filePath(QStringLiteral("report2.txt")));
    QVERIFY(text.open(QIODevice::ReadOnly));
    QVERIFY(!text.readAll().contains(QByteArray("<\0h\0t\0m\0l\0", 10)));

    // The chosen folder is gone when the report is written: the user is told
    // the machine's name of the file.
    const QString folder = dir.filePath(QStringLiteral("gone"));
    const QString lost = folder + QStringLiteral("/statistics.txt");
    QVERIFY(QDir().mkpath(folder));
    // The same file under its two names: the host path is used to create and check the folder, the
    // machine's path is typed and expected back in the warning.
    const QString machine = QString::fromStdU16String(win::fs::WindowsPathOf(lost.toStdString()));
    QVERIFY(machine.startsWith(QStringLiteral("C:\\")));
    QString warning;
    WhenModal<QFileDialog>(this, [&](QFileDialog* dialog) {
      // Typed as the machine names it.
      dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(machine);
      // Gone once the dialog has taken the name, before the report is written.
      QObject::connect(dialog, &QDialog::accepted, [folder] { QDir(folder).removeRecursively(); });
      QMetaObject::invokeMethod(dialog, "accept");
      // Started from within the first handler: the warning opens only after the file dialog has
      // ended, and the new timer then fires in the message box's event loop.
      WhenModal<QMessageBox>(this, [&](QMessageBox* box) {
        warning = box->windowTitle() + QLatin1Char('|') + box->text();
        box->accept();
      });
    });
    actions[0]->trigger();
    QCOMPARE(warning, QStringLiteral("Calvorix|The statistics could not be saved to %1.").arg(machine));
    QVERIFY(!QFile::exists(lost));
  }

  // Without a printer the print dialog still offers a document file.
  void withoutAPrinterThePrintDialogOffersAFile() {
    QPrinter probe(QPrinter::ScreenResolution);
    // An empty name means that no default printer was found, the only state in which the offer of
    // a file can be checked.
    if (!probe.printerName().isEmpty()) QSKIP("a printer is installed here; the print dialog is a manual check");
    CModelDefrager model;
    CStatisticsReport report(model, GetSkinColors());
    bool offered = false;
    WhenModal<QPrintDialog>(this, [&](QPrintDialog* dialog) {
      // Read while the dialog is open, before anything is chosen, so it shows the preset.
      // Rejecting then ends Print without output.
      offered = dialog->printer()->outputFormat() == QPrinter::PdfFormat;
      dialog->reject();
    });
    report.Print();
    QVERIFY(offered);
  }

 private:
  // The opaque pixel with the highest HSV saturation, the first in row order when several are
  // equal. Partly transparent pixels are passed over, since they would mix with the page when
  // drawn. The start value, white, has saturation 0, so a picture without any coloured opaque
  // pixel gives white.
  static QColor MostSaturated(const QImage& image) {
    QColor best(Qt::white);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() == 255 && c.hsvSaturation() > best.hsvSaturation()) best = c;
      }
    return best;
  }
  // Counts pixels whose red, green and blue differences add up to less than 40. Against (200, 30,
  // 30) the colour (210, 45, 40) is 10 + 15 + 10 = 35 away and counts; a sum of exactly 40 does
  // not.
  static int CountNear(const QImage& image, const QColor& color) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) <
            40)
          ++count;
      }
    return count;
  }
};

// The .moc include has to follow because the Q_OBJECT class is defined in a .cpp file: its
// generated code needs the complete class and is compiled here with it.
CALVORIX_GUI_TEST_MAIN(StatisticsReportSectionsTest)
#include "StatisticsReportSectionsTest.moc"
