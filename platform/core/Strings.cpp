// UTF-16 string helpers with Windows' semantics: lengths and copies, case
// mapping and case-blind comparison, tokenising, path splitting and number
// parsing (see win/strings.h).
#include "win/strings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/core/CaseFold.h"

namespace {

WCHAR Lower(WCHAR c) { return win::core::DowncaseUnit(c); }
WCHAR Upper(WCHAR c) { return win::core::UpcaseUnit(c); }

bool IsBlank(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Letters count on from 10, so 'z' is 35. The 99 for anything else, the terminator included, is
// above the highest base of 36 and therefore ends a digit loop.
int DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// strtoull-style parse: magnitude saturates at UINT64_MAX; `end` is the
// first unused unit (the start when no digit was read).
uint64_t ParseMagnitude(const WCHAR* text, WCHAR** end, int base, bool& negative, bool& overflow) {
  const WCHAR* p = text;
  negative = overflow = false;
  // Set before any check, so that each early return of 0 leaves end at the start of the text.
  if (end) *end = const_cast<WCHAR*>(text);
  if (!text || base < 0 || base == 1 || base > 36) return 0;
  while (IsBlank(*p)) ++p;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  // The prefix counts only when a hex digit follows. "0xg" is read as the number 0 with end at the
  // "x". The tests run left to right, so p[2] is not read unless p[1] is an x.
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    // The leading 0 is not skipped: it is itself an octal digit, which lets a plain "0" count as a
    // number.
    base = p[0] == u'0' ? 8 : 10;
  }
  uint64_t value = 0;
  const WCHAR* first = p;
  for (; DigitValue(*p) < base; ++p) {
    const unsigned d = static_cast<unsigned>(DigitValue(*p));
    // Tests before multiplying, as the product could wrap. In base 10 with value
    // 1844674407370955161, digit 5 still fits and digit 6 does not. After an overflow the loop
    // keeps going so that end lands behind the whole number.
    if (value > (UINT64_MAX - d) / static_cast<unsigned>(base)) overflow = true;
    if (!overflow) value = value * static_cast<unsigned>(base) + d;
  }
  if (p == first) return 0;
  if (end) *end = const_cast<WCHAR*>(p);
  return overflow ? UINT64_MAX : value;
}

// Clamps the magnitude to lo..hi, where lo must be -hi - 1. errno is set on a range error and
// otherwise left alone, so a caller that tests it has to clear it first.
int64_t ParseSigned(const WCHAR* text, WCHAR** end, int base, int64_t lo, int64_t hi) {
  bool negative, overflow;
  const uint64_t magnitude = ParseMagnitude(text, end, base, negative, overflow);
  if (negative) {
    if (overflow || magnitude > static_cast<uint64_t>(hi) + 1) {
      errno = ERANGE;
      return lo;
    }
    // The lowest value has no positive twin, so it is returned as lo instead of being negated. For
    // 32 bits, "-2147483648" has magnitude hi + 1 and is valid, while "-2147483649" gives lo with
    // ERANGE.
    return magnitude == static_cast<uint64_t>(hi) + 1 ? lo : -static_cast<int64_t>(magnitude);
  }
  if (overflow || magnitude > static_cast<uint64_t>(hi)) {
    errno = ERANGE;
    return hi;
  }
  return static_cast<int64_t>(magnitude);
}

// hi must have all its low bits set, because it serves both as the limit and as the mask that cuts
// a negated value to width.
uint64_t ParseUnsigned(const WCHAR* text, WCHAR** end, int base, uint64_t hi) {
  bool negative, overflow;
  const uint64_t magnitude = ParseMagnitude(text, end, base, negative, overflow);
  if (overflow || magnitude > hi) {
    errno = ERANGE;
    return hi;
  }
  return negative ? (0 - magnitude) & hi : magnitude;  // "-1" is the largest value, as in C
}

// Word-order weight of a unit: its case-blind value first.
int CompareWords(LPCWSTR a, LPCWSTR b, bool ignore_case) {
  if (!a) a = u"";
  if (!b) b = u"";
  // Remembers the first place where the strings differ in case alone. "ab" against "AB" gives -1
  // from it, but "B" against "a" is settled by the letters and gives 1. Null strings compare as
  // empty.
  int tie = 0;
  for (size_t i = 0;; ++i) {
    const WCHAR x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (!x) break;
    // Lower case sorts before upper case, but only decides a full tie.
    if (!ignore_case && tie == 0 && a[i] != b[i]) tie = a[i] == x ? -1 : 1;
  }
  return tie;
}

// Does no bounds check: the caller must have made sure that length is below size, leaving room for
// the terminator.
void Put(WCHAR* target, size_t size, const WCHAR* from, size_t length) {
  if (!target) return;
  std::copy(from, from + length, target);
  target[length] = 0;
  (void)size;
}

}  // namespace

