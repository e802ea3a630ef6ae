// CVolume: the engine's in-memory model of one volume for the length of one
// operation. It opens the volume through the support driver, scans every
// file, directory and non-resident NTFS attribute into records, keeps the
// extents of the loaded regions in the extent tree, tracks free clusters in
// the cluster bitmaps, and fills the operation's disk map and statistics.
//
// The model reaches the volume only through the Defrag functions and a few
// file-system calls, and never writes to it except through their moves.
//
// The members are divided over five files: Volume.cpp (open, close, lists
// and model queries), VolumeScan.cpp (the scan), VolumeKeptScan.cpp (a scan
// kept for the next model of the volume), VolumeRegions.cpp (regions and the
// extent iterator) and VolumeFreeSpace.cpp (bitmap wrappers and the
// free-space statistics).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/translation/Translatable.h"
#include "engine/base/FileNameTree.h"
#include "engine/volume/ClusterBitmap.h"
#include "engine/volume/DiskMap.h"
#include "engine/volume/ExtentTree.h"
#include "engine/volume/FileNameHashList.h"
#include "engine/volume/FileOb.h"
#include "engine/volume/VarLenArray.h"
#include "engine/volume/VolumeServices.h"
#include "engine/volume/VssSnapshotRule.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "win/fs.h"
#include "win/time.h"

// File-system codes: bit 0x10 the FAT family, bit 0x20 NTFS.
enum EFileSystemCode : std::uint32_t {
  kFsUnknown = 0,
  kFsFat = 0x11,
  kFsFat32 = 0x12,
  kFsExFat = 0x13,
  kFsNtfs2000 = 0x21,
  kFsNtfs = 0x22,
};
inline constexpr std::uint32_t kFsFamilyFat = 0x10;
inline constexpr std::uint32_t kFsFamilyNtfs = 0x20;

// The layout mode at construction and after close (KvSystemFilesOnlyManage).
inline constexpr std::uint32_t kLayoutModeDefault = 3;

// The iterator over the volume in cluster order: a list node of the extent
// tree and the extent it stands on (a tree extent or a gap).
struct ExtentIterator {
  CLinkedListNode* node = nullptr;
  CExtent extent;
};

// The caller's state while the runs of one record arrive in several replies.
struct ExtentIngestState {
  std::uint64_t nextVcn = 0;
  std::uint64_t previousEnd = ~0ull;
  std::uint64_t clusters = 0;
  std::uint64_t lastVcn = ~0ull;
  std::uint64_t fragments = 0;
};

int CompareBySizeClassAndLcn(const CFileOb* const* a, const CFileOb* const* b);

// Opens a volume through the support driver by its volume GUID path (with
// or without its final backslash) or, for a text of under four units, by
// its drive letter. `flags` are OpenVolumeOptions. A Win32 error code.
DWORD OpenVolumeByName(const std::u16string& guidPath, DWORD checkValue, DWORD flags, HANDLE* handle);

// What a scan in model mode leaves in the model besides the statistics and
// the disk map: the records with their names and regions, and the unmovable
// map. A model kept this way lets the next model of the same volume start
// from it instead of reading every record again (CVolume::KeepScan,
// CVolume::AdoptScan).
class CKeptScan {
 public:
  CKeptScan() = default;
  CKeptScan(const CKeptScan&) = delete;
  CKeptScan& operator=(const CKeptScan&) = delete;
  std::uint32_t GetFileCount() const { return m_files.GetCount(); }

 private:
  friend class CVolume;
  std::u16string m_volumeGuid;
  std::uint32_t m_fileSystem = 0;
  std::uint32_t m_bytesPerCluster = 0;
  std::uint64_t m_totalClusters = 0;
  std::uint32_t m_firstRegion = 0;
  CVarLenArray<CFileOb> m_files;
  CFileNameTree m_names;
  std::vector<std::uint8_t> m_unmovable;
};

class CVolume : public CTranslatable {
 public:
  using ProgressTextCallback = void (*)(void* userData, const std::u16string& volumeGuid, std::uint32_t percent,
                                        const std::u16string& message);
  using PercentCallback = void (*)(void* userData, std::uint32_t percent);

  static constexpr std::uint32_t kExtentBufferBytes = 0x40000;
  static constexpr std::uint32_t kAttributeBufferStep = 16384;
  static constexpr std::uint32_t kRegions = 32;
  static constexpr std::uint64_t kNone = ~0ull;

