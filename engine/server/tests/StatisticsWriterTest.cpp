// The statistics writer and the progress relay against the prefix's real
// kv_local.db, read back with the sqlite3 tool, and a recording monitor in
// place of the service module.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/server/EngineStatisticsWriter.h"
#include "engine/server/ProgressRelay.h"
#include "engine/server/tests/EngineTestSupport.h"
#include "kvdb/DbError.h"
#include "kvdb/LocalSchema.h"
#include "win/core.h"
#include "win/errors.h"

namespace {

HRESULT FakeComputerSizes(double* total, double* free) {
  *total = 1000.0;
  *free = 400.0;
  return S_OK;
}

class StatisticsWriterTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const std::u16string connection = LocalDbConnectionString();
    ASSERT_EQ(connection.rfind(u"SQLITE:", 0), 0u);
    m_windowsPath = connection.substr(7);
    m_database = HostPath(m_windowsPath);
    ASSERT_FALSE(m_database.empty());
    // The database is set up as the prefix tool does: folder, then tables.
    std::filesystem::create_directories(std::filesystem::path(m_database).parent_path());
    try {
      kvdb::EnsureLocalSchema(m_windowsPath);
    } catch (const kvdb::CDbError& error) {
      FAIL() << "schema: " << error.Error();
    }
    SetComputerSizesSource(&FakeComputerSizes);
  }
  void TearDown() override {
    SetComputerSizesSource(nullptr);
    EngineTest::TearDown();
  }
  std::string Query(const std::string& sql) { return Sqlite(m_database, sql); }

  static VolumeStatisticsRecord Run(std::int32_t kind, const std::u16string& display_name, double date) {
    VolumeStatisticsRecord record;
    record.kind = kind;
    record.statsDate = date;
    record.computerName = u"WORKSTATION7";
    record.displayName = display_name;
    record.fileSystem = u"NTFS";
    record.bytesPerCluster = 4096;
    record.totalClusters = 1000;
    record.freeClusters = 250;
    record.largestFreeBefore = 10;
    record.largestFree = 100;
    record.freeFragmentationBefore = 30;
    record.freeFragmentation = 12.5f;
    record.totalFiles = 80;
    record.fragmentedFilesBefore = 9;
    record.fragmentedFiles = 4;
    record.fileFragmentationBefore = 11.3f;
    record.fileFragmentation = 5;
    record.mftExcessFragments = 2;
    record.metadataExcessFragments = 3;
    record.directoryFragmentation = 1.5f;
    record.performanceBefore = 85;
    record.performance = 93;
    record.mftFragmentsBefore = 7;
    record.mftFragmentsAfter = 1;
    record.metadataFragmentsBefore = 20;
    record.metadataFragmentsAfter = 16;
    record.directoryFragmentsBefore = 40;
    record.directoryFragmentsAfter = 30;
    return record;
  }

  std::u16string m_windowsPath;
  std::string m_database;
};

TEST_F(StatisticsWriterTest, AnalysisTwiceAddsRowsButOneVolume) {
  ASSERT_EQ(WriteEngineStatistics(Run(0, u"C:\\", 45000.25)), S_OK);
  EXPECT_EQ(Query("SELECT ComputerId, ComputerName, IpAddress, Type, Processor, TotalSize, FreeSpace, LastDefragged, "
                  "NextRun FROM Computers;"),
            "localhost|WORKSTATION7||1|9|1000.0|400.0|0.0|0.0\n");
  EXPECT_EQ(Query("SELECT ComputerId, VolumeName, FileSystem, ClusterSize, ClusterCount, FreeClusters, LastDefragged "
                  "FROM Volumes;"),
            "localhost|C:\\|NTFS|4096|1000.0|250.0|0.0\n");
  EXPECT_EQ(Query("SELECT length(VolumeId) FROM Volumes;"), "36\n");
  EXPECT_EQ(Query("SELECT s.ComputerId, s.StatsDate, FreeSpace, TotalFiles, FragmentedFiles, LargestFreeSpace, "
                  "FreeSpaceFragmentation, FileFragmentation, MftExcessFragments, MetadataExcessFragments, "
                  "DirectoryFragmentation, DrivePerformance FROM StatsAnalyze s JOIN Volumes v USING (VolumeId);"),
            "localhost|45000.25|1024000.0|80.0|4.0|409600.0|12.5|5.0|2.0|3.0|1.5|93.0\n");

  // The same drive again, its name in other letters: found and left as it is.
  ASSERT_EQ(WriteEngineStatistics(Run(0, u"c:\\", 45001.5)), S_OK);
  EXPECT_EQ(Query("SELECT count(*), max(LastDefragged) FROM Volumes;"), "1|0.0\n");
  EXPECT_EQ(Query("SELECT count(*), count(DISTINCT VolumeId) FROM StatsAnalyze;"), "2|1\n");
  EXPECT_EQ(Query("SELECT count(*), LastDefragged FROM Computers;"), "1|0.0\n");
}