WCHAR towlower(WCHAR c) { return Lower(c); }
WCHAR towupper(WCHAR c) { return Upper(c); }

LONG wcstol(const WCHAR* text, WCHAR** end, int base) {
  return static_cast<LONG>(ParseSigned(text, end, base, INT32_MIN, INT32_MAX));
}

ULONG wcstoul(const WCHAR* text, WCHAR** end, int base) {
  return static_cast<ULONG>(ParseUnsigned(text, end, base, UINT32_MAX));
}

extern "C" {

int lstrlenW(LPCWSTR text) { return text ? static_cast<int>(wcslen(text)) : 0; }

LPWSTR lstrcpyW(LPWSTR destination, LPCWSTR source) {
  if (!destination || !source) return nullptr;
  return wcscpy(destination, source);
}

LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int size) {
  // size counts the terminator, so size 4 turns "hello" into "hel". With no room at all nothing is
  // written, and a null source gives an empty string.
  if (!destination || size <= 0) return destination;
  int i = 0;
  if (source)
    for (; i < size - 1 && source[i]; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

LPWSTR lstrcatW(LPWSTR destination, LPCWSTR source) {
  if (!destination || !source) return nullptr;
  return wcscat(destination, source);
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) { return CompareWords(a, b, false); }
int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return CompareWords(a, b, true); }

// With SIZE_MAX as the count, the terminator is what ends the comparison.
int _wcsicmp(const WCHAR* a, const WCHAR* b) { return _wcsnicmp(a, b, SIZE_MAX); }

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const WCHAR x = Lower(a[i]), y = Lower(b[i]);
    // Equal units that are both 0 mean both strings have ended, and the difference is then 0.
    if (x != y || !x) return static_cast<int>(x) - static_cast<int>(y);
  }
  return 0;
}

WCHAR* _wcslwr(WCHAR* text) {
  for (WCHAR* p = text; p && *p; ++p) *p = Lower(*p);
  return text;
}

WCHAR* _wcsupr(WCHAR* text) {
  for (WCHAR* p = text; p && *p; ++p) *p = Upper(*p);
  return text;
}

LPWSTR CharNextW(LPCWSTR text) {
  if (!text || *text == 0) return const_cast<LPWSTR>(text);
  const WCHAR* next = text + 1;
  // A surrogate pair is stepped over as one character. Reading *next stays inside the string
  // because *text is not the terminator.
  if (*text >= 0xD800 && *text <= 0xDBFF && *next >= 0xDC00 && *next <= 0xDFFF) ++next;
  return const_cast<LPWSTR>(next);
}

LPWSTR CharLowerW(LPWSTR text) {
  const auto value = reinterpret_cast<uintptr_t>(text);
  // A value that fits in 16 bits is a single character passed in place of a pointer, and the
  // result comes back the same way. A null pointer takes this path too.
  if (value >> 16 == 0) return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(Lower(static_cast<WCHAR>(value))));
  return _wcslwr(text);
}

LPWSTR CharUpperW(LPWSTR text) {
  const auto value = reinterpret_cast<uintptr_t>(text);
  if (value >> 16 == 0) return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(Upper(static_cast<WCHAR>(value))));
  return _wcsupr(text);
}

DWORD CharLowerBuffW(LPWSTR text, DWORD length) {
  // Runs for the given length and does not stop at a zero unit, unlike _wcslwr.
  for (DWORD i = 0; text && i < length; ++i) text[i] = Lower(text[i]);
  return text ? length : 0;
}

DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
  for (DWORD i = 0; text && i < length; ++i) text[i] = Upper(text[i]);
  return text ? length : 0;
}

