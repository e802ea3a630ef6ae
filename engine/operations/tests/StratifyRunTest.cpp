// Whole Stratify runs in process on real images, prepared and started as the
// drive manager does, with the manager itself serving the run: a stop in
// the middle of the placement, a volume without free space to place in,
// the refusal of large clusters on Windows 2000 NTFS, and what each
// strategy leaves of the MFT and of the files that lay in one piece. Every
// file reads back as before and the checker passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/io/BenchImage.h"
#include "engine/drives/Drive.h"
#include "engine/drives/DriveManager.h"
#include "engine/operations/Analyze.h"
#include "engine/operations/ConsolidateFreeSpace.h"
#include "engine/operations/DefragOnly.h"
#include "engine/operations/Stratify.h"
#include "engine/operations/tests/FragmentedImages.h"
#include "engine/server/EngineSettings.h"
#include "engine/server/KeptModels.h"
#include "engine/server/KvEngineConfig.h"
#include "engine/server/ProgressRelay.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "tests/support/include/ClassRegistrations.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

using namespace volumetest;
using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// An operation with its log caught.
template <typename Operation>
class CLoggedProbe : public Operation {
 public:
  struct Entry {
    int type, id;
    std::u16string text;
  };
  std::vector<Entry> logged;

 protected:
  void LogEvent(int type, int id, const std::u16string& text) override { logged.push_back({type, id, text}); }
};
using CStratifyProbe = CLoggedProbe<CStratify>;
using CConsolidateProbe = CLoggedProbe<CConsolidateFreeSpace>;
using CDefragOnlyRun = CLoggedProbe<CDefragOnly>;