  CVolume(CDiskMap& diskMap, IVolumeStatistics& statistics);
  ~CVolume() override;
  CVolume(const CVolume&) = delete;
  CVolume& operator=(const CVolume&) = delete;

  // 0, a Win32 error, or 0x800B010B when the driver's image was refused.
  DWORD Open(const std::u16string& volumeGuid, const std::u16string& mountPoint, const std::u16string& driveName,
             std::uint32_t warehouseAgeDays, std::uint32_t volatileAgeDays, const std::u16string& fileSystemName,
             std::uint32_t bytesPerSector, std::uint32_t sectorsPerCluster, std::uint64_t totalClusters,
             const std::u16string& volumeLabel, HANDLE stopEvent, std::uint32_t layoutMode,
             ProgressTextCallback progressText, void* userData);
  void Close();
  void ReopenVolume();
  // A model without a volume, for measuring and checking the passes' file
  // searches: the file system's rules and the move granularity only; its
  // records are added through GetFiles().
  void InitWithoutVolume(const std::u16string& fileSystemName, std::uint32_t moveGranularity) {
    SetFileSystemCode(fileSystemName);
    m_moveGranularity = moveGranularity;
  }

  // Accessors.
  void GetVolumeGuid(std::u16string& text) const { text = m_volumeGuid; }
  void GetMountPoint(std::u16string& text) const { text = m_mountPoint; }
  void GetVolumeLabel(std::u16string& text) const { text = m_volumeLabel; }
  void GetDriveName(std::u16string& text) const { text = m_driveName; }
  std::uint32_t GetFileSystemKind() const { return m_fileSystem; }
  std::uint32_t GetBytesPerCluster() const { return m_bytesPerCluster; }
  std::uint64_t GetTotalClusters() const { return m_totalClusters; }
  std::uint32_t GetMoveGranularity() const { return m_moveGranularity; }
  HANDLE GetDriverHandle() const { return m_driver; }
  HANDLE GetVolumeHandle() const { return m_volume; }
  const VolumeInfoRecord* GetNtfsVolumeData() const { return &m_volumeInfo; }
  VssSnapshotRule* GetSnapshotRule() const { return m_snapshotRule.get(); }
  std::uint32_t GetLayoutMode() const { return m_layoutMode; }
  // The error that ended the last scan early (a record the model could not keep), 0 when none.
  DWORD GetScanError() const { return m_scanError; }
  // The pauses made since the model opened for a file record that could
  // not be read (caught mid-write or damaged): each waits five seconds.
  std::uint32_t GetRecordPauses() const { return m_recordPauses; }

  // Lists and hooks.
  void SetLayoutList(ILayoutList* layout) { m_layout = layout; }
  void AddExcludedName(const std::u16string& name) { m_exclusions.Insert(name); }
  void FinishExcludedNames() { m_exclusions.Finish(); }
  int LoadLayoutFile();
  void RefreshDiskMap() { m_diskMap.RefreshAll(); }

  // Model queries.
  void CollectFiles(std::uint32_t kind, CVarLenArray<CFileOb*>& files,
                    int (*compare)(const CFileOb* const*, const CFileOb* const*));
  void ResolveFileNames(CVarLenArray<CFileOb*>& files);
  double CountFragmentedFiles() const;
  bool IsKindMovable(std::uint32_t kind, bool allowSystem) const;
  bool IsFileMovable(const CFileOb& file) const;
  bool IsExtentMovable(const CExtent& extent, bool allowSystem) const;
  static FILETIME TimeDaysAgo(std::uint32_t days);
  CVarLenArray<CFileOb>& GetFiles() { return m_files; }
  CExtentTree& GetExtentTree() { return m_extents; }
  ClusterBitmap& GetBitmaps() { return m_bitmaps; }

