// CVolumeStatistics: the statistics of one operation run on one volume. The
// volume model counts each file into it; the operations begin it, take the
// thread times, evaluate it and log its text; the progress relay hands a
// copy to the service module and to the database writer. The record's
// fields are numbered as in the statistics form (StatisticsForm.h), which
// serialises them in declaration order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/translation/Translatable.h"
#include "engine/base/FileKinds.h"
#include "engine/server/FileGroupList.h"

struct FileGroupTally {
  std::u16string name;
  std::int32_t files = 0;
  double clusters = 0;
  bool operator==(const FileGroupTally&) const = default;
};

struct FragmentedFileEntry {
  std::u16string path;
  double clusters = 0;
  std::int32_t fragments = 0;  // as the file record counts them
  std::int32_t extents = 0;    // as the file's extent information counts them
  bool operator==(const FragmentedFileEntry&) const = default;
};

// A file that the run did not process: served as the unmovable-file list.
struct NotProcessedEntry {
  std::u16string path;
  std::int32_t reason = 0;  // 1 MFT or metadata, 2 layout file, 4 excluded or unmovable, 0 other
  std::int32_t error = 0;   // the thread's last error when it was recorded
  std::int32_t fragments = 0;
  bool operator==(const NotProcessedEntry&) const = default;
};

struct KindTally {
  std::uint32_t count = 0;
  double clusters = 0;
  bool operator==(const KindTally&) const = default;
};

// What a statistics record describes (its field 1).
enum EStatisticsKind : std::int32_t {
  kStatisticsAnalysis = 0,
  kStatisticsOnline = 2,
  kStatisticsBootTimePass = 3,
};

// The statistics record; comments give the form's field numbers.
struct VolumeStatisticsRecord {
  std::int32_t kind = kStatisticsAnalysis;     // 1: an EStatisticsKind
  double statsDate = 0;                        // 2: UTC OLE date of Begin
  std::u16string computerName;                 // 3
  std::u16string volumeGuid;                   // 4
  std::u16string mountPoint;                   // 5
  std::u16string volumeLabel;                  // 6
  std::u16string displayName;                  // 7: the drive's KvVolumeName
  std::u16string systemText;                   // 8: "Windows NT 6.1 (Build 7601) Service Pack 1"
  std::u16string fileSystem;                   // 9
  double totalClusters = 0;                    // 10
  std::uint32_t bytesPerCluster = 0;           // 11
  double elapsedMs = 0;                        // 12
  double cpuMs = 0;                            // 13
  std::int32_t reserved14 = 0;                 // 14
  std::int32_t reserved15 = 0;                 // 15
  double reserved16 = 0;                       // 16
  double percentCompleted = 0;                 // 17
  double largestFreeBefore = 0;                // 18, clusters
  double largestFree = 0;                      // 19
  float freeScatterBefore = 0;                 // 20, percent
  float freeScatter = 0;                       // 21
  float freeFragmentationBefore = 0;           // 22, percent
  float freeFragmentation = 0;                 // 23
  std::int32_t freeSpaceLevel = 0;             // 24
  std::uint32_t totalFiles = 0;                // 25: files that are not directories
  double totalFileClusters = 0;                // 26
  std::uint32_t fragmentedMetadataFiles = 0;   // 27
  double reserved28 = 0;                       // 28
  std::uint32_t fragmentedFiles = 0;           // 29: kinds 1, 2, 3, 8, 11
  std::uint32_t fragmentedFilesBefore = 0;     // 30
  double fragmentedFileClusters = 0;           // 31
  std::uint32_t excessFragments = 0;           // 32
  float fileFragmentationBefore = 0;           // 33
  float fileFragmentation = 0;                 // 34
  std::int32_t fileLevel = 0;                  // 35
  std::int32_t reserved36 = 0;                 // 36
  std::uint32_t fragmentedDirectories = 0;     // 37
  double fragmentedDirectoryClusters = 0;      // 38
  std::uint32_t directoryExcessFragments = 0;  // 39
  float directoryFragmentation = 0;            // 40
  std::int32_t directoryLevel = 0;             // 41
  std::uint32_t fragmentedLayoutFiles = 0;     // 42
  double fragmentedLayoutClusters = 0;         // 43
  std::uint32_t layoutExcessFragments = 0;     // 44
  float layoutFragmentation = 0;               // 45
  std::int32_t layoutLevel = 0;                // 46
  std::uint32_t pagefileExcessFragments = 0;   // 47
  double pagefileClusters = 0;                 // 48
  float pagefileScore = 0;                     // 49
  std::int32_t pagefileLevel = 0;              // 50
  std::uint32_t mftExcessFragments = 0;        // 51
  double mftClusters = 0;                      // 52
  float mftScore = 0;                          // 53
  std::int32_t mftLevel = 0;                   // 54
  std::uint32_t metadataFiles = 0;             // 55
  double metadataClusters = 0;                 // 56
  std::uint32_t reserved57 = 0;                // 57
  std::uint32_t metadataExcessFragments = 0;   // 58
  float metadataScore = 0;                     // 59
  std::int32_t metadataLevel = 0;              // 60
  // 61-72: kinds 1, 2, 3, 4 (directories), 8 and 11.
  KindTally rarelyModified, occasionallyModified, recentlyModified, directories, layoutFiles, unmovable;
  double freeClusters = 0;                          // 73
  double mftZoneClusters = 0;                       // 74
  double mftZoneUsedClusters = 0;                   // 75
  std::vector<FileGroupTally> fileGroups;           // 76
  std::vector<FragmentedFileEntry> mostFragmented;  // 77, at most 100
  std::int32_t adviceA = 0;                         // 78
  std::int32_t adviceB = 0;                         // 79
  std::int32_t adviceC = 0;                         // 80
  double performanceBefore = 0;                     // 81
  double performance = 0;                           // 82
  // 83-93: the boot-time pass.
  std::int32_t mftFragmentsBefore = 0, mftFragmentsAfter = 0, metadataFileCount = 0, metadataFragmentsBefore = 0,
               metadataFragmentsAfter = 0, nonResidentCount = 0, nonResidentFragmentsBefore = 0,
               nonResidentFragmentsAfter = 0, directoryCount = 0, directoryFragmentsBefore = 0,
               directoryFragmentsAfter = 0;

