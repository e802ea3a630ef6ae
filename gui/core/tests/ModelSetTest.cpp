// The model set as the application object builds it, the pane codes, the
// home model's records and the drive model's questions and record copies.
#include <QTest>

#include "gui/core/ModelSet.h"
#include "gui/testsupport/TestMain.h"

// Exercises the data holders behind the windows directly, without an engine or a window. The first
// tests cover the default state and the lookups, including what they answer for codes and drives
// that do not exist. The later ones pin down how drive records are copied, where construction and
// assignment differ on purpose: a copy constructed from a record leaves the owned latest
// statistics with its source, while an assignment takes them away from it. Code that passes these
// records around depends on that difference, so a change to either operation has to keep both sets
// of checks true.
class ModelSetTest : public QObject {
  Q_OBJECT

 private slots:
  void aFreshModelSetIsAtHomeWithEmptyRecords() {
    CModelSet set;
    QCOMPARE(set.CurrentArea(), int(AreaHome));
    // Each pane has a record from the start, undefined and without text, so a reader needs no
    // check for a missing one.
    for (auto pane : {CModelCommon::PaneHome, CModelCommon::PaneRegistry, CModelCommon::PaneFreeSpace,
                      CModelCommon::PaneTraces, CModelCommon::PaneOptimize}) {
      const PaneStatus status = set.Home()->StatusText(pane);
      QCOMPARE(status.health, HealthUndefined);
      QVERIFY(status.text.isEmpty());
    }
    QCOMPARE(set.Home()->selectedSection, 0);
    QVERIFY(!set.Schedule().IsRunning());
    QVERIFY(set.Schedule().Info().IsEmpty());
    QVERIFY(set.FinalActions().empty());
    QVERIFY(set.CleanRegistry() && set.EraseTraces() && set.FreeSpace() && set.DuplicatesFreeSpace());
    // Both models are asked through their common base class, so the same two questions cover them:
    // not busy, yet ready before any work has run.
    const CModelCommon* defaults[] = {set.Home(), set.Defrager()};
    for (const CModelCommon* model : defaults) {
      QVERIFY(!model->IsBusy());
      QVERIFY(model->IsReady());
    }
    set.SetCurrentArea(AreaProtect);
    QCOMPARE(set.CurrentArea(), int(AreaProtect));
  }

  // Two records are filled with different values, so an answer taken from the wrong one would
  // show.
  void statusTextGivesTheRecordOfAPaneCodeAndNothingForOthers() {
    CModelHome home;
    home.overallStatus = {HealthExcellent, QStringLiteral("all well")};
    home.optimizeStatus = {HealthPoor, QStringLiteral("fragmented")};
    QCOMPARE(home.StatusText(CModelCommon::PaneHome).text, QStringLiteral("all well"));
    QCOMPARE(home.StatusText(CModelCommon::PaneOptimize).health, HealthPoor);
    // None of these numbers is the code of a section. They are cast to the enum to show that a
    // stray value gets an empty, undefined record instead of another pane's.
    for (int other : {0, 3, 16, 31}) {
      const PaneStatus status = home.StatusText(static_cast<CModelCommon::TPaneType>(other));
      QCOMPARE(status.health, HealthUndefined);
      QVERIFY(status.text.isEmpty());
    }
  }

  // The two directions treat bad input differently. An unknown pane gives -1, but an unknown index
  // gives pane 2, the first section. Pane 16 therefore becomes -1 and would come back as 2, so a
  // caller has to test for -1 before converting back. The fourth section's code is 15, not the
  // next power of two.
  void paneCodesAndSectionIndexesMapBothWays() {
    const struct {
      int pane;
      int index;
    } to_index[] = {{2, 0}, {4, 1}, {8, 2}, {15, 3}, {1, -1}, {16, -1}, {0, -1}, {3, -1}};
    for (const auto& row : to_index) QCOMPARE(PaneTypeToIndex(row.pane), row.index);
    const struct {
      int index;
      int pane;
    } to_pane[] = {{0, 2}, {1, 4}, {2, 8}, {3, 15}, {7, 2}, {-1, 2}};
    for (const auto& row : to_pane) QCOMPARE(int(IndexToPaneType(row.index)), row.pane);
  }