TEST_F(StatisticsWriterTest, OnlineAndOfflineRunsUpdateTheirRows) {
  ASSERT_EQ(WriteEngineStatistics(Run(0, u"D:\\", 45000)), S_OK);
  ASSERT_EQ(WriteEngineStatistics(Run(2, u"D:\\", 45002.5)), S_OK);
  EXPECT_EQ(Query("SELECT LastDefragged FROM Computers;"), "45002.5\n");
  EXPECT_EQ(Query("SELECT count(*), FreeClusters, LastDefragged FROM Volumes;"), "1|250.0|45002.5\n");
  EXPECT_EQ(Query("SELECT StatsDate, FreeSpace, TotalFiles, FragmentedFilesBefore, FragmentedFilesAfter, "
                  "LargestFreeSpaceBefore, LargestFreeSpaceAfter, FreeSpaceFragmentationBefore, "
                  "FreeSpaceFragmentationAfter, FileFragmentationBefore, FileFragmentationAfter, MftExcessFragments, "
                  "MetadataExcessFragments, DirectoryFragmentation, DrivePerformanceBefore, DrivePerformanceAfter "
                  "FROM StatsDefragOnline;"),
            "45002.5|1024000.0|80.0|9.0|4.0|40960.0|409600.0|30.0|12.5|11.3000001907349|5.0|2.0|3.0|1.5|85.0|93.0\n");

  ASSERT_EQ(WriteEngineStatistics(Run(3, u"D:\\", 45003)), S_OK);
  EXPECT_EQ(Query("SELECT MftExcessFragmentsBefore, MftExcessFragmentsAfter, MetadataExcessFragmentsBefore, "
                  "MetadataExcessFragmentsAfter, DirectoryFragmentsBefore, DirectoryFragmentsAfter, "
                  "StatsDefragOffline.VolumeId = Volumes.VolumeId FROM StatsDefragOffline, Volumes;"),
            "7.0|1.0|20.0|16.0|40.0|30.0|1\n");
  EXPECT_EQ(Query("SELECT LastDefragged FROM Volumes;"), "45002.5\n") << "a boot-time pass leaves the volume row";
}

TEST_F(StatisticsWriterTest, QuotesAndEmptyIdsAreHandled) {
  // A row whose id is empty never counts as the volume's row.
  Query("INSERT INTO Volumes (VolumeId, ComputerId, VolumeName) VALUES ('', 'localhost', 'O''Brien''s disk');");
  ASSERT_EQ(WriteEngineStatistics(Run(0, u"O'Brien's disk", 45000)), S_OK);
  EXPECT_EQ(Query("SELECT count(*) FROM Volumes WHERE VolumeName = 'O''Brien''s disk';"), "2\n");
  EXPECT_EQ(Query("SELECT length(VolumeId) FROM StatsAnalyze;"), "36\n");
}

