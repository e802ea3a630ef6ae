// The agent's log and statistics trees unpacked (see AgentHistory.h).
#include "gui/clients/AgentHistory.h"

#include <algorithm>

#include "gui/clients/AgentTreeValues.h"

// Turns the trees the agent delivers into vectors, maps and plain numbers. The read helpers report
// a missing value by throwing CAgentTreeError, and each unpacker that reads a tree catches it
// itself, directly or in a shared helper. The log, statistics and totals unpackers return the
// error's HRESULT, while the dated histories swallow it. Rows are numbered from 1 and read
// completely before being stored, so a short tree never leaves half a row.
HRESULT UnpackLog(INQ2AbstractData* tree, std::vector<AgentLogEntry>& entries, int& total_available) {
  try {
    const int count = ReadIntValue(tree, u"/", u"NumLogPoints");
    // Set before the rows are read, so it is valid even when a later row fails. If NumLogPoints
    // itself is missing, it keeps the caller's value.
    total_available = ReadIntValue(tree, u"/", u"TotalAvailableLogPoints");
    for (int i = 1; i <= count; ++i) {
      const std::u16string node = PointNode(u"/", i);
      AgentLogEntry entry;
      entry.LogTime = ReadDoubleValue(tree, node, u"LogTime");
      entry.Source = ReadStringValue(tree, node, u"Source");
      entry.EventType = ReadIntValue(tree, node, u"EventType");
      entry.EventId = ReadIntValue(tree, node, u"EventId");
      entry.Message = ReadStringValue(tree, node, u"Message");
      // Reached only when all five values were read. With NumLogPoints 3 and no Message under
      // "/3", the caller gets two entries and the failing HRESULT. Entries already in the vector
      // stay in front.
      entries.push_back(std::move(entry));
    }
  } catch (const CAgentTreeError& error) {
    return error.hr;
  }
  return S_OK;
}

// Fills three series that run in step: if they come in with equal lengths, the same index means
// the same date in each.
HRESULT UnpackVolumeStats(INQ2AbstractData* tree, std::vector<CStatisticsPoint>& performance,
                          std::vector<CStatisticsPoint>& fragmentation,
                          std::vector<CStatisticsPoint>& free_space_fragmentation) {
  try {
    const int count = ReadIntValue(tree, u"/", u"NumStatPoints");
    for (int i = 1; i <= count; ++i) {
      const std::u16string fragmented = PointNode(u"/Fragmented/", i);
      const std::u16string free_space = PointNode(u"/FreeSpaceFragmentation/", i);
      const std::u16string speed = PointNode(u"/Performance/", i);
      // The date is taken from the fragmentation branch alone and shared by the three points.
      const double date = ReadDoubleValue(tree, fragmented, u"Date");
      const CStatisticsPoint file_point{date, ReadDoubleValue(tree, fragmented, u"Before"),
                                        ReadDoubleValue(tree, fragmented, u"After")};
      const CStatisticsPoint free_point{date, ReadDoubleValue(tree, free_space, u"Before"),
                                        ReadDoubleValue(tree, free_space, u"After")};
      const CStatisticsPoint speed_point{date, ReadDoubleValue(tree, speed, u"Before"),
                                         ReadDoubleValue(tree, speed, u"After")};
      // The pushes wait until all seven reads have succeeded; pushing earlier could leave the
      // series with different lengths.
      performance.push_back(speed_point);
      fragmentation.push_back(file_point);
      free_space_fragmentation.push_back(free_point);
    }
  } catch (const CAgentTreeError& error) {
    return error.hr;
  }
  // Reverses the whole vectors, not just the new points, so callers should pass them empty. Points
  // 3, 2, 1 become 1, 2, 3, but a 9 already in the vector would end up last: 1, 2, 3, 9.
  std::reverse(performance.begin(), performance.end());
  std::reverse(fragmentation.begin(), fragmentation.end());
  std::reverse(free_space_fragmentation.begin(), free_space_fragmentation.end());
  return S_OK;
}

