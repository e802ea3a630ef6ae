// The boot-time pass core: gathers a volume's system files (the MFT, the
// other NTFS metadata files, the page file and, on FAT and older NTFS, the
// directories) into zones of their own and moves everything else out of
// those zones. Plain functions over two records, the pass context
// `OfflinePass` and the volume record `OfflineVolume`, with every report
// made through callbacks, so that a boot-time host and the engine's offline
// operation drive the same code.
//
// Everything is allocated on the heap handed to OfflinePassCreate; the
// caller may release that heap as a whole instead of destroying the pass.
//
// The parts: OfflinePass.cpp (create, prepare, verify, run, close),
// FatAccess.cpp (the FAT volume read and rewritten directly), PassFiles.cpp
// (files, extents and the map reports of a move), UnmovableFiles.cpp (the
// list of files that never move), PassAnalysis.cpp (the scans and the zones)
// and ZonePasses.cpp (placement and moves).
#pragma once

#include <cstdint>
#include <string>

#include "DefragApi.h"
#include "PassList.h"
#include "PassSkipList.h"
#include "win/fs.h"
#include "win/types.h"

enum OfflineFsKind : std::uint32_t {
  FsNone = 0,
  FsFat = 1,
  FsFat32 = 2,
  FsNtfsNoSparse = 3,
  FsNtfs2000 = 4,
  FsNtfsXp = 5,
};
inline bool IsFatKind(std::uint32_t kind) { return kind == FsFat || kind == FsFat32; }
inline bool IsNtfsKind(std::uint32_t kind) { return kind >= FsNtfsNoSparse && kind <= FsNtfsXp; }

enum OfflineFileKind : std::uint32_t {
  KindOther = 0,
  KindMft = 1,
  KindMetadata = 2,
  KindAttribute = 6,
  KindDirectory = 8,
  KindPagefile = 16,
  KindUnmovable = 32,
};

struct OfflineFile;

struct OfflineExtent {
  std::int64_t Vcn;
  std::int64_t Lcn;
  std::int64_t Clusters;
  OfflineFile* File;
};

struct OfflineFile {
  WCHAR* Name;             // FAT: the full path below the volume GUID path; NTFS: none
  std::int64_t Record;     // NTFS record number; -1 on FAT
  trevfs::AttributeSelector Selector;
  DWORD Attributes;        // FILE_ATTRIBUTE_* bits
  std::uint32_t Kind;      // OfflineFileKind
  std::int64_t Size;       // clusters: the sum of the extents
  PassList Extents;        // OfflineExtent*, VCN order, not owning
};

struct OfflineZone {
  bool HasUsed;
  std::int64_t Start;
  std::int64_t End;  // inclusive
};

// The FAT geometry and the in-memory allocation table.
struct FatGeometry {
  DWORD BytesPerSector;
  DWORD SectorsPerCluster;
  DWORD ReservedSectors;
  DWORD Tables;
  DWORD RootEntries;
  DWORD TotalSectors;
  DWORD SectorsPerTable;
  DWORD ExtendedFlags;
  DWORD RootCluster;
  DWORD FsInfoSector;
  DWORD BackupBootSector;
  bool Fat32;
  std::uint64_t TableOffset;
  std::uint64_t RootOffset;
  std::uint64_t DataOffset;
  DWORD EntriesPerSector;
  DWORD BytesPerCluster;
  DWORD ClusterCount;  // data clusters; entries run from 2 to ClusterCount + 1
  BYTE* Table;         // SectorsPerTable * BytesPerSector bytes
  BYTE* DirtyMarks;    // one per entry
  DWORD EntryCount;
};

struct UnmovableEntry;

// Volume path units: a volume GUID path of 48 characters and room to spare.
inline constexpr std::size_t kOfflineVolumePathUnits = 64;
inline constexpr std::size_t kOfflinePageFileUnits = 512;
inline constexpr std::size_t kOfflineScratchUnits = 1024;
// The root of a volume GUID path with its closing backslash.
inline constexpr std::size_t kVolumeRootUnits = 49;
// Bytes before the bits of the working and search bitmaps.
inline constexpr std::size_t kBitmapHeaderBytes = 16;
inline constexpr std::uint64_t kDefaultMoveBytes = 64ull << 20;

struct OfflineVolume {
  HANDLE ControlDevice;
  HANDLE Volume;
  WCHAR Path[kOfflineVolumePathUnits];
  WCHAR DriveLetter;
  bool Dirty;
  bool Changed;
  DWORD BytesPerSector;
  DWORD SectorsPerCluster;
  DWORD BytesPerCluster;
  std::int64_t TotalClusters;
  std::int64_t FreeClusters;
  std::uint32_t FsKind;
  PassSkipList ExtentList;  // OfflineExtent*, by LCN, owning
  PassSkipList FileList;    // OfflineFile*, CompareOfflineFiles, owning
  PassList ZoneList;        // OfflineZone*, order of addition, owning
  FatGeometry Fat;
  BYTE* Bitmap;        // working bitmap: header, then one bit per cluster
  BYTE* SearchBitmap;  // refilled at every free-space search
  std::size_t BitmapBytes;
  VolumeInfoRecord Info;
  trevfs::VerifyRecord Verify;
  WCHAR PageFile[kOfflinePageFileUnits];
  std::int64_t PageFileRecord;
  std::int64_t HiberFileRecord;
  std::int64_t SearchHint;
  std::int64_t ClustersPerMove;
  UnmovableEntry* Unmovable;
  DWORD UnmovableCount;
  bool HoldReports;  // the pass asks the map not to report (never set by the core)
};

