// The result record the program keeps for a drive after each analysis or
// optimisation, beside the engine's statistics record it was made from: one
// record class per kind of result (readers tell them apart by their class),
// the factories that make them and the ratings on the HealthStatus scale.
// Dates are UTC OLE dates, sizes in bytes are doubles.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "gui/clients/EngineStatisticsRecord.h"
#include "gui/clients/HealthStatus.h"
#include "win/types.h"

class CModelDefrager;
class CNq2EngineInterface;

// One file of a "Defragment Selected Files" run.
struct CSelectedFileEntry {
  CSelectedFileEntry() = default;
  CSelectedFileEntry(std::u16string file_name, double size, int32_t fragments_before, int32_t fragments_after)
      : FileName(std::move(file_name)),
        Size(size),
        FragmentsBefore(fragments_before),
        FragmentsAfter(fragments_after) {}

  std::u16string FileName;  // full path
  double Size = 0;          // bytes
  int32_t FragmentsBefore = 0;
  int32_t FragmentsAfter = 0;

  friend bool operator==(const CSelectedFileEntry&, const CSelectedFileEntry&) = default;
};

// What a selected-files run leaves for its result record.
struct SelectedFilesRun {
  double StartTime = 0;
  double EndTime = 0;
  std::list<CSelectedFileEntry> Files;
};

class CDefragStatisticsData {
 public:
  // Owners delete any record through this base.
  class CBase {
   public:
    virtual ~CBase() = default;

    double StartTime = 0;
    double EndTime = 0;
    double CpuTime = 0;  // milliseconds
    bool IsNtfs = false;
  };

  // The run did nothing: the drive's fragmentation stayed below its threshold.
  class CFTNotExceeded : public CBase {
   public:
    uint32_t FragmentationThreshold = 0;  // percent; 0 until read
  };

  // The run stopped: the drive ran out of free space.
  class CInsufficientFreeSpace : public CBase {
   public:
    double FreeSpace = 0;  // bytes; 0 until read
  };

  // The system areas (metadata, master file table, page file, boot files)
  // of the analysis and online records: sizes in bytes, ratings HealthStatus.
  struct CSystemAreas {
    double MetadataSize = 0;
    int32_t MetadataExcessFragments = 0;
    float MetadataFragmentation = 0;
    int32_t MetadataRating = 0;
    double MftSize = 0;
    int32_t MftExcessFragments = 0;
    float MftFragmentation = 0;
    int32_t MftRating = 0;
    int32_t PagefileExcessFragments = 0;
    double PagefileSize = 0;  // 0 when there is none
    float PagefileFragmentation = 0;
    int32_t PagefileRating = 0;
    double BootFilesSize = 0;
    int32_t BootFilesExcessFragments = 0;
    float BootFilesFragmentation = 0;
    int32_t BootFilesRating = 0;
  };

  class CAnalyze : public CBase, public CSystemAreas {
   public:
    int32_t FileFragmentationRating = HealthExcellent;
    double FileFragmentation = 0;
    int32_t FragmentedFiles = 0;
    int32_t FileExcessFragments = 0;
    int32_t DirectoryFragmentationRating = 0;
    double DirectoryFragmentation = 0;
    int32_t FragmentedDirectories = 0;
    int32_t DirectoryExcessFragments = 0;
    int32_t FreeSpaceFragmentationRating = HealthExcellent;
    double FreeSpaceFragmentation = 0;
    int32_t DrivePerformanceRating = HealthExcellent;
    double DrivePerformance = 0;
    double LargestFreeSpace = 0;
    int32_t LargestFreeSpaceRating = 0;
    int32_t NextPass = 0;  // an ENextPass
    int32_t NextPassReasons = 0;
  };

