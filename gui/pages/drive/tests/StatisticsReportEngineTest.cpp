// The statistics report of a real analysis: the engine of a test machine
// analyses its FAT image drive G:, the engine client fetches the record and
// the unmovable files, and every value cell of the report is the record's
// own field. The saved text passes the independent box-drawing check, the
// saved HTML the HTML parser.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "GuiTestMachine.h"
#include "ModelDefrager.h"
#include "Numbers.h"
#include "Nq2EngineInterface.h"
#include "OleDate.h"
#include "StatisticsReport.h"
#include "TestSupport.h"

namespace {

constexpr int kWaitMs = 120000;

QStringList TextRow(const QString& text, const QString& label) {
  for (const QString& line : text.split(QStringLiteral("\r\n"))) {
    QStringList cells =
        line.mid(1, line.size() - 2).split(QRegularExpression(QStringLiteral("[\u2502\u2551]")));
    for (QString& cell : cells) cell = cell.trimmed();
    if (!cells.isEmpty() && cells.front() == label) return cells;
  }
  return {};
}

}  // namespace

class StatisticsReportEngineTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    // A few files, one of them named with markup characters.
    const std::filesystem::path image = m_machine.Prefix() / "images" / "g.img";
    const std::filesystem::path one = m_machine.Prefix() / "one.bin", two = m_machine.Prefix() / "a&b.txt";
    std::ofstream(one, std::ios::binary) << std::string(1 << 20, 'A');
    std::ofstream(two, std::ios::binary) << std::string(5000, 'B');
    QCOMPARE(RunProgram("/usr/bin/mcopy", {"-i", image.string(), one.string(), two.string(), "::/"}), 0);
    QCOMPARE(m_engine.Init(u"", u"", u"", u""), S_OK);
    std::list<std::u16string> volumes;
    QCOMPARE(m_engine.GetVolumeGuids(&volumes), S_OK);
    for (const std::u16string& volume : volumes) {
      std::u16string name;
      if (SUCCEEDED(m_engine.GetDriveDisplayName(volume, &name)) && name.rfind(u"G:", 0) == 0) m_volume = volume;
    }
    QVERIFY2(!m_volume.empty(), "the image drive is among the engine's volumes");

    QSignalSpy completed(&m_engine, &CNq2EngineInterface::OpCompleted);
    QCOMPARE(m_engine.Analyze(m_volume), S_OK);
    QTRY_VERIFY_WITH_TIMEOUT(completed.count() >= 1, kWaitMs);

    DriveEntry entry;
    QCOMPARE(m_engine.GetDriveInfo(m_volume, &entry, false), S_OK);
    EngineStatisticsRecord record;
    QCOMPARE(m_engine.GetStatisticsInfo(m_volume, &record), S_OK);
    std::vector<UnmovableFileEntry> unmovable;
    QCOMPARE(m_engine.GetUnmovableFiles(m_volume, &unmovable), S_OK);
    entry.statistics.EngineStatistics = record;
    entry.statistics.UnmovableFiles = unmovable;
    m_model.drives[m_volume] = std::move(entry);
    m_model.currentDrive = m_volume;
    m_record = record;
  }

  void everyValueCellIsTheRecordsField() {
    const EngineStatisticsRecord& r = m_record;
    QCOMPARE(r.Kind, 0);
    QVERIFY(r.TotalClusters > 0 && r.BytesPerCluster > 0);
    CStatisticsReport report(m_model, QStringLiteral("gray"));
    const ReportSection built = report.Build();
    const QString text = built.Text;
    QVERIFY(text.startsWith(QStringLiteral("System and Drive Information\r\n\r\n")));
    QVERIFY(!report.IsNtfs);
    QVERIFY(report.IsOnlineRun);

    const double cluster = r.BytesPerCluster;
    auto size = [&](double clusters) { return FormatByteSize(clusters * cluster); };
    auto percent = [&](double clusters) {
      return QString::number(clusters / (r.TotalClusters / 100.0), 'f', 3) + QLatin1Char('%');
    };
    auto s = [](const std::u16string& value) { return QString::fromStdU16String(value); };
    auto n = [](int32_t value) { return QString::number(value); };
    const QDateTime date = [&] {
      QDateTime d = VariantTimeToDateTime(r.StatsDate);
      d.setTimeSpec(Qt::UTC);
      return d.toLocalTime();
    }();
    const struct {
      QString label;
      QStringList values;
    } rows[] = {
        {"Computer Name", {s(r.ComputerName)}},
        {"Analyzed", {date.toString(Qt::TextDate)}},
        {"Drive ID", {s(r.DriveId)}},
        {"Mount Point", {s(r.MountPoint)}},
        {"Drive Name", {s(r.DriveName)}},
        {"Kv Drive Name", {s(r.KvDriveName)}},
        {"OS", {s(r.OperatingSystem)}},
        {"File System", {m_model.drives.at(m_volume).fileSystem}},
        {"Drive Size", {size(r.TotalClusters)}},
        {"Cluster Size", {FormatByteSize(cluster)}},
        {"Total Number of Files", {n(r.TotalFiles)}},
        {"Total File Size", {size(r.TotalFilesSize)}},
        {"Number of Non-Fragmented Files", {n(r.TotalFiles - r.FragmentedFilesAfter)}},
        {"Fragmented Files Size", {size(r.FragmentedFilesSize)}},
        {"Number of Excess File Fragments", {n(r.FileExcessFragments)}},
        {"File Fragmentation Performance", {report.RatingText(r.FileFragmentationRating)}},
        {"Largest Free Space Performance", {report.RatingText(r.LargestFreeSpaceRating)}},
        {"Largest Free Space Chunk", {size(r.LargestFreeSpaceBefore), size(r.LargestFreeSpaceAfter)}},
        {"Percent Free Space Fragmentation",
         {QString::number(r.FreeSpaceFragmentationBefore, 'f', 3) + "%",
          QString::number(r.FreeSpaceFragmentationAfter, 'f', 3) + "%"}},
        {"Number of Fragmented Files",
         {n(r.FragmentedFilesBefore ? r.FragmentedFilesBefore : r.FragmentedFilesAfter), n(r.FragmentedFilesAfter)}},
        {"Directories Fragmented",
         {n(r.FragmentedDirectories), size(r.FragmentedDirectoriesSize), n(r.DirectoryExcessFragments),
          FormatArgFloat("%1%", r.DirectoryFragmentation), report.RatingText(r.DirectoryFragmentationRating)}},
        {"Boot File Fragmentation",
         {n(r.FragmentedBootFiles), size(r.FragmentedBootFilesSize), n(r.BootFilesExcessFragments),
          FormatArgFloat("%1%", r.BootFilesFragmentation), report.RatingText(r.BootFilesRating)}},
        {"Page File Fragmentation",
         {"N/A", size(r.PagefileSize), n(r.PagefileExcessFragments), FormatArgFloat("%1%", r.PagefileFragmentation),
          report.RatingText(r.PagefileRating)}},
    };
    for (const auto& row : rows) QCOMPARE(TextRow(text, row.label), QStringList{row.label} + row.values);
    QVERIFY(!text.contains(QStringLiteral("MFT Fragmentation")));

    if (!r.FileTypes.empty()) {
      const struct {
        QString label;
        int32_t count;
        double clusters;
      } organisation[] = {{"Rarely Modified", r.RarelyModifiedFiles, r.RarelyModifiedFilesSize},
                          {"Occasionally Modified", r.OccasionallyModifiedFiles, r.OccasionallyModifiedFilesSize},
                          {"Recently Modified", r.RecentlyModifiedFiles, r.RecentlyModifiedFilesSize},
                          {"Directory", r.Directories, r.DirectoriesSize},
                          {"Boot", r.BootFiles, r.BootFilesSize},
                          {"Excluded", r.ExcludedFiles, r.ExcludedFilesSize}};
      for (const auto& row : organisation)
        QCOMPARE(TextRow(text, row.label),
                 (QStringList{row.label, n(row.count), size(row.clusters), percent(row.clusters)}));
      QCOMPARE(TextRow(text, "Free space"),
               (QStringList{"Free space", "N/A", size(r.FreeClusters), percent(r.FreeClusters)}));
      for (const FileTypeEntry& type : r.FileTypes)
        QVERIFY(built.Html.contains(QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                                        .arg(s(type.TypeName).toHtmlEscaped(), size(type.TotalSize),
                                             percent(type.TotalSize), n(type.FileCount))));
    }
    // A FAT drive has no reserved zone: the engine sends zeros, and the one
    // free-space row is the free clusters alone.
    QCOMPARE(r.MftZoneClusters, 0.0);
    QCOMPARE(r.MftZoneUsedClusters, 0.0);
    for (const FragmentedFileEntry& file : r.MostFragmentedFiles)
      QVERIFY(built.Html.contains(QStringLiteral("<td>%1</td><td>%2</td><td>%3</td>")
                                      .arg(n(file.Fragments), size(file.Size), s(file.FileName).toHtmlEscaped())));
  }

  void theSavedFormsPassTheirIndependentChecks() {
    CStatisticsReport report(m_model, QStringLiteral("gray"));
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("g.txt")), html = dir.filePath(QStringLiteral("g.html"));
    QVERIFY(report.WriteToFile(text));
    QVERIFY(report.WriteToFile(html));
    QProcess check;
    check.start(QStringLiteral("python3"),
                {qEnvironmentVariable("CALVORIX_SOURCE_DIR") + QStringLiteral("/gui/pages/drive/tests/check_report_text.py"),
                 text});
    QVERIFY(check.waitForFinished(60000));
    QVERIFY2(check.exitCode() == 0, check.readAll().constData());
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {"--html", "--noout", html});
    QVERIFY(lint.waitForFinished(60000));
    QCOMPARE(lint.exitCode(), 0);
    // The page's title stands before its head, as the saved form has it;
    // that is the parser's only remark.
    for (const QByteArray& line : lint.readAllStandardError().split('\n'))
      QVERIFY2(!line.contains("error") || line.contains("misplaced <head> tag"), line.constData());
  }

 private:
  CGuiTestMachine m_machine{"statistics-report"};
  CNq2EngineInterface m_engine;
  std::u16string m_volume;
  CModelDefrager m_model;
  EngineStatisticsRecord m_record;
};

QTEST_MAIN(StatisticsReportEngineTest)
#include "StatisticsReportEngineTest.moc"