// The engine's monitor for the run: keeps the out-of-free-space reports
// and, when asked, stops the run at its first placement text.
class CRunMonitor final : public IVolumeOpMonitor {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OperationStarted(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE StatusChanged(BSTR, EDriveStatus, double) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PercentChanged(BSTR, double) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Progress(BSTR, double, BSTR text) override {
    static const std::regex placing("^(Processing|Defragmenting|Moving out) .*");
    const std::string line = win::ToUtf8(std::u16string(text, SysStringLen(text)));
    if (stopAtPlacement && std::regex_match(line, placing) && !stoppedAt) {
      stoppedAt = true;
      stopAtPlacement->Stop();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MapBlocks(BSTR, BYTE, ULONG, ULONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThresholdNotExceeded(BSTR, double) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OutOfFreeSpace(BSTR volume) override {
    outOfFreeSpace.emplace_back(volume, SysStringLen(volume));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Statistics(BSTR, BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OperationFinished(BSTR) override { return S_OK; }

  IOperation* stopAtPlacement = nullptr;
  bool stoppedAt = false;
  std::vector<std::u16string> outOfFreeSpace;
};

// The pieces of an attribute as libntfs-3g reads its runs: runs that
// continue one another on the volume are one piece; holes are none.
std::size_t PiecesOf(const std::vector<benchio::LayoutRun>& runs) {
  std::size_t pieces = 0;
  std::int64_t next = -1;
  for (const benchio::LayoutRun& run : runs) {
    if (run.lcn < 0) continue;
    if (run.lcn != next) ++pieces;
    next = run.lcn + run.length;
  }
  return pieces;
}

class StratifyRunTest : public VolumeImageTest {
 protected:
  void SetUp() override {
    VolumeImageTest::SetUp();
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kProductKey), 0);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_classes.Register(CLSID_DriveManager, new win::atl::CComClassFactorySingleton<CDriveManager>());
    m_classes.Register(CLSID_Drive, new win::atl::CComClassFactory<CDrive>());
    m_classes.Register(CLSID_KvEngineConfig, new win::atl::CComClassFactory<CKvEngineConfig>());
    ASSERT_EQ(m_manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    SetEngineVolumeOpMonitor(&m_monitor);
  }
  void TearDown() override {
    SetEngineVolumeOpMonitor(nullptr);
    if (m_operation) m_operation->Release();
    m_manager.Release();
    m_classes.RevokeAll();
    CoUninitialize();
    VolumeImageTest::TearDown();
  }

  // The manager names volumes by their GUID paths without the final
  // backslash.
  std::u16string VolumeOf(char letter) {
    std::u16string volume = Facts(letter).volumeGuid;
    if (!volume.empty() && volume.back() == u'\\') volume.pop_back();
    return volume;
  }

  // An operation prepared on the drive as the manager prepares it, every
  // file counted as fragmented enough.
  template <typename Probe>
  HRESULT PrepareOperation(char letter, win::atl::CComObject<Probe>** operation) {
    CComPtr<IDrive> drive;
    HRESULT hr = m_manager->GetDrive(CComBSTR(VolumeOf(letter)), &drive);
    if (FAILED(hr)) return hr;
    drive->put_FragmentationThreshold(0);
    hr = win::atl::CComObject<Probe>::CreateInstance(operation);
    if (FAILED(hr)) return hr;
    return (*operation)->Prepare(drive, CDriveManager::kDiskBitmapArraySize);
  }
  HRESULT Prepare(char letter) { return PrepareOperation(letter, &m_operation); }
  // A run of the operation on the drive, prepared and started as the
  // manager does; whether it started from an analysis kept for it.
  template <typename Probe>
  HRESULT RunOperation(char letter, bool& startedFromKept) {
    win::atl::CComObject<Probe>* run = nullptr;
    HRESULT hr = PrepareOperation(letter, &run);
    if (FAILED(hr)) return hr;
    run->AddRef();
    hr = run->Start();
    startedFromKept = run->StartedFromKeptScan();
    run->Release();
    return hr;
  }

  // A FAT volume (FAT32 of 40 MB, or FAT16 of 8 MB) of files with holes
  // between them, and fragmented files across the holes.
  std::vector<std::string> MakeFragmentedFat(const std::filesystem::path& image, int bits = 32) {
    std::vector<FatFile> first;
    std::vector<std::string> removed, names;
    for (int i = 0; i < 24; ++i) first.push_back({"::/s" + std::to_string(i), 512u * (1 + i % 3)});
    for (int i = 0; i < 24; i += 2) removed.push_back("::/s" + std::to_string(i));
    MakeFatImage(image, bits, bits == 32 ? 40 : 8, 1, first, removed, {});
    ForgetNextFreeHint(image, bits);
    for (int i = 0; i < 4; ++i) MakeFragmentedFile(image, "::/frag" + std::to_string(i), 512u * 7);
    for (int i = 1; i < 24; i += 2) names.push_back("::/s" + std::to_string(i));
    for (int i = 0; i < 4; ++i) names.push_back("::/frag" + std::to_string(i));
    return names;
  }
  static std::vector<std::string> Hashes(const std::filesystem::path& image, const std::vector<std::string>& names) {
    return FileHashes(image, false, names);
  }
  std::vector<std::u16string> Logged(int id) const {
    std::vector<std::u16string> texts;
    for (const auto& entry : m_operation->logged)
      if (entry.id == id) texts.push_back(entry.text);
    return texts;
  }

  ClassRegistrations m_classes;
  CComPtr<IDriveManager> m_manager;
  CRunMonitor m_monitor;
  win::atl::CComObject<CStratifyProbe>* m_operation = nullptr;
};

TEST_F(StratifyRunTest, AStopInTheMiddleAnswersSFalseAndLeavesEveryFileWhole) {
  const std::filesystem::path image = Dir() / "stop.img";
  const std::vector<std::string> names = MakeFragmentedFat(image);
  const std::vector<std::string> before = Hashes(image, names);
  Attach('S', image);
  ASSERT_EQ(Prepare('S'), S_OK);
  m_monitor.stopAtPlacement = m_operation;

  EXPECT_EQ(m_operation->Start(), S_FALSE);
  EXPECT_TRUE(m_monitor.stoppedAt) << "the stop came while files were being placed";
  ASSERT_FALSE(m_operation->logged.empty());
  EXPECT_EQ(m_operation->logged.back().type, 8);
  EXPECT_EQ(m_operation->logged.back().id, 0x40000016);
  EXPECT_EQ(m_operation->logged.back().text.rfind(u"Stratify defragmentation was stopped on drive ", 0), 0u);
  EXPECT_TRUE(Logged(0x40000015).empty()) << "not reported as completed";
  EXPECT_TRUE(m_monitor.outOfFreeSpace.empty());

  EXPECT_EQ(Hashes(image, names), before);
  std::string report;
  EXPECT_TRUE(CheckerClean(image, false, report)) << report;
}

// An analysis is kept for the run that follows it on the volume: any run
// lets it go when it opens the volume, and a defragment-only run right
// after an analysis starts from it, also when a file went meanwhile.
TEST_F(StratifyRunTest, DefragmentOnlyRightAfterAnAnalysisStartsFromItAndAnyOtherRunLetsItGo) {
  const std::filesystem::path image = Dir() / "kept.img";
  std::vector<std::string> names = MakeFragmentedFat(image);
  Attach('K', image);
  auto analyse = [&] {
    win::atl::CComObject<CAnalyze>* analysis = nullptr;
    EXPECT_EQ(PrepareOperation('K', &analysis), S_OK);
    analysis->AddRef();
    EXPECT_EQ(analysis->Start(), S_OK);
    const std::u16string volume = analysis->VolumeGuid();
    analysis->Release();
    return volume;
  };
  const std::u16string volume = analyse();
  EXPECT_TRUE(CKeptModels::Instance().Holds(volume));
  ASSERT_EQ(Prepare('K'), S_OK);
  EXPECT_FALSE(CKeptModels::Instance().Holds(volume)) << "a Stratify run took it";
  m_operation->Release();
  m_operation = nullptr;

  ASSERT_EQ(analyse(), volume);
  ASSERT_TRUE(CKeptModels::Instance().Holds(volume));
  ASSERT_EQ(RunShell("mdel -i '" + image.string() + "' ::/frag0"), 0);
  names.erase(std::find(names.begin(), names.end(), "::/frag0"));
  const std::vector<std::string> before = Hashes(image, names);
  win::atl::CComObject<CDefragOnlyRun>* run = nullptr;
  ASSERT_EQ(PrepareOperation('K', &run), S_OK);
  run->AddRef();
  EXPECT_EQ(run->Start(), S_OK);
  EXPECT_TRUE(run->StartedFromKeptScan());
  run->Release();

  EXPECT_EQ(Hashes(image, names), before);
  std::string report;
  EXPECT_TRUE(CheckerClean(image, false, report)) << report;
}

// A volume of more records than an analysis keeps (on FAT, as far as its
// clusters in use tell) is analysed without keeping them: the engine would
// hold them until the next run.
TEST_F(StratifyRunTest, AnAnalysisOfAVolumeTooLargeToKeepKeepsNothing) {
  const std::filesystem::path image = Dir() / "large.img";
  MakeFatImage(image, 32, 160, 1, {{"::/big", (COperationModel::kMostKeptRecords + 4096) * 512}}, {}, {});
  Attach('L', image);
  win::atl::CComObject<CAnalyze>* analysis = nullptr;
  ASSERT_EQ(PrepareOperation('L', &analysis), S_OK);
  analysis->AddRef();
  EXPECT_EQ(analysis->Start(), S_OK);
  EXPECT_EQ(analysis->Statistics().Record().totalFiles, 1);
  EXPECT_FALSE(CKeptModels::Instance().Holds(analysis->VolumeGuid()));
  analysis->Release();
}

TEST_F(StratifyRunTest, RunningOutOfFreeSpaceSendsItsMessageAndEndsCleanly) {
  const std::filesystem::path image = Dir() / "full.img";
  std::vector<std::string> names = MakeFragmentedFat(image, 16);
  // The rest of the volume filled: nothing can be moved out of the way of a
  // fragmented file.
  std::string listing;
  ASSERT_EQ(RunShell("mdir -i '" + image.string() + "' ::/ | grep 'bytes free' | tr -dc 0-9", &listing), 0);
  ASSERT_FALSE(listing.empty());
  const std::size_t free_bytes = std::stoull(listing);
  ASSERT_GT(free_bytes, 0u);
  MakeFragmentedFile(image, "::/filler", free_bytes);
  names.push_back("::/filler");
  const std::vector<std::string> before = Hashes(image, names);
  Attach('F', image);
  ASSERT_EQ(Prepare('F'), S_OK);

  EXPECT_EQ(m_operation->Start(), S_OK);
  const std::vector<std::u16string> message = Logged(0x40000017);
  ASSERT_EQ(message.size(), 1u);
  EXPECT_TRUE(std::regex_match(win::ToUtf8(message[0]),
                               std::regex("Stratify defragmentation ran out of free space while defragmenting drive "
                                          ".*F:.*\\.")))
      << win::ToUtf8(message[0]);
  EXPECT_EQ(m_operation->logged.back().type, 2);
  ASSERT_EQ(m_monitor.outOfFreeSpace.size(), 1u);
  EXPECT_EQ(m_monitor.outOfFreeSpace[0], VolumeOf('F'));

  EXPECT_EQ(Hashes(image, names), before);
  std::string report;
  EXPECT_TRUE(CheckerClean(image, false, report)) << report;
}

// A full volume on which every file lies whole and in place: consolidation
// finds no window to fill, moves nothing and completes; it is not out of
// free space, which only an obstacle with nowhere to go makes it.
TEST_F(StratifyRunTest, ConsolidatingAFullVolumeOfFilesInPlaceCompletes) {
  const std::filesystem::path image = Dir() / "full-in-place.img";
  std::vector<FatFile> files;
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    files.push_back({"::/s" + std::to_string(i), 512u * (3 + i)});
    names.push_back("::/s" + std::to_string(i));
  }
  MakeFatImage(image, 16, 8, 1, files, {}, {});
  std::string listing;
  ASSERT_EQ(RunShell("mdir -i '" + image.string() + "' ::/ | grep 'bytes free' | tr -dc 0-9", &listing), 0);
  ASSERT_FALSE(listing.empty());
  MakeFragmentedFile(image, "::/filler", std::stoull(listing));
  names.push_back("::/filler");
  ASSERT_EQ(RunsOf(FatChain(image, "::/filler")).size(), 1u);
  const std::vector<std::string> before = Hashes(image, names);
  Attach('E', image);
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"E:\\", &available, &total, &free));
  ASSERT_EQ(free.QuadPart, 0u);

  win::atl::CComObject<CConsolidateProbe>* operation = nullptr;
  ASSERT_EQ(PrepareOperation('E', &operation), S_OK);
  operation->AddRef();
  EXPECT_EQ(operation->Start(), S_OK);
  std::vector<int> ids;
  for (const auto& entry : operation->logged) ids.push_back(entry.id);
  operation->Release();
  // Starting, then completed (never the out-of-free-space text).
  EXPECT_EQ(ids, (std::vector<int>{0x4000001C, 0x4000001D}));
  EXPECT_TRUE(m_monitor.outOfFreeSpace.empty());
  EXPECT_EQ(Hashes(image, names), before);
  std::string report;
  EXPECT_TRUE(CheckerClean(image, false, report)) << report;
}

TEST_F(StratifyRunTest, ClustersAboveFourKilobytesOnWindows2000NtfsAreRefusedNamingTheMountPoint) {
  const std::u16string version = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, version, u"CurrentMajorVersionNumber");
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, version, u"CurrentMinorVersionNumber");
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, version, u"CurrentVersion", u"5.0"), 0);
  for (int cluster : {4096, 8192}) {
    SCOPED_TRACE(cluster);
    const std::filesystem::path image = Dir() / ("w2k-" + std::to_string(cluster) + ".img");
    const ntfstest::CommandResult made =
        ntfstest::RunCommand("truncate -s 24M " + ntfstest::Quote(image) + " && mkntfs -q -F -f -c " +
                             std::to_string(cluster) + " " + ntfstest::Quote(image));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const char letter = cluster == 4096 ? 'V' : 'W';
    Attach(letter, image);
    SetErrorInfo(0, nullptr);
    const HRESULT hr = Prepare(letter);
    if (cluster == 4096) {
      EXPECT_EQ(hr, S_OK);
    } else {
      EXPECT_EQ(hr, E_FAIL);
      CComPtr<IErrorInfo> info;
      ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
      CComBSTR description;
      info->GetDescription(&description);
      EXPECT_EQ(description.str(), u"Cannot defragment drive W:\\ because the cluster size is larger than 4k.");
      GUID iid{};
      info->GetGUID(&iid);
      EXPECT_TRUE(iid == IID_IOperation);
    }
    m_operation->Release();
    m_operation = nullptr;
  }
}