TEST_F(StatisticsWriterTest, DatabaseErrorsAreReported) {
  Query("DROP TABLE Volumes;");
  const HRESULT hr = WriteEngineStatistics(Run(0, u"C:\\", 45000));
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(Query("SELECT count(*) FROM StatsAnalyze;"), "0\n");
  EXPECT_EQ(Query("SELECT count(*) FROM Computers;"), "1\n") << "what was written before stays";

  SetComputerSizesSource(nullptr);
  EXPECT_EQ(WriteEngineStatistics(Run(0, u"C:\\", 45000)), REGDB_E_CLASSNOTREG) << "no drive manager";
  EXPECT_TRUE(FAILED(WriteEngineStatistics(Run(0, u"C:\\", 45000), u"SQLITE:C:\\missing\\folder\\x.db")));
  EXPECT_TRUE(FAILED(WriteEngineStatistics(Run(0, u"C:\\", 45000), u"NOSUCH:x")));
}

// The database header's change counter: one more for every write
// transaction committed to the file.
std::uint32_t ChangeCounter(const std::string& database) {
  std::ifstream in(database, std::ios::binary);
  unsigned char bytes[4] = {};
  in.seekg(24);
  in.read(reinterpret_cast<char*>(bytes), 4);
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

TEST_F(StatisticsWriterTest, ARecordIsCommittedOnce) {
  // A defragmentation's record updates the computer and the volume and adds
  // its run: one commit, so that no reader sees the computer updated
  // without the run, and the file is synced once.
  ASSERT_EQ(WriteEngineStatistics(Run(0, u"E:\\", 45000)), S_OK);
  const std::uint32_t before = ChangeCounter(m_database);
  ASSERT_EQ(WriteEngineStatistics(Run(2, u"E:\\", 45002.5)), S_OK);
  EXPECT_EQ(ChangeCounter(m_database), before + 1);
  EXPECT_EQ(Query("SELECT LastDefragged FROM Computers;"), "45002.5\n");
  EXPECT_EQ(Query("SELECT LastDefragged FROM Volumes;"), "45002.5\n");
  EXPECT_EQ(Query("SELECT count(*) FROM StatsDefragOnline;"), "1\n");

  // A write that fails half-way still keeps what came before the failure.
  Query("DROP TABLE StatsDefragOnline;");
  EXPECT_TRUE(FAILED(WriteEngineStatistics(Run(2, u"E:\\", 45003.5))));
  EXPECT_EQ(Query("SELECT LastDefragged FROM Computers;"), "45003.5\n");
  EXPECT_EQ(Query("SELECT LastDefragged FROM Volumes;"), "45003.5\n");
}

// Records every report it is handed.
class CRecordingMonitor final : public IVolumeOpMonitor {
 public:
  struct Report {
    std::string kind;
    std::u16string volume;
    double number = 0;
    std::u16string text;
    std::string bytes;
  };

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IVolumeOpMonitor) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OperationStarted(BSTR volume) override { return Add("started", volume); }
  HRESULT STDMETHODCALLTYPE StatusChanged(BSTR volume, EDriveStatus status, double percent) override {
    return Add("status", volume, static_cast<int>(status) + percent / 1000);
  }
  HRESULT STDMETHODCALLTYPE PercentChanged(BSTR volume, double percent) override {
    return Add("percent", volume, percent);
  }
  HRESULT STDMETHODCALLTYPE Progress(BSTR volume, double percent, BSTR text) override {
    return Add("progress", volume, percent, text);
  }
  HRESULT STDMETHODCALLTYPE MapBlocks(BSTR volume, BYTE value, ULONG first, ULONG count) override {
    return Add("map", volume, value * 1000000.0 + first * 1000.0 + count);
  }
  HRESULT STDMETHODCALLTYPE ThresholdNotExceeded(BSTR volume, double value) override {
    return Add("threshold", volume, value);
  }
  HRESULT STDMETHODCALLTYPE OutOfFreeSpace(BSTR volume) override { return Add("out of space", volume); }
  HRESULT STDMETHODCALLTYPE Statistics(BSTR volume, BSTR statistics) override {
    Add("statistics", volume);
    std::lock_guard<std::mutex> guard(m_lock);
    m_reports.back().bytes.assign(reinterpret_cast<const char*>(statistics), SysStringByteLen(statistics));
    // The database write comes after the clients have their copy.
    m_rowsWhenNotified = m_rowsProbe ? m_rowsProbe() : std::string();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OperationFinished(BSTR volume) override { return Add("finished", volume); }

  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reports;
  }
  std::function<std::string()> m_rowsProbe;
  std::string m_rowsWhenNotified;

 private:
  HRESULT Add(const char* kind, BSTR volume, double number = 0, BSTR text = nullptr) {
    // A second report arriving while this one is being handled shows here.
    const bool interleaved = m_inside.exchange(true);
    Report report{interleaved ? "interleaved" : kind,
                  std::u16string(volume, SysStringLen(volume)),
                  number,
                  text ? std::u16string(text, SysStringLen(text)) : std::u16string(),
                  {}};
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_reports.push_back(report);
    }
    std::this_thread::yield();
    m_inside = false;
    return S_OK;
  }

  std::mutex m_lock;
  std::atomic<bool> m_inside{false};
  std::vector<Report> m_reports;
};

