// Locale facts and date and time texts: GetLocaleInfoW, GetDateFormatW,
// GetTimeFormatW and the thread locale. The formats come from a small table
// of the languages the suite runs in (English US, German, French, Japanese,
// Chinese, Spanish, Korean, Swedish); the user's choices under
// HKCU\Control Panel\International (sShortDate, sLongDate, sTimeFormat,
// iDate, sDate, sTime, sDecimal, sThousand, s1159, s2359) replace the table's
// values for the user's own locale. Implemented by the `locale` module.
#pragma once

#include "win/com.h"  // LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT
#include "win/types.h"

using LCTYPE = DWORD;

inline constexpr LCID LOCALE_NEUTRAL = 0x0000;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;

// Flags that may be or-ed into an LCTYPE or the flags of the format calls.
inline constexpr DWORD LOCALE_NOUSEROVERRIDE = 0x80000000u;
inline constexpr DWORD LOCALE_USE_CP_ACP = 0x40000000u;
inline constexpr DWORD LOCALE_RETURN_NUMBER = 0x20000000u;

inline constexpr LCTYPE LOCALE_ILANGUAGE = 0x0001;
inline constexpr LCTYPE LOCALE_SLANGUAGE = 0x0002;
inline constexpr LCTYPE LOCALE_SABBREVLANGNAME = 0x0003;
inline constexpr LCTYPE LOCALE_SNATIVELANGNAME = 0x0004;
inline constexpr LCTYPE LOCALE_ICOUNTRY = 0x0005;
inline constexpr LCTYPE LOCALE_SCOUNTRY = 0x0006;
inline constexpr LCTYPE LOCALE_SLIST = 0x000C;
inline constexpr LCTYPE LOCALE_SDECIMAL = 0x000E;
inline constexpr LCTYPE LOCALE_STHOUSAND = 0x000F;
inline constexpr LCTYPE LOCALE_SDATE = 0x001D;
inline constexpr LCTYPE LOCALE_STIME = 0x001E;
inline constexpr LCTYPE LOCALE_SSHORTDATE = 0x001F;
inline constexpr LCTYPE LOCALE_SLONGDATE = 0x0020;
inline constexpr LCTYPE LOCALE_IDATE = 0x0021;
inline constexpr LCTYPE LOCALE_ILDATE = 0x0022;
inline constexpr LCTYPE LOCALE_ITIME = 0x0023;
inline constexpr LCTYPE LOCALE_S1159 = 0x0028;
inline constexpr LCTYPE LOCALE_S2359 = 0x0029;
inline constexpr LCTYPE LOCALE_SDAYNAME1 = 0x002A;  // Monday; SDAYNAME7 0x30 is Sunday
inline constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x0031;
inline constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x0038;
inline constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x0044;
inline constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x0059;
inline constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x005A;
inline constexpr LCTYPE LOCALE_SNAME = 0x005C;
inline constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;
inline constexpr LCTYPE LOCALE_SENGCOUNTRY = 0x1002;
inline constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;
inline constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
inline constexpr LCTYPE LOCALE_SYEARMONTH = 0x1006;

inline constexpr DWORD DATE_SHORTDATE = 0x01;
inline constexpr DWORD DATE_LONGDATE = 0x02;
inline constexpr DWORD DATE_USE_ALT_CALENDAR = 0x04;
inline constexpr DWORD DATE_YEARMONTH = 0x08;
inline constexpr DWORD DATE_LTRREADING = 0x10;
inline constexpr DWORD DATE_RTLREADING = 0x20;

inline constexpr DWORD LCID_INSTALLED = 0x01;
inline constexpr DWORD LCID_SUPPORTED = 0x02;

inline constexpr DWORD TIME_NOMINUTESORSECONDS = 0x01;
inline constexpr DWORD TIME_NOSECONDS = 0x02;
inline constexpr DWORD TIME_NOTIMEMARKER = 0x04;
inline constexpr DWORD TIME_FORCE24HOURFORMAT = 0x08;

extern "C" {
// Writes the value with its NUL and returns the units written; `size` 0
// returns the units needed. Too small: 0 and ERROR_INSUFFICIENT_BUFFER; an
// unknown locale or type: 0 and ERROR_INVALID_PARAMETER. With
// LOCALE_RETURN_NUMBER a numeric type is written as a DWORD (size 2).
CALVORIX_EXPORT int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);
// `time` NULL formats the current local time. `format` NULL takes the
// locale's short date (or DATE_LONGDATE, DATE_YEARMONTH); a picture with
// flags other than LOCALE_NOUSEROVERRIDE is ERROR_INVALID_FLAGS. Picture
// letters: d dd ddd dddd, M MM MMM MMMM, y yy yyyy, g gg, 'quoted text'.
CALVORIX_EXPORT int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR date,
                                   int size);
// Picture letters: h hh H HH, m mm, s ss, t tt, 'quoted text'. Flags:
// TIME_NOMINUTESORSECONDS, TIME_NOSECONDS, TIME_NOTIMEMARKER,
// TIME_FORCE24HOURFORMAT (hours 0-23 and no marker).
CALVORIX_EXPORT int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR text,
                                   int size);
// The calling thread's locale; the user's default until set.
CALVORIX_EXPORT LCID GetThreadLocale();
// FALSE with ERROR_INVALID_PARAMETER for a locale the table lacks.
CALVORIX_EXPORT BOOL SetThreadLocale(LCID locale);
// TRUE for a locale of the table (LCID_INSTALLED or LCID_SUPPORTED).
CALVORIX_EXPORT BOOL IsValidLocale(LCID locale, DWORD flags);
}
