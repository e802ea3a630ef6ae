// The statistics result records: their ratings on the boundaries, the
// factories on crafted engine records for the rules that real runs rarely
// reach, and on the records the real engine of a test machine writes for a
// fragmented FAT32 image and an NTFS image, analysed and defragmented.
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <typeinfo>

#include "gui/clients/DefragStatisticsData.h"
#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ModelDefrager.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace {

using Data = CDefragStatisticsData;

// Two minutes, the limit both for mshowfat to finish and for the engine to report the end of a
// run.
constexpr int kWaitMs = 120000;

// Gives null when the record is of another type, which the tests use to check what a factory made.
// The record keeps ownership, so the pointer must not be used after the same RecordPtr has been
// handed to a factory again.
template <typename Record>
const Record* As(const Data::RecordPtr& record) {
  return dynamic_cast<const Record*>(record.get());
}

// A FAT32 image whose last file fills the holes left between small files,
// so that it lies in pieces: its allocation hint (in the FSInfo sector the
// boot sector names) is pointed back at the first cluster before it is
// copied, so mcopy fills from the start.
std::string MakeFragmentedFat32(const std::filesystem::path& folder, const std::filesystem::path& image) {
  // Each failing step returns its own name and success returns an empty string. The size is in
  // blocks of 1024 bytes, so the image is 64 MB, and one sector per cluster makes clusters of 512
  // bytes.
  if (RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", "-s", "1", image.string(), "65536"}) != 0) return "mkfs.fat";
  std::vector<std::string> copy = {"-i", image.string()};
  for (int i = 0; i < 30; ++i) {
    const std::filesystem::path file = folder / ("small" + std::to_string(i) + ".bin");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // mcopy reads it. At 512 bytes per cluster, 20000 bytes take 40 clusters.
    std::ofstream(file, std::ios::binary) << std::string(20000, char('a' + i % 26));
    copy.push_back(file.string());
  }
  copy.push_back("::/");
  if (RunProgram("/usr/bin/mcopy", copy) != 0) return "mcopy of the small files";
  // Deleting the even-numbered files leaves 15 holes of 40 clusters, 600 in all. The big file
  // needs 782 clusters (400000 / 512, rounded up), so no single hole can take it and all of them
  // together are still too small.
  for (int i = 0; i < 30; i += 2)
    if (RunProgram("/usr/bin/mdel", {"-i", image.string(), "::/small" + std::to_string(i) + ".bin"}) != 0)
      return "mdel";
  {
    // Opening for both reading and writing keeps the image's contents, where writing alone would
    // truncate it. The enclosing block closes the stream before mcopy opens the image.
    std::fstream disk(image, std::ios::binary | std::ios::in | std::ios::out);
    unsigned char sector[2] = {};
    disk.seekg(48);
    disk.read(reinterpret_cast<char*>(sector), 2);
    // The FSInfo sector number is a 16-bit little-endian value at offset 48 of a FAT32 boot
    // sector. Bytes 1 and 0 give sector 1, which starts at byte 512.
    const long fs_info = (sector[0] | sector[1] << 8) * 512L;
    // Cluster numbers in FAT start at 2 for the data area. The four bytes are that number in
    // little-endian order, written to the next-free field at offset 492 of the FSInfo sector.
    const char first_cluster[4] = {2, 0, 0, 0};
    disk.seekp(fs_info + 492);
    disk.write(first_cluster, 4);
    // Stream errors stick, so this one check also catches a failed open, seek or read above.
    if (!disk) return "the allocation hint";
  }
  const std::filesystem::path big = folder / "big.bin";
  std::ofstream(big, std::ios::binary) << std::string(400000, 'Z');
  if (RunProgram("/usr/bin/mcopy", {"-i", image.string(), big.string(), "::/"}) != 0) return "mcopy of the big file";
  // With -n the check changes nothing on the image. It shows that the edit by hand left a
  // consistent file system, so the engine's figures do not come from a damaged one.
  if (RunProgram("/usr/sbin/fsck.fat", {"-n", image.string()}) != 0) return "fsck.fat finds the image damaged";
  return {};
}

}  // namespace