  // Set makes the state present together with its text and percentage, and Clear makes it absent
  // again. Presence is a question of its own and does not have to be guessed from an empty text or
  // a zero.
  void progressStateIsAbsentUntilSetAndAfterClearing() {
    ProgressState progress;
    QVERIFY(!progress.IsPresent());
    progress.Set(QStringLiteral("Analysing"), 42.5);
    QVERIFY(progress.IsPresent());
    QCOMPARE(progress.Text(), QStringLiteral("Analysing"));
    QCOMPARE(progress.Percent(), 42.5);
    progress.Clear();
    QVERIFY(!progress.IsPresent());
  }

  // Goes from no drives to a busy current drive in steps, since each answer depends on what was
  // filled in before. With no current drive the identifier is empty and the answer is not busy.
  void busyQuestionsFollowActivityAndSelection() {
    CModelDefrager model;
    QVERIFY(!model.IsCurrentDriveBusy());
    QCOMPARE(model.CurrentDriveGuid(), std::u16string());
    model.drives[u"a"].activity = ActivityAnalyzing;
    model.drives[u"b"].activity = 3;  // an offline phase reported as status
    model.drives[u"c"].activity = ActivityIdle;
    // Only the drive being analysed counts as busy. Activity 3 does not, although it is not idle
    // either, and an identifier without a record is answered with false.
    const struct {
      const char16_t* volume;
      bool busy;
    } rows[] = {{u"a", true}, {u"b", false}, {u"c", false}, {u"missing", false}};
    for (const auto& row : rows) QCOMPARE(model.IsDriveBusy(row.volume), row.busy);
    // Drive a is busy here but nothing is selected, so the questions about the selection and about
    // all drives give different answers.
    QVERIFY(model.HasNoSelection());
    QVERIFY(!model.IsAnySelectedDriveBusy());
    QVERIFY(model.IsAnyDriveBusy());
    // Neither c nor b is busy. Adding a turns the answer, so one busy drive in the selection is
    // enough, wherever it stands in the list.
    model.selectedDrives = {u"c", u"b"};
    QVERIFY(!model.IsAnySelectedDriveBusy());
    model.selectedDrives.push_back(u"a");
    QVERIFY(model.IsAnySelectedDriveBusy());
    model.currentDrive = u"a";
    QVERIFY(model.IsCurrentDriveBusy());
  }

  void namesAndFileSystemsOfDrives() {
    CModelDefrager model;
    model.drives[u"n"].Name = u"C:\\";
    model.drives[u"n"].EngineFileSystem = QStringLiteral("NTFS");
    model.drives[u"f"].EngineFileSystem = QStringLiteral("FAT32");
    // Filled beforehand to show that a failed lookup returns 1 and leaves the caller's string
    // alone. Success is 0, so the result must not be read as a yes or no.
    std::u16string name = u"kept";
    QCOMPARE(model.DriveNameOf(u"missing", &name), 1);
    QCOMPARE(name, std::u16string(u"kept"));
    QCOMPARE(model.DriveNameOf(u"n", &name), 0);
    QCOMPARE(name, std::u16string(u"C:\\"));
    QVERIFY(model.IsNtfs(u"n"));
    QVERIFY(!model.IsNtfs(u"f"));
    QVERIFY(!model.IsNtfs(u"missing"));
    QVERIFY(model.drives[u"f"].IsFat());
    model.currentDrive = u"n";
    QCOMPARE(model.CurrentDriveName(), std::u16string(u"C:\\"));

    // The name has to match exactly, including its case: "ntfs" is refused although "NTFS" is
    // accepted, and "exFAT" is not taken for a FAT system.
    const struct {
      const char* fileSystem;
      bool supported;
    } systems[] = {{"FAT", true}, {"FAT32", true}, {"NTFS", true}, {"exFAT", false}, {"ntfs", false}, {"", false}};
    for (const auto& row : systems) {
      DriveInfo drive;
      drive.EngineFileSystem = QString::fromLatin1(row.fileSystem);
      QCOMPARE(IsSupportedFileSystem(drive), row.supported);
    }
  }

