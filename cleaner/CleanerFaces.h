// The faces of the cleaner's module (CleanerModule.h) through which the
// tool object and its passes report, beside INotifier (Notifier.h): plain
// abstract classes inside the server, not COM interfaces.
#pragma once

#include <string>

#include "cleaner/Notifier.h"
#include "win/types.h"

struct CRegCleanerAdvice;

// The worker's announcements: records 1000 (started), 1001 (busy code and
// percent), 1003 (advice ready), 1004 (finished) and 1005 (results ready).
class ICleanerOpMonitor {
 public:
  virtual void OperationStarted() = 0;
  virtual void StatusChanged(LONG busy_code, double percent) = 0;
  virtual void AdviceReady(const CRegCleanerAdvice& advice) = 0;
  // `found`: the analysis the clean worked from, whose issues not among
  // the results are still there after it.
  virtual void ResultsReady(const CRegCleanerAdvice& results, const CRegCleanerAdvice& found) = 0;
  virtual void OperationFinished() = 0;

 protected:
  ~ICleanerOpMonitor() = default;
};

// Progress codes of the clean pass and the rollback file (the analysis's
// are in RegistryAnalyzer.h).
enum CleanProgressCode : LONG {
  kCleanCategoryStarted = 2002,  // + 2·category
  kCleanCategoryDone = 2003,     // + 2·category
};
enum RollbackProgressCode : LONG {
  kRollbackSaveStarted = 3000,
  kRollbackSaved = 3001,
  kRollbackApplyStarted = 4000,
  kRollbackApplied = 4001,
};