// The first four tests need just a local model and crafted records, while the last three use the
// engine and the two images that initTestCase prepares. Qt Test runs the slots in the order they
// are declared, and that order matters: the analysis test expects big.bin still in pieces, so it
// has to stand before the test that defragments the drive.
class StatisticsRecordsTest : public QObject {
  Q_OBJECT

 private slots:
  // High performance is good and high fragmentation is bad, so the boundary values fall on
  // different sides: 80 and 50 are both fair, 3 and 20 are already fair, 8 and 40 are already
  // poor.
  void theRatingsOnTheirBoundaries() {
    const struct {
      HealthStatus (*rate)(double);
      double value;
      HealthStatus expected;
    } rows[] = {
        {RatePerformance, 80.01, HealthExcellent},
        {RatePerformance, 80, HealthFair},
        {RatePerformance, 50, HealthFair},
        {RatePerformance, 49.99, HealthPoor},
        {RateFileFragmentation, 2.99, HealthExcellent},
        {RateFileFragmentation, 3, HealthFair},
        {RateFileFragmentation, 7.99, HealthFair},
        {RateFileFragmentation, 8, HealthPoor},
        {RateFreeSpaceFragmentation, 19.99, HealthExcellent},
        {RateFreeSpaceFragmentation, 20, HealthFair},
        {RateFreeSpaceFragmentation, 39.99, HealthFair},
        {RateFreeSpaceFragmentation, 40, HealthPoor},
    };
    for (const auto& row : rows) QCOMPARE(row.rate(row.value), row.expected);
    // Codes 1 to 3 map to their ratings and 0 to undefined; codes outside that range, here 7 and
    // -1, come out as excellent.
    const std::pair<int32_t, HealthStatus> engine[] = {{0, HealthUndefined}, {1, HealthExcellent},
                                                       {2, HealthFair},      {3, HealthPoor},
                                                       {7, HealthExcellent}, {-1, HealthExcellent}};
    for (const auto& [code, expected] : engine) QCOMPARE(RateFromEngineRating(code), expected);
  }

  void eachFactoryRefusesAnotherKindAndLeavesItsOutputAlone() {
    CModelDefrager model;
    // The factories take kinds 0, 2 and 3 respectively, so kind 1 is refused by all three.
    for (int32_t kind : {0, 1, 2, 3}) {
      EngineStatisticsRecord in;
      in.Kind = kind;
      Data::RecordPtr analyze = std::make_unique<Data::CBase>(), online = std::make_unique<Data::CBase>(),
                      offline = std::make_unique<Data::CBase>();
      // These addresses are compared but not dereferenced, because a factory that succeeds
      // replaces the record its address belonged to.
      const Data::CBase* kept[] = {analyze.get(), online.get(), offline.get()};
      QCOMPARE(Data::CreateAnalyze(model, in, 4096, &analyze), kind == 0 ? S_OK : E_INVALIDARG);
      QCOMPARE(Data::CreateOnline(model, in, 4096, &online), kind == 2 ? S_OK : E_INVALIDARG);
      QCOMPARE(Data::CreateOffline(model, in, &offline), kind == 3 ? S_OK : E_INVALIDARG);
      QCOMPARE(analyze.get() == kept[0], kind != 0);
      QCOMPARE(online.get() == kept[1], kind != 2);
      QCOMPARE(offline.get() == kept[2], kind != 3);
    }
  }

