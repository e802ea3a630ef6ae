// Clocks, time zones and the conversions between SYSTEMTIME, FILETIME and
// the OLE automation DATE (see win/time.h).
//
// Calendar arithmetic is done on day numbers (days since 1970-01-01 in the
// proleptic Gregorian calendar), so every conversion is exact and needs no
// host time functions; only the time zone comes from the host (TZ).
#include "win/time.h"

#include <time.h>

#include <cmath>
#include <cstring>

#include "platform/core/HostCalls.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/text.h"

namespace {

using win::host::CivilFromDays;
using win::host::DaysFromCivil;
using win::host::kTicksPerSecond;
constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr int64_t kDays1601To1970 = win::host::kDaysFrom1601To1970;
constexpr int64_t kDays1899To1970 = 25'569;  // OLE day 0 is 1899-12-30

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// 0 = Sunday, as in SYSTEMTIME; 1970-01-01 was a Thursday.
WORD DayOfWeek(int64_t days) { return static_cast<WORD>(((days + 4) % 7 + 7) % 7); }

bool ValidCalendarFields(const SYSTEMTIME& st) {
  return st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 && st.wDay <= DaysInMonth(st.wYear, st.wMonth) &&
         st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

void FillSystemTime(int64_t days, int64_t ms_of_day, SYSTEMTIME& st) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  st.wDayOfWeek = DayOfWeek(days);
  st.wHour = static_cast<WORD>(ms_of_day / 3'600'000);
  st.wMinute = static_cast<WORD>(ms_of_day / 60'000 % 60);
  st.wSecond = static_cast<WORD>(ms_of_day / 1000 % 60);
  st.wMilliseconds = static_cast<WORD>(ms_of_day % 1000);
}

uint64_t FromFileTime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME ToFileTime(uint64_t value) { return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)}; }

// The host's offset from UTC (seconds east) in force at `when`. tzset()
// first: glibc's localtime_r does not notice a changed TZ by itself.
long HostOffsetAt(time_t when, int* is_dst = nullptr) {
  tm parts{};
  localtime_r(&when, &parts);
  if (is_dst) *is_dst = parts.tm_isdst > 0;
  return parts.tm_gmtoff;
}

long CurrentOffset() {
  tzset();
  return HostOffsetAt(time(nullptr));
}

// Converts the local wall-clock instant `local_seconds` (seconds since 1970
// as if the wall clock were UTC) into a "day-in-month" transition rule.
SYSTEMTIME TransitionRule(int64_t local_seconds) {
  const int64_t days = local_seconds >= 0 ? local_seconds / 86'400 : (local_seconds - 86'399) / 86'400;
  const int64_t second_of_day = local_seconds - days * 86'400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  SYSTEMTIME rule{};
  rule.wMonth = static_cast<WORD>(m);
  rule.wDayOfWeek = DayOfWeek(days);
  rule.wDay = d + 7 > DaysInMonth(y, m) ? 5 : static_cast<WORD>((d - 1) / 7 + 1);  // 5 = last
  rule.wHour = static_cast<WORD>(second_of_day / 3600);
  rule.wMinute = static_cast<WORD>(second_of_day / 60 % 60);
  return rule;
}

// The UTC second at which the DST flag changes between `from` and `to`
// (the flag differs at the two ends).
time_t FindTransition(time_t from, time_t to) {
  int dst_from;
  HostOffsetAt(from, &dst_from);
  while (to - from > 1) {
    const time_t mid = from + (to - from) / 2;
    int dst_mid;
    HostOffsetAt(mid, &dst_mid);
    (dst_mid == dst_from ? from : to) = mid;
  }
  return to;
}

void CopyName(WCHAR (&target)[32], const char* name) {
  std::u16string text = win::FromUtf8(name ? name : "");
  if (text.size() > 31) text.resize(31);
  std::memset(target, 0, sizeof target);
  std::memcpy(target, text.data(), text.size() * sizeof(WCHAR));
}

