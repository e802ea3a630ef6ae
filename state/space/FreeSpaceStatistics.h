// What the temporary-file and recycle-bin cleaner leaves behind after a
// pass besides its report: one statistics row per drive in the local
// database (a Volumes row made for a drive that has none,
// StatsFreeSpaceAnalyze or StatsFreeSpaceClean), a text report in the log
// (event source "Nq2State", ids 0x400000CA and 0x400000CB), warnings for
// drives without usable geometry and, when "EnableDebug" is set, for files
// whose deletion failed; and the history of reclaimed space that
// GetStatistics answers.
//
// A drive whose cluster size reads as 0 (or whose free space could not be
// read) has no geometry to divide by: it gets the warning and is left out
// of the rows and the report, in an analysis as in a cleaning.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/translation/Translatable.h"
#include "state/space/TempRecycleReports.h"
#include "win/types.h"

inline constexpr LONG kFreeSpaceWarningEvent = 0x400000C8;
inline constexpr LONG kFreeSpaceAnalyzeEvent = 0x400000CA;
inline constexpr LONG kFreeSpaceCleanEvent = 0x400000CB;

struct FreeSpaceAnalyzeStats {
  std::u16string drive;
  std::u16string volume_id;
  double date = 0;
  double total_size = 0;
  double free_space = 0;
  double recycle_bin = 0;
  double temp_files = 0;
};

struct FreeSpaceCleanStats {
  std::u16string drive;
  std::u16string volume_id;
  double date = 0;
  double total_size = 0;
  double free_before = 0;
  double recycle_before = 0;
  double temp_before = 0;
  double free_after = 0;
  double recycle_after = 0;
  double temp_after = 0;
};

// What a stopped cleaning left on a drive, measured by its pass: the
// recycle bin it did not empty and every temporary file still there (those
// it never reached and those it could not delete).
struct LeftAfterStop {
  double recycle_bin = 0;
  double temp_files = 0;
};
using LeftAfterStopMap = std::map<std::u16string, LeftAfterStop>;

// Rows, then the report logged with type 8 (information). A drive in
// `left` (a stopped cleaning) gets its figures as what is left after.
void WriteAnalyzeStatistics(const std::list<TempDriveAdvice>& records, const CTranslatable& texts);
void WriteCleanStatistics(const std::list<TempDriveResult>& records, const CTranslatable& texts,
                          const LeftAfterStopMap& left = {});
// One warning listing every file whose deletion failed, only while the
// HKLM DWORD "EnableDebug" is non-zero.
void LogFailedDeletions(const std::list<TempDriveResult>& records, const CTranslatable& texts);

std::u16string BuildAnalyzeReport(const std::vector<FreeSpaceAnalyzeStats>& stats, const CTranslatable& texts);
std::u16string BuildCleanReport(const std::vector<FreeSpaceCleanStats>& stats, const CTranslatable& texts);

// "%.1f TB", "GB", "MB" or "KB" of a byte count, each of the count divided
// by that power of 1024 (KB for everything up to 2^20 inclusive).

// The reclaimed-space history: u32 N, then N × (f64 date, f64 reclaimed)
// over the StatsFreeSpaceClean rows, reclaimed being the free space,
// recycle bin and temporary files before minus after. S_OK or the database
// error as an HRESULT.
HRESULT ReadReclaimedHistory(std::vector<BYTE>& answer);