  void aCopiedRecordLeavesOutItsOwnedPartsAndAnAssignmentMovesStatistics() {
    // Fills both kinds of members: plain values that a copy takes along, and the found file name,
    // the latest statistics and the selected files, which it leaves out.
    DriveEntry source;
    source.volumeGuid = u"v";
    source.Name = u"G:\\";
    source.foundFileName = u"C:\\big.bin";
    source.fragmentation = 12.5;
    source.statistics.LatestRecord = std::make_unique<CDefragStatisticsData::CAnalyze>();
    source.selectedFiles = SelectedFilesRecord{};
    // Two runs of one date are two points.
    source.PerformanceHistory = {{45000.0, 1.5, 3e9}, {45000.0, 2.5, 4e9}};
    source.NextRun = DriveNextRun{1, 46000.25};

    const DriveEntry copy(source);
    QCOMPARE(copy.volumeGuid, std::u16string(u"v"));
    QCOMPARE(copy.Name, std::u16string(u"G:\\"));
    // A fragmentation value lost in copying would read as 0 and fail the comparison.
    QCOMPARE(copy.fragmentation.value_or(0), 12.5);
    QCOMPARE(copy.PerformanceHistory.size(), std::size_t(2));
    // The checks take a different member from each point: its members are the date, the value
    // before and the value after, in that order.
    QCOMPARE(copy.PerformanceHistory[0].After, 3e9);
    QCOMPARE(copy.PerformanceHistory[1].Before, 2.5);
    QCOMPARE(copy.PerformanceHistory[1].Date, 45000.0);
    QVERIFY(copy.NextRun.has_value());
    QCOMPARE(copy.NextRun->NextRunKind, 1);
    QCOMPARE(copy.NextRun->NextRunDate, 46000.25);
    QVERIFY(copy.foundFileName.empty());
    QVERIFY(!copy.statistics.LatestRecord);
    QVERIFY(source.statistics.LatestRecord);  // the copy leaves the record with its source
    QVERIFY(!copy.selectedFiles);

    CModelDefrager model;
    // The target already has a record of another kind, so the assignment has to replace it and not
    // merely fill an empty place.
    model.drives[u"v"].statistics.LatestRecord = std::make_unique<CDefragStatisticsData::COnline>();
    // Remembered before the assignment, because the source's pointer is null afterwards. Equal
    // addresses prove that the same object was handed over and not cloned. This pointer owns
    // nothing.
    CDefragStatisticsData::CBase* moved = source.statistics.LatestRecord.get();
    model.drives[u"v"] = source;
    QCOMPARE(model.drives[u"v"].statistics.LatestRecord.get(), moved);
    QVERIFY(!source.statistics.LatestRecord);
    // Unlike the copy above, an assignment does bring the found file name along.
    QCOMPARE(model.drives[u"v"].foundFileName, std::u16string(u"C:\\big.bin"));
  }

  void aDefaultIdentityIsEmpty() {
    const DriveIdentity identity;
    QVERIFY(identity.Name.empty());
    QVERIFY(identity.EngineFileSystem.isEmpty() && identity.VolumeFileSystem.isEmpty());
    // One sum covers four figures: a single one that did not start at zero would shift it.
    QCOMPARE(identity.FreeSpaceMB + identity.FreeSpaceFraction + identity.LastRun + identity.SizeMB, 0.0);
    QVERIFY(!identity.NextRun.has_value());
    const DriveEntry entry;
    QVERIFY(entry.FragmentationHistory.empty() && entry.FreeSpaceFragmentationHistory.empty() &&
            entry.PerformanceHistory.empty());
  }