// Consolidation and Stratify pack and lay out whole volumes: on the images
// of a used disk (free space only in small holes, large files scattered
// over them) and the rich NTFS image, every file keeps its content and the
// checker passes.
TEST_F(StratifyRunTest, ConsolidationAndStratifyKeepEveryFileOnUsedDiskImages) {
  char letter = 'G';
  for (const char* kind : pieceimages::PieceImageNames()) {
    const std::filesystem::path original = Dir() / (std::string(kind) + ".img");
    const pieceimages::PieceImage built = pieceimages::BuildPieceImage(original, kind);
    const pieceimages::PieceState before = pieceimages::ReadPieceState(original, built);
    ASSERT_GT(pieceimages::ReadBack(before.contents), built.files.size() / 2) << kind;
    std::size_t fragmented = 0;
    for (const auto& [name, count] : before.pieces) fragmented += count > 1;
    ASSERT_GT(fragmented, 0u) << kind;

    for (const bool consolidate : {true, false}) {
      SCOPED_TRACE(std::string(consolidate ? "consolidate " : "Stratify ") + kind);
      const std::filesystem::path image = Dir() / (std::string(consolidate ? "c-" : "s-") + kind + ".img");
      std::filesystem::copy_file(original, image, std::filesystem::copy_options::overwrite_existing);
      Attach(letter, image);
      if (consolidate) {
        win::atl::CComObject<CConsolidateProbe>* operation = nullptr;
        ASSERT_EQ(PrepareOperation(letter, &operation), S_OK);
        EXPECT_EQ(operation->Start(), S_OK);
        operation->Release();
      } else {
        ASSERT_EQ(Prepare(letter), S_OK);
        EXPECT_EQ(m_operation->Start(), S_OK);
        m_operation->Release();
        m_operation = nullptr;
      }
      ++letter;

      pieceimages::ExpectEveryFileKept(image, built, before);
    }
  }
}

