// SYSTEMTIME, FILETIME and OLE DATE conversions, clocks and time zones.
// Implemented by the `core` module.
#pragma once

#include "win/types.h"

using DATE = double;  // OLE automation date: days since 1899-12-30 00:00

struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

namespace win {
// FILETIME ticks (100 ns since 1601-01-01 UTC) of 1980-01-01 00:00 UTC: the
// epoch of seconds-since-1980 time stamps (RtlTimeToSecondsSince1980 and
// the support driver's boot-mount time stamp).
inline constexpr LONGLONG kFileTime1980 = 119600064000000000LL;
}  // namespace win

inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;
inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;

extern "C" {
CALVORIX_EXPORT void GetSystemTime(LPSYSTEMTIME time);
CALVORIX_EXPORT void GetLocalTime(LPSYSTEMTIME time);
CALVORIX_EXPORT void GetSystemTimeAsFileTime(LPFILETIME time);
CALVORIX_EXPORT BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);
CALVORIX_EXPORT BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
CALVORIX_EXPORT BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_file_time);
CALVORIX_EXPORT BOOL LocalFileTimeToFileTime(const FILETIME* local_file_time, LPFILETIME file_time);
CALVORIX_EXPORT LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
CALVORIX_EXPORT DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info);
CALVORIX_EXPORT BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universal,
                                                     LPSYSTEMTIME local);
CALVORIX_EXPORT INT SystemTimeToVariantTime(LPSYSTEMTIME system_time, double* variant_time);
CALVORIX_EXPORT INT VariantTimeToSystemTime(double variant_time, LPSYSTEMTIME system_time);
CALVORIX_EXPORT DWORD GetTickCount();
CALVORIX_EXPORT ULONGLONG GetTickCount64();
CALVORIX_EXPORT BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
CALVORIX_EXPORT BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
}