  // The next run is the identity's: copying or assigning an identity alone
  // keeps it, with its kind and date.
  void theNextRunIsPartOfTheIdentity() {
    DriveIdentity identity;
    identity.Name = u"D:\\";
    identity.NextRun = DriveNextRun{1, 46000.25};
    const DriveIdentity copy(identity);
    QVERIFY(copy.NextRun.has_value());
    QCOMPARE(copy.NextRun->NextRunKind, 1);
    QCOMPARE(copy.NextRun->NextRunDate, 46000.25);
    DriveEntry entry;
    // The cast limits the assignment to the identity part of the entry; the entry's own members
    // take no part in it.
    static_cast<DriveIdentity&>(entry) = identity;
    QVERIFY(entry.NextRun.has_value() && entry.NextRun->NextRunDate == 46000.25);
    // Assigning an identity without a next run has to remove the entry's earlier one, so a
    // cancelled run does not linger.
    identity.NextRun.reset();
    static_cast<DriveIdentity&>(entry) = identity;
    QVERIFY(!entry.NextRun.has_value());
  }

  // The engine record and the list of unmovable files are optional, and a copy keeps them absent
  // or present as in its source. The latest record is the exception and stays behind.
  void statisticsCopyTheirEngineRecordAndFileListWithTheirPresence() {
    DriveStatistics empty;
    QVERIFY(!empty.LatestRecord && !empty.EngineStatistics && !empty.UnmovableFiles);
    const DriveStatistics empty_copy(empty);
    QVERIFY(!empty_copy.EngineStatistics && !empty_copy.UnmovableFiles);

    DriveStatistics full;
    EngineStatisticsRecord record;
    record.Kind = 2;
    record.DriveId = u"{guid}";
    record.FileTypes.push_back({u".txt", 3, 12.0});
    record.MostFragmentedFiles.push_back({u"G:\\a.bin", 40.0, 7, 7});
    record.DirectoryFragmentsAfter = 9;
    full.EngineStatistics = record;
    full.UnmovableFiles = std::vector<UnmovableFileEntry>{{u"G:\\pagefile.sys", ExclusionSystemFile, 0, 2}};
    full.LatestRecord = std::make_unique<CDefragStatisticsData::COnline>();

    // This has to come before the assignment further down, which takes the latest record out of
    // the source.
    const DriveStatistics copy(full);
    QVERIFY(!copy.LatestRecord);
    QVERIFY(full.LatestRecord);
    QVERIFY(copy.EngineStatistics.has_value());
    QCOMPARE(copy.EngineStatistics->DriveId, std::u16string(u"{guid}"));
    QCOMPARE(copy.EngineStatistics->FileTypes.size(), size_t(1));
    QCOMPARE(copy.EngineStatistics->FileTypes[0].FileCount, 3);
    QCOMPARE(copy.EngineStatistics->MostFragmentedFiles[0].FileName, std::u16string(u"G:\\a.bin"));
    QCOMPARE(copy.EngineStatistics->DirectoryFragmentsAfter, 9);
    QCOMPARE(copy.UnmovableFiles->at(0).Reason, int32_t(ExclusionSystemFile));

    // Assigning an empty holder takes its (absent) parts: nothing stays behind.
    DriveStatistics target;
    // Assignment changes its right-hand side: the target gains the latest record and the source
    // loses it.
    target = full;
    QVERIFY(target.LatestRecord && !full.LatestRecord);
    target = empty;
    QVERIFY(!target.LatestRecord && !target.EngineStatistics && !target.UnmovableFiles);
  }
};

CALVORIX_GUI_TEST_MAIN(ModelSetTest)
#include "ModelSetTest.moc"
