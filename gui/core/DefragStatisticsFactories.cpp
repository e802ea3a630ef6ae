// The statistics records' factories that read the drive model
// (DefragStatisticsData.h).
#include "gui/clients/DefragStatisticsData.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ModelDefrager.h"

namespace {

using Data = CDefragStatisticsData;

// 24 * 60 * 60 * 1000.
constexpr double kMillisecondsPerDay = 86400000.0;

// StatsDate counts in days, so a run time in milliseconds must be converted before it is added or
// subtracted: 21,600,000 ms is 0.25 day.
double ElapsedDays(const EngineStatisticsRecord& record) { return record.ElapsedTime / kMillisecondsPerDay; }

void FillBase(const CModelDefrager& model, const EngineStatisticsRecord& record, Data::CBase& out) {
  out.CpuTime = record.CpuTime;
  out.IsNtfs = model.IsNtfs(record.DriveId);
}

void FillSystemAreas(const EngineStatisticsRecord& in, double cluster_size, Data::CSystemAreas& out) {
  // Sizes come from the engine in clusters and are stored multiplied by the cluster size: 1,000
  // clusters of 4,096 give 4,096,000. The factor is a double, so a large product does not overflow
  // an integer. Fragment counts and fragmentation figures are copied unchanged, and ratings are
  // translated from the engine's codes. The same pattern holds for the four areas below.
  out.MetadataSize = in.MetadataSize * cluster_size;
  out.MetadataExcessFragments = in.MetadataExcessFragments;
  out.MetadataFragmentation = in.MetadataFragmentation;
  out.MetadataRating = RateFromEngineRating(in.MetadataRating);
  out.MftSize = in.MftSize * cluster_size;
  out.MftExcessFragments = in.MftExcessFragments;
  out.MftFragmentation = in.MftFragmentation;
  out.MftRating = RateFromEngineRating(in.MftRating);
  out.PagefileSize = in.PagefileSize * cluster_size;
  out.PagefileExcessFragments = in.PagefileExcessFragments;
  out.PagefileFragmentation = in.PagefileFragmentation;
  out.PagefileRating = RateFromEngineRating(in.PagefileRating);
  out.BootFilesSize = in.BootFilesSize * cluster_size;
  out.BootFilesExcessFragments = in.BootFilesExcessFragments;
  out.BootFilesFragmentation = in.BootFilesFragmentation;
  out.BootFilesRating = RateFromEngineRating(in.BootFilesRating);
}

// The first recommended pass and the reason word that chose it.
std::pair<int32_t, int32_t> NextPassOf(const EngineStatisticsRecord& in) {
  // The order is the priority: a later pass is considered only when the words before it are 0.
  // With system files 0, defragmentation 4 and stratify 1 the result is NextPassDefragOnly with
  // reasons 4; the stratify word is dropped.
  if (in.SystemFilesPassReasons != 0) return {Data::NextPassSystemFiles, in.SystemFilesPassReasons};
  if (in.DefragOnlyPassReasons != 0) return {Data::NextPassDefragOnly, in.DefragOnlyPassReasons};
  if (in.StratifyPassReasons != 0) return {Data::NextPassStratify, in.StratifyPassReasons};
  return {Data::NextPassNone, 0};
}

}  // namespace

HRESULT CDefragStatisticsData::CreateFTNotExceeded(const CModelDefrager& model, CNq2EngineInterface& engine,
                                                   const EngineStatisticsRecord&, uint32_t, RecordPtr* out) {
  auto record = std::make_unique<CFTNotExceeded>();
  // Kept because the next line moves the record into *out; the plain pointer stays good as long as
  // *out holds the record.
  CFTNotExceeded* made = record.get();
  *out = std::move(record);
  uint32_t threshold = 0;
  const HRESULT hr = engine.GetFragmentationThreshold(model.CurrentDriveGuid(), &threshold);
  if (SUCCEEDED(hr)) made->FragmentationThreshold = threshold;
  // On failure the caller gets the error and also a record in *out, whose threshold was never
  // assigned here. The result must be tested before the figure is used.
  return hr;
}

