// The statistics report of a real analysis: the engine of a test machine
// analyses its FAT image drive G: and an NTFS image N: and makes a
// boot-time pass over the folders of a FAT32 image B:; the engine client fetches the record and
// the unmovable files, and every value cell of the report is the record's
// own field. The saved text passes the independent box-drawing check, the
// saved HTML the HTML parser.
// Before Qt, whose "slots" keyword the engine's headers use as a name.
#include "engine/volume/tests/VolumeTestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ModelDefrager.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/Skin.h"
#include "gui/pages/drive/StatisticsReport.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace {

// Upper bound for one volume's operation, not a pause: the wait ends as soon as the completion has
// been seen.
constexpr int kReportWaitMs = 120000;

// Finds a table row in the report's text by its first cell. Each line loses its first and last
// character, the outer border, and is then cut at the inner box lines and trimmed: "│ Boot │ 5 │"
// gives {"Boot", "5"}. The first match wins. An empty list means that no such row exists, which
// the tests use to prove a row absent. A heading without borders never matches its own text,
// because it loses two letters.
QStringList TextRow(const QString& text, const QString& label) {
  for (const QString& line : text.split(QStringLiteral("\r\n"))) {
    QStringList cells = line.mid(1, line.size() - 2).split(QRegularExpression(QStringLiteral("[\u2502\u2551]")));
    for (QString& cell : cells) cell = cell.trimmed();
    if (!cells.isEmpty() && cells.front() == label) return cells;
  }
  return {};
}

}  // namespace