  bool operator==(const VolumeStatisticsRecord&) const = default;
};

// One file as the volume model counts it.
struct StatisticsFile {
  std::uint64_t recordNumber = 0;
  std::uint32_t attributeType = 0;  // 0x80 for the data attribute
  int kind = 0;
  bool unmovable = false;
  double clusters = 0;
  std::int32_t fragments = 0;
  std::u16string path;  // empty when the model cannot tell it
  // The path when `path` is left empty because it costs a walk of the
  // file's folders (NTFS): asked only when a list takes the file.
  std::function<std::u16string()> resolvePath;
  // The number of extents of the file's path, asked only when the file
  // enters the most-fragmented list.
  std::function<std::int32_t()> countExtents;
};

inline constexpr std::size_t kMostFragmentedLimit = 100;

class CVolumeStatistics : public CTranslatable {
 public:
  CVolumeStatistics();
  CVolumeStatistics(const CVolumeStatistics& other);
  CVolumeStatistics& operator=(const CVolumeStatistics& other);

  // Empty record, empty not-processed list.
  void Reset();
  void Begin(const std::u16string& label, const std::u16string& volume_guid, const std::u16string& mount_point,
             const std::u16string& display_name, double total_clusters, std::uint32_t bytes_per_cluster,
             const std::u16string& file_system, const std::vector<FileGroup>& groups);
  void AddFile(const StatisticsFile& file, int layout_mode);
  void AddCount(int kind);
  void AddSize(int kind, double clusters);
  void AddFragments(std::int32_t fragments, double clusters, int kind);
  // Elapsed and CPU time of the calling thread, in milliseconds.
  void RecordThreadTimes();
  // The fragmentation percentages from the record's counters; the first
  // step of Evaluate.
  void ComputePercentages();
  void Evaluate();
  // Builds the statistics text, logs it and returns it.
  std::u16string FormatStatisticsText(std::uint32_t percent_completed);

  VolumeStatisticsRecord& Record() { return m_record; }
  const VolumeStatisticsRecord& Record() const { return m_record; }
  std::vector<NotProcessedEntry>& NotProcessed() { return m_notProcessed; }
  const std::vector<NotProcessedEntry>& NotProcessed() const { return m_notProcessed; }

  // The copy that crosses IVolumeOpMonitor::Statistics: the form followed
  // by the not-processed list. LoadImage checks every count and length and
  // changes nothing when the bytes are not a whole image.
  std::string SaveImage() const;
  bool LoadImage(const std::string& bytes);

 private:
  KindTally* TallyOf(int kind);
  void OfferFragmentedFile(const StatisticsFile& file);
  void AddToFileGroup(const StatisticsFile& file);

  VolumeStatisticsRecord m_record;
  std::vector<NotProcessedEntry> m_notProcessed;
  std::vector<FileGroup> m_groups;
  std::vector<std::vector<std::u16string>> m_groupExtensions;
};

// D(x): a value rounded to one decimal as the evaluation stores it; a value
// that is not finite (a quotient by zero) gives 0.
float RoundToTenth(float value);
// "label (C:)", "label", "(C:)", the mount point or "Unmounted Volume".
std::u16string FormatVolumeDisplayText(const std::u16string& label, const std::u16string& drive_name,
                                       const std::u16string& mount_point);