HRESULT CDefragStatisticsData::CreateInsufficientFreeSpace(const CModelDefrager& model, CNq2EngineInterface& engine,
                                                           const EngineStatisticsRecord&, uint32_t, RecordPtr* out) {
  auto record = std::make_unique<CInsufficientFreeSpace>();
  // As in CreateFTNotExceeded, the record goes to *out before the engine is asked, so it is there
  // even when the query fails and FreeSpace was not assigned.
  CInsufficientFreeSpace* made = record.get();
  *out = std::move(record);
  double bytes = 0;
  const HRESULT hr = engine.GetFreeBytes(model.CurrentDriveGuid(), &bytes);
  if (SUCCEEDED(hr)) made->FreeSpace = bytes;
  return hr;
}

HRESULT CDefragStatisticsData::CreateAnalyze(const CModelDefrager& model, const EngineStatisticsRecord& in,
                                             uint32_t cluster_size, RecordPtr* out) {
  // A record of another kind is refused before anything is made, so *out keeps what it held.
  if (in.Kind != EngineStatisticsRecord::kAnalysis) return E_INVALIDARG;
  auto r = std::make_unique<CAnalyze>();
  FillBase(model, in, *r);
  // An analysis is dated at its end, and the start is worked back: date 100.5 with 21,600,000 ms
  // elapsed gives a start of 100.25.
  r->EndTime = in.StatsDate;
  r->StartTime = in.StatsDate - ElapsedDays(in);
  r->FileFragmentationRating = RateFromEngineRating(in.FileFragmentationRating);
  // An analysis has one state to report, not two; this figure, the fragmented file count, the free
  // space fragmentation and the performance are read from the "after" fields.
  r->FileFragmentation = in.FileFragmentationAfter;
  r->FragmentedFiles = in.FragmentedFilesAfter;
  r->FileExcessFragments = in.FileExcessFragments;
  r->DirectoryFragmentationRating = RateFromEngineRating(in.DirectoryFragmentationRating);
  r->DirectoryFragmentation = in.DirectoryFragmentation;
  r->FragmentedDirectories = in.FragmentedDirectories;
  r->DirectoryExcessFragments = in.DirectoryExcessFragments;
  r->FreeSpaceFragmentation = in.FreeSpaceFragmentationAfter;
  // Free space fragmentation and drive performance are graded here from the figures just stored,
  // while the file, directory and largest free space ratings are translated from the engine's
  // codes.
  r->FreeSpaceFragmentationRating = RateFreeSpaceFragmentation(r->FreeSpaceFragmentation);
  r->DrivePerformance = in.DrivePerformanceAfter;
  r->DrivePerformanceRating = RatePerformance(r->DrivePerformance);
  const double cluster = cluster_size;
  FillSystemAreas(in, cluster, *r);
  // The analysis reports its largest chunk in the "before" field.
  r->LargestFreeSpace = in.LargestFreeSpaceBefore * cluster;
  r->LargestFreeSpaceRating = RateFromEngineRating(in.LargestFreeSpaceRating);
  // Sets both fields from one call, so that the reasons belong to the pass they are stored with.
  std::tie(r->NextPass, r->NextPassReasons) = NextPassOf(in);
  *out = std::move(r);
  return S_OK;
}