// Callbacks; each receives the caller's user value first.
using OfflineProgressFn = void (*)(void* user, DWORD percent, const WCHAR* text);
using OfflineCancelFn = int (*)(void* user);
using OfflineNotifyFn = void (*)(void* user);
using OfflineRunFn = void (*)(void* user, std::int64_t lcn, std::int64_t clusters, std::uint32_t kind);
using OfflineStatisticsFn = void (*)(void* user, int phase, DWORD mft_files, DWORD mft_fragments,
                                     DWORD metadata_files, DWORD metadata_fragments, DWORD attribute_files,
                                     DWORD attribute_fragments, DWORD directories, DWORD directory_fragments);
using OfflineBusyFn = void (*)(void* user, int busy);

struct OfflineCallbacks {
  OfflineProgressFn OnAnalysisProgress;
  OfflineProgressFn OnDirectoriesProgress;
  OfflineProgressFn OnSystemFilesProgress;
  OfflineProgressFn OnPagefileProgress;
  OfflineCancelFn IsCancelled;
  OfflineNotifyFn OnAnalysisDone;
  OfflineRunFn OnRunAdded;
  OfflineRunFn OnRunRemoved;
  OfflineStatisticsFn OnStatistics;
  OfflineBusyFn OnBusy;
};

enum OfflineZoneIndex { ZoneDirectories = 0, ZoneSpare = 1, ZonePagefile = 2, ZoneMft = 3, ZoneMetadata = 4 };
inline constexpr int kOfflineZoneCount = 5;
inline constexpr int kOfflineSearchDepth = 128;

struct OfflinePass {
  HANDLE Heap;
  OfflineVolume* Volume;
  DWORD Flags;  // PassDirectories, PassPagefile, PassSystemFiles
  void* User;
  OfflineCallbacks Callbacks;
  bool Busy;
  OfflineZone* Zones[kOfflineZoneCount];
  HANDLE SearchHandles[kOfflineSearchDepth];
  int SearchDepth;
  std::int64_t RunningTotal;
  DWORD LastPercent;
  WCHAR Scratch[kOfflineScratchUnits];
  WIN32_FIND_DATAW FindData;
};

// Results of OfflinePassRun.
inline constexpr DWORD kPassRunDone = 1;
inline constexpr DWORD kPassRunNoFileSystem = 2;
inline constexpr DWORD kPassRunNotLocked = 4;

OfflinePass* OfflinePassCreate(HANDLE heap, const WCHAR* volume_path, WCHAR drive_letter, DWORD flags, void* user,
                               const OfflineCallbacks& callbacks);
// 1, or 0 with the last error set.
int OfflinePrepareVolume(HANDLE heap, OfflineVolume* volume, bool free_to_take);
// 1 when the volume verified (NTFS kinds; the skip flag verifies nothing).
int OfflineVerifyVolume(OfflineVolume* volume, OfflineProgressFn progress, void* user, OfflineCancelFn cancel,
                        void* cancel_user, bool skip);
DWORD OfflinePassRun(OfflinePass* pass);
OfflineVolume* OfflineCloseVolume(HANDLE heap, OfflineVolume* volume);
int CancelOfflineVerify(OfflineVolume* volume);
void OfflinePassDestroy(OfflinePass* pass);
// Appends, as zone records, the gaps before, between and after the zones.
void ListZoneGaps(HANDLE heap, const OfflineVolume* volume, PassList* gaps);

// The maximum move size under the engine's service key, as clusters.
std::int64_t ClustersPerMoveFor(DWORD bytes_per_cluster);
// The NT name a volume path opens through the support driver; empty for a
// drive root (opened by letter).
DWORD OpenVolumeThroughDriver(const WCHAR* path, DWORD check_value, DWORD* options, HANDLE* volume);

// The pass's debug lines (the move log) go to a sink when one is set, as a
// debugger would receive them; without one they go nowhere.
using OfflineDebugSink = void (*)(void* user, const std::u16string& line);
void SetOfflineDebugSink(OfflineDebugSink sink, void* user);
void OfflineDebugLine(const std::u16string& line);

// A drive letter in upper case (other characters unchanged).
inline WCHAR UpperLetter(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c; }

// The working bitmap's bit of a cluster (after the 16-byte header).
inline bool BitmapTest(const BYTE* bitmap, std::int64_t lcn) {
  return (bitmap[kBitmapHeaderBytes + (lcn >> 3)] >> (lcn & 7)) & 1;
}
inline void BitmapSet(BYTE* bitmap, std::int64_t lcn) {
  bitmap[kBitmapHeaderBytes + (lcn >> 3)] |= static_cast<BYTE>(1u << (lcn & 7));
}
inline void BitmapClear(BYTE* bitmap, std::int64_t lcn) {
  bitmap[kBitmapHeaderBytes + (lcn >> 3)] &= static_cast<BYTE>(~(1u << (lcn & 7)));
}
void BitmapSetRange(BYTE* bitmap, std::int64_t first, std::int64_t count, std::int64_t total);
void BitmapClearRange(BYTE* bitmap, std::int64_t first, std::int64_t count, std::int64_t total);
// First clear (free) or set (used) cluster at or after `from`; `total` (or
// total - 1 for the used search) when none.
std::int64_t NextFreeCluster(const OfflineVolume* volume, std::int64_t from);
std::int64_t NextUsedCluster(const OfflineVolume* volume, std::int64_t from);
