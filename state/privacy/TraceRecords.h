// The trace eraser's records: the advice (what an analysis found, per user:
// a CAllUsersBrowserAdvice) that GetAdvice hands out and Fix takes back,
// and the results (one TraceResult per cleaning step) that GetResults hands
// out, with their byte forms, are the shared records of
// StateToolRecords.h. The advice comes back from a client: Fix reads it
// with ReadBrowserAdvice, which checks every count and text length against
// the bytes that remain and refuses the whole string rather than read past
// its end or take a part of it; bytes behind the advice's last field are
// passed over (kAnyTrailingBytes).
#pragma once

#include <cstdint>

#include "common/records/StateToolRecords.h"
#include "state/privacy/browsers/BrowserCleaner.h"

// Trace kinds (CleaningMethod bits). Cache, cookies and history apply to each
// selected browser, the two computer kinds once per user.
enum TraceKind : int32_t {
  kTraceCache = 0x1,
  kTraceCookies = 0x2,
  kTraceHistory = 0x4,
  kTraceComputerHistory = 0x8,
  kTraceRunHistory = 0x10,
};

// One counted item of an analysis, the advice's own record. The result is
// an HRESULT, or the Win32 code a registry count returns.
using TraceCount = TraceItemCount;