// Every placing run right after an analysis of its volume starts from the
// analysis' records, also when another program changed files in between
// (one deleted, one grown, one written again elsewhere, one made): each
// file is read again before it moves, so every file keeps its content, the
// checker finds the volume clean, and files nobody changed are still
// defragmented.
TEST_F(StratifyRunTest, PlacingRunsStartFromAKeptAnalysisAndSeeFilesChangedMeanwhile) {
  struct Strategy {
    const char* name;
    std::function<HRESULT(char, bool&)> run;
    bool joinsPieces;  // consolidation packs free space, joining no file on purpose
  };
  const Strategy strategies[] = {
      {"defragment only", [this](char l, bool& kept) { return RunOperation<CDefragOnlyRun>(l, kept); }, true},
      {"consolidation", [this](char l, bool& kept) { return RunOperation<CConsolidateProbe>(l, kept); }, false},
      {"Stratify", [this](char l, bool& kept) { return RunOperation<CStratifyProbe>(l, kept); }, true},
  };
  char letter = 'M';
  for (const char* kind : {"ntfs-rich", "fat32"}) {
    const std::filesystem::path original = Dir() / (std::string("kept-") + kind + ".img");
    const pieceimages::PieceImage pristine = pieceimages::BuildPieceImage(original, kind);
    const pieceimages::PieceState analysed = pieceimages::ReadPieceState(original, pristine);
    for (const Strategy& strategy : strategies) {
      SCOPED_TRACE(std::string(strategy.name) + " on " + kind);
      const std::filesystem::path image = Dir() / (std::string("kept-") + letter + ".img");
      std::filesystem::copy_file(original, image, std::filesystem::copy_options::overwrite_existing);
      Attach(letter, image);
      win::atl::CComObject<CAnalyze>* analysis = nullptr;
      ASSERT_EQ(PrepareOperation(letter, &analysis), S_OK);
      analysis->AddRef();
      EXPECT_EQ(analysis->Start(), S_OK);
      analysis->Release();
      ASSERT_TRUE(CKeptModels::Instance().Holds(VolumeOf(letter)));

      pieceimages::PieceImage built = pristine;
      const pieceimages::FilesChanged changed = pieceimages::ChangeFilesMeanwhile(image, built, analysed);
      ASSERT_FALSE(HasFailure());
      const pieceimages::PieceState& before = changed.now;

      bool startedFromKept = false;
      EXPECT_EQ(strategy.run(letter, startedFromKept), S_OK);
      EXPECT_TRUE(startedFromKept);
      EXPECT_FALSE(CKeptModels::Instance().Holds(VolumeOf(letter)));

      pieceimages::ExpectEveryFileKept(image, built, before);
      if (strategy.joinsPieces) {
        const std::map<std::string, std::size_t> after = pieceimages::Pieces(image, built);
        std::size_t joined = 0;
        for (const std::string& name : changed.untouched) joined += after.at(name) < before.pieces.at(name);
        EXPECT_GT(joined, 0u);
      }
      ++letter;
    }
  }
}