  // The scan.
  int StartRegionLoading(bool keepModel, PercentCallback percent, void* userData);
  // How many records a scan may find, as far as an open volume tells
  // before it: NTFS's file records in use by its MFT's size, on FAT the
  // clusters in use (a file with data takes one at least).
  std::uint64_t RecordsBeforeScan();
  // Hands the records of a complete scan in model mode to `kept`, which the
  // model then no longer has (it holds no extents either: it is left to be
  // closed). False, and nothing changed, when the model holds no complete
  // scan.
  bool KeepScan(CKeptScan& kept);
  // Instead of StartRegionLoading(true, ...) on a freshly opened model:
  // takes the records of an earlier scan of this volume and reads again the
  // files of the first region, as loading a region does. Files that changed
  // since are re-read when their region is loaded, like every file there;
  // one that is gone or whose record was reused becomes unmovable, and a
  // file made since is used space no move touches. False, and nothing
  // taken, when `kept` holds no scan of this volume as it is opened.
  bool AdoptScan(CKeptScan& kept, PercentCallback percent, void* userData);
  // Whether AdoptScan would take `kept`.
  bool CanAdoptScan(const CKeptScan& kept) const;
  // Before a file of an adopted scan is moved: reads it again when its
  // region has not been loaded since. False when it is gone or its runs are
  // no longer those the caller planned with (the model then has the new
  // ones): the move is skipped.
  bool ReadAgainIfUnread(CFileOb& file);
  int ScanDirectory(const std::u16string& path);
  int AddFatFile(const std::u16string& path);
  int ScanFileRecords();
  std::uint32_t FindLastUsedRecord(std::uint32_t start);
  void LoadFileRecord(std::uint32_t record);
  void LoadAttribute(std::uint32_t record, const trevfs::AttributeSelector& selector);
  bool ProbeOpen(const CFileOb& file, std::uint32_t kind);
  std::uint32_t ClassifyRecord(std::uint64_t fileReference, const trevfs::AttributeSelector& selector,
                               std::uint64_t parent, const trevfs::AttributeInformation& information) const;
  void SetStreamName(CFileOb& file);
  void AddExtentList(CFileOb& file, std::uint32_t kind, ExtentIngestState& state, const std::uint8_t* reply);
  void LoadPageFiles();

  // Bitmaps and free space.
  void ReadAllocationBitmap(std::uint64_t first, std::uint64_t count) { m_bitmaps.Refresh(first, count); }
  bool NextUnmovableRun(std::uint64_t& start, std::uint64_t& length) const {
    return m_bitmaps.NextUnmovableRun(start, length);
  }
  void MarkUnmovable(std::uint64_t first, std::uint64_t count) { m_bitmaps.SetUnmovable(first, count); }
  bool FindFreeRunBackward(std::uint64_t need, std::uint64_t granularity, std::uint64_t windowStart,
                           std::uint64_t windowEnd, std::vector<CExtent>& list) const {
    return m_bitmaps.FindFreeRunBackward(need, granularity, windowStart, windowEnd, list);
  }
  void ClipRangeToMftZone(std::uint64_t& first, std::uint64_t& last) const;
  bool SkipMftZone(std::uint64_t& cluster) const;
  float ComputeFreeSpaceStatistics(bool before);

  // Regions and the extent iterator.
  std::uint32_t GetCurrentRegion() const { return m_currentRegion; }
  std::uint32_t GetLoadedRegions() const { return m_loadedRegions; }
  std::uint64_t GetCurrentRegionStart() const { return m_currentRegion * m_regionSize; }
  std::uint64_t GetLoadedEnd() const { return (m_currentRegion + 1) * m_regionSize - 1; }
  int EnsureRegionLoaded(std::uint64_t cluster);
  void LoadRegions(std::uint32_t first, std::uint32_t last);
  void LoadRemainingRegions();
  void SeekExtent(std::uint64_t cluster, ExtentIterator& iterator);
  void NextExtent(CExtent& out, ExtentIterator& iterator);
  void GetIteratorExtent(CExtent& out, const ExtentIterator& iterator) const { out = iterator.extent; }
  static bool IsIteratorAtEnd(const ExtentIterator& iterator) {
    return iterator.node == nullptr && iterator.extent.Lcn() == CExtent::kNone;
  }
  // The iterator's node is cleared when its extent was unloaded; the next
  // NextExtent then starts again from the tree's first extent.
  std::uint32_t UnloadPassedRegions(ExtentIterator& iterator);
  void RecordFileMove(CFileOb& file, std::uint64_t firstVcn, std::uint64_t count);
  void MakeGapExtent(ExtentIterator& iterator, std::uint64_t cluster);
  CExtent* InsertExtent(CFileOb& file, std::uint64_t vcn, std::uint64_t lcn, std::uint64_t clusters);
  void RemoveExtent(const CExtent& extent);
  void RemoveFileExtents(CFileOb& file, std::uint64_t& firstVcn, std::uint64_t& lastVcn);
  void MarkFileRegions(CFileOb& file, std::uint64_t lcn, std::uint64_t clusters);
  bool ReloadFatFileExtents(CFileOb& file, std::uint64_t firstVcn, std::uint64_t lastVcn);
  bool ReloadNtfsFileExtents(CFileOb& file, std::uint64_t firstVcn, std::uint64_t lastVcn);
  bool MergeExtentList(CFileOb& file, std::uint64_t& nextVcn, std::uint64_t& rangeFirst, std::uint64_t& rangeLast,
                       std::uint64_t& previousEnd, const std::uint8_t* reply, std::uint64_t& fragments,
                       std::uint64_t& clusters);