HRESULT CDefragStatisticsData::CreateOnline(const CModelDefrager& model, const EngineStatisticsRecord& in,
                                            uint32_t cluster_size, RecordPtr* out) {
  // The same refusal as in CreateAnalyze: *out is not touched.
  if (in.Kind != EngineStatisticsRecord::kOnline) return E_INVALIDARG;
  auto r = std::make_unique<COnline>();
  FillBase(model, in, *r);
  r->EndTime = in.StatsDate;
  // Dated at its end like an analysis, so the run time is subtracted.
  r->StartTime = in.StatsDate - ElapsedDays(in);
  r->FileFragmentationRating = RateFromEngineRating(in.FileFragmentationRating);
  r->FileFragmentationBefore = in.FileFragmentationBefore;
  r->FileFragmentationAfter = in.FileFragmentationAfter;
  r->FragmentedFilesBefore = in.FragmentedFilesBefore;
  r->FragmentedFilesAfter = in.FragmentedFilesAfter;
  r->FileExcessFragments = in.FileExcessFragments;
  // In 64 bits: the difference of two extreme counts must not overflow.
  const int64_t defragmented = int64_t(in.FragmentedFilesBefore) - int64_t(in.FragmentedFilesAfter);
  // A count that grew during the run shows as 0, not as a negative number: 10 before and 4 after
  // give 6, 4 before and 10 after give 0. The upper limit keeps the narrowing cast in range.
  r->FilesDefragmented = defragmented > 0 ? static_cast<int32_t>(std::min<int64_t>(defragmented, INT32_MAX)) : 0;
  r->FreeSpaceFragmentationBefore = in.FreeSpaceFragmentationBefore;
  r->FreeSpaceFragmentationAfter = in.FreeSpaceFragmentationAfter;
  // This grade and the performance grade below describe the drive after the run, so they must be
  // taken from the "after" figures.
  r->FreeSpaceFragmentationRating = RateFreeSpaceFragmentation(r->FreeSpaceFragmentationAfter);
  r->DrivePerformanceBefore = in.DrivePerformanceBefore;
  r->DrivePerformanceAfter = in.DrivePerformanceAfter;
  r->DrivePerformanceRating = RatePerformance(r->DrivePerformanceAfter);
  const double cluster = cluster_size;
  r->LargestFreeSpaceBefore = in.LargestFreeSpaceBefore * cluster;
  r->LargestFreeSpaceAfter = in.LargestFreeSpaceAfter * cluster;
  r->LargestFreeSpaceRating = RateFromEngineRating(in.LargestFreeSpaceRating);
  // Directories are graded on the file thresholds, not the engine's code.
  r->DirectoryFragmentationRating = RateFileFragmentation(in.DirectoryFragmentation);
  r->DirectoryFragmentation = in.DirectoryFragmentation;
  r->FragmentedDirectories = in.FragmentedDirectories;
  r->DirectoryExcessFragments = in.DirectoryExcessFragments;
  FillSystemAreas(in, cluster, *r);
  // Only the pass is kept here; the reasons that CreateAnalyze stores with it are dropped.
  r->NextPass = NextPassOf(in).first;
  *out = std::move(r);
  return S_OK;
}

HRESULT CDefragStatisticsData::CreateOffline(const CModelDefrager& model, const EngineStatisticsRecord& in,
                                             RecordPtr* out) {
  // No cluster size is needed for this kind: the record carries counts, not sizes.
  if (in.Kind != EngineStatisticsRecord::kBootTimePass) return E_INVALIDARG;
  auto r = std::make_unique<COffline>();
  FillBase(model, in, *r);
  // The boot-time record's date is its start.
  r->StartTime = in.StatsDate;
  // The reverse of the other two kinds: the run time is added to reach the end.
  r->EndTime = in.StatsDate + ElapsedDays(in);
  int64_t improved = 0;  // 64 bits: three counts from the engine may add past 32
  // Each kind counts as a whole or not at all: if its fragments fell, all its files count as
  // defragmented, and the MFT counts as one. With the MFT going from 5 to 1, non-resident
  // attributes from 8 to 2 with a count of 12, and the other two unchanged, the sum is 1 + 12 =
  // 13.
  if (in.MftExcessFragmentsAfter < in.MftExcessFragmentsBefore) improved += 1;
  if (in.MetadataExcessFragmentsAfter < in.MetadataExcessFragmentsBefore) improved += in.MetadataFileCount;
  if (in.NonResidentExcessFragmentsAfter < in.NonResidentExcessFragmentsBefore)
    improved += in.NonResidentAttributeCount;
  if (in.DirectoryFragmentsAfter < in.DirectoryFragmentsBefore) improved += in.DirectoryCount;
  // Brings the sum back into the 32-bit field; a total beyond the range stops at its limit instead
  // of wrapping.
  r->SystemFilesDefragmented = static_cast<int32_t>(std::clamp<int64_t>(improved, INT32_MIN, INT32_MAX));
  r->MftExcessFragmentsBefore = in.MftExcessFragmentsBefore;
  r->MetadataExcessFragmentsBefore = in.MetadataExcessFragmentsBefore;
  r->NonResidentExcessFragmentsBefore = in.NonResidentExcessFragmentsBefore;
  r->DirectoryFragmentsBefore = in.DirectoryFragmentsBefore;
  r->MftExcessFragmentsAfter = in.MftExcessFragmentsAfter;
  r->MetadataExcessFragmentsAfter = in.MetadataExcessFragmentsAfter;
  r->NonResidentExcessFragmentsAfter = in.NonResidentExcessFragmentsAfter;
  r->DirectoryFragmentsAfter = in.DirectoryFragmentsAfter;
  r->MetadataFileCount = in.MetadataFileCount;
  r->NonResidentAttributeCount = in.NonResidentAttributeCount;
  r->DirectoryCount = in.DirectoryCount;
  *out = std::move(r);
  return S_OK;
}