// Each strategy on a volume made as the demo machine's drive (files of
// three ages, some written in turns so that they lie in pieces), as read
// by libntfs-3g before and after: the MFT keeps its runs where it begins
// (its zone is its own), no file's data that lay in one piece ends in more
// (a file in the way moves only whole), and the checker is clean.
TEST_F(StratifyRunTest, EveryStrategyKeepsTheMftWhereItBeginsAndEveryWholeFileWhole) {
  const std::filesystem::path original = Dir() / "demo.img";
  benchio::MakeBenchImage(original, benchio::DemoMachineShape(2200));
  const benchio::NtfsDataLayout before = benchio::ReadNtfsDataLayout(original);
  const benchio::NtfsLayoutKey mft{0, 0x80, u""};
  ASSERT_EQ(PiecesOf(before.at(mft)), 1u);
  std::size_t whole = 0, fragmented = 0;
  for (const auto& [key, runs] : before) {
    if (std::get<1>(key) != 0x80) continue;
    whole += PiecesOf(runs) == 1;
    fragmented += PiecesOf(runs) > 1;
  }
  ASSERT_GT(whole, 100u);
  ASSERT_GT(fragmented, 10u);

  struct Strategy {
    const char* name;
    std::function<HRESULT(char, bool&)> run;
  };
  const Strategy strategies[] = {
      {"defragment only", [this](char l, bool& kept) { return RunOperation<CDefragOnlyRun>(l, kept); }},
      {"consolidation", [this](char l, bool& kept) { return RunOperation<CConsolidateProbe>(l, kept); }},
      {"Stratify", [this](char l, bool& kept) { return RunOperation<CStratifyProbe>(l, kept); }},
  };
  char letter = 'P';
  for (const Strategy& strategy : strategies) {
    SCOPED_TRACE(strategy.name);
    const std::filesystem::path image = Dir() / (std::string("demo-") + letter + ".img");
    std::filesystem::copy_file(original, image, std::filesystem::copy_options::overwrite_existing);
    Attach(letter, image);
    bool kept = false;
    EXPECT_EQ(strategy.run(letter, kept), S_OK);
    ++letter;

    const benchio::NtfsDataLayout after = benchio::ReadNtfsDataLayout(image);
    EXPECT_GT(benchio::ClustersMoved(before, after), 0u);
    ASSERT_EQ(after.count(mft), 1u);
    std::string runs;
    for (const benchio::LayoutRun& run : after.at(mft))
      runs += " (" + std::to_string(run.lcn) + ", " + std::to_string(run.length) + ")";
    EXPECT_EQ(PiecesOf(after.at(mft)), 1u) << runs;
    EXPECT_EQ(after.at(mft).front().lcn, before.at(mft).front().lcn) << runs;
    std::vector<std::string> split;
    for (const auto& [key, runs] : before) {
      if (key == mft || std::get<1>(key) != 0x80 || PiecesOf(runs) != 1 || after.count(key) == 0) continue;
      const std::size_t now = PiecesOf(after.at(key));
      if (now > 1) split.push_back("record " + std::to_string(std::get<0>(key)) + ": " + std::to_string(now));
    }
    EXPECT_EQ(split, std::vector<std::string>{});
    std::string check;
    EXPECT_EQ(RunShell("ntfsfix -n '" + image.string() + "' 2>&1", &check), 0) << check;
  }
}