// Seconds since 1970 (local wall clock) at which a zone rule fires in `year`.
int64_t RuleInstant(const SYSTEMTIME& rule, int64_t year) {
  int64_t day;
  if (rule.wYear != 0) {
    day = DaysFromCivil(year, rule.wMonth, rule.wDay);
  } else {
    const int64_t first = DaysFromCivil(year, rule.wMonth, 1);
    int64_t dom = 1 + (rule.wDayOfWeek - DayOfWeek(first) + 7) % 7 + 7 * (rule.wDay - 1);
    while (dom > DaysInMonth(year, rule.wMonth)) dom -= 7;
    day = first + dom - 1;
  }
  return day * 86'400 + rule.wHour * 3600 + rule.wMinute * 60 + rule.wSecond;
}

int64_t MonotonicNanoseconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

extern "C" {

void GetSystemTimeAsFileTime(LPFILETIME time) { *time = ToFileTime(win::host::SystemClockNow()); }

void GetSystemTime(LPSYSTEMTIME time) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  FileTimeToSystemTime(&now, time);
}

void GetLocalTime(LPSYSTEMTIME time) {
  FILETIME now, local;
  GetSystemTimeAsFileTime(&now);
  FileTimeToLocalFileTime(&now, &local);
  FileTimeToSystemTime(&local, time);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time) {
  if (!system_time || !file_time || system_time->wYear < 1601 || system_time->wYear > 30827 ||
      !ValidCalendarFields(*system_time)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& st = *system_time;
  const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
  const int64_t ticks = days * kTicksPerDay + ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * kTicksPerSecond +
                        st.wMilliseconds * int64_t{10'000};
  *file_time = ToFileTime(static_cast<uint64_t>(ticks));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
  if (!file_time || !system_time || FromFileTime(*file_time) > 0x7FFFFFFFFFFFFFFFull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t ticks = static_cast<int64_t>(FromFileTime(*file_time));
  FillSystemTime(ticks / kTicksPerDay - kDays1601To1970, ticks % kTicksPerDay / 10'000, *system_time);
  return TRUE;
}

// Both directions use the offset in force now, whatever the date, so that
// the two are exact inverses (as on Windows).
BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_file_time) {
  if (!file_time || !local_file_time) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t shifted = static_cast<int64_t>(FromFileTime(*file_time)) + CurrentOffset() * kTicksPerSecond;
  if (shifted < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local_file_time = ToFileTime(static_cast<uint64_t>(shifted));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local_file_time, LPFILETIME file_time) {
  if (!file_time || !local_file_time) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t shifted = static_cast<int64_t>(FromFileTime(*local_file_time)) - CurrentOffset() * kTicksPerSecond;
  if (shifted < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *file_time = ToFileTime(static_cast<uint64_t>(shifted));
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  const uint64_t x = FromFileTime(*a), y = FromFileTime(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The host zone (TZ) as Windows describes it: biases in minutes west of UTC
// and the DST rules of the current year as "day-in-month" dates.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  tzset();
  std::memset(info, 0, sizeof *info);
  const time_t now = time(nullptr);
  int dst_now = 0;
  const long offset_now = HostOffsetAt(now, &dst_now);

  // Sample the year around now daily to learn both offsets and where the flag changes.
  tm parts{};
  localtime_r(&now, &parts);
  parts.tm_mon = 0;
  parts.tm_mday = 1;
  parts.tm_hour = 12;
  parts.tm_min = parts.tm_sec = 0;
  parts.tm_isdst = -1;
  const time_t year_start = mktime(&parts);
  long standard_offset = offset_now, daylight_offset = offset_now;
  bool has_dst = false, has_standard = false;
  time_t to_daylight = 0, to_standard = 0;
  int previous_dst = -1;
  for (int day = 0; day <= 366; ++day) {
    const time_t t = year_start + static_cast<time_t>(day) * 86'400;
    int dst;
    const long offset = HostOffsetAt(t, &dst);
    (dst ? daylight_offset : standard_offset) = offset;
    (dst ? has_dst : has_standard) = true;
    if (previous_dst != -1 && dst != previous_dst) {
      const time_t change = FindTransition(t - 86'400, t);
      (dst ? to_daylight : to_standard) = change;
    }
    previous_dst = dst;
  }
  if (!has_standard) standard_offset = daylight_offset;  // a zone always on "summer time"
  info->Bias = static_cast<LONG>(-standard_offset / 60);
  info->StandardBias = 0;
  CopyName(info->StandardName, tzname[0]);
  CopyName(info->DaylightName, tzname[1]);
  if (!has_dst || !has_standard || to_daylight == 0 || to_standard == 0) return TIME_ZONE_ID_UNKNOWN;
  info->DaylightBias = static_cast<LONG>(-(daylight_offset - standard_offset) / 60);
  // Windows states each change in the wall-clock time in force just before it.
  info->DaylightDate = TransitionRule(static_cast<int64_t>(to_daylight) + standard_offset);
  info->StandardDate = TransitionRule(static_cast<int64_t>(to_standard) + daylight_offset);
  return dst_now ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universal,
                                     LPSYSTEMTIME local) {
  TIME_ZONE_INFORMATION current;
  if (!zone) {
    GetTimeZoneInformation(&current);
    zone = &current;
  }
  FILETIME ft;
  if (!universal || !local || !SystemTimeToFileTime(universal, &ft)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t utc_seconds = static_cast<int64_t>(FromFileTime(ft)) / kTicksPerSecond - kDays1601To1970 * 86'400;
  LONG bias = zone->Bias + zone->StandardBias;
  if (zone->DaylightDate.wMonth != 0 && zone->StandardDate.wMonth != 0) {
    const int64_t start =
        RuleInstant(zone->DaylightDate, universal->wYear) + int64_t{zone->Bias + zone->StandardBias} * 60;
    const int64_t end =
        RuleInstant(zone->StandardDate, universal->wYear) + int64_t{zone->Bias + zone->DaylightBias} * 60;
    const bool daylight =
        start < end ? (utc_seconds >= start && utc_seconds < end) : (utc_seconds >= start || utc_seconds < end);
    if (daylight) bias = zone->Bias + zone->DaylightBias;
  }
  const int64_t ticks = static_cast<int64_t>(FromFileTime(ft)) - int64_t{bias} * 60 * kTicksPerSecond;
  if (ticks < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const FILETIME shifted = ToFileTime(static_cast<uint64_t>(ticks));
  return FileTimeToSystemTime(&shifted, local);
}

// OLE dates: the integer part counts days from 1899-12-30 and the fraction
// is the time of day, counted forward from that day's midnight even for
// negative dates (-1.25 is 29 December 1899, 06:00). Whole seconds only;
// milliseconds are ignored. As documented, a day past the end of its month
// rolls into the next one (29 February 2001 is 1 March 2001) and day 0 is
// the last day of the month before.
INT SystemTimeToVariantTime(LPSYSTEMTIME system_time, double* variant_time) {
  if (!system_time || !variant_time) return FALSE;
  const SYSTEMTIME& st = *system_time;
  if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay > 31 || st.wHour > 23 ||
      st.wMinute > 59 || st.wSecond > 59)
    return FALSE;
  const int64_t day_number = DaysFromCivil(st.wYear, st.wMonth, 1) + st.wDay - 1;
  if (day_number < DaysFromCivil(100, 1, 1) || day_number > DaysFromCivil(9999, 12, 31)) return FALSE;
  const double days = static_cast<double>(day_number + kDays1899To1970);
  const double fraction = ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) / 86'400.0;
  *variant_time = days >= 0 ? days + fraction : days - fraction;
  return TRUE;
}

INT VariantTimeToSystemTime(double variant_time, LPSYSTEMTIME system_time) {
  // Valid from 1 January 100 to 31 December 9999.
  if (!system_time || !(variant_time >= -657434.0) || !(variant_time < 2958466.0)) return FALSE;
  const double whole = std::trunc(variant_time);
  const double fraction = std::fabs(variant_time - whole);
  int64_t seconds = std::llround(fraction * 86'400.0);
  int64_t day = static_cast<int64_t>(whole) - kDays1899To1970;
  if (seconds >= 86'400) {  // rounded up into the next calendar day
    seconds -= 86'400;
    ++day;
  }
  SYSTEMTIME st;
  FillSystemTime(day, seconds * 1000, st);
  if (st.wYear > 9999) return FALSE;
  *system_time = st;
  return TRUE;
}

// Milliseconds since boot; GetTickCount is its low 32 bits and so wraps
// after 49.7 days, as callers expect.
ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(MonotonicNanoseconds(CLOCK_BOOTTIME) / 1'000'000); }

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = kTicksPerSecond;
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = MonotonicNanoseconds(CLOCK_MONOTONIC) / 100;
  return TRUE;
}
}
