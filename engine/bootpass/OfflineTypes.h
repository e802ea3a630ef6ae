// The records the boot-time pass works on, shared by its parts: the volume
// record `OfflineVolume` with its files, extents and zones, the callbacks a
// host gives, and the pass context `OfflinePass`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/volume/PassList.h"
#include "engine/volume/PassSkipList.h"
#include "engine/volume/defragapi/include/DefragApi.h"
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
  WCHAR* Name;          // FAT: the full path below the volume GUID path; NTFS: none
  std::int64_t Record;  // NTFS record number; -1 on FAT
  trevfs::AttributeSelector Selector;
  DWORD Attributes;    // FILE_ATTRIBUTE_* bits
  std::uint32_t Kind;  // OfflineFileKind
  std::int64_t Size;   // clusters: the sum of the extents
  PassList Extents;    // OfflineExtent*, VCN order, not owning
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
using OfflineStatisticsFn = void (*)(void* user, int phase, DWORD mft_files, DWORD mft_fragments, DWORD metadata_files,
                                     DWORD metadata_fragments, DWORD attribute_files, DWORD attribute_fragments,
                                     DWORD directories, DWORD directory_fragments);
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

// A drive letter in upper case (other characters unchanged).
inline WCHAR UpperLetter(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c; }