  // Moves (VolumeMoves.cpp). Each answers 1 when done, 0 otherwise; every
  // move re-reads the touched bitmap ranges and the file's extents.
  static constexpr std::uint64_t kCompressionUnit = 16;
  std::uint64_t AlignUp(std::uint64_t n, const CFileOb* file) const;
  std::uint64_t AlignDown(std::uint64_t n, const CFileOb* file) const;
  std::uint32_t GetMaxMoveChunk() const;
  void CheckSnapshotAllowance(std::uint64_t clusters);
  void ReportMoveGiveUp(const CFileOb& file);
  // With `keptWhole` given (a move out of a placement's way), the range
  // goes whole into one free run (a file that lies in one piece, and a
  // folder, whole), and a file in one piece moved out of the way once in
  // this run is not moved aside again: when no free run holds it, or it
  // was moved aside already, nothing moves, ok stays set and *keptWhole is set (no attempt
  // is counted; the file simply stays). A sparse file is spread as before.
  int MoveFileRange(const std::u16string& message, ExtentIterator& iterator, std::uint64_t vacateFirst,
                    std::uint64_t vacateLast, int& ok, bool wholeFile, std::uint64_t searchStart,
                    std::uint64_t searchEnd, bool* keptWhole = nullptr);
  int MoveCompressedRange(const std::u16string& message, ExtentIterator& iterator, std::uint64_t vacateFirst,
                          std::uint64_t vacateLast, int& ok);
  int MoveCompressedPiece(const std::u16string& message, CFileOb& file, std::uint64_t& lastTarget,
                          std::uint64_t& lastVcn, std::uint64_t target, std::uint64_t firstVcn, std::uint64_t count);
  int GetCompressedMoveSpan(const CFileOb& file, HANDLE handle, std::uint64_t& vcn, std::uint64_t& vcnCount,
                            std::uint64_t& clusters);
  int MoveFile(const std::u16string& message, CFileOb& file, std::uint64_t target, std::uint64_t firstVcn,
               std::uint64_t count);
  int MoveRangeToTarget(const std::u16string& message, CFileOb& file, std::uint64_t& lastTarget, std::uint64_t& lastVcn,
                        std::uint64_t target, std::uint64_t firstVcn, std::uint64_t count);
  // Test hook: where the give-up line goes (the engine's event log by default).
  using MoveLogFn = void (*)(int type, int id, const std::u16string& message);
  void SetMoveLog(MoveLogFn log) { m_moveLog = log; }