TEST_F(StatisticsWriterTest, RelayHandsEveryReportOnAndWritesStatisticsOnce) {
  CRecordingMonitor monitor;
  monitor.m_rowsProbe = [this] { return Query("SELECT count(*) FROM StatsAnalyze;"); };
  SetEngineVolumeOpMonitor(&monitor);
  const std::u16string volume = u"\\\\?\\Volume{5a1e}\\";
  CProgressRelay relay;
  std::u16string text = u"Scanning";
  EXPECT_TRUE(relay.SendProgressText(volume, 100, text));
  text = u"changed after the call";
  EXPECT_TRUE(relay.SendMapBlocks(volume, 9, 12, 3));
  EXPECT_TRUE(relay.SendThresholdNotExceeded(volume, 2.5f));
  EXPECT_TRUE(relay.SendOutOfFreeSpace(volume));
  CVolumeStatistics statistics;
  statistics.Record() = Run(0, u"C:\\", 45000);
  statistics.NotProcessed().push_back({u"C:\\pagefile.sys", 4, 5, 3});
  relay.SendStatistics(volume, statistics);
  SetEngineVolumeOpMonitor(nullptr);

  const auto reports = monitor.Reports();
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0].kind, "progress");
  EXPECT_EQ(reports[0].number, 100.0);
  EXPECT_EQ(reports[0].text, u"Scanning");
  EXPECT_EQ(reports[1].kind, "map");
  EXPECT_EQ(reports[1].number, 9012003.0);
  EXPECT_EQ(reports[2].kind, "threshold");
  EXPECT_EQ(reports[2].number, 2.5);
  EXPECT_EQ(reports[3].kind, "out of space");
  EXPECT_EQ(reports[4].kind, "statistics");
  for (const auto& report : reports) EXPECT_EQ(report.volume, volume);
  CVolumeStatistics copy;
  ASSERT_TRUE(copy.LoadImage(reports[4].bytes));
  EXPECT_EQ(copy.Record(), statistics.Record());
  EXPECT_EQ(copy.NotProcessed(), statistics.NotProcessed());
  EXPECT_EQ(monitor.m_rowsWhenNotified, "0\n") << "clients first, then the database";
  EXPECT_EQ(Query("SELECT count(*) FROM StatsAnalyze;"), "1\n");
}

TEST_F(StatisticsWriterTest, RelaySerialisesReportsAndSurvivesAMissingTable) {
  Query("DROP TABLE StatsAnalyze;");
  CRecordingMonitor monitor;
  SetEngineVolumeOpMonitor(&monitor);
  CProgressRelay relay;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&relay, t] {
      for (int i = 0; i < 200; ++i) relay.SendMapBlocks(u"v", t, i, 1);
    });
  CVolumeStatistics statistics;
  statistics.Record() = Run(0, u"C:\\", 45000);
  relay.SendStatistics(u"v", statistics);  // the write fails; the relay goes on
  for (auto& thread : threads) thread.join();
  SetEngineVolumeOpMonitor(nullptr);
  const auto reports = monitor.Reports();
  EXPECT_EQ(reports.size(), 801u);
  for (const auto& report : reports) ASSERT_NE(report.kind, "interleaved");
}

}  // namespace
