// The agent's computer-information object in this process against a real
// Nq2Engine.exe of a fresh machine: volumes found by name and index, a
// file of 1,300 pieces on a FAT image drive (its pieces checked against
// mshowfat), and the statistics, health and totals trees over a real
// kv_local.db filled with fixture rows.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "agent/data/ComputerInfo.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "tests/support/include/BuildTree.h"
#include "tests/system/EngineClientSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/oleauto.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;
using win::atl::CComVariant;

// Registered while the program's statics are initialised, before any test runs. The variable
// itself is not read again; the registration is what matters.
[[maybe_unused]] ::testing::Environment* const g_environment = engineclient::AddMachineEnvironment("computer-info");

// Quotes a path for the shell. The path must hold no single quote, as that would end the quoting
// early.
std::string Q(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A FAT16 image of 512-byte clusters holding \d\big in 1,300 pieces: 2,600
// one-cluster files copied in turn, every other one deleted, then big
// copied into the holes.
void MakeImageWithBigFile(const std::filesystem::path& image) {
  // The parts lie beside the image in a folder named after it, which keeps images made by other
  // tests apart.
  const std::filesystem::path scratch = image.string() + ".parts";
  std::filesystem::create_directories(scratch);
  std::string copies, deletes;
  // The order a0, b0, a1, b1 and so on makes the holes: on a new volume the files take clusters in
  // turn, so deleting the a files leaves 1,300 free clusters, each cut off from the next by a b
  // file. Clusters that \d takes as it grows fall between files and join no two holes.
  for (int i = 0; i < 1300; ++i) {
    for (char kind : {'a', 'b'}) {
      const std::string name = std::string(1, kind) + std::to_string(i);
      // 500 bytes stay below the 512 of a cluster, so each file takes exactly one.
      std::ofstream(scratch / name) << std::string(500, kind);
      copies += " " + name;  // short: the whole command is one argument of the shell
      if (kind == 'a') deletes += " '::/d/" + name + "'";
    }
  }
  // Exactly as many clusters as there are holes. A longer file would run on into the free space
  // behind the last small file, and a shorter one would leave holes unused.
  std::ofstream(scratch / "big") << std::string(1300 * 512, 'x');
  const std::string i = " -i " + Q(image);
  // The cd lets mcopy take bare names. An existing image is removed first because mkfs.fat -C does
  // not create over one. The steps are joined by &&, so "ok" is printed after the last one if none
  // failed. A failed assertion leaves just this helper, not the test that called it; the caller's
  // own count of the runs must catch that.
  ASSERT_EQ(engineclient::Shell("cd " + Q(scratch) + " && rm -f " + Q(image) + " && mkfs.fat -C -F 16 -s 1 " +
                                Q(image) + " 8192 >/dev/null && mmd" + i + " ::/d && mcopy" + i + copies +
                                " ::/d/ && mdel" + i + deletes + " && mcopy" + i + " big ::/d/big && echo ok"),
            "ok\n");
  std::filesystem::remove_all(scratch);
}

// Reads a 32-bit value of a tree node. The type is checked because lVal is one member of a union
// and means nothing under another type. The checks do not stop the test, since a function that
// returns a value cannot use ASSERT; after a failure the returned number is meaningless.
LONG I4(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name) {
  CComVariant value;
  EXPECT_EQ(tree->get_value(CComBSTR(node), CComBSTR(name), &value), S_OK) << win::ToUtf8(node + u" " + name);
  EXPECT_EQ(value.vt, VT_I4);
  return value.lVal;
}

// The same for values kept as doubles, such as dates, sizes and percentages.
double R8(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name) {
  CComVariant value;
  EXPECT_EQ(tree->get_value(CComBSTR(node), CComBSTR(name), &value), S_OK) << win::ToUtf8(node + u" " + name);
  EXPECT_EQ(value.vt, VT_R8);
  return value.dblVal;
}

// Node(u"/Extents/", 12) gives "/Extents/12"; the trees number their entries from 1.
std::u16string Node(const char16_t* prefix, int n) { return prefix + win::FromUtf8(std::to_string(n)); }

// Each test has its own information object but shares the machine, its engine and its database
// with the others. Attached drives are not detached here, so the tests use different letters, G
// and H.
class ComputerInfoTest : public ::testing::Test {
 protected:
  // The trees come from the utilities library, registered in the machine.
  static void SetUpTestSuite() {
    // RTLD_NOW makes an unresolved symbol fail here and not in a later call. The handle is not
    // closed, so the library stays loaded for all the tests.
    void* utilities = ::dlopen(BuildProgram("Nq2Utils.dll").c_str(), RTLD_NOW);
    ASSERT_NE(utilities, nullptr) << ::dlerror();
    auto register_server = reinterpret_cast<HRESULT (*)()>(::dlsym(utilities, "DllRegisterServer"));
    // A library without the entry point counts as a failed registration instead of a call through
    // a null pointer.
    ASSERT_EQ(register_server ? register_server() : E_FAIL, S_OK);
  }
  void SetUp() override {
    // A failure here keeps the test body from running with a null m_info. A test that fills a
    // further table has to add it to the list below, or its rows stay for the next test.
    ASSERT_EQ(CKvComputerInfo::Create(&m_info), S_OK);
    // Every test starts from empty statistics.
    for (const char* table :
         {"Volumes", "StatsDefragOnline", "StatsRegCleanerAnalyze", "StatsRegCleanerClean", "StatsEraseTracesAnalyze",
          "StatsEraseTracesClean", "StatsFreeSpaceAnalyze", "StatsFreeSpaceClean", "StatsAnalyze"})
      engineclient::Sql(std::string("DELETE FROM ") + table + ";");
  }
  // An INSERT prints nothing, so a SELECT is appended to give an output that can be compared.
  static void Insert(const std::string& statement) {
    EXPECT_EQ(engineclient::Sql(statement + "; SELECT 'ok';"), "ok\n") << statement;
  }

  CComPtr<INQ2ComputerInfo> m_info;
};

TEST_F(ComputerInfoTest, VolumesAreFoundByAnyFormOfTheirNameAndByIndex) {
  const auto image = engineclient::Images() / "volumes.img";
  ASSERT_EQ(engineclient::Shell("mkfs.fat -C -F 16 -s 8 " + Q(image) + " 16384 >/dev/null && echo ok"), "ok\n");
  ASSERT_EQ(win::fs::AttachDrive('G', image), 0u);

  LONG count = 0;
  ASSERT_EQ(m_info->get_NumberOfVolumes(&count), S_OK);
  // At least one volume besides G is expected, so the count does not show that G is among them;
  // the loop below looks for it by name.
  ASSERT_GE(count, 2);
  CComBSTR name;
  // Valid indexes run from 0 to count - 1; these two calls try the values just outside both ends.
  EXPECT_EQ(m_info->GetVolumeName(-1, &name), E_INVALIDARG);
  EXPECT_EQ(m_info->GetVolumeName(count, &name), E_INVALIDARG);
  bool listed = false;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR each;
    ASSERT_EQ(m_info->GetVolumeName(i, &each), S_OK);
    listed = listed || each.str() == u"G:\\";
  }
  EXPECT_TRUE(listed);

  std::vector<std::u16string> guids;
  for (const char16_t* form : {u"g", u"G:", u"g:\\", u"G:\\"}) {
    CComBSTR guid;
    ASSERT_EQ(m_info->GetVolumeGuid(CComBSTR(form), &guid), S_OK) << win::ToUtf8(form);
    guids.push_back(guid.str());
  }
  // The first form is compared with the GUID path obtained separately, the others with the first,
  // so all four must name the same volume.
  EXPECT_EQ(guids[0], engineclient::VolumeOf('G'));
  for (const auto& guid : guids) EXPECT_EQ(guid, guids[0]);
  CComBSTR none;
  // Q: is well formed but has no drive. G:\x begins with an existing drive, yet a path below the
  // root is refused, not cut down to its drive.
  EXPECT_EQ(m_info->GetVolumeGuid(CComBSTR(u"Q:"), &none), E_INVALIDARG);
  EXPECT_EQ(m_info->GetVolumeGuid(CComBSTR(u"G:\\x"), &none), E_INVALIDARG);

  LONG cluster = 0;
  ASSERT_EQ(m_info->GetClusterSize(CComBSTR(u"G"), &cluster), S_OK);
  // 8 sectors of 512 bytes, as given to mkfs.fat.
  EXPECT_EQ(cluster, 4096);
  double size = 0, free_space = 0;
  ASSERT_EQ(m_info->GetVolumeSize(CComBSTR(u"G"), &size), S_OK);
  ASSERT_EQ(m_info->GetVolumeFreeSpace(CComBSTR(u"G"), &free_space), S_OK);
  // The size counts clusters, the free space bytes (16 MiB of 4 KiB clusters).
  EXPECT_GT(size, 3900);
  // 16 MiB hold 4,096 clusters of 4 KiB, and the FATs and the root directory take some of that, so
  // the data area must be smaller.
  EXPECT_LT(size, 4096);
  EXPECT_GT(free_space, 3900 * 4096.0);
  // The size is multiplied by the cluster size to compare bytes with bytes. Equality is allowed
  // because the volume is empty.
  EXPECT_LE(free_space, size * cluster);
  CComBSTR file_system;
  ASSERT_EQ(m_info->GetFileSystem(CComBSTR(u"g:"), &file_system), S_OK);
  // The digits after "FAT" are left unchecked.
  EXPECT_EQ(file_system.str().substr(0, 3), u"FAT");
  EXPECT_EQ(m_info->GetFileSystem(CComBSTR(u"G:"), nullptr), E_POINTER);
}