WCHAR* wcstok_s(WCHAR* text, const WCHAR* delimiters, WCHAR** context) {
  if (!context || !delimiters || (!text && !*context)) {
    errno = EINVAL;
    return nullptr;
  }
  // A null text resumes at *context. The loops test *p before wcschr because wcschr also finds the
  // terminator. For "a,,b" split at commas, the first call returns "a" and the second skips the
  // other comma and returns "b".
  WCHAR* p = text ? text : *context;
  while (*p && wcschr(delimiters, *p)) ++p;
  if (!*p) {
    *context = p;
    return nullptr;
  }
  WCHAR* token = p;
  while (*p && !wcschr(delimiters, *p)) ++p;
  // Steps past the delimiter it overwrites, but stays on the terminator at the end of the text, so
  // that the next call finds nothing and returns null.
  if (*p) *p++ = 0;
  *context = p;
  return token;
}

// "C:\dir\sub\name.ext" -> "C:", "\dir\sub\", "name", ".ext". Any part may
// be skipped with a NULL buffer and size 0; a part that does not fit makes
// every buffer empty and returns ERANGE (34).
errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t drive_size, WCHAR* dir, size_t dir_size, WCHAR* name,
                      size_t name_size, WCHAR* ext, size_t ext_size) {
  auto clear = [&] {
    if (drive && drive_size) drive[0] = 0;
    if (dir && dir_size) dir[0] = 0;
    if (name && name_size) name[0] = 0;
    if (ext && ext_size) ext[0] = 0;
  };
  // A buffer and its size must be given together or left out together.
  if (!path || (drive && !drive_size) || (!drive && drive_size) || (dir && !dir_size) || (!dir && dir_size) ||
      (name && !name_size) || (!name && name_size) || (ext && !ext_size) || (!ext && ext_size)) {
    clear();
    return EINVAL;
  }
  const size_t length = wcslen(path);
  size_t pos = 0;
  size_t drive_length = 0;
  if (length >= 2 && path[1] == u':') drive_length = 2;
  pos = drive_length;
  // A slash resets last_dot, so a dot in a directory name does not start an extension: "\a.b\c"
  // has the name "c" and no extension.
  size_t last_slash = SIZE_MAX, last_dot = SIZE_MAX;
  for (size_t i = pos; i < length; ++i) {
    if (path[i] == u'\\' || path[i] == u'/')
      last_slash = i, last_dot = SIZE_MAX;
    else if (path[i] == u'.')
      last_dot = i;
  }
  const size_t dir_end = last_slash == SIZE_MAX ? pos : last_slash + 1;
  const size_t ext_start = last_dot == SIZE_MAX ? length : last_dot;
  // For "C:\dir\sub\name.ext" the length is 19, dir_end is 11 and ext_start is 15, which gives
  // lengths of 2, 9, 4 and 4.
  const size_t lengths[] = {drive_length, dir_end - pos, ext_start - dir_end, length - ext_start};
  const size_t sizes[] = {drive_size, dir_size, name_size, ext_size};
  WCHAR* const targets[] = {drive, dir, name, ext};
  for (int i = 0; i < 4; ++i) {
    // A length equal to the size fails as well, since the terminator needs a place. All parts are
    // checked before the first is written.
    if (targets[i] && lengths[i] >= sizes[i]) {
      clear();
      return 34;
    }
  }
  Put(drive, drive_size, path, drive_length);
  Put(dir, dir_size, path + pos, dir_end - pos);
  Put(name, name_size, path + dir_end, ext_start - dir_end);
  Put(ext, ext_size, path + ext_start, length - ext_start);
  return 0;
}

// The buffers carry no sizes, so each must hold its _MAX_ count of units. The result is dropped: a
// part that is too long shows only as empty buffers.
void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* name, WCHAR* ext) {
  _wsplitpath_s(path, drive, drive ? _MAX_DRIVE : 0, dir, dir ? _MAX_DIR : 0, name, name ? _MAX_FNAME : 0, ext,
                ext ? _MAX_EXT : 0);
}

// Out-of-range numbers are clamped by wcstol: "3000000000" gives 2147483647.
int _wtoi(const WCHAR* text) { return static_cast<int>(wcstol(text, nullptr, 10)); }
LONG _wtol(const WCHAR* text) { return wcstol(text, nullptr, 10); }
LONGLONG _wtoi64(const WCHAR* text) { return _wcstoi64(text, nullptr, 10); }

LONGLONG _wcstoi64(const WCHAR* text, WCHAR** end, int base) {
  return ParseSigned(text, end, base, INT64_MIN, INT64_MAX);
}

ULONGLONG _wcstoui64(const WCHAR* text, WCHAR** end, int base) { return ParseUnsigned(text, end, base, UINT64_MAX); }
}
