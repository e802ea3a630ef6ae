// The state tools' notification records (2000 to 2006), for their writers
// and every reader, and the phase codes a 2000 record carries: each tool
// has its own band, so a reader knows whose pass began or ended.
#pragma once

#include "win/types.h"

enum StateToolNotificationType : LONG {
  kStatePhase = 2000,           // numeric: the phase code
  kDuplicateTextNumber = 2001,  // the duplicate finder's text with a 64-bit number
  kStateValue = 2002,           // numeric
  kTraceProgress = 2003,        // the trace eraser's own form
  kTraceCount = 2004,           // the trace eraser's own form
  kTempCleanText = 2005,        // text
  kShredProgress = 2006,        // text: percent done
};

// The phase codes of a kStatePhase record.
enum EStateToolPhase : LONG {
  kDuplicatesStarted = 1,
  kDuplicatesStopped = 2,
  kDuplicatesFinished = 3,
  kTraceCleanStarted = 4,
  kTraceCleanStopped = 5,
  kTraceCleanFinished = 6,
  kTraceAnalysisStarted = 7,
  kTraceAnalysisStopped = 8,
  kTraceAnalysisFinished = 9,
  kTempCleanStarted = 10,
  kTempCleanStopped = 11,
  kTempCleanCompleted = 12,
  kShredStarted = 13,
  kShredStopped = 14,
  kShredDone = 15,
};
