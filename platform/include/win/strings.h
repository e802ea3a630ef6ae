// UTF-16 string helpers with Windows' semantics, wide formatting and code
// page conversions. Implemented by the `core` module.
//
// Functions that the C library also declares for its own 32-bit wide type (towlower, wcstol,
// swprintf, wcslen ...) are given here as C++ overloads on WCHAR, so that
// suite code calling them with char16_t text gets Windows' behaviour: case
// mapping that does not depend on the host locale, and LONG (32-bit) results.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "win/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_MACCP = 2;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF7 = 65000;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_PRECOMPOSED = 0x01;
inline constexpr DWORD MB_COMPOSITE = 0x02;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x04;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
inline constexpr DWORD WC_DISCARDNS = 0x10;
inline constexpr DWORD WC_SEPCHARS = 0x20;
inline constexpr DWORD WC_DEFAULTCHAR = 0x40;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr DWORD WC_COMPOSITECHECK = 0x200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// _wsplitpath_s buffer sizes.
inline constexpr size_t _MAX_DRIVE = 3;
inline constexpr size_t _MAX_DIR = 256;
inline constexpr size_t _MAX_FNAME = 256;
inline constexpr size_t _MAX_EXT = 256;
inline constexpr size_t _MAX_PATH = 260;

using errno_t = int;

extern "C" {
// Length in UTF-16 units (0 for NULL).
CALVORIX_EXPORT int lstrlenW(LPCWSTR text);
CALVORIX_EXPORT LPWSTR lstrcpyW(LPWSTR destination, LPCWSTR source);
// Copies at most `size` - 1 units and always terminates.
CALVORIX_EXPORT LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int size);
CALVORIX_EXPORT LPWSTR lstrcatW(LPWSTR destination, LPCWSTR source);
// -1, 0 or 1 in word order: letters compare without case first, and only an
// otherwise equal pair puts lower case before upper case.
CALVORIX_EXPORT int lstrcmpW(LPCWSTR a, LPCWSTR b);
CALVORIX_EXPORT int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// Ordinal comparison after mapping both to lower case.
CALVORIX_EXPORT int _wcsicmp(const WCHAR* a, const WCHAR* b);
CALVORIX_EXPORT int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);
CALVORIX_EXPORT WCHAR* _wcslwr(WCHAR* text);
CALVORIX_EXPORT WCHAR* _wcsupr(WCHAR* text);
// In place; a pointer whose high bits are zero is a single character.
CALVORIX_EXPORT LPWSTR CharLowerW(LPWSTR text);
CALVORIX_EXPORT LPWSTR CharUpperW(LPWSTR text);
CALVORIX_EXPORT DWORD CharLowerBuffW(LPWSTR text, DWORD length);
CALVORIX_EXPORT DWORD CharUpperBuffW(LPWSTR text, DWORD length);
// The next character: a surrogate pair counts as one; the end stays the end.
CALVORIX_EXPORT LPWSTR CharNextW(LPCWSTR text);

CALVORIX_EXPORT WCHAR* wcstok_s(WCHAR* text, const WCHAR* delimiters, WCHAR** context);
CALVORIX_EXPORT errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t drive_size, WCHAR* dir, size_t dir_size,
                                      WCHAR* name, size_t name_size, WCHAR* ext, size_t ext_size);
CALVORIX_EXPORT void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* name, WCHAR* ext);
// Blanks, a sign, then digits up to the first non-digit ("3x" is 3, "abc" 0).
CALVORIX_EXPORT int _wtoi(const WCHAR* text);
CALVORIX_EXPORT LONG _wtol(const WCHAR* text);
CALVORIX_EXPORT LONGLONG _wtoi64(const WCHAR* text);
CALVORIX_EXPORT LONGLONG _wcstoi64(const WCHAR* text, WCHAR** end, int base);
CALVORIX_EXPORT ULONGLONG _wcstoui64(const WCHAR* text, WCHAR** end, int base);

// Formatting (see the conversions in the core's Format.h): wsprintfW
// writes at most 1024 units; _snwprintf leaves no NUL when the text fills
// the buffer and returns -1 when it is cut; swprintf_s fails (-1, empty
// buffer) when the text does not fit.
CALVORIX_EXPORT int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
CALVORIX_EXPORT int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);
CALVORIX_EXPORT int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
CALVORIX_EXPORT int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
CALVORIX_EXPORT int swprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, ...);

// Code pages: CP_ACP is Windows-1252, CP_OEMCP is 437, plus CP_UTF8, CP_UTF7
// (RFC 2152), 1252, 437, 28591 (ISO 8859-1) and 20127 (US-ASCII). With an
// output size of 0 both return the size needed; a too small buffer gives 0
// and ERROR_INSUFFICIENT_BUFFER. A length of -1 includes the NUL.
CALVORIX_EXPORT int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR buffer, int size);
CALVORIX_EXPORT int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int size,
                                        LPCSTR default_char, BOOL* used_default_char);
CALVORIX_EXPORT UINT GetACP();
CALVORIX_EXPORT UINT GetOEMCP();
CALVORIX_EXPORT BOOL IsValidCodePage(UINT code_page);
}