  // System files come before defragmentation, and defragmentation before stratifying. The reasons
  // are those of the chosen pass alone: with 6 and 0x40 both set the result is 6, not 0x46.
  void theNextPassIsTheFirstRecommendedOne() {
    const struct {
      int32_t system, defragOnly, stratify;
      int32_t pass, reasons;
    } rows[] = {
        {0, 0, 0, Data::NextPassNone, 0},
        {0, 0, 0x40, Data::NextPassStratify, 0x40},
        {0, 6, 0x40, Data::NextPassDefragOnly, 6},
        {0x10, 6, 0x40, Data::NextPassSystemFiles, 0x10},
    };
    CModelDefrager model;
    for (const auto& row : rows) {
      EngineStatisticsRecord in;
      in.SystemFilesPassReasons = row.system;
      in.DefragOnlyPassReasons = row.defragOnly;
      in.StratifyPassReasons = row.stratify;
      Data::RecordPtr analysis, online;
      QCOMPARE(Data::CreateAnalyze(model, in, 512, &analysis), S_OK);
      QCOMPARE(As<Data::CAnalyze>(analysis)->NextPass, row.pass);
      QCOMPARE(As<Data::CAnalyze>(analysis)->NextPassReasons, row.reasons);
      in.Kind = 2;
      QCOMPARE(Data::CreateOnline(model, in, 512, &online), S_OK);
      QCOMPARE(As<Data::COnline>(online)->NextPass, row.pass);
    }
  }

  void craftedRecordsFollowTheRules() {
    CModelDefrager model;
    // IsNtfs comes from the model's entry for the record's DriveId. The first record names a drive
    // the model lacks and must yield false; the later one names this entry.
    model.drives[u"ntfs"].EngineFileSystem = QStringLiteral("NTFS");
    EngineStatisticsRecord in;
    in.DriveId = u"missing";
    in.StatsDate = 46000.5;
    // Dates count in days and elapsed time in milliseconds, so 43200000 ms is 0.5 on the date
    // scale.
    in.ElapsedTime = 43200000;  // half a day
    in.CpuTime = 1234;
    // Before and after differ on purpose, so that a factory reading the wrong field is noticed.
    in.LargestFreeSpaceBefore = 10;
    in.LargestFreeSpaceAfter = 99;
    in.MftSize = 3;
    in.MftRating = EngineRatingBad;
    in.DrivePerformanceAfter = 80;
    in.FreeSpaceFragmentationAfter = 20;
    Data::RecordPtr record;
    QCOMPARE(Data::CreateAnalyze(model, in, 4096, &record), S_OK);
    const auto* analysis = As<Data::CAnalyze>(record);
    QVERIFY(analysis);
    QVERIFY(!analysis->IsNtfs);
    QCOMPARE(analysis->EndTime, 46000.5);
    // For an analysis StatsDate is the end of the run, and the start is worked out backwards:
    // 46000.5 - 0.5 = 46000.0.
    QCOMPARE(analysis->StartTime, 46000.0);
    QCOMPARE(analysis->CpuTime, 1234.0);
    QCOMPARE(analysis->LargestFreeSpace, 40960.0);  // the "before" field
    // Sizes arrive in clusters and leave in bytes: 3 * 4096 = 12288.
    QCOMPARE(analysis->MftSize, 12288.0);
    // The MFT rating is translated from the engine's code, while the next two are rated from the
    // figures 80 and 20, both of which lie on a boundary.
    QCOMPARE(analysis->MftRating, int32_t(HealthPoor));
    QCOMPARE(analysis->DrivePerformanceRating, int32_t(HealthFair));
    QCOMPARE(analysis->FreeSpaceFragmentationRating, int32_t(HealthFair));

    in.Kind = 2;
    in.DriveId = u"ntfs";
    in.FragmentedFilesBefore = 3;
    in.FragmentedFilesAfter = 5;
    in.DirectoryFragmentation = 8;
    in.DirectoryFragmentationRating = EngineRatingGood;
    QCOMPARE(Data::CreateOnline(model, in, 4096, &record), S_OK);
    const auto* online = As<Data::COnline>(record);
    QVERIFY(online->IsNtfs);
    // The pass left more fragmented files than it found; 3 - 5 = -2 is held at 0.
    QCOMPARE(online->FilesDefragmented, 0);
    QCOMPARE(online->DirectoryFragmentationRating, int32_t(HealthPoor));  // the file thresholds, not the code
    QCOMPARE(online->LargestFreeSpaceAfter, 99.0 * 4096);
    // The difference, INT32_MAX + 1, does not fit in 32 signed bits, so the result has to stop at
    // INT32_MAX instead of wrapping to a negative count.
    in.FragmentedFilesBefore = INT32_MAX;
    in.FragmentedFilesAfter = -1;
    QCOMPARE(Data::CreateOnline(model, in, 4096, &record), S_OK);
    // Fetched anew, since the call above refilled the record that `online` pointed into.
    QCOMPARE(As<Data::COnline>(record)->FilesDefragmented, INT32_MAX);

    // Boot-time: each area counts only when its after is strictly below its before.
    in.Kind = 3;
    in.MftExcessFragmentsBefore = 4, in.MftExcessFragmentsAfter = 1;
    in.MetadataExcessFragmentsBefore = in.MetadataExcessFragmentsAfter = 6;
    in.MetadataFileCount = 100;
    in.NonResidentExcessFragmentsBefore = 9, in.NonResidentExcessFragmentsAfter = 2;
    in.NonResidentAttributeCount = 20;
    in.DirectoryFragmentsBefore = 1, in.DirectoryFragmentsAfter = 3;
    in.DirectoryCount = 300;
    QCOMPARE(Data::CreateOffline(model, in, &record), S_OK);
    const auto* offline = As<Data::COffline>(record);
    // The MFT went from 4 to 1 and counts as one file, and the non-resident attributes went from 9
    // to 2 and add their 20. Metadata stayed at 6 and directories grew from 1 to 3, so their 100
    // and 300 add nothing.
    QCOMPARE(offline->SystemFilesDefragmented, 1 + 20);
    // Here StatsDate is the start of the run, unlike in an analysis, and the end follows from it:
    // 46000.5 + 0.5 = 46001.0.
    QCOMPARE(offline->StartTime, 46000.5);
    QCOMPARE(offline->EndTime, 46001.0);
    QCOMPARE(offline->MetadataFileCount, 100);
    QCOMPARE(offline->DirectoryFragmentsAfter, 3);

    // The files are out of alphabetical order, so the comparison below also shows that the record
    // keeps the order of the run.
    SelectedFilesRun run{46000.0, 46000.1, {{u"G:\\b.bin", 10, 4, 1}, {u"G:\\a.bin", 20, 9, 1}}};
    Data::CreateSelectedFiles(run, &record);
    const auto* selected = As<Data::CSelectedFiles>(record);
    QVERIFY(selected);
    QCOMPARE(selected->Files, run.Files);
    QCOMPARE(selected->EndTime, 46000.1);
    // A run over selected files carries no processor time, so the record reports 0.
    QCOMPARE(selected->CpuTime, 0.0);
  }