TEST_F(ComputerInfoTest, AFileOfThirteenHundredPiecesIsNumberedWithoutAGap) {
  const auto image = engineclient::Images() / "pieces.img";
  MakeImageWithBigFile(image);
  // The expected runs are read from the image file itself, independently of the engine, before the
  // drive is attached.
  const auto runs = volumetest::RunsOf(volumetest::FatChain(image, "::/d/big"));
  ASSERT_EQ(runs.size(), 1300u);
  ASSERT_EQ(win::fs::AttachDrive('H', image), 0u);

  CComPtr<INQ2AbstractData> tree;
  ASSERT_EQ(m_info->GetFileExtents(CComBSTR(u"H:\\d\\big"), &tree), S_OK);
  ASSERT_EQ(I4(tree, u"/", u"NumExtents"), 1300);
  LONG subnodes = 0;
  // The stated number and the real number of nodes are separate values in the tree, so both are
  // checked.
  ASSERT_EQ(tree->get_SubnodesCount(CComBSTR(u"/Extents"), &subnodes), S_OK);
  EXPECT_EQ(subnodes, 1300);
  // The pieces lie where mshowfat finds them, in file order: each start is
  // as far from the first as the cluster chain says.
  const LONG first = I4(tree, u"/Extents/1", u"StartIndex");
  for (int n = 1; n <= 1300; ++n) {
    const LONG start = I4(tree, Node(u"/Extents/", n), u"StartIndex");
    // Differences are compared because the two sides may count from different origins: FAT numbers
    // its data clusters from 2. If the first two runs start at clusters 3 and 5, nodes 1 and 2
    // must differ by 2. Nodes count from 1 and runs from 0, hence n - 1.
    ASSERT_EQ(static_cast<std::uint64_t>(start - first), runs[n - 1].first - runs[0].first) << n;
  }

  // A file without data has no pieces; a missing file is the engine's failure.
  ASSERT_EQ(engineclient::Shell("touch " + Q(image.string() + ".empty") + " && mcopy -i " + Q(image) + " " +
                                Q(image.string() + ".empty") + " ::/empty && echo ok"),
            "ok\n");
  CComPtr<INQ2AbstractData> empty;
  // The file was put into the image after H: was attached, so the lookup has to see a change made
  // behind the drive.
  ASSERT_EQ(m_info->GetFileExtents(CComBSTR(u"H:\\empty"), &empty), S_OK);
  EXPECT_EQ(I4(empty, u"/", u"NumExtents"), 0);
  CComPtr<INQ2AbstractData> missing;
  EXPECT_EQ(m_info->GetFileExtents(CComBSTR(u"H:\\missing"), &missing), E_ACCESSDENIED);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(ComputerInfoTest, HistoryTreesComeNewestFirstWithinTheirBounds) {
  // The doubled quote is SQL for one, so the second volume is named it's. Looking it up below
  // fails if the name is pasted unescaped into a query.
  Insert("INSERT INTO Volumes(VolumeId, VolumeName) VALUES('v1', 'C:\\'), ('v2', 'it''s')");
  for (int day = 1; day <= 5; ++day) {
    const std::string d = std::to_string(40000 + day);
    // FileFragmentationBefore equals the day, so a value read back tells which row it came from.
    // The other figures are all different, which shows up swapped columns.
    Insert(
        "INSERT INTO StatsDefragOnline(StatsDefragOnlineId, VolumeId, StatsDate, FileFragmentationBefore, "
        "FileFragmentationAfter, FreeSpaceFragmentationBefore, FreeSpaceFragmentationAfter, "
        "DrivePerformanceBefore, DrivePerformanceAfter) VALUES('o" +
        d + "', 'v1', " + d + ", " + std::to_string(day) + ", 1, 2, 3, 4, 5)");
  }
  // A row of the other volume, inside the same dates, which must not be counted for C:\.
  Insert("INSERT INTO StatsDefragOnline(StatsDefragOnlineId, VolumeId, StatsDate) VALUES('q', 'v2', 40003)");

  // Of the five rows dated 40001 to 40005, a limit of 3 leaves three, and starting at 40004 leaves
  // out 40005 and gives four. Starting at 40000 finds none. A limit of -1 gives no points here,
  // unlike for the cleaner below. Case is ignored, but the name must be whole: "C" does not match
  // "C:\".
  struct Case {
    const char16_t* volume;
    LONG max_points;
    DATE from;
    LONG points;
  } cases[] = {{u"c:\\", 3, 50000, 3}, {u"C:\\", 10, 40004, 4}, {u"C:\\", -1, 50000, 0},
               {u"C", 10, 50000, 0},   {u"it's", 10, 50000, 1}, {u"C:\\", 10, 40000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.volume) + " " + std::to_string(c.max_points));
    CComPtr<INQ2AbstractData> tree;
    ASSERT_EQ(m_info->GetVolumeStats(CComBSTR(c.volume), c.from, c.max_points, &tree), S_OK);
    EXPECT_EQ(I4(tree, u"/", u"NumStatPoints"), c.points);
  }
  CComPtr<INQ2AbstractData> tree;
  ASSERT_EQ(m_info->GetVolumeStats(CComBSTR(u"C:\\"), 40004, 10, &tree), S_OK);
  EXPECT_EQ(R8(tree, u"/Fragmented/1", u"Date"), 40004.0);  // a row dated date_from is included
  EXPECT_EQ(R8(tree, u"/Fragmented/1", u"Before"), 4.0);
  // Entry 4 is the oldest row, 40001, as entry 1 is 40004.
  EXPECT_EQ(R8(tree, u"/Fragmented/4", u"Before"), 1.0);
  EXPECT_EQ(R8(tree, u"/FreeSpaceFragmentation/2", u"After"), 3.0);
  EXPECT_EQ(R8(tree, u"/Performance/3", u"After"), 5.0);

  // Registry cleanings: two on one date stay two points; -1 reads them all.
  // Each of the nine areas before and after.
  const struct {
    const char* id;
    int date, before, after;
  } cleanings[] = {{"r1", 41000, 5, 1}, {"r2", 41000, 1, 0}, {"r3", 41001, 3, 2}};
  for (const auto& cleaning : cleanings) {
    std::string columns = "StatsRegCleanerCleanId, StatsDate";
    std::string values = std::string("'") + cleaning.id + "', " + std::to_string(cleaning.date);
    for (const char* area :
         {"COM", "Startup", "SharedDLLs", "Fonts", "AppInfo", "FileExtensions", "SharedFolders", "Help", "MRUKeys"}) {
      // For COM this adds COMErrorsBefore and COMErrorsAfter, with the same pair of numbers for
      // each area.
      columns += std::string(", ") + area + "ErrorsBefore, " + area + "ErrorsAfter";
      values += ", " + std::to_string(cleaning.before) + ", " + std::to_string(cleaning.after);
    }
    Insert("INSERT INTO StatsRegCleanerClean(" + columns + ") VALUES(" + values + ")");
  }
  CComPtr<INQ2AbstractData> cleaner;
  ASSERT_EQ(m_info->GetCleanerStats(50000, -1, &cleaner), S_OK);
  EXPECT_EQ(I4(cleaner, u"/", u"NumStatPoints"), 3);
  EXPECT_EQ(R8(cleaner, u"/Item/1", u"Date"), 41001.0);
  // Cleaning r3 is the newest, and its nine areas are summed: 9 x 3 before, 9 x 2 after.
  EXPECT_EQ(I4(cleaner, u"/Item/1", u"ErrorsBefore"), 27);
  EXPECT_EQ(I4(cleaner, u"/Item/1", u"ErrorsAfter"), 18);
  CComPtr<INQ2AbstractData> none;
  // A limit of 0 means no points, not no limit, and still gives a tree.
  ASSERT_EQ(m_info->GetCleanerStats(50000, 0, &none), S_OK);
  EXPECT_EQ(I4(none, u"/", u"NumStatPoints"), 0);

  // Free-space cleanings of two volumes on one date are one point.
  Insert(
      "INSERT INTO StatsFreeSpaceClean(StatsFreeSpaceCleanId, VolumeId, StatsDate, RecycleBinBefore, "
      "TempFilesBefore, RecycleBinAfter, TempFilesAfter) VALUES('f1', 'v1', 42000, 10, 1, 0, 0), "
      "('f2', 'v2', 42000, 20, 2, 5, 1)");
  CComPtr<INQ2AbstractData> recycle;
  ASSERT_EQ(m_info->GetRecycleStats(50000, 10, &recycle), S_OK);
  EXPECT_EQ(I4(recycle, u"/", u"NumStatPoints"), 1);
  // Both volumes and both kinds are added: 10 + 1 + 20 + 2 before, 0 + 0 + 5 + 1 after.
  EXPECT_EQ(R8(recycle, u"/Item/1", u"RecycleBefore"), 33.0);
  EXPECT_EQ(R8(recycle, u"/Item/1", u"RecycleAfter"), 6.0);

  Insert(
      "INSERT INTO StatsEraseTracesClean(StatsEraseTracesCleanId, StatsDate, ComputerHistoryBefore, "
      "BrowserHistoryAfter) VALUES('t1', 43000, 9, 4)");
  CComPtr<INQ2AbstractData> traces;
  ASSERT_EQ(m_info->GetProtectorStats(50000, 10, &traces), S_OK);
  EXPECT_EQ(I4(traces, u"/Item/1", u"ComputerHistoryBefore"), 9);
  EXPECT_EQ(I4(traces, u"/Item/1", u"BrowserHistoryAfter"), 4);
  // A column the row left unset reads as the number 0.
  EXPECT_EQ(I4(traces, u"/Item/1", u"ComputerMRUAfter"), 0);
}

