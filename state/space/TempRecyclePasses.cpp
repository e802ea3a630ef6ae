// The cleaner's passes (see TempRecyclePasses.h).
#include "state/space/TempRecyclePasses.h"

#include "common/toolframe/LastRun.h"
#include "state/base/PathUtilities.h"
#include "state/base/RecycleCounters.h"
#include "state/base/TempFolders.h"
#include "state/space/FreeSpaceStatistics.h"
#include "state/space/TempCleanScope.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/identity.h"
#include "win/registry.h"

namespace {

// Progress in units of equal weight: a recycle bin or the temporary files
// of one drive.
class CProgress {
 public:
  explicit CProgress(double units) : m_step(units > 0.1 ? 100.0 / units : 0.0) {}
  LONG Percent() const { return static_cast<LONG>(m_done); }
  void Advance(double fraction = 1.0) { m_done += m_step * fraction; }

 private:
  double m_step;
  double m_done = 0.0;
};

double Units(const TempRecyclePassInput& input) {
  const int per_drive = ((input.options & kRecycleBinOption) ? 1 : 0) + ((input.options & kTempFilesOption) ? 1 : 0);
  return static_cast<double>(per_drive) * static_cast<double>(input.drives.size());
}

void Begin(ITempRecyclePassHost& host) { host.SendPhase(kTempCleanStarted); }

void Complete(ITempRecyclePassHost& host) {
  host.SendStep(100, host.Texts().Translate("Done "));
  host.SendPhase(kTempCleanCompleted);
}

void Step(ITempRecyclePassHost& host, const CProgress& progress, const char* text) {
  host.SendStep(progress.Percent(), host.Texts().Translate(text));
}

void EmptyDriveBin(const std::u16string& drive, unsigned uid, HANDLE stop, TempDriveResult& result) {
  result.recycleBinHandled = 1;
  result.recycleBinEmptied = 1;
  win::CFileSystemIdentity caller(uid);
  if (!caller.Active()) {
    result.recycleBinResult = E_ACCESSDENIED;
    return;
  }
  const RecycleCount emptied = EmptyRecycleBins({drive}, stop);
  result.recycleBinResult = emptied.result;
  result.recycleBinBytesRemoved = emptied.bytes;
  result.recycleBinFilesRemoved = emptied.files;
}

double KnownSize(uint64_t size) { return size == kUnknownFileSize ? 0.0 : static_cast<double>(size); }

// The temporary files a result could not delete and that are still there.
double LeftBehindBytes(const TempDriveResult& result) {
  double bytes = 0;
  for (const auto& file : result.deletedFiles)
    if (file.error != 0 && TempFileLeftBehind(file)) bytes += KnownSize(file.size);
  return bytes;
}

void StoreResultsAndFinish(ITempRecyclePassHost& host, const std::list<TempDriveResult>& results,
                           const LeftAfterStopMap& left = {}) {
  host.StoreResultsReport(WriteTempDriveResults(results));
  LogFailedDeletions(results, host.Texts());
  WriteCleanStatistics(results, host.Texts(), left);
  if (host.StopRequested())
    host.SendPhase(kTempCleanStopped);
  else
    Complete(host);
}

}  // namespace

std::vector<std::u16string> SelectDriveFolders(const std::u16string& drive,
                                               const std::vector<std::u16string>& folders) {
  std::vector<std::u16string> selected;
  for (const auto& folder : folders)
    if (!drive.empty() && StartsWithNoCase(folder, drive)) selected.push_back(folder);
  return selected;
}

double DriveFreeBytes(const std::u16string& drive) {
  DWORD sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  if (!GetDiskFreeSpaceW(drive.c_str(), &sectors, &bytes, &free_clusters, &total_clusters)) return -1.0;
  return static_cast<double>(bytes) * static_cast<double>(free_clusters) * static_cast<double>(sectors);
}

namespace {

// What is left on `drive` of what the pass was to clean, counted as the
// caller, as an analysis would.
LeftAfterStop MeasureLeft(const std::u16string& drive, const TempRecyclePassInput& input) {
  LeftAfterStop left;
  win::CFileSystemIdentity caller(input.caller_uid);
  if (!caller.Active()) return left;
  if (input.options & kRecycleBinOption) {
    const RecycleCount count = CountRecycleBin(drive);
    if (SUCCEEDED(count.result)) left.recycle_bin = static_cast<double>(count.bytes);
  }
  if (input.options & kTempFilesOption) {
    CFileFindTracker tracker;
    WalkFolderList(SelectDriveFolders(drive, input.temp_folders), tracker);
    for (const auto& file : tracker.Files()) left.temp_files += KnownSize(file.size);
  }
  return left;
}

}  // namespace

