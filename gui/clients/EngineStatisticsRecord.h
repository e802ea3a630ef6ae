// The engine's statistics of one run on one volume, its list of files it
// could not move and its cluster map, as the client unpacks them from the
// byte strings the engine serves (little-endian, no gaps; a text is a u32
// count of UTF-16 units and the units, a list a u32 count and its entries).
// Sizes are cluster counts held as doubles, percentages run from 0 to 100,
// ratings are EngineRating codes. Fields the client only carries to the
// statistics views keep their place number (ValueNN).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/clients/FragmentedFileEntry.h"
#include "win/types.h"

// The engine's grade of one aspect of a drive.
enum EngineRating : int32_t {
  EngineRatingNone = 0,
  EngineRatingGood = 1,
  EngineRatingMedium = 2,
  EngineRatingBad = 3,
};

struct FileTypeEntry {
  std::u16string TypeName;
  int32_t FileCount = 0;
  double TotalSize = 0;  // clusters
};

struct EngineStatisticsRecord {
  // What the record describes (its Kind), the engine's values.
  enum EKind : int32_t {
    kAnalysis = 0,
    kOtherRun = 1,
    kOnline = 2,
    kBootTimePass = 3,
  };

  int32_t Kind = kAnalysis;  // an EKind
  double StatsDate = 0;      // UTC OLE date: the run's end for kinds 0 and 2, its start for kind 3
  std::u16string ComputerName;
  std::u16string DriveId;  // the volume GUID text, the drive's key
  std::u16string MountPoint;
  std::u16string DriveName;
  std::u16string KvDriveName;
  std::u16string OperatingSystem;
  std::u16string FileSystem;
  double TotalClusters = 0;
  int32_t BytesPerCluster = 0;
  double ElapsedTime = 0;  // milliseconds
  double CpuTime = 0;      // milliseconds
  int32_t Value14 = 0;
  int32_t Value15 = 0;
  double Value16 = 0;
  double PerformancePercent = 0;
  double LargestFreeSpaceBefore = 0;
  double LargestFreeSpaceAfter = 0;
  float Value20 = 0;
  float Value21 = 0;
  float FreeSpaceFragmentationBefore = 0;
  float FreeSpaceFragmentationAfter = 0;
  int32_t LargestFreeSpaceRating = 0;
  int32_t TotalFiles = 0;
  double TotalFilesSize = 0;
  int32_t Value27 = 0;
  double Value28 = 0;
  int32_t FragmentedFilesAfter = 0;
  int32_t FragmentedFilesBefore = 0;
  double FragmentedFilesSize = 0;
  int32_t FileExcessFragments = 0;
  float FileFragmentationBefore = 0;
  float FileFragmentationAfter = 0;
  int32_t FileFragmentationRating = 0;
  int32_t Value36 = 0;
  int32_t FragmentedDirectories = 0;
  double FragmentedDirectoriesSize = 0;
  int32_t DirectoryExcessFragments = 0;
  float DirectoryFragmentation = 0;
  int32_t DirectoryFragmentationRating = 0;
  int32_t FragmentedBootFiles = 0;
  double FragmentedBootFilesSize = 0;
  int32_t BootFilesExcessFragments = 0;
  float BootFilesFragmentation = 0;
  int32_t BootFilesRating = 0;
  int32_t PagefileExcessFragments = 0;
  double PagefileSize = 0;
  float PagefileFragmentation = 0;
  int32_t PagefileRating = 0;
  int32_t MftExcessFragments = 0;
  double MftSize = 0;
  float MftFragmentation = 0;
  int32_t MftRating = 0;
  int32_t MetadataFiles = 0;
  double MetadataSize = 0;
  int32_t Value57 = 0;
  int32_t MetadataExcessFragments = 0;
  float MetadataFragmentation = 0;
  int32_t MetadataRating = 0;
  // The file-organisation pairs: a count and its size.
  int32_t RarelyModifiedFiles = 0;
  double RarelyModifiedFilesSize = 0;
  int32_t OccasionallyModifiedFiles = 0;
  double OccasionallyModifiedFilesSize = 0;
  int32_t RecentlyModifiedFiles = 0;
  double RecentlyModifiedFilesSize = 0;
  int32_t Directories = 0;
  double DirectoriesSize = 0;
  int32_t BootFiles = 0;
  double BootFilesSize = 0;
  int32_t ExcludedFiles = 0;
  double ExcludedFilesSize = 0;
  double FreeClusters = 0;
  double MftZoneClusters = 0;
  double MftZoneUsedClusters = 0;
  std::vector<FileTypeEntry> FileTypes;
  std::vector<CFragmentedFileEntry> MostFragmentedFiles;  // at most 100, most fragments first
  // Reason bits; non-zero when the engine recommends that pass.
  int32_t SystemFilesPassReasons = 0;
  int32_t DefragOnlyPassReasons = 0;
  int32_t StratifyPassReasons = 0;
  double DrivePerformanceBefore = 0;
  double DrivePerformanceAfter = 0;
  // The boot-time pass counters.
  int32_t MftExcessFragmentsBefore = 0;
  int32_t MftExcessFragmentsAfter = 0;
  int32_t MetadataFileCount = 0;
  int32_t MetadataExcessFragmentsBefore = 0;
  int32_t MetadataExcessFragmentsAfter = 0;
  int32_t NonResidentAttributeCount = 0;
  int32_t NonResidentExcessFragmentsBefore = 0;
  int32_t NonResidentExcessFragmentsAfter = 0;
  int32_t DirectoryCount = 0;
  int32_t DirectoryFragmentsBefore = 0;
  int32_t DirectoryFragmentsAfter = 0;
};

// Why the engine left a file where it was.
enum ExclusionReason : int32_t {
  ExclusionAccessDenied = 0,
  ExclusionMetadata = 1,
  ExclusionSystemFile = 2,
  ExclusionError = 3,  // the error is in ErrorCode
  ExclusionExcluded = 4,
};

struct UnmovableFileEntry {
  std::u16string FileName;
  int32_t Reason = 0;
  int32_t ErrorCode = 0;  // a system error code or an HRESULT
  uint32_t Fragments = 0;
};

// Unpack a whole form; false (the record as it was) when the bytes end
// early or a list announces more entries than the bytes can hold.
bool UnpackVolumeStatistics(const BYTE* data, size_t size, EngineStatisticsRecord* statistics);
bool UnpackUnmovableFiles(const BYTE* data, size_t size, std::vector<UnmovableFileEntry>* files);

// The cluster map's `blocks` one-byte block kinds from the start of the
// engine's map string; false (`map` as it was) for a shorter string.
bool UnpackVolumeMap(const BYTE* data, size_t size, size_t blocks, std::vector<uint32_t>* map);