// Everything slow happens once in initTestCase, which leaves a record of each of the three volumes
// in m_model. The tests then only set currentDrive and build reports from the stored records, so
// they do not depend on each other's order.
class StatisticsReportEngineTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    // Small files with every other one deleted, then a big one that fills
    // the holes and so lies in pieces; one name holds markup characters.
    const std::filesystem::path images = m_machine.Prefix() / "images", g = images / "g.img";
    // The image option comes first and the target "::/" must be pushed last, since mcopy takes its
    // final argument as the destination.
    std::vector<std::string> copy = {"-i", g.string()};
    for (int i = 0; i < 10; ++i) {
      const std::filesystem::path file = m_machine.Prefix() / ("small" + std::to_string(i) + ".bin");
      std::ofstream(file, std::ios::binary) << std::string(20000, char('a' + i));
      copy.push_back(file.string());
    }
    const std::filesystem::path marked = m_machine.Prefix() / "a&b'c.txt";
    std::ofstream(marked, std::ios::binary) << std::string(5000, 'B');
    copy.push_back(marked.string());
    copy.push_back("::/");
    QCOMPARE(RunProgram("/usr/bin/mcopy", copy), 0);
    // Deletes small0, 2, 4, 6 and 8. The odd ones stay as walls between five holes of about 20000
    // bytes each, so none of these holes can take the 200000 bytes of big.bin in one piece.
    for (int i = 0; i < 10; i += 2)
      QCOMPARE(RunProgram("/usr/bin/mdel", {"-i", g.string(), "::/small" + std::to_string(i) + ".bin"}), 0);
    const std::filesystem::path big = m_machine.Prefix() / "big.bin";
    std::ofstream(big, std::ios::binary) << std::string(200000, 'Z');
    QCOMPARE(RunProgram("/usr/bin/mcopy", {"-i", g.string(), big.string(), "::/"}), 0);
    // A plain file serves as the volume: -F makes mkntfs accept something that is not a block
    // device, and -Q skips zeroing it and the search for bad sectors.
    const std::filesystem::path n = images / "n.img";
    QCOMPARE(RunProgram("/usr/bin/truncate", {"-s", "64M", n.string()}), 0);
    QCOMPARE(RunProgram("/usr/sbin/mkntfs", {"-F", "-Q", n.string()}), 0);
    QCOMPARE(win::fs::AttachDrive('N', n), 0u);
    // Folders that grew in turns, each scattered over a FAT32 volume, for a
    // boot-time pass over the directories.
    std::vector<volumetest::FatFile> files;
    // The round is the outermost loop, so each folder gets its 21 files in three batches of seven
    // with the other folders' files listed in between. With the loops the other way round each
    // folder's files would stand together in the list. Sizes run from 700 to 2566 bytes (700 + 311
    // * 6).
    for (int round = 0; round < 3; ++round)
      for (int d = 0; d < 3; ++d)
        for (int f = 0; f < 7; ++f)
          files.push_back({"::/dir" + std::to_string(d) + "/file" + std::to_string(round) + std::to_string(f) + ".dat",
                           static_cast<std::size_t>(700 + 311 * f)});
    const std::filesystem::path b = images / "b.img";
    volumetest::MakeFatImage(b, 32, 64, 1, files, {}, {});
    QCOMPARE(win::fs::AttachDrive('B', b), 0u);

    QCOMPARE(m_engine.Init(u"", u"", u"", u""), S_OK);
    std::list<std::u16string> volumes;
    QCOMPARE(m_engine.GetVolumeGuids(&volumes), S_OK);
    // The engine names volumes by its own keys, so the letters are matched against the start of
    // the display names; rfind with position 0 tests the beginning only. A volume without a
    // readable name is passed over, and a letter that is not found leaves its key empty for the
    // check below.
    for (const std::u16string& volume : volumes) {
      std::u16string name;
      if (FAILED(m_engine.GetDriveDisplayName(volume, &name))) continue;
      if (name.rfind(u"G:", 0) == 0) m_fat = volume;
      if (name.rfind(u"N:", 0) == 0) m_ntfs = volume;
      if (name.rfind(u"B:", 0) == 0) m_bootTime = volume;
    }
    QVERIFY2(!m_fat.empty() && !m_ntfs.empty() && !m_bootTime.empty(), "the images are among the engine's volumes");
    // Chooses folders as the data of the boot-time pass. It has to be set before DefragOffline is
    // called for this volume in the loop below.
    QCOMPARE(m_engine.SetOfflineDefragFlags(m_bootTime, Directories), S_OK);
    for (const std::u16string& volume : {m_fat, m_ntfs, m_bootTime}) {
      // The end comes on the listener's thread: taken over to this one
      // before it is read, as a spy's list would be read while it grows.
      bool ended = false;
      // Lives in the test's thread, so the queued call runs there. It is declared after `ended`
      // and inside the loop: at the end of each turn it is destroyed first, which cuts the
      // connection before the variables the lambda refers to are gone.
      QObject receiver;
      // Connected before the operation starts, so that a quick end is not missed. Once true,
      // `ended` stays true, and the end of another volume's operation neither sets nor clears it.
      connect(
          &m_engine, &CNq2EngineInterface::OpCompleted, &receiver,
          [&](const std::u16string& finished) { ended = ended || finished == volume; }, Qt::QueuedConnection);
      // S_OK here is not taken as the end of the work. The wait that follows runs the event loop,
      // without which the queued completion would never be delivered.
      QCOMPARE(volume == m_bootTime ? m_engine.DefragOffline(volume) : m_engine.Analyze(volume), S_OK);
      QTRY_VERIFY_WITH_TIMEOUT(ended, kReportWaitMs);
      DriveEntry entry;
      QCOMPARE(m_engine.GetDriveInfo(volume, &entry, false), S_OK);
      EngineStatisticsRecord record;
      QCOMPARE(m_engine.GetStatisticsInfo(volume, &record), S_OK);
      std::vector<UnmovableFileEntry> unmovable;
      QCOMPARE(m_engine.GetUnmovableFiles(volume, &unmovable), S_OK);
      entry.statistics.EngineStatistics = record;
      entry.statistics.UnmovableFiles = unmovable;
      // The entry is moved away here, so later steps must go through m_model.drives. The local
      // `record` was only copied into it and can still be used. The entry has to be in the model
      // before CreateOffline is handed that model.
      m_model.drives[volume] = std::move(entry);
      if (volume == m_bootTime) {
        // The record of a boot-time pass carries kind 3, that of a plain analysis kind 0, as
        // everyValueCellIsTheRecordsField checks.
        QCOMPARE(record.Kind, 3);
        CDefragStatisticsData::RecordPtr result;
        QCOMPARE(CDefragStatisticsData::CreateOffline(m_model, record, &result), S_OK);
        m_model.drives[volume].statistics.LatestRecord = std::move(result);
      }
    }
  }

  void aBootTimePassReportsItsDataTypes() {
    m_model.currentDrive = m_bootTime;
    const DriveStatistics& statistics = m_model.drives.at(m_bootTime).statistics;
    const EngineStatisticsRecord& r = *statistics.EngineStatistics;
    // A cast to a reference throws when the record is of another type, so a wrong kind of record
    // cannot slip through as a null pointer would.
    const auto& pass = dynamic_cast<const CDefragStatisticsData::COffline&>(*statistics.LatestRecord);
    // A precondition of the test: with equal numbers before and after, the Directories row could
    // not show whether its two excess columns were swapped.
    QVERIFY2(r.DirectoryFragmentsBefore > r.DirectoryFragmentsAfter, "the pass joined the folders' pieces");
    CStatisticsReport report(m_model, GetSkinColors());
    const QString text = report.Build().Text;
    QVERIFY(!report.IsOnlineRun);
    QVERIFY(!report.IsNtfs);
    // Uses the report's own ExcessCount, so the comparison proves which fields feed which cell,
    // not the arithmetic itself.
    auto excess = [](int32_t value, int32_t count) {
      return QString::number(CStatisticsReport::ExcessCount(uint32_t(value), uint32_t(count)));
    };
    QCOMPARE(
        TextRow(text, "Number of System Files Defragmented"),
        (QStringList{"Number of System Files Defragmented", QString::number(uint32_t(pass.SystemFilesDefragmented))}));
    QCOMPARE(TextRow(text, "Directories"), (QStringList{"Directories", QString::number(r.DirectoryCount),
                                                        excess(r.DirectoryFragmentsBefore, r.DirectoryCount),
                                                        excess(r.DirectoryFragmentsAfter, r.DirectoryCount)}));
    QVERIFY(text.contains(QStringLiteral("\r\n\r\nFile Types\r\n")));
    // Two searches are needed: TextRow sees only the rows of a table, while a section heading
    // stands alone on its line and is found by the line breaks around it.
    for (const char* absent : {"Drive Performance", "Before", "Number of Files Defragmented", "MFT"})
      QVERIFY2(TextRow(text, absent).isEmpty() && !text.contains(QStringLiteral("\r\n%1\r\n").arg(absent)), absent);
  }

  void everyValueCellIsTheRecordsField_data() {
    QTest::addColumn<bool>("ntfs");
    QTest::newRow("FAT") << false;
    QTest::newRow("NTFS") << true;
  }

  // Runs once for each data row. Expected cells are worked out from the stored record and compared
  // with the text that Build gives for the same drive.
  void everyValueCellIsTheRecordsField() {
    QFETCH(bool, ntfs);
    const std::u16string volume = ntfs ? m_ntfs : m_fat;
    m_model.currentDrive = volume;
    const EngineStatisticsRecord& r = *m_model.drives.at(volume).statistics.EngineStatistics;
    QCOMPARE(r.Kind, 0);
    // Total clusters are the divisor of every percentage below and bytes per cluster the factor of
    // every size, so a zero in either would make the expected cells meaningless.
    QVERIFY(r.TotalClusters > 0 && r.BytesPerCluster > 0);
    CStatisticsReport report(m_model, GetSkinColors());
    const ReportSection built = report.Build();
    const QString text = built.Text;
    QVERIFY(text.startsWith(QStringLiteral("System and Drive Information\r\n\r\n")));
    QCOMPARE(report.IsNtfs, ntfs);
    QVERIFY(report.IsOnlineRun);

    // The record counts sizes in clusters. As a double, the factor keeps large volumes from
    // overflowing an integer product: 50 clusters of 2048 bytes become 102400 bytes before
    // formatting.
    const double cluster = r.BytesPerCluster;
    auto size = [&](double clusters) { return FormatByteSize(clusters * cluster); };
    // Share of the whole volume with three decimals: 250 of 1000 clusters is 250 / 10.0, shown as
    // "25.000%".
    auto percent = [&](double clusters) {
      return QString::number(clusters / (r.TotalClusters / 100.0), 'f', 3) + QLatin1Char('%');
    };
    auto s = [](const std::u16string& value) { return QString::fromStdU16String(value); };
    auto n = [](int32_t value) { return QString::number(value); };
    // The record's date is in UTC. setTimeSpec changes only the label and leaves the clock reading
    // alone; toLocalTime then shifts it, so 12:00 becomes 14:00 in a zone two hours ahead.
    const QDateTime date = [&] {
      QDateTime d = VariantTimeToDateTime(r.StatsDate);
      d.setTimeSpec(Qt::UTC);
      return d.toLocalTime();
    }();
    // Each entry holds a label and the cells expected after it. Where a row has a before and an
    // after value, before comes first. A fragmented-file count of 0 before is replaced by the
    // count after, so 0 and 3 are expected as "3" and "3".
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
        {"File System", {m_model.drives.at(volume).EngineFileSystem}},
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
        {"Boot File Fragmentation",
         {n(r.FragmentedBootFiles), size(r.FragmentedBootFilesSize), n(r.BootFilesExcessFragments),
          FormatArgFloat("%1%", r.BootFilesFragmentation), report.RatingText(r.BootFilesRating)}},
        {"Page File Fragmentation",
         {"N/A", size(r.PagefileSize), n(r.PagefileExcessFragments), FormatArgFloat("%1%", r.PagefileFragmentation),
          report.RatingText(r.PagefileRating)}},
    };
    // Whole lists are compared, so a missing or additional cell fails as well as a wrong value.
    for (const auto& row : rows) QCOMPARE(TextRow(text, row.label), QStringList{row.label} + row.values);
    const QStringList directories = {"Directories Fragmented",
                                     n(r.FragmentedDirectories),
                                     size(r.FragmentedDirectoriesSize),
                                     n(r.DirectoryExcessFragments),
                                     FormatArgFloat("%1%", r.DirectoryFragmentation),
                                     report.RatingText(r.DirectoryFragmentationRating)};
    const QStringList mft = {"MFT Fragmentation",
                             "N/A",
                             size(r.MftSize),
                             n(r.MftExcessFragments),
                             FormatArgFloat("%1%", r.MftFragmentation),
                             report.RatingText(r.MftRating)};
    const QStringList metadata = {"Metadata",
                                  n(r.MetadataFiles),
                                  size(r.MetadataSize),
                                  n(r.MetadataExcessFragments),
                                  FormatArgFloat("%1%", r.MetadataFragmentation),
                                  report.RatingText(r.MetadataRating)};
    // The two file systems exclude each other's rows: FAT shows the directories and neither MFT
    // nor metadata, NTFS the reverse. An empty list is TextRow's answer for an absent row.
    QCOMPARE(TextRow(text, "Directories Fragmented"), ntfs ? QStringList() : directories);
    QCOMPARE(TextRow(text, "MFT Fragmentation"), ntfs ? mft : QStringList());
    QCOMPARE(TextRow(text, "Metadata"), ntfs ? metadata : QStringList());

    // An NTFS record without file types skips this block; for FAT the check further down insists
    // that there are some.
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
      // What is still free inside the reserved zone. With 1000 free clusters and a zone of 300 of
      // which 100 are used, 200 lie inside and 800 outside, so the two rows add up to all the free
      // space.
      const double zone = r.MftZoneClusters - r.MftZoneUsedClusters;
      const QStringList outside = {"Free space outside the MFT Reserved zone", "N/A", size(r.FreeClusters - zone),
                                   percent(r.FreeClusters - zone)};
      const QStringList inside = {"Free space inside the MFT Reserved zone", "N/A", size(zone), percent(zone)};
      QCOMPARE(TextRow(text, outside[0]), ntfs ? outside : QStringList());
      QCOMPARE(TextRow(text, inside[0]), ntfs ? inside : QStringList());
      // The arguments are put in together in one pass, so a type name that happens to contain "%2"
      // is not filled in again.
      for (const FileTypeEntry& type : r.FileTypes)
        QVERIFY(built.Html.contains(QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                                        .arg(s(type.TypeName).toHtmlEscaped(), size(type.TotalSize),
                                             percent(type.TotalSize), n(type.FileCount))));
    }
    if (!ntfs) {
      QVERIFY2(!r.FileTypes.empty(), "the engine sorts a FAT drive's files into types");
      // A FAT drive has no reserved zone: the engine sends zeros, and the one
      // free-space row is the free clusters alone.
      QCOMPARE(r.MftZoneClusters, 0.0);
      QCOMPARE(r.MftZoneUsedClusters, 0.0);
      // Keeps the loop below from passing on an empty list for FAT. On NTFS the list may be empty.
      QVERIFY2(!r.MostFragmentedFiles.empty(), "the big file lies in pieces");
    }
    // File names must appear escaped in the page: a&b'c.txt, if listed, is looked for as
    // a&amp;b'c.txt, since toHtmlEscaped leaves the apostrophe as it is.
    for (const CFragmentedFileEntry& file : r.MostFragmentedFiles)
      QVERIFY(built.Html.contains(
          QStringLiteral("<td>%1</td><td>%2</td><td>%3</td>")
              .arg(n(file.Fragments), size(file.SizeInClusters), s(file.FileName).toHtmlEscaped())));
  }

  void theSavedFormsPassTheirIndependentChecks() {
    m_model.currentDrive = m_fat;
    CStatisticsReport report(m_model, GetSkinColors());
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("g.txt")), html = dir.filePath(QStringLiteral("g.html"));
    QVERIFY(report.WriteToFile(text));
    QVERIFY(report.WriteToFile(html));
    QProcess check;
    // The script is found through CALVORIX_SOURCE_DIR. When that is unset the path starts at /gui,
    // and the test fails unless the script happens to lie there.
    check.start(QStringLiteral("python3"), {qEnvironmentVariable("CALVORIX_SOURCE_DIR") +
                                                QStringLiteral("/gui/pages/drive/tests/check_report_text.py"),
                                            text});
    // Also false when the program could not be started, so a missing python3 fails here and its
    // exit code is not consulted.
    QVERIFY(check.waitForFinished(60000));
    QVERIFY2(check.exitCode() == 0, check.readAll().constData());
    QProcess lint;
    // With --noout the page is not printed again. The HTML parser recovers from many faults and
    // carries on, which is why its standard error is read below as well as its exit code.
    lint.start(QStringLiteral("xmllint"), {"--html", "--noout", html});
    QVERIFY(lint.waitForFinished(60000));
    QCOMPARE(lint.exitCode(), 0);
    // The page's title stands before its head, as the saved form has it;
    // that is the parser's only remark.
    for (const QByteArray& line : lint.readAllStandardError().split('\n'))
      QVERIFY2(!line.contains("error") || line.contains("misplaced <head> tag"), line.constData());
  }

 private:
  // Declared before the engine client and therefore destroyed after it: the client goes away while
  // the machine object still exists.
  CGuiTestMachine m_machine{"statistics-report"};
  CNq2EngineInterface m_engine;
  // Engine keys of G:, N: and B:; empty until initTestCase has found the volume.
  std::u16string m_fat, m_ntfs, m_bootTime;
  CModelDefrager m_model;
};

CALVORIX_GUI_TEST_MAIN(StatisticsReportEngineTest)
#include "StatisticsReportEngineTest.moc"