// The report of an analysis of a volume made as the demo machine's, beside
// sleuthkit's names and libntfs-3g's runs: every row of the most fragmented
// files names its file by its path, and that file lies in pieces; the
// files left out (metadata that may not move) are listed by path and are
// what the excluded row counts; each file counts once in the totals, the
// user files as the independent reading finds them.
TEST_F(StratifyRunTest, TheReportNamesItsFilesAndCountsEachOnce) {
  const std::filesystem::path image = Dir() / "report.img";
  benchio::MakeBenchImage(image, benchio::DemoMachineShape(600));
  Attach('R', image);
  win::atl::CComObject<CAnalyze>* analysis = nullptr;
  ASSERT_EQ(PrepareOperation('R', &analysis), S_OK);
  analysis->AddRef();
  EXPECT_EQ(analysis->Start(), S_OK);
  const VolumeStatisticsRecord r = analysis->Statistics().Record();
  const std::vector<NotProcessedEntry> leftOut = analysis->Statistics().NotProcessed();
  analysis->Release();

  // "R:\dir\name" -> record, from sleuthkit's "r/r 64-128-2:<tab>dir/name[:stream]";
  // the files under $Extend appear only with their streams.
  std::map<std::u16string, std::uint32_t> records;
  std::set<std::uint32_t> extendFiles;
  std::string listing;
  ASSERT_EQ(RunShell("fls -f ntfs -r -p '" + image.string() + "'", &listing), 0);
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find(":\t");
    if (tab == std::string::npos || line.find(" * ") != std::string::npos) continue;
    const std::size_t space = line.rfind(' ', tab);
    if (space == std::string::npos) continue;
    std::string path = line.substr(tab + 2);
    path = path.substr(0, path.find(':'));
    const std::uint32_t record = static_cast<std::uint32_t>(std::stoul(line.substr(space + 1)));
    std::string windows = "R:\\" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    records[win::FromUtf8(windows)] = record;
    if (record >= 24 && path.rfind("$Extend/", 0) == 0) extendFiles.insert(record);
  }
  const benchio::NtfsDataLayout layout = benchio::ReadNtfsDataLayout(image);
  auto piecesOfRecord = [&](std::uint32_t record) {
    std::size_t most = 0;
    for (const auto& [key, runs] : layout)
      if (std::get<0>(key) == record) most = std::max(most, PiecesOf(runs));
    return most;
  };

  ASSERT_GT(r.mostFragmented.size(), 10u);
  for (const FragmentedFileEntry& entry : r.mostFragmented) {
    SCOPED_TRACE(win::ToUtf8(entry.path));
    ASSERT_EQ(records.count(entry.path), 1u);
    EXPECT_EQ(piecesOfRecord(records.at(entry.path)), static_cast<std::size_t>(entry.fragments));
  }

  ASSERT_FALSE(leftOut.empty());
  for (const NotProcessedEntry& entry : leftOut) {
    const std::u16string file = entry.path.substr(0, entry.path.find(u':', 2));
    EXPECT_EQ(records.count(file), 1u) << win::ToUtf8(entry.path);
  }
  EXPECT_EQ(r.unmovable.count, leftOut.size());

  EXPECT_EQ(r.totalFiles, r.rarelyModified.count + r.occasionallyModified.count + r.recentlyModified.count +
                              r.layoutFiles.count + r.unmovable.count + r.metadataFiles - r.unmovable.count + 1)
      << "the MFT, the metadata and the user files, each once";
  const benchio::ImageSurvey survey = benchio::SurveyNtfsImage(image);
  EXPECT_EQ(r.rarelyModified.count + r.occasionallyModified.count + r.recentlyModified.count,
            survey.files - extendFiles.size());
}

}  // namespace
