// The registry cleaner's notification records, for its writer and every
// reader. Each follows the subscriber's sequence number: 1000 started, 1003
// advice ready, 1004 finished, 1005 results ready (the type alone), and
// 1001 status (type, i32 busy code, f64 percent).
#pragma once

#include "win/types.h"

enum ERegCleanerNotificationType : LONG {
  kRegCleanerStarted = 1000,
  kRegCleanerStatus = 1001,
  kRegCleanerAdviceReady = 1003,
  kRegCleanerFinished = 1004,
  kRegCleanerResultsReady = 1005,
};