TEST_F(ComputerInfoTest, HealthTakesTheNewestFiguresAndTotalsAddTheImprovements) {
  // Nothing recorded: three areas fail, the optimisation has no point.
  CComPtr<INQ2AbstractData> tree;
  EXPECT_EQ(m_info->GetRecyclerHealthInfo(&tree), E_FAIL);
  EXPECT_EQ(m_info->GetRegCleanerHealthInfo(&tree), E_FAIL);
  EXPECT_EQ(m_info->GetEraseTracesHealthInfo(&tree), E_FAIL);
  // The same pointer went to all three failing calls, so none of them left an object behind.
  EXPECT_EQ(tree, nullptr);
  ASSERT_EQ(m_info->GetOptimizationHealthInfo(&tree), S_OK);
  CComVariant points;
  ASSERT_EQ(tree->get_value(CComBSTR(u"/Optimization/"), CComBSTR(u"NumPoints"), &points), S_OK);
  // This count is an unsigned 64-bit value, so I4 cannot read it.
  EXPECT_EQ(points.vt, VT_UI8);
  EXPECT_EQ(points.ullVal, 0u);
  // Starts at a value no total can have, so a getter that writes nothing is noticed.
  double total = -1;
  ASSERT_EQ(m_info->get_TotalRegistryErrorsFixed(&total), S_OK);
  EXPECT_EQ(total, 0.0);

  // Free space: the latest analysis holds v1 and v2; v2's cleaning is newer.
  Insert(
      "INSERT INTO StatsFreeSpaceAnalyze(StatsFreeSpaceAnalyzeId, VolumeId, StatsDate, TotalSize, FreeSpace, "
      "RecycleBin, TempFiles) VALUES('a0', 'v3', 100, 1, 1, 1000, 1000), ('a1', 'v1', 200, 100, 50, 10, 1), "
      "('a2', 'v2', 200, 100, 60, 20, 2)");
  Insert(
      "INSERT INTO StatsFreeSpaceClean(StatsFreeSpaceCleanId, VolumeId, StatsDate, TotalSize, FreeSpaceBefore, "
      "FreeSpaceAfter, RecycleBinAfter, TempFilesAfter) VALUES('c1', 'v2', 300, 100, 60, 80, 0, 0)");
  CComPtr<INQ2AbstractData> recycler;
  ASSERT_EQ(m_info->GetRecyclerHealthInfo(&recycler), S_OK);
  // v1 gives 10 from its analysis; v2 gives 0 from its newer cleaning. The 1,000 of v3 is missing
  // because its row is older than the latest analysis date. Free space is likewise 50 + 80.
  EXPECT_EQ(R8(recycler, u"/Recycler/1", u"RecycleBin"), 10.0);
  EXPECT_EQ(R8(recycler, u"/Recycler/1", u"FreeSpace"), 130.0);
  EXPECT_EQ(R8(recycler, u"/Recycler/1", u"TotalSize"), 200.0);

  // Registry: a cleaning newer than the analysis gives its After counts.
  Insert(
      "INSERT INTO StatsRegCleanerAnalyze(StatsRegCleanerAnalyzeId, StatsDate, COMErrors, MRUKeysErrors) "
      "VALUES('ra', 500, 5, 3)");
  Insert(
      "INSERT INTO StatsRegCleanerClean(StatsRegCleanerCleanId, StatsDate, COMErrorsBefore, COMErrorsAfter, "
      "StartupErrorsBefore, StartupErrorsAfter, MRUKeysErrorsAfter) VALUES('rc', 600, 5, 7, 4, 1, 2)");
  CComPtr<INQ2AbstractData> registry;
  ASSERT_EQ(m_info->GetRegCleanerHealthInfo(&registry), S_OK);
  EXPECT_EQ(I4(registry, u"/RegCleaner/1", u"COMErrors"), 7);
  EXPECT_EQ(I4(registry, u"/RegCleaner/1", u"MRUKeysErrors"), 2);
  ASSERT_EQ(m_info->get_TotalRegistryErrorsFixed(&total), S_OK);
  // A rise counts as 0 and is not subtracted: COM going from 5 to 7 does not reduce the 3.
  EXPECT_EQ(total, 3.0);  // COM errors went up, startup errors down by 3

  // Optimisation: names in code-unit order, one point per name, newest wins.
  Insert("INSERT INTO Volumes(VolumeId, VolumeName) VALUES('d', 'D:\\'), ('c', 'C:\\'), ('c2', 'C:\\')");
  Insert(
      "INSERT INTO StatsAnalyze(StatsAnalyzeId, VolumeId, StatsDate, FileFragmentation, "
      "FreeSpaceFragmentation) VALUES('s1', 'd', 10, 4, 5), ('s2', 'c', 10, 1, 2), ('s3', 'c2', 20, 7, 8)");
  Insert(
      "INSERT INTO StatsDefragOnline(StatsDefragOnlineId, VolumeId, StatsDate, TotalFiles, "
      "FragmentedFilesBefore, FragmentedFilesAfter) VALUES('x1', 'v9', 5, 1000, 100, 10), "
      "('x2', 'v9', 6, 1000, 10, 50)");
  CComPtr<INQ2AbstractData> optimization;
  ASSERT_EQ(m_info->GetOptimizationHealthInfo(&optimization), S_OK);
  CComVariant name;
  ASSERT_EQ(optimization->get_value(CComBSTR(u"/Optimization/1"), CComBSTR(u"VolumeName"), &name), S_OK);
  EXPECT_EQ(std::u16string(name.bstrVal), u"C:\\");
  // Row s3, dated 20, wins over s2, dated 10, though they belong to different ids.
  EXPECT_EQ(R8(optimization, u"/Optimization/1", u"FileFragmentation"), 7.0);
  EXPECT_EQ(R8(optimization, u"/Optimization/2", u"FreeSpaceFragmentation"), 5.0);
  ASSERT_EQ(m_info->get_TotalFilesDefragmented(&total), S_OK);
  // x1 brings 100 - 10 = 90. x2 rose from 10 to 50 and adds nothing.
  EXPECT_EQ(total, 90.0);
  ASSERT_EQ(m_info->get_TotalFreeSpaceReclaimed(&total), S_OK);
  // The cleaning c1 raised the free space from 60 to 80.
  EXPECT_EQ(total, 20.0);
}

}  // namespace
