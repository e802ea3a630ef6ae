// The three worker passes of the temporary-file and recycle-bin cleaner:
// AnalyzePass (Analyze: measure the recycle bins and list the temporary
// files, store the advice), CleanFromAdvicePass (Fix: empty the bins and
// delete the files an advice lists, store the results) and
// AnalyzeAndCleanPass (AnalyzeAndFix: empty the bins and purge the
// temporary folders in one go). Each goes drive by drive, tells the
// subscribers each step (2005 with the progress before it), stops between
// steps when asked, and ends by storing its report, writing the statistics
// and report, and sending 2005 "Done " with 2000/12, or 2000/11 when it was
// stopped.
//
// Every file-system step runs with the file access of the account that
// started the pass, so a pass removes only what its caller may remove; the
// bookkeeping (statistics, last-run value, log) is the host's own.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "common/notify/StateNotificationTypes.h"
#include "common/translation/Translatable.h"
#include "state/base/RecycleCounters.h"
#include "state/space/TempRecycleReports.h"
#include "win/types.h"

// TempRecycleOptions.
inline constexpr DWORD kRecycleBinOption = 1;
inline constexpr DWORD kTempFilesOption = 2;

// Busy codes (the status a start sets, see CToolWorker::Start).
inline constexpr LONG kBusyAnalyzing = 1;
inline constexpr LONG kBusyCleaning = 2;

inline constexpr char16_t kTempCleanLastRunValue[] = u"TempCleanLastRun";

// What a pass needs of the object that runs it.
class ITempRecyclePassHost {
 public:
  virtual ~ITempRecyclePassHost() = default;
  virtual bool StopRequested() const = 0;
  virtual HANDLE StopEvent() const = 0;
  virtual void SendPhase(LONG phase) = 0;
  virtual void SendStep(LONG percent, const std::u16string& text) = 0;
  // Stores the report, releasing the other kind.
  virtual void StoreAdviceReport(std::vector<BYTE> bytes) = 0;
  virtual void StoreResultsReport(std::vector<BYTE> bytes) = 0;
  virtual const CTranslatable& Texts() const = 0;
};

struct TempRecyclePassInput {
  std::vector<std::u16string> drives;
  DWORD options = 0;
  std::vector<std::u16string> temp_folders;
  std::list<TempDriveAdvice> advice;               // CleanFromAdvicePass
  std::vector<std::u16string> comparable_folders;  // CleanFromAdvicePass: ComparableFolders of temp_folders
  unsigned caller_uid = 0;                         // whose file access the file steps use
};

void AnalyzePass(ITempRecyclePassHost& host, const TempRecyclePassInput& input);
void CleanFromAdvicePass(ITempRecyclePassHost& host, const TempRecyclePassInput& input);
void AnalyzeAndCleanPass(ITempRecyclePassHost& host, const TempRecyclePassInput& input);

// The temporary folders that begin with the drive (without case), in order.
std::vector<std::u16string> SelectDriveFolders(const std::u16string& drive, const std::vector<std::u16string>& folders);

// Free bytes of the drive from its geometry; -1 when it cannot be read.
double DriveFreeBytes(const std::u16string& drive);
