// The trace eraser's records and the two byte strings that cross its COM
// interface: the advice (TracePlan: what an analysis found, per user) that
// GetAdvice hands out and Fix takes back, and the results (the TraceResult
// list of a clean, one record per cleaning step: StateToolRecords.h) that
// GetResults hands out. Both are little-endian and
// packed; a text is a u32 count of UTF-16 units followed by the units,
// without terminator. The main program parses both, so the layouts are
// fixed to the byte.
//
// The advice comes back from a client, so its reader checks every count and
// text length against the bytes that remain and refuses the whole string
// (false) rather than read past its end or take a part of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BrowserCleaner.h"
#include "StateToolRecords.h"
#include "win/types.h"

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

// One browser's cookies of one user, with the result of listing them. (The
// browser cleaners call a plain list of cookies CookieList; this record of
// the advice lives in namespace trace.)
namespace trace {
struct CookieList {
  int32_t browser = 0;
  int32_t result = 0;
  std::vector<CookieEntry> cookies;
};
}  // namespace trace

// One user's analysis: the user's key (security identifier text).
struct ProfileTraces {
  std::u16string key;
  std::vector<TraceCount> counts;
  std::vector<trace::CookieList> cookie_lists;
};

// One whole analysis, with the masks it ran with; the purge flag is 1 when
// Internet Explorer took part.
struct TracePlan {
  int32_t kinds = 0;
  int32_t browsers = 0;
  std::vector<ProfileTraces> profiles;
  uint8_t purge = 0;
};

// The advice in the blob form of a CAllUsersBrowserAdvice (StateToolRecords.h):
// kinds, browsers, the profiles (key, the TraceCount records, the cookie
// lists), the purge byte.
std::vector<BYTE> SerializeTracePlan(const TracePlan& plan);
// False, with `plan` untouched, unless the bytes begin with one whole
// advice (bytes behind its purge flag are ignored).
bool ParseTracePlan(const BYTE* data, size_t size, TracePlan* plan);

// The results: the blob form of a TraceResult list.
std::vector<BYTE> SerializeTraceResults(const std::vector<TraceResult>& results);
// False, with `results` untouched, unless the bytes hold exactly one whole
// result list.
bool ParseTraceResults(const BYTE* data, size_t size, std::vector<TraceResult>* results);