void AnalyzePass(ITempRecyclePassHost& host, const TempRecyclePassInput& input) {
  Begin(host);
  std::list<TempDriveAdvice> advice;
  const double units = Units(input);
  if (units > 0.1) {
    CProgress progress(units);
    for (const auto& drive : input.drives) {
      TempDriveAdvice record;
      record.drive = drive;
      if (input.options & kRecycleBinOption) {
        Step(host, progress, "Analyzing Recycle Bin");
        if (host.StopRequested()) break;
        win::CFileSystemIdentity caller(input.caller_uid);
        const RecycleCount count = caller.Active() ? CountRecycleBin(drive) : RecycleCount{0, 0, E_ACCESSDENIED};
        if (SUCCEEDED(count.result)) {
          record.recycleBinFound = 1;
          record.recycleBinRoot = drive;
          record.recycleBinBytes = count.bytes;
          record.recycleBinFiles = count.files;
        }
        progress.Advance();
      }
      if ((input.options & kTempFilesOption) && !host.StopRequested()) {
        Step(host, progress, "Analyzing Temp Files");
        win::CFileSystemIdentity caller(input.caller_uid);
        if (caller.Active()) {
          CFileFindTracker tracker;
          WalkFolderList(SelectDriveFolders(drive, input.temp_folders), tracker);
          record.files.assign(tracker.Files().begin(), tracker.Files().end());
        }
        progress.Advance();
      }
      advice.push_back(std::move(record));
    }
    WriteLastRun(HKEY_LOCAL_MACHINE, kTempCleanLastRunValue);
  }
  if (host.StopRequested()) {
    host.SendPhase(kTempCleanStopped);
    return;
  }
  host.StoreAdviceReport(WriteTempDriveAdvice(advice));
  WriteAnalyzeStatistics(advice, host.Texts());
  Complete(host);
}

void CleanFromAdvicePass(ITempRecyclePassHost& host, const TempRecyclePassInput& input) {
  Begin(host);
  std::list<TempDriveResult> results;
  LeftAfterStopMap left;
  double units = 0;
  for (const auto& record : input.advice) units += (record.recycleBinFound ? 1 : 0) + (record.files.empty() ? 0 : 1);
  if (units > 0.1) {
    CProgress progress(units);
    for (const auto& record : input.advice) {
      TempDriveResult result;
      result.drive = record.drive;
      result.freeSpaceBefore = DriveFreeBytes(record.drive);
      // What a stop keeps from being reached is still on the drive.
      LeftAfterStop unreached;
      if (record.recycleBinFound && !host.StopRequested()) {
        Step(host, progress, "Emptying Recycle Bin");
        EmptyDriveBin(record.drive, input.caller_uid, host.StopEvent(), result);
        progress.Advance();
      } else if (record.recycleBinFound) {
        unreached.recycle_bin = static_cast<double>(record.recycleBinBytes);
      }
      if (!record.files.empty() && host.StopRequested()) {
        for (const auto& file : record.files) unreached.temp_files += KnownSize(file.size);
      } else if (!record.files.empty()) {
        const double share = 1.0 / static_cast<double>(record.files.size());
        for (const auto& file : record.files) {
          Step(host, progress, "Deleting Temp Files");
          if (host.StopRequested()) {
            unreached.temp_files += KnownSize(file.size);
          } else {
            DeletedFileRecord deleted;
            deleted.path = file.path;
            // The size the analysis found stands for a file left in place.
            deleted.size = file.size;
            win::CFileSystemIdentity caller(input.caller_uid);
            // Judged again just before the deletion: a folder on the way
            // may have been swapped for a link since the advice was taken.
            if (!caller.Active() || !LiesInTempFolders(file.path, record.drive, input.comparable_folders))
              deleted.error = ERROR_ACCESS_DENIED;
            else
              DeleteFileTracked(file.path, deleted, true);
            result.deletedFiles.push_back(std::move(deleted));
          }
          progress.Advance(share);
        }
      }
      result.freeSpaceAfter = DriveFreeBytes(record.drive);
      if (host.StopRequested())
        left[record.drive] = {unreached.recycle_bin, unreached.temp_files + LeftBehindBytes(result)};
      results.push_back(std::move(result));
    }
    WriteLastRun(HKEY_LOCAL_MACHINE, kTempCleanLastRunValue);
  }
  StoreResultsAndFinish(host, results, left);
}

void AnalyzeAndCleanPass(ITempRecyclePassHost& host, const TempRecyclePassInput& input) {
  Begin(host);
  std::list<TempDriveResult> results;
  LeftAfterStopMap left;
  const double units = Units(input);
  if (units > 0.1) {
    CProgress progress(units);
    for (const auto& drive : input.drives) {
      TempDriveResult result;
      result.drive = drive;
      result.freeSpaceBefore = DriveFreeBytes(drive);
      if (!host.StopRequested() && (input.options & kRecycleBinOption)) {
        Step(host, progress, "Emptying Recycle Bin");
        EmptyDriveBin(drive, input.caller_uid, host.StopEvent(), result);
        progress.Advance();
      }
      if (!host.StopRequested() && (input.options & kTempFilesOption)) {
        Step(host, progress, "Deleting Temp Files");
        win::CFileSystemIdentity caller(input.caller_uid);
        if (caller.Active()) {
          CFileDelTracker tracker;
          PurgeFolderListStoppable(SelectDriveFolders(drive, input.temp_folders), tracker, host.StopEvent());
          result.deletedFiles.assign(tracker.Files().begin(), tracker.Files().end());
        }
        progress.Advance();
      }
      result.freeSpaceAfter = DriveFreeBytes(drive);
      // A stop leaves an unknown part of the drive's files: they are
      // counted where they lie, so that no rating calls the drive clean.
      if (host.StopRequested()) left[drive] = MeasureLeft(drive, input);
      results.push_back(std::move(result));
    }
    WriteLastRun(HKEY_LOCAL_MACHINE, kTempCleanLastRunValue);
  }
  StoreResultsAndFinish(host, results, left);
}