namespace {

// A dated (before, after) history under "/Item/i", each value read as the
// reader's type; quiet at the first missing value.
void UnpackPairHistory(INQ2AbstractData* tree, const char16_t* before_name, const char16_t* after_name,
                       double (*read)(INQ2AbstractData*, const std::u16string&, const std::u16string&),
                       CStatisticsHistory& history) {
  try {
    // A missing or zero count leaves the history as it was.
    const int count = ReadIntValue(tree, u"/", u"NumStatPoints");
    for (int i = 1; i <= count; ++i) {
      const std::u16string node = PointNode(u"/Item/", i);
      const double date = ReadDoubleValue(tree, node, u"Date");
      const double before = read(tree, node, before_name);
      const double after = read(tree, node, after_name);
      // The map is not cleared first, so rows of another tree merge into what it already holds.
      history[date] = {before, after};
    }
  } catch (const CAgentTreeError&) {
  }
}

// Gives ReadIntValue the double-returning signature that the read parameter of UnpackPairHistory
// requires.
double ReadIntAsDouble(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name) {
  return ReadIntValue(tree, node, name);
}

}  // namespace

void UnpackRegistryCleanerHistory(INQ2AbstractData* tree, CStatisticsHistory& errors) {
  // Error counts are read as integers, unlike the recycle amounts below, which are read as
  // doubles.
  UnpackPairHistory(tree, u"ErrorsBefore", u"ErrorsAfter", ReadIntAsDouble, errors);
}

void UnpackFreeSpaceHistory(INQ2AbstractData* tree, CStatisticsHistory& recycle) {
  UnpackPairHistory(tree, u"RecycleBefore", u"RecycleAfter", ReadDoubleValue, recycle);
}

// The caller passes five non-null maps in the order of kKinds; the index is the only link between
// a kind and its map.
void UnpackEraseTracesHistory(INQ2AbstractData* tree, CStatisticsHistory* histories[5]) {
  static const char16_t* const kKinds[5] = {u"ComputerHistory", u"ComputerMRU", u"BrowserCache", u"BrowserCookies",
                                            u"BrowserHistory"};
  try {
    const int count = ReadIntValue(tree, u"/", u"NumStatPoints");
    for (int i = 1; i <= count; ++i) {
      const std::u16string node = PointNode(u"/Item/", i);
      const double date = ReadDoubleValue(tree, node, u"Date");
      int before[5], after[5];
      // The value's name is the kind plus a suffix, so k = 2 reads "BrowserCacheBefore" here and
      // "BrowserCacheAfter" in the next loop.
      for (int k = 0; k < 5; ++k) before[k] = ReadIntValue(tree, node, std::u16string(kKinds[k]) + u"Before");
      for (int k = 0; k < 5; ++k) after[k] = ReadIntValue(tree, node, std::u16string(kKinds[k]) + u"After");
      // Stored only after all ten reads, so the five maps gain a date together or not at all.
      for (int k = 0; k < 5; ++k) (*histories[k])[date] = {before[k], after[k]};
    }
  } catch (const CAgentTreeError&) {
  }
}

HRESULT UnpackFreeSpaceTotals(INQ2AbstractData* tree, double& total_size, double& free_space, double& recycle_bin,
                              double& temp_files) {
  // Pointers to the caller's variables, in the order of kNames, let one loop fill them and another
  // reset them.
  double* outputs[] = {&total_size, &free_space, &recycle_bin, &temp_files};
  static const char16_t* const kNames[] = {u"TotalSize", u"FreeSpace", u"RecycleBin", u"TempFiles"};
  try {
    for (int k = 0; k < 4; ++k) *outputs[k] = ReadDoubleValue(tree, u"/Recycler/1", kNames[k]);
  } catch (const CAgentTreeError& error) {
    // Some outputs may already hold values. If only TempFiles is missing, the three read before it
    // are overwritten too, so that no partial result looks complete.
    for (double* output : outputs) *output = -1.0;
    return error.hr;
  }
  return S_OK;
}

