// The registry cleaner's worker thread: the steps of each operation, the
// records it sends through the module, the log messages, the last-run date
// and the report (see RegCleaner.h).
#include "cleaner/CleanerModule.h"
#include "cleaner/CleanerReport.h"
#include "cleaner/RegCleaner.h"
#include "cleaner/RegistryAccess.h"
#include "cleaner/RegistryAnalyzer.h"
#include "cleaner/RegistryEditor.h"
#include "cleaner/RegistryFixer.h"
#include "common/toolframe/ToolServices.h"
#include "common/translation/FormatArg.h"
#include "win/com.h"
#include "win/fs.h"

namespace {

// Log event ids.
enum ECleanerEvent : LONG {
  // The ids come in threes, started, completed and stopped, one set for each kind of pass. An
  // analyze-and-clean run logs with the analyze set and then with the clean set.
  kAnalyzeStarted = 0x400001FF,
  kAnalyzeCompleted = 0x40000200,
  kAnalyzeStopped = 0x40000201,
  kCleanStarted = 0x40000202,
  kCleanCompleted = 0x40000203,
  kCleanStopped = 0x40000204,
  kRollBackStarted = 0x40000205,
  kRollBackCompleted = 0x40000206,
  kRollBackStopped = 0x40000207,
  kBackUpStarted = 0x40000208,
  kBackUpCompleted = 0x40000209,
  kBackUpStopped = 0x4000020A,
  kRestoreStarted = 0x4000020B,
  kRestoreCompleted = 0x4000020C,
  kRestoreStopped = 0x4000020D,
};
constexpr LONG kEventSuccess = 1;
// Warnings go out with id 0 here, since the ids above mark only the start and the end of a pass.
constexpr LONG kEventWarning = 4;

// The module is the process's one; the passes report through its faces.
CKvCleanerModule& Module() { return CKvCleanerModule::Instance(); }

}  // namespace

// Must not be called with the worker's lock already held: one thread cannot take a std::mutex
// twice.
void CKvRegCleaner::SetBusy(LONG status) {
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  m_worker.SetBusyStatus(status);
}

void CKvRegCleaner::Log(LONG type, LONG id, const char* text) { LogCleanerEvent(type, id, Translate(text)); }

// The status goes into the text as an unsigned number, so -1 is passed as 4294967295. The event
// type is success whatever the status, so a reader has to look at the number to learn how the pass
// went.
void CKvRegCleaner::LogStatus(LONG id, const char* text, LONG status) {
  LogCleanerEvent(kEventSuccess, id, FormatArgNumber(Translate(text), static_cast<unsigned int>(status)).Text());
}

void CKvRegCleaner::WorkerMain(RunInput& input) {
  DWORD options = 0;
  {
    // The options are copied once under the lock and handed down by value, so a change made during
    // the run cannot switch categories or the rollback file half way through.
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    options = m_options;
    m_operation = input.operation;
  }
  // Only the log object is reached through COM here.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  switch (input.operation) {
    case kOperationAnalyze:
      RunAnalyze(options);
      break;
    // A clean started without advice runs with an empty one instead of dereferencing null, so it
    // still sends its records and log messages.
    case kOperationClean: {
      CRegCleanerAdvice empty;
      RunClean(options, input.advice ? *input.advice : empty);
      break;
    }
    case kOperationAnalyzeAndClean:
      RunAnalyzeAndClean(options);
      break;
    case kOperationRollBack:
      RunRollBack();
      break;
    case kOperationBackUp:
      RunBackUp(input.registry_path, input.file_path);
      break;
    case kOperationRestore:
      RunRestore(input.file_path);
      break;
    default:
      break;
  }
  {
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    m_operation = 0;
  }
  m_worker.EndRun();
  Module().StatusChanged(kBusyIdle, 0.0);
  Module().OperationFinished();
  // Only a successful CoInitializeEx may be balanced. S_FALSE (already initialised on this thread)
  // counts as success and needs the call too; a failure such as RPC_E_CHANGED_MODE must not get
  // one.
  if (com) CoUninitialize();
}

