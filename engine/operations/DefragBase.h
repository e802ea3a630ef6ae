// CDefragBase: what every defragmenting operation shares (defragment only,
// selected files, free-space consolidation, and the full placement
// operation): the packing factor and threshold read at Prepare, the two
// threshold checks that end a run early, progress accounting with its
// throttles, the final statistics, and the building blocks of the pass
// (DefragPlacement.cpp): skipping files in place, choosing files for a
// gap, moving a range empty, laying out an ordered list of files, the MFT
// and metadata placement, and the consolidation loop.
//
// Like the analysis, the operation owns its volume model (COperationModel)
// and sees it through the operation base; the concrete COM classes add
// Start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/operations/FileSizeIndex.h"
#include "engine/server/OperationBase.h"
#include "engine/server/OperationModel.h"
#include "engine/volume/VarLenArray.h"
#include "engine/volume/Volume.h"

class CDefragBase : public COperationModel, public COperationBase {
 public:
  using Interface = IOperation;
  // "Any kind" for the blocks' kind arguments.
  static constexpr std::uint32_t kAnyKind = ~0u;
  static constexpr std::uint64_t kNone = ~0ull;
  // Throttles of the progress text and the fragmented-file percentage, ms.
  static constexpr std::uint32_t kProgressTextInterval = 3000;
  static constexpr double kFragmentationInterval = 10000.0;
  // AddProgress never reports more than this; the operation sends 100.
  static constexpr std::uint32_t kMaxRunningPercent = 90;
  // Pieces smaller than this are not cut while the window can still grow.
  static constexpr std::uint64_t kSmallPiece = 1024;
  // The region-loading callback refreshes the map every few points.
  static constexpr std::int32_t kMapRefreshStep = 5;
  // Event ids of the shared messages.
  static constexpr int kThresholdEventId = 0x40000012;

  CDefragBase();
  ~CDefragBase() override;