// Windows' simple case mapping (one unit to one unit): Latin, Greek,
// Cyrillic, Armenian, Georgian, Glagolitic, full-width forms and the rest of
// the Unicode simple mappings in the BMP, independent of the host locale.
// Characters whose mapping would cross into ASCII (dotted I, dotless i, long
// s, Kelvin and Angstrom signs) are left unchanged.
CALVORIX_EXPORT WCHAR towlower(WCHAR c);
CALVORIX_EXPORT WCHAR towupper(WCHAR c);
// LONG-sized (32-bit) results, clamped to LONG_MIN/LONG_MAX (ULONG_MAX)
// with errno ERANGE; base 0 accepts 0x and 0 prefixes, base 16 an 0x prefix.
CALVORIX_EXPORT LONG wcstol(const WCHAR* text, WCHAR** end, int base);
CALVORIX_EXPORT ULONG wcstoul(const WCHAR* text, WCHAR** end, int base);
CALVORIX_EXPORT int swprintf(WCHAR* buffer, size_t size, const WCHAR* format, ...);
CALVORIX_EXPORT int vswprintf(WCHAR* buffer, size_t size, const WCHAR* format, va_list args);

// The C library's wide string functions for UTF-16 text.
inline size_t wcslen(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}
inline size_t wcsnlen(const WCHAR* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}
inline int wcscmp(const WCHAR* a, const WCHAR* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a < *b ? -1 : *a > *b ? 1 : 0;
}
inline int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
  return 0;
}
inline WCHAR* wcscpy(WCHAR* d, const WCHAR* s) {
  WCHAR* r = d;
  while ((*d++ = *s++)) {
  }
  return r;
}
inline WCHAR* wcsncpy(WCHAR* d, const WCHAR* s, size_t n) {
  size_t i = 0;
  for (; i < n && s[i]; ++i) d[i] = s[i];
  for (; i < n; ++i) d[i] = 0;
  return d;
}
inline WCHAR* wcscat(WCHAR* d, const WCHAR* s) {
  wcscpy(d + wcslen(d), s);
  return d;
}
inline const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}
inline WCHAR* wcschr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(s), c)); }
inline const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
  const WCHAR* last = nullptr;
  for (;; ++s) {
    if (*s == c) last = s;
    if (!*s) return last;
  }
}
inline WCHAR* wcsrchr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c)); }
inline const WCHAR* wcsstr(const WCHAR* s, const WCHAR* n) {
  const size_t len = wcslen(n);
  for (; *s; ++s)
    if (wcsncmp(s, n, len) == 0) return s;
  return len == 0 ? s : nullptr;
}
inline WCHAR* wcsstr(WCHAR* s, const WCHAR* n) { return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(s), n)); }
// Secure copies: 0 on success; on overflow the destination is emptied and 34 (ERANGE) returned.
inline errno_t wcscpy_s(WCHAR* d, size_t size, const WCHAR* s) {
  if (!d || !s || size == 0) return 22;
  const size_t n = wcslen(s);
  if (n >= size) {
    d[0] = 0;
    return 34;
  }
  for (size_t i = 0; i <= n; ++i) d[i] = s[i];
  return 0;
}
inline errno_t wcscat_s(WCHAR* d, size_t size, const WCHAR* s) {
  if (!d || !s || size == 0) return 22;
  const size_t used = wcsnlen(d, size);
  if (used == size) {
    d[0] = 0;
    return 22;
  }
  return wcscpy_s(d + used, size - used, s) == 0 ? 0 : (d[0] = 0, 34);
}
inline constexpr size_t _TRUNCATE = static_cast<size_t>(-1);
inline errno_t wcsncpy_s(WCHAR* d, size_t size, const WCHAR* s, size_t count) {
  if (!d || !s || size == 0) return 22;
  size_t n = wcsnlen(s, count == _TRUNCATE ? size : count);
  if (count == _TRUNCATE && n >= size) {
    for (size_t i = 0; i < size - 1; ++i) d[i] = s[i];
    d[size - 1] = 0;
    return 80;  // STRUNCATE
  }
  if (n >= size) {
    d[0] = 0;
    return 34;
  }
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  d[n] = 0;
  return 0;
}

namespace win {
// printf-style formatting into a std::u16string (the wsprintfW conversions).
CALVORIX_EXPORT std::u16string FormatW(const WCHAR* format, ...);

// How the formatter reads the conversion that starts with the '%' at `at`
// of a format: its length in units (flags, width, precision, size prefix
// and the conversion character; up to the end for one cut short), the
// conversion character (0 when the text ends first) and how many arguments
// it takes ('*' widths included; "%%" and unknown conversions take none
// but their stars). Whoever checks a format before it is used reads it
// with this, never with a rule of its own.
struct FormatConversion {
  size_t length = 0;
  WCHAR conversion = 0;
  int arguments = 0;
};
CALVORIX_EXPORT FormatConversion ScanFormatConversion(std::u16string_view format, size_t at);
}  // namespace win