// The completed message and the report depend on the run not having been stopped, but AdviceReady
// is sent either way, with whatever the analyzer had put into the advice by then.
void CKvRegCleaner::RunAnalyze(DWORD options) {
  Module().OperationStarted();
  Module().StatusChanged(kBusyAnalyzing, 0.0);
  Log(kEventSuccess, kAnalyzeStarted, "TidySweep Analyze pass started.");
  CRegCleanerAdvice advice;
  CRegistryAnalyzer analyzer(&Module(), m_worker.StopEvent());
  const LONG status = analyzer.Analyze(options, advice);
  Module().StatusChanged(kBusyAnalyzing, 100.0);
  if (!m_worker.StopRequested()) {
    LogStatus(kAnalyzeCompleted, "TidySweep Analyze pass completed with status %1.", status);
    WriteCleanerReport(*this, kReportAnalysis, advice);
  } else {
    Log(kEventSuccess, kAnalyzeStopped, "TidySweep Analyze pass stopped by user request.");
  }
  Module().AdviceReady(advice);
}

// Settles the rollback file first, then cleans, then closes the pass. Clean runs only with status
// 0. With the rollback bit clear the caller's status decides: 5 passed in skips Clean and ends up
// as the number in the completed message.
void CKvRegCleaner::CleanPhase(DWORD options, const CRegCleanerAdvice& advice, const CRegCleanerAdvice& found,
                               LONG status) {
  const std::u16string path = RollbackFilePath();
  if (options & kCleanWriteRollback) {
    CRegistryFixer fixer(&Module(), m_worker.StopEvent());
    // The file has to be complete before the first change, because RunRollBack has nothing else to
    // work from. A nonzero status here is logged as a warning and also keeps Clean from running.
    status = fixer.SaveRollback(advice, path);
    if (status != 0) {
      CFormatText message = FormatArg(Translate("Error Writing Backup to %1  status %2."), path);
      LogCleanerEvent(kEventWarning, 0, FormatArgNumber(message, static_cast<unsigned int>(status)).Text());
    }
  } else {
    // Without a new rollback file an old one would describe an earlier clean, and a later roll
    // back would apply that. A file that does not exist makes this call fail, which does no harm.
    DeleteFileW(path.c_str());
  }
  if (status == 0) {
    CRegCleanerAdvice results;
    CRegistryFixer fixer(&Module(), m_worker.StopEvent());
    status = fixer.Clean(advice, results);
    Module().ResultsReady(results, found);
  }
  WriteLastRun(kLastRunRoot, kLastRunValue);
  Module().StatusChanged(kBusyCleaning, 100.0);
  if (!m_worker.StopRequested()) {
    LogStatus(kCleanCompleted, "TidySweep pass completed with status %1.", status);
    WriteCleanerReport(*this, kReportClean, advice);
  } else {
    Log(kEventSuccess, kCleanStopped, "TidySweep pass stopped by user request.");
  }
}

void CKvRegCleaner::RunClean(DWORD options, CRegCleanerAdvice& advice) {
  Module().OperationStarted();
  Module().StatusChanged(kBusyCleaning, 0.0);
  Log(kEventSuccess, kCleanStarted, "TidySweep pass started.");
  // The client's selection comes from the last analysis.
  CleanPhase(options, advice, Module().LastAdvice(), 0);
}

void CKvRegCleaner::RunAnalyzeAndClean(DWORD options) {
  Module().OperationStarted();
  Module().StatusChanged(kBusyAnalyzing, 0.0);
  Log(kEventSuccess, kAnalyzeStarted, "TidySweep Analyze pass started.");
  CRegCleanerAdvice advice;
  CRegistryAnalyzer analyzer(&Module(), m_worker.StopEvent());
  LONG status = analyzer.Analyze(options, advice);
  Module().StatusChanged(kBusyAnalyzing, 100.0);
  if (!m_worker.StopRequested()) {
    LogStatus(kAnalyzeCompleted, "TidySweep Analyze pass completed with status %1.", status);
    status = static_cast<LONG>(WriteCleanerReport(*this, kReportAnalysis, advice));
  } else {
    Log(kEventSuccess, kAnalyzeStopped, "TidySweep Analyze pass stopped by user request.");
  }
  // The run began as an analysis, so the status kept by the worker has to be moved on as well;
  // StatusChanged below only sends the record.
  SetBusy(kBusyCleaning);
  Module().StatusChanged(kBusyCleaning, 0.0);
  Log(kEventSuccess, kCleanStarted, "TidySweep pass started.");
  // Everything found is also what gets cleaned, so the same advice serves as the selection and as
  // the analysis behind it. It is passed directly because AdviceReady is called only after the
  // clean.
  CleanPhase(options, advice, advice, status);
  Module().AdviceReady(advice);
}