 private:
  bool IsNtfs() const { return (m_fileSystem & kFsFamilyNtfs) != 0; }
  bool IsFatFamily() const { return (m_fileSystem & kFsFamilyFat) != 0; }
  bool StopRequested() const;
  std::uint32_t RegionOf(std::uint64_t cluster) const {
    return m_regionSize == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(cluster / m_regionSize, 31));
  }
  bool IsRegionLoaded(std::uint32_t region) const { return region < kRegions && (m_loadedRegions >> region) & 1; }
  std::uint64_t ReadNextVcn(std::uint64_t raw) const;
  std::uint32_t AgeClass(DWORD attributes, const FILETIME& created, const FILETIME& written) const;
  CFileOb* NewRecord(CFileOb& scratch);
  void ReportPercent(std::uint32_t percent);
  std::uint32_t KindOfExtent(const CExtent& extent) const;
  CExtent* FindTreeExtent(std::uint64_t lcn) const;
  DWORD OpenVolumeHandle();
  void SetFileSystemCode(const std::u16string& name);
  std::uint64_t FirstMftCluster();
  std::uint32_t EstimateRecordCount();

  CDiskMap& m_diskMap;
  IVolumeStatistics& m_statistics;
  std::u16string m_volumeGuid;
  std::u16string m_mountPoint;
  std::u16string m_driveName;
  std::u16string m_volumeLabel;
  HANDLE m_stopEvent = INVALID_HANDLE_VALUE;
  ProgressTextCallback m_progressText = nullptr;
  void* m_progressUserData = nullptr;
  DWORD m_loadStamp = 0;
  HANDLE m_driver = INVALID_HANDLE_VALUE;
  HANDLE m_volume = INVALID_HANDLE_VALUE;
  VolumeInfoRecord m_volumeInfo{};
  std::uint32_t m_keepModel = 0;
  PercentCallback m_percent = nullptr;
  void* m_percentUserData = nullptr;
  FILETIME m_warehouseTime{};
  FILETIME m_volatileTime{};
  std::uint32_t m_fileSystem = kFsUnknown;
  std::uint32_t m_moveGranularity = 0;
  std::uint32_t m_bytesPerCluster = 0;
  std::uint64_t m_totalClusters = 0;
  std::uint64_t m_clustersScanned = 0;
  std::uint32_t m_lastPercent = 0xFFFFFFFFu;
  WIN32_FIND_DATAW m_findData{};
  std::uint8_t* m_attributeBuffer = nullptr;
  std::uint32_t m_attributeBufferSize = 0;
  std::uint8_t* m_extentBuffer = nullptr;
  std::uint32_t m_layoutMode = kLayoutModeDefault;
  CFileNameHashList m_exclusions;
  ILayoutList* m_layout = nullptr;
  ClusterBitmap m_bitmaps;
  CFileNameTree m_names;
  CVarLenArray<CFileOb> m_files;
  std::uint64_t m_regionSize = 0;
  std::uint32_t m_currentRegion = 0;
  std::uint32_t m_loadedRegions = 0;
  CExtentTree m_extents;
  std::uint64_t m_firstRunLcn = kNone;
  std::uint64_t m_firstRunLength = 0;
  std::unique_ptr<VssSnapshotRule> m_snapshotRule;
  // The parent of the record being loaded: one name query serves all its attributes.
  std::uint32_t m_parentOfRecord = 0xFFFFFFFFu;
  std::uint64_t m_parentRecord = kNone;
  // An ordinary record opened through the driver by its reference during
  // this scan: the rights and the volume that such an open needs are there.
  bool m_openByIdProven = false;
  DWORD m_scanError = 0;
  // The last StartRegionLoading in model mode ran to its end.
  bool m_scanComplete = false;
  DWORD m_corruptRetryPause = 5000;
  std::uint32_t m_recordPauses = 0;
  MoveLogFn m_moveLog = nullptr;

  // Move steps.
  void CountFailedAttempt(CFileOb& file);
  bool RunsInVacatedRange(HANDLE handle, std::uint64_t vcn, std::uint64_t count, std::uint64_t vacateFirst,
                          std::uint64_t vacateLast) const;
  bool ChooseFreeRuns(CFileOb& file, std::uint64_t vcnCount, std::uint64_t vacateFirst, std::uint64_t vacateLast,
                      bool wholeFile, std::uint64_t searchStart, std::uint64_t searchEnd, std::vector<CExtent>& list,
                      bool& movesWhole);
  // One free run outside [vacateFirst, vacateLast]: with `wholeFile` the
  // largest in [searchStart, searchEnd] that holds the whole file, then for
  // a file in one piece (`pieceVcns` 0) or a folder one that holds the whole
  // file from the volume's end (movesWhole set), else one from the end
  // that holds the piece of `pieceVcns`.
  bool ChooseOneFreeRun(CFileOb& file, std::uint64_t vacateFirst, std::uint64_t vacateLast, bool wholeFile,
                        std::uint64_t searchStart, std::uint64_t searchEnd, std::vector<CExtent>& list,
                        bool& movesWhole, std::uint64_t pieceVcns);
  // Follows the runs from `vcn` while they lie within [target, placedEnd]: both move past them.
  void FollowPlacedRuns(HANDLE handle, std::uint64_t& vcn, std::uint64_t& target, std::uint64_t placedEnd,
                        std::uint64_t span) const;
  void RefreshRuns(const std::vector<CExtent>& list);
};