  // Qt Test calls this once before the first test, wherever it is declared, and runs none of the
  // tests if it fails.
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    const std::filesystem::path images = m_machine.Prefix() / "images";
    const std::string fat32 = MakeFragmentedFat32(m_machine.Prefix(), images / "h.img");
    QVERIFY2(fat32.empty(), fat32.c_str());
    const std::filesystem::path ntfs = images / "n.img";
    QCOMPARE(RunProgram("/usr/bin/truncate", {"-s", "64M", ntfs.string()}), 0);
    // -F makes mkntfs accept a plain file instead of a block device, and -Q skips zeroing the
    // volume and looking for bad sectors.
    QCOMPARE(RunProgram("/usr/sbin/mkntfs", {"-F", "-Q", ntfs.string()}), 0);
    // Both images are attached before the engine is initialised and asked for its volumes, as the
    // loop below must find them in that list.
    QCOMPARE(win::fs::AttachDrive('H', images / "h.img"), 0u);
    QCOMPARE(win::fs::AttachDrive('N', ntfs), 0u);

    QCOMPARE(m_engine.Init(u"", u"", u"", u""), S_OK);
    std::list<std::u16string> volumes;
    QCOMPARE(m_engine.GetVolumeGuids(&volumes), S_OK);
    for (const std::u16string& volume : volumes) {
      DriveEntry entry;
      QCOMPARE(m_engine.GetDriveInfo(volume, &entry, false), S_OK);
      // The volume identifiers do not tell which image they stand for, so the drive name does:
      // rfind at position 0 matches just a name that begins with the letter.
      if (entry.Name.rfind(u"H:", 0) == 0) m_fat32 = volume;
      if (entry.Name.rfind(u"N:", 0) == 0) m_ntfs = volume;
      // Filed under the same identifier that the engine's records carry as DriveId, which is how
      // the factories find the file system.
      m_model.drives[volume] = entry;
    }
    QVERIFY2(!m_fat32.empty() && !m_ntfs.empty(), "both images are among the engine's volumes");
  }

  void theEnginesAnalysisRecordsMakeAnalysisRecords() {
    for (const std::u16string& volume : {m_fat32, m_ntfs}) {
      const EngineStatisticsRecord in = Run(volume, &CNq2EngineInterface::Analyze);
      QCOMPARE(in.Kind, 0);
      QCOMPARE(in.DriveId, volume);
      Data::RecordPtr record;
      QCOMPARE(Data::CreateAnalyze(m_model, in, in.BytesPerCluster, &record), S_OK);
      const auto* analysis = As<Data::CAnalyze>(record);
      QVERIFY(analysis);
      QCOMPARE(analysis->IsNtfs, volume == m_ntfs);
      QCOMPARE(analysis->EndTime, in.StatsDate);
      QVERIFY(analysis->StartTime <= in.StatsDate);
      // An analysis takes its fragmentation figures from the "after" fields but the largest free
      // space from the "before" field, as the checks below show.
      QCOMPARE(analysis->FragmentedFiles, in.FragmentedFilesAfter);
      QCOMPARE(analysis->FileFragmentation, double(in.FileFragmentationAfter));
      QCOMPARE(analysis->FileFragmentationRating, int32_t(RateFromEngineRating(in.FileFragmentationRating)));
      QCOMPARE(analysis->DrivePerformanceRating, int32_t(RatePerformance(in.DrivePerformanceAfter)));
      QCOMPARE(analysis->LargestFreeSpace, in.LargestFreeSpaceBefore * in.BytesPerCluster);
      QCOMPARE(analysis->MftSize, in.MftSize * in.BytesPerCluster);
      if (volume == m_fat32) {
        // mtools' own view of the file's clusters: runs like <3-42> <83-122>.
        QProcess fat;
        fat.start(QStringLiteral("mshowfat"),
                  {QStringLiteral("-i"), QString::fromStdString((m_machine.Prefix() / "images" / "h.img").string()),
                   QStringLiteral("::/big.bin")});
        QVERIFY(fat.waitForFinished(kWaitMs));
        // mshowfat prints one bracketed run for each contiguous stretch, so more than one '<'
        // means a fragmented file, a finding that does not depend on the engine.
        QVERIFY2(fat.readAllStandardOutput().count('<') > 1, "the big file lies in pieces");
        // The small files were copied one after another onto an empty volume, which leaves big.bin
        // as the one file in pieces.
        QCOMPARE(in.FragmentedFilesAfter, 1);
        QCOMPARE(in.BytesPerCluster, 512);
      } else {
        QVERIFY2(analysis->MftSize > 0, "an NTFS drive has a master file table");
      }
    }
  }

  void theEnginesDefragmentationRecordMakesAnOnlineRecord() {
    const EngineStatisticsRecord in = Run(m_fat32, &CNq2EngineInterface::DefragOnlineDefault);
    QCOMPARE(in.Kind, 2);
    Data::RecordPtr record;
    QCOMPARE(Data::CreateOnline(m_model, in, in.BytesPerCluster, &record), S_OK);
    const auto* online = As<Data::COnline>(record);
    QVERIFY(online);
    QCOMPARE(online->FragmentedFilesBefore, in.FragmentedFilesBefore);
    QCOMPARE(online->FragmentedFilesAfter, in.FragmentedFilesAfter);
    QCOMPARE(online->FilesDefragmented, std::max(0, in.FragmentedFilesBefore - in.FragmentedFilesAfter));
    // Without this the comparisons above would pass just as well for a run that found nothing to
    // do, with 0 before and 0 after.
    QVERIFY2(in.FragmentedFilesBefore >= 1, "the pass saw the fragmented file");
    QCOMPARE(online->LargestFreeSpaceAfter, in.LargestFreeSpaceAfter * in.BytesPerCluster);
    QVERIFY(!online->IsNtfs);
  }

  // Both factories get an empty record and a cluster size of 0, so the values can come only from
  // the engine, asked about the model's currentDrive.
  void theThresholdAndFreeSpaceRecordsAskTheEngineAboutTheCurrentDrive() {
    QCOMPARE(m_engine.SetFragmentationThreshold(m_fat32, 17), S_OK);
    double free_bytes = 0;
    QCOMPARE(m_engine.GetFreeBytes(m_fat32, &free_bytes), S_OK);
    QVERIFY(free_bytes > 0);
    m_model.currentDrive = m_fat32;
    const EngineStatisticsRecord unread;
    Data::RecordPtr threshold, space;
    QCOMPARE(Data::CreateFTNotExceeded(m_model, m_engine, unread, 0, &threshold), S_OK);
    QCOMPARE(As<Data::CFTNotExceeded>(threshold)->FragmentationThreshold, 17u);
    QCOMPARE(Data::CreateInsufficientFreeSpace(m_model, m_engine, unread, 0, &space), S_OK);
    QCOMPARE(As<Data::CInsufficientFreeSpace>(space)->FreeSpace, free_bytes);
    QCOMPARE(space->StartTime + space->EndTime, 0.0);

    // The engine refuses an unknown drive: the records still come, empty.
    m_model.currentDrive = u"{no-such-volume}";
    // `threshold` still holds the record with 17, so reading 0 afterwards proves that a new record
    // was put in place although the call failed.
    QVERIFY(FAILED(Data::CreateFTNotExceeded(m_model, m_engine, unread, 0, &threshold)));
    QVERIFY(As<Data::CFTNotExceeded>(threshold));
    QCOMPARE(As<Data::CFTNotExceeded>(threshold)->FragmentationThreshold, 0u);
    QVERIFY(FAILED(Data::CreateInsufficientFreeSpace(m_model, m_engine, unread, 0, &space)));
    QCOMPARE(As<Data::CInsufficientFreeSpace>(space)->FreeSpace, 0.0);
  }

 private:
  // Runs `start` on the drive to its end and reads the statistics it left.
  EngineStatisticsRecord Run(const std::u16string& volume,
                             HRESULT (CNq2EngineInterface::*start)(const std::u16string&)) {
    // The end comes on the listener's thread: taken over to this one before
    // it is read, as a spy's list would be read while that thread appends.
    bool ended = false;
    // The queued slot runs on the thread this object lives in, while QTRY_VERIFY processes events.
    // Declared after `ended`, it is destroyed first, which ends the connection before the flag it
    // writes to is gone.
    QObject receiver;
    // Connected before the run is started, so that even a run that ends at once is noticed. Ends
    // reported for other volumes are ignored.
    connect(
        &m_engine, &CNq2EngineInterface::OpCompleted, &receiver,
        [&](const std::u16string& finished) { ended = ended || finished == volume; }, Qt::QueuedConnection);
    EngineStatisticsRecord record;
    // The test macros leave the enclosing function with a plain return, which a function returning
    // a record cannot have, hence the void lambda. After a failure Run still returns, with
    // whatever the record holds by then, and the caller goes on to its own checks.
    [&] {
      QCOMPARE((m_engine.*start)(volume), S_OK);
      QTRY_VERIFY_WITH_TIMEOUT(ended, kWaitMs);
      QCOMPARE(m_engine.GetStatisticsInfo(volume, &record), S_OK);
    }();
    return record;
  }

  // Members are destroyed in reverse order, so declaring the machine first keeps it in place until
  // the engine interface is gone.
  CGuiTestMachine m_machine{"statistics-records"};
  CNq2EngineInterface m_engine;
  CModelDefrager m_model;
  // The engine's identifiers for the FAT32 and the NTFS image, set by initTestCase.
  std::u16string m_fat32, m_ntfs;
};

CALVORIX_GUI_TEST_MAIN(StatisticsRecordsTest)
#include "StatisticsRecordsTest.moc"