  class COnline : public CBase, public CSystemAreas {
   public:
    int32_t FileFragmentationRating = 0;
    double FileFragmentationBefore = 0;
    double FileFragmentationAfter = 0;
    int32_t FragmentedFilesBefore = 0;
    int32_t FragmentedFilesAfter = 0;
    int32_t FileExcessFragments = 0;
    int32_t FilesDefragmented = 0;
    int32_t FreeSpaceFragmentationRating = 0;
    double FreeSpaceFragmentationBefore = 0;
    double FreeSpaceFragmentationAfter = 0;
    int32_t DrivePerformanceRating = 0;
    double DrivePerformanceBefore = 0;
    double DrivePerformanceAfter = 0;
    double LargestFreeSpaceBefore = 0;
    double LargestFreeSpaceAfter = 0;
    int32_t LargestFreeSpaceRating = 0;
    int32_t DirectoryFragmentationRating = 0;
    double DirectoryFragmentation = 0;
    int32_t FragmentedDirectories = 0;
    int32_t DirectoryExcessFragments = 0;
    int32_t NextPass = 0;
  };

  // The boot-time (system files) pass.
  class COffline : public CBase {
   public:
    int32_t SystemFilesDefragmented = 0;
    int32_t MftExcessFragmentsBefore = 0;
    int32_t MetadataExcessFragmentsBefore = 0;
    int32_t NonResidentExcessFragmentsBefore = 0;
    int32_t DirectoryFragmentsBefore = 0;
    int32_t MftExcessFragmentsAfter = 0;
    int32_t MetadataExcessFragmentsAfter = 0;
    int32_t NonResidentExcessFragmentsAfter = 0;
    int32_t DirectoryFragmentsAfter = 0;
    int32_t MetadataFileCount = 0;
    int32_t NonResidentAttributeCount = 0;
    int32_t DirectoryCount = 0;
  };

  class CSelectedFiles : public CBase {
   public:
    std::list<CSelectedFileEntry> Files;
  };

  // The pass the engine recommends next.
  enum ENextPass : int32_t {
    NextPassNone = 0,
    NextPassSystemFiles = 1,
    NextPassDefragOnly = 2,
    NextPassStratify = 3,
  };

  using RecordPtr = std::unique_ptr<CBase>;

  // The factories put a new record into `*out` (the caller owns it). The
  // first five read the drive model (its NTFS test, its current drive) and
  // live with it in the application core's library.
  //
  // Both ask the engine about the model's current drive; the record reaches
  // the caller even when that fails (value 0), and the engine's answer is
  // returned. The engine record and the cluster size are not read.
  static HRESULT CreateFTNotExceeded(const CModelDefrager& model, CNq2EngineInterface& engine,
                                     const EngineStatisticsRecord& record, uint32_t cluster_size, RecordPtr* out);
  static HRESULT CreateInsufficientFreeSpace(const CModelDefrager& model, CNq2EngineInterface& engine,
                                             const EngineStatisticsRecord& record, uint32_t cluster_size,
                                             RecordPtr* out);
  // E_INVALIDARG and `*out` untouched when the record's Kind is not the
  // factory's: 0 analysis, 2 online pass, 3 boot-time pass.
  static HRESULT CreateAnalyze(const CModelDefrager& model, const EngineStatisticsRecord& record, uint32_t cluster_size,
                               RecordPtr* out);
  static HRESULT CreateOnline(const CModelDefrager& model, const EngineStatisticsRecord& record, uint32_t cluster_size,
                              RecordPtr* out);
  static HRESULT CreateOffline(const CModelDefrager& model, const EngineStatisticsRecord& record, RecordPtr* out);
  static void CreateSelectedFiles(const SelectedFilesRun& run, RecordPtr* out);
};

// The ratings on the HealthStatus scale.
// 4 above 80, 2 below 50, else 3.
HealthStatus RatePerformance(double percent);
// 2 from 8, 3 from 3, else 4.
HealthStatus RateFileFragmentation(double percent);
// 2 from 40, 3 from 20, else 4.
HealthStatus RateFreeSpaceFragmentation(double percent);
// 0 -> 0, 1 -> 4, 2 -> 3, 3 -> 2; any other code 4.
HealthStatus RateFromEngineRating(int32_t rating);