// Undoes the last clean from the file at RollbackFilePath, the same lookup CleanPhase uses, so the
// path setting must not change between the two. If everything was applied but the file cannot be
// deleted, the delete's error becomes the status in the completed message.
void CKvRegCleaner::RunRollBack() {
  Module().OperationStarted();
  Module().StatusChanged(kBusyRestoring, 0.0);
  Log(kEventSuccess, kRollBackStarted, "Rollback of the last TidySweep pass started.");
  const std::u16string path = RollbackFilePath();
  CRegistryFixer fixer(&Module(), m_worker.StopEvent());
  std::vector<RollbackFailure> failures;
  LONG status = fixer.RollBack(path, &failures);
  // Every record is tried; those that failed are named one by one.
  for (const RollbackFailure& failure : failures) {
    // The name is put together as root, backslash, key path, for example
    // HKEY_LOCAL_MACHINE\Software\Sample. A root code without a name gives a text that starts with
    // the backslash.
    CFormatText message = FormatArg(Translate("Rollback could not restore %1  status %2."),
                                    RootNameFromCode(failure.root) + u"\\" + failure.key_path);
    LogCleanerEvent(kEventWarning, 0, FormatArgNumber(message, static_cast<unsigned int>(failure.error)).Text());
  }
  // The file goes only once it has been applied whole: a failed or stopped
  // roll back keeps what it still describes.
  if (status == 0 && !m_worker.StopRequested() && !DeleteFileW(path.c_str()))
    status = static_cast<LONG>(GetLastError());
  Module().StatusChanged(kBusyRestoring, 100.0);
  if (!m_worker.StopRequested())
    LogStatus(kRollBackCompleted, "Rollback of the last TidySweep pass completed with status %1.", status);
  else
    Log(kEventSuccess, kRollBackStopped, "Rollback of the last TidySweep pass stopped by user request.");
}

// ExportRegistry takes the file first and the registry path second, the reverse of this method's
// own order; both are strings, so the compiler would not notice a swap. It is given no stop event:
// a stop request is looked at only after it returns, to choose the closing message.
void CKvRegCleaner::RunBackUp(const std::u16string& registry_path, const std::u16string& file_path) {
  Module().OperationStarted();
  Module().StatusChanged(kBusyBackingUp, 0.0);
  Log(kEventSuccess, kBackUpStarted, "Backup of the registry started.");
  const LONG status = ExportRegistry(file_path, registry_path);
  Module().StatusChanged(kBusyBackingUp, 100.0);
  if (!m_worker.StopRequested())
    LogStatus(kBackUpCompleted, "Backup of the registry completed with status %1 .", status);
  else
    Log(kEventSuccess, kBackUpStopped, "Backup of the registry stopped by user request.");
}

// Reports the same busy status as a roll back, so clients tell the two apart by other means than
// that number. As with the backup, a stop request only selects the closing message.
void CKvRegCleaner::RunRestore(const std::u16string& file_path) {
  Module().OperationStarted();
  Module().StatusChanged(kBusyRestoring, 0.0);
  Log(kEventSuccess, kRestoreStarted, "Restore of the registry started.");
  const LONG status = ImportRegistry(file_path);
  Module().StatusChanged(kBusyRestoring, 100.0);
  if (!m_worker.StopRequested())
    LogStatus(kRestoreCompleted, "Restore of the registry completed with status %1 .", status);
  else
    Log(kEventSuccess, kRestoreStopped, "Restore of the registry stopped by user request.");
}