namespace {

// N is deduced from both arrays, so a list of names that does not match the outputs in length
// fails to compile.
template <std::size_t N>
HRESULT UnpackTruncatedTotals(INQ2AbstractData* tree, const char16_t* node, const char16_t* const (&names)[N],
                              int (&outputs)[N]) {
  try {
    // The value is read as a double and cut toward zero, so 12.9 becomes 12. It has to fit an int.
    for (std::size_t k = 0; k < N; ++k) outputs[k] = static_cast<int>(ReadDoubleValue(tree, node, names[k]));
  } catch (const CAgentTreeError& error) {
    std::fill(std::begin(outputs), std::end(outputs), -1);
    return error.hr;
  }
  return S_OK;
}

}  // namespace

// The position in kNames decides the meaning of each output: errors[0] is COMErrors and errors[8]
// is MRUKeysErrors. Reordering the names would silently change what callers read.
HRESULT UnpackRegistryCleanerTotals(INQ2AbstractData* tree, int (&errors)[9]) {
  static const char16_t* const kNames[9] = {u"COMErrors",           u"StartupErrors", u"SharedDLLsErrors",
                                            u"FontsErrors",         u"AppInfoErrors", u"FileExtensionsErrors",
                                            u"SharedFoldersErrors", u"HelpErrors",    u"MRUKeysErrors"};
  return UnpackTruncatedTotals(tree, u"/RegCleaner/1", kNames, errors);
}

// Uses the same order of kinds as UnpackEraseTracesHistory, but the names carry no Before or After
// suffix.
HRESULT UnpackEraseTracesTotals(INQ2AbstractData* tree, int (&traces)[5]) {
  static const char16_t* const kNames[5] = {u"ComputerHistory", u"ComputerMRU", u"BrowserCache", u"BrowserCookies",
                                            u"BrowserHistory"};
  return UnpackTruncatedTotals(tree, u"/EraseTraces/1", kNames, traces);
}

HRESULT UnpackOptimizationHistory(INQ2AbstractData* tree, const std::vector<std::u16string>& drive_names,
                                  double& worst_file_fragmentation, double& worst_free_space_fragmentation) {
  // Lies below any non-negative reading, so the first matching drive replaces it, and it remains
  // the answer when no drive matches.
  worst_file_fragmentation = worst_free_space_fragmentation = -1.0;
  try {
    // The drives the statistics keep a point for are rated; a drive
    // without one (never analysed, or one the engine cannot open) is left
    // out rather than leaving the whole area unknown, read as 0 or waiting
    // for a check that can never cover it.
    const int count = ReadIntValue(tree, u"/Optimization/", u"NumPoints");
    for (int i = 1; i <= count; ++i) {
      const std::u16string node = PointNode(u"/Optimization/", i);
      const std::u16string volume = ReadStringValue(tree, node, u"VolumeName");
      const double file_fragmentation = ReadDoubleValue(tree, node, u"FileFragmentation");
      const double free_space_fragmentation = ReadDoubleValue(tree, node, u"FreeSpaceFragmentation");
      // Comes after the reads, so a value missing for a drive that is not shown still fails the
      // whole call.
      if (std::find(drive_names.begin(), drive_names.end(), volume) == drive_names.end()) continue;
      // The two maxima are independent and may come from different drives: 12 and 40 on one, 30
      // and 5 on another give 30 and 40.
      worst_file_fragmentation = std::max(worst_file_fragmentation, file_fragmentation);
      worst_free_space_fragmentation = std::max(worst_free_space_fragmentation, free_space_fragmentation);
    }
  } catch (const CAgentTreeError& error) {
    // A maximum over only part of the drives could look better than the truth, so it is discarded.
    worst_file_fragmentation = worst_free_space_fragmentation = -1.0;
    return error.hr;
  }
  return S_OK;
}