  // IOperation
  HRESULT STDMETHODCALLTYPE Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) override;

  // Threshold checks: 1 to continue, 0 when the run ends here (reported).
  int CheckFileFragmentationThreshold();
  int CheckFreeSpaceFragmentationThreshold();

  // Progress.
  void AddProgress(std::uint64_t clusters);
  std::uint32_t GetPercentDone() const;
  bool IsProgressTextDue();
  bool IsFragmentationUpdateDue();
  // The statistics' fragmented-file count when placement begins; the final
  // statistics report it as the count before the pass.
  void RememberFragmentedFilesAtStart();
  void FinishStatistics();
  void ReportUnmovableFile(const CFileOb& file);

  // The building blocks of the pass (DefragPlacement.cpp).
  std::uint64_t SkipFilesInPlace(std::uint32_t kind, std::uint64_t& position);
  int FindNextFileInPlace(std::uint32_t kind, std::uint64_t windowStart, std::uint64_t windowEnd,
                          std::uint64_t& fileStart, std::uint64_t& fileEnd, CFileOb*& file);
  std::uint64_t SelectFilesForGap(CVarLenArray<CFileOb*>& files, CVarLenArray<CFileOb*>& selection, std::uint64_t gap,
                                  int fragmentedOnly);
  CFileOb* PickFillerFile(CVarLenArray<CFileOb*>& files, std::uint64_t budget);
  int MoveOutRange(int defragWhileMoving, std::uint32_t kind, std::uint64_t limit, std::uint64_t start,
                   std::uint64_t end, int& ok);
  // Moves every file out of the clusters first to last; a range that is
  // empty (first beyond last) clears nothing. False when the range could
  // not be cleared.
  bool ClearRange(std::uint64_t first, std::uint64_t last);
  int PlaceFiles(int defragObstacles, std::uint32_t kind, std::uint64_t limit, std::uint64_t start, std::uint64_t& end,
                 int respectEnd, CVarLenArray<CFileOb*>& files, std::uint64_t& placed, int allowSystemKinds);
  int PlaceMftAndMetadata();
  std::uint64_t GetMftMirrorEnd();
  int ConsolidateFiles(std::uint32_t kind, CVarLenArray<CFileOb*>& files, std::uint64_t start,
                       std::uint64_t& lastCluster);

  // The plain scan that the indexed PickFillerFile answers alike; kept for
  // checks and the benchmark's baseline.
  CFileOb* PickFillerFileScan(CVarLenArray<CFileOb*>& files, std::uint64_t budget);

  // The machine's "FreeSpacePackingFudgeFactor" (a DWORD under the product
  // key) replaces `factor` when present; false (nothing changed) otherwise.
  static bool ReadPackingFactorOverride(std::uint32_t& factor);

  // Tells the file index that a move changed the file's size or state.
  void NoteFileChanged(CFileOb* file);

  // The region-loading callback of the defragmenting operations: the
  // drive's status with the loading percent and, every few points, the map.
  static void OnRegionProgress(void* operation, std::uint32_t percent);

  // Fields.
  std::uint32_t FragmentationThreshold() const { return m_FragmentationThreshold; }
  std::uint32_t FreeSpacePackingFactor() const { return m_FreeSpacePackingFactor; }
  void SetFreeSpacePackingFactor(std::uint32_t clusters) { m_FreeSpacePackingFactor = clusters; }
  std::uint64_t ClustersToProcess() const { return m_ClustersToProcess; }
  std::uint64_t ClustersProcessed() const { return m_ClustersProcessed; }
  const std::u16string& ProgressText() const { return m_ProgressText; }

 protected:
  // Refuses a drive the pass cannot work on (clusters above 4 KB on Windows
  // 2000 NTFS) with the operation class's error information, which names
  // the drive as `drive_name`: E_FAIL.
  HRESULT CheckClusterSize(REFCLSID operation_class, const std::u16string& drive_name);
  // The engine's event log; a test may catch the entries instead.
  virtual void LogEvent(int type, int id, const std::u16string& message);
  // The translated text with %1 = the file's full path.
  std::u16string FileText(const char* text, const CFileOb& file);
  // The display name and volume GUID of the model.
  std::u16string DisplayNameText();
  std::u16string VolumeGuidText();
  void UpdateStatus(EDriveStatus status, std::uint32_t percent);
  // The run's last status: Status_Stopped with the percent it reached, or
  // Status_Done with 100.
  void ReportEnd(bool stopped);
  void SendProgress(std::uint32_t percent, const std::u16string& text);
  bool IsNtfsVolume();
  // Whether the volume has a free cluster at all: without one nothing can
  // move, and a run ends as out of free space.
  bool HasFreeSpace();
  // The model the pass works on: right after an analysis of the volume
  // made with the same settings, that analysis' records (each file is read
  // again when its region is loaded or before it moves); otherwise every
  // record read afresh. False when the volume could not be read.
  bool LoadModel();

  std::uint32_t m_FragmentationThreshold = 0;
  std::uint32_t m_FreeSpacePackingFactor = 0;
  std::uint64_t m_ClustersToProcess = 0;
  std::uint64_t m_ClustersProcessed = 0;
  std::uint32_t m_LastPercentSent = 0;
  std::uint32_t m_PercentReached = 0;  // the last percent reported while running
  double m_LastFragmentationTick = 100.0;
  std::uint32_t m_LastProgressTextTick = 0;
  std::u16string m_ProgressText;
  std::int32_t m_lastMapPercent = 0;
  // Fragmented files when placement began; kNoCount until then.
  static constexpr std::uint32_t kNoCount = ~0u;
  std::uint32_t m_FragmentedFilesAtStart = kNoCount;

 private:
  struct PlacementState;
  int PlaceCompressedPiece(PlacementState& state);
  void PlaceWholeFile(PlacementState& state);
  void PlaceOnePiece(PlacementState& state, std::uint64_t window);
  std::uint64_t PieceKeepingPieceCount(const PlacementState& state, std::uint64_t window);
  std::uint64_t ClustersUsedFrom(std::uint64_t target, std::uint64_t count);
  // What growing the window by the next extent did.
  enum class EWindowStep {
    kEnd,          // nothing more to place: the volume is full or ends
    kRestart,      // the window starts over behind a part of the file itself
    kGrown,        // free space joined the window, or an obstacle moved out
    kFinishRound,  // the file's next part lies in place: the round is finished
  };
  EWindowStep ExtendWindow(PlacementState& state);
  // The steps of PlaceFiles.
  void NextFileToPlace(PlacementState& state);
  bool PlacementIsStuck(PlacementState& state);
  bool FillWindow(PlacementState& state);
  bool MustWaitForLargerWindow(const PlacementState& state, std::uint64_t remaining) const;
  void FinishFile(PlacementState& state);
  void MoveObstacle(PlacementState& state, ExtentIterator& iterator, const CExtent& extent);
  int ReportThresholdNotMet(const std::u16string& message, float share);
  void MarkFileRunsUnmovable(CFileOb& file);
  CFileSizeIndex& IndexFor(CVarLenArray<CFileOb*>& files);

  // Indexes of the lists the gap selection and the filler pick have seen.
  std::unique_ptr<CFileSizeIndex> m_index;
};
