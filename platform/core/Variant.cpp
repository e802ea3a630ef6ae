// VARIANT life cycle and type coercion (VariantInit, VariantClear,
// VariantCopy, VariantChangeType).
//
// Coercion goes through one intermediate value (signed, unsigned, real,
// text ...) so that each target type has one range check: values out of the
// target's range give DISP_E_OVERFLOW, text that is not a number (or date,
// or truth value) gives DISP_E_TYPEMISMATCH. Reals round half to even, as
// OLE automation does. Text forms follow the English (United States)
// conventions: "True"/"False", "1/31/1993 3:04:05 PM".
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "win/errors.h"
#include "win/oleauto.h"
#include "win/text.h"

namespace {

// {00020400-0000-0000-C000-000000000046}
constexpr IID kIidIDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The base type sits in the low twelve bits and the VT_ARRAY and VT_BYREF flags above them, so the
// mask strips both: 0x2003 (VT_ARRAY | VT_I4) becomes 3, VT_I4.
constexpr VARTYPE kTypeMask = 0x0FFF;

// The match is exact, so a flag bit left in the type makes it fail. VT_VARIANT is absent on
// purpose: a variant holds another one only through an array or a reference, and
// IsValidVariantType admits it there.
bool IsValidScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_RECORD:
      return true;
    default:
      return false;
  }
}

// With either flag set only the base type is judged, so VT_BYREF | VT_ARRAY | VT_I4 passes.
// Without a flag the whole value must match, so a bare VT_VARIANT or a stray bit such as 0x1000 is
// refused.
bool IsValidVariantType(VARTYPE vt) {
  if (vt & VT_BYREF) return IsValidScalar(vt & kTypeMask) || (vt & kTypeMask) == VT_VARIANT;
  if (vt & VT_ARRAY) return IsValidScalar(vt & kTypeMask) || (vt & kTypeMask) == VT_VARIANT;
  return IsValidScalar(vt);
}

// The intermediate value of a coercion.
struct Value {
  // Tells which field below holds the value: `s` for kSigned and kBool (-1 or 0), `u` for
  // kUnsigned, `r` for kReal, `text` for kText. The other fields mean nothing.
  enum Kind { kEmpty, kSigned, kUnsigned, kReal, kText, kBool } kind = kEmpty;
  int64_t s = 0;
  uint64_t u = 0;
  double r = 0;
  std::u16string text;
};

// A character outside ASCII becomes 0x7F, which is no digit, blank or letter, so the parsers
// reject it. Plain truncation would turn U+0131 into 0x31, the digit "1".
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '\x7F';
  return out;
}

// Text of blanks alone gives an empty string, which ParseNumber then refuses for want of digits.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Equal lengths are settled first, so the loop can index both strings. The casts matter because
// std::tolower is undefined for negative char values.
bool EqualsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A decimal number: sign, digits, optional fraction and exponent.
bool ParseNumber(const std::u16string& text, Value& out) {
  const std::string s = Trim(Narrow(text));
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts digits on both sides of the point, so "5." and ".5" are numbers while "." and "-" are
  // not.
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  bool integral = true;
  if (i < s.size() && s[i] == '.') {
    integral = false;
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    integral = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  // Anything left over makes the whole text invalid: "12abc" and "1,000" stop early and fail here.
  if (i != s.size()) return false;
  if (integral) {
    // strtoll and strtoull set errno on overflow but do not reset it on success, so an old error
    // would look like a new one.
    errno = 0;
    char* end = nullptr;
    if (s[0] == '-') {
      const long long v = std::strtoll(s.c_str(), &end, 10);
      if (errno == 0) {
        out.kind = Value::kSigned;
        out.s = v;
        return true;
      }
    } else {
      // Numbers without a minus sign are read as unsigned, which keeps 9223372036854775808 to
      // 18446744073709551615 exact for a VT_UI8 target.
      const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
      if (errno == 0) {
        out.kind = Value::kUnsigned;
        out.u = v;
        return true;
      }
    }
  }
  // Reached by a fraction, an exponent or an integer too long for 64 bits: "18446744073709551616"
  // sets ERANGE above and continues as a real, leaving the range check to the target type.
  out.kind = Value::kReal;
  out.r = std::strtod(s.c_str(), nullptr);
  return true;
}

// "M/D/YYYY", "YYYY-MM-DD" and/or "H:MM[:SS] [AM|PM]" (also "YYYY-MM-DDTHH:MM:SS").
bool ParseDate(const std::u16string& text, double& date) {
  std::string s = Trim(Narrow(text));
  for (char& c : s)
    if (c == 'T') c = ' ';
  SYSTEMTIME st{};
  // 30 December 1899 is day zero of the DATE scale, so text with only a time yields just the
  // fraction: "6:00" gives 0.25.
  st.wYear = 1899;
  st.wMonth = 12;
  st.wDay = 30;
  int a = 0, b = 0, c = 0, consumed = 0;
  const char* p = s.c_str();
  bool any = false;
  // The first number must be at least 100 to count as a year. "1-2-2000" therefore fails here,
  // does not fit the slash form either, and is finally refused as a time.
  if (std::sscanf(p, "%d-%d-%d%n", &a, &b, &c, &consumed) == 3 && a >= 100) {
    st.wYear = static_cast<WORD>(a), st.wMonth = static_cast<WORD>(b), st.wDay = static_cast<WORD>(c);
    p += consumed;
    any = true;
  } else if (std::sscanf(p, "%d/%d/%d%n", &a, &b, &c, &consumed) == 3) {
    st.wMonth = static_cast<WORD>(a), st.wDay = static_cast<WORD>(b), st.wYear = static_cast<WORD>(c);
    p += consumed;
    any = true;
  }
  while (*p == ' ') ++p;
  if (*p) {
    int h = 0, m = 0, sec = 0;
    consumed = 0;
    int fields = std::sscanf(p, "%d:%d:%d%n", &h, &m, &sec, &consumed);
    // "3:04 PM" stops the three-field scan after two fields, so the text is scanned again from the
    // same place without seconds.
    if (fields != 3) {
      sec = 0;
      consumed = 0;
      if (std::sscanf(p, "%d:%d%n", &h, &m, &consumed) != 2) return false;
    }
    p += consumed;
    while (*p == ' ') ++p;
    std::string suffix = p;
    if (EqualsNoCase(suffix, "PM")) {
      if (h < 1 || h > 12) return false;
      // The remainder sends 12 to 0 before the half day is added: 12 PM is 12 and 3 PM is 15. In
      // the AM branch 12 becomes 0.
      h = h % 12 + 12;
    } else if (EqualsNoCase(suffix, "AM")) {
      if (h < 1 || h > 12) return false;
      h %= 12;
    } else if (!suffix.empty()) {
      return false;
    }
    // %d accepts a minus sign, and -1 cast to WORD would become 65535.
    if (h < 0 || m < 0 || sec < 0) return false;
    st.wHour = static_cast<WORD>(h), st.wMinute = static_cast<WORD>(m), st.wSecond = static_cast<WORD>(sec);
    any = true;
  }
  // `any` stays false for blank text, which would otherwise yield the preset base date.
  return any && SystemTimeToVariantTime(&st, &date);
}

// Leaves out the part that says nothing: a whole day prints without a time, day zero without a
// date. So 2.0 gives "1/1/1900", 0.25 gives "6:00:00 AM", and 0.0 still gives "12:00:00 AM" rather
// than an empty string.
std::u16string FormatDate(double date) {
  SYSTEMTIME st;
  if (!VariantTimeToSystemTime(date, &st)) return {};
  char buffer[64];
  std::string out;
  // trunc rounds toward zero, so -0.25 counts as a time without a date too; floor would give -1.
  const bool has_date = std::trunc(date) != 0;
  const bool has_time = st.wHour || st.wMinute || st.wSecond;
  if (has_date) {
    std::snprintf(buffer, sizeof buffer, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
    out = buffer;
  }
  if (has_time || !has_date) {
    const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    std::snprintf(buffer, sizeof buffer, "%s%u:%02u:%02u %s", has_date ? " " : "", hour12, st.wMinute, st.wSecond,
                  st.wHour < 12 ? "AM" : "PM");
    out += buffer;
  }
  return win::FromUtf8(out);
}

// `digits` counts significant digits, not decimals. %G drops trailing zeros and changes to an
// exponent for large or tiny values: with 15 digits 2.50 prints as "2.5" and 1e20 as "1E+20".
std::u16string FormatReal(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*G", digits, value);
  return win::FromUtf8(buffer);
}

// Reads the source into the intermediate value.
HRESULT Extract(const VARIANT& v, Value& out) {
  switch (v.vt) {
    case VT_EMPTY:
      out.kind = Value::kEmpty;
      return S_OK;
    case VT_I1:
      out.kind = Value::kSigned;
      // Plain char may be unsigned on the host; the cast makes the byte 0xFF read as -1
      // everywhere.
      out.s = static_cast<signed char>(v.cVal);
      return S_OK;
    case VT_I2:
      out.kind = Value::kSigned;
      out.s = v.iVal;
      return S_OK;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      out.kind = Value::kSigned;
      out.s = v.lVal;
      return S_OK;
    case VT_I8:
      out.kind = Value::kSigned;
      out.s = v.llVal;
      return S_OK;
    case VT_UI1:
      out.kind = Value::kUnsigned;
      out.u = v.bVal;
      return S_OK;
    case VT_UI2:
      out.kind = Value::kUnsigned;
      out.u = v.uiVal;
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      out.kind = Value::kUnsigned;
      out.u = v.ulVal;
      return S_OK;
    case VT_UI8:
      out.kind = Value::kUnsigned;
      out.u = v.ullVal;
      return S_OK;
    case VT_R4:
      out.kind = Value::kReal;
      out.r = v.fltVal;
      return S_OK;
    case VT_R8:
    // A date is carried as a plain real, so the intermediate value no longer shows it was one.
    // ToText gets the source type separately for that reason.
    case VT_DATE:
      out.kind = Value::kReal;
      out.r = v.dblVal;
      return S_OK;
    case VT_CY:
      out.kind = Value::kReal;
      // Currency is an integer count of ten-thousandths: 12345 stands for 1.2345.
      out.r = static_cast<double>(v.cyVal.int64) / 10000.0;
      return S_OK;
    case VT_BOOL:
      out.kind = Value::kBool;
      // Any nonzero boolVal becomes -1, so a signed or real target receives -1 for true, not 1.
      out.s = v.boolVal ? -1 : 0;
      return S_OK;
    case VT_BSTR:
      out.kind = Value::kText;
      // A null BSTR counts as empty text. The length comes from the string's own prefix, so
      // embedded NULs are kept.
      out.text.assign(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
      return S_OK;
    // VT_NULL, VT_DECIMAL, VT_RECORD and the object types have no intermediate form and end here.
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Turns text into a number for a numeric target.
HRESULT TextToNumber(Value& value) {
  if (value.kind != Value::kText) return S_OK;
  // The value serves as input and output at once. That works because ParseNumber takes a narrowed
  // copy of the text before it writes, and changes `kind` only on success.
  if (!ParseNumber(value.text, value)) return DISP_E_TYPEMISMATCH;
  return S_OK;
}

// Takes the value by copy because TextToNumber rewrites it. The limits are inclusive, and `out` is
// written only on success. The text "2.5" for VT_I2 is parsed as a real and rounds to 2, "3.5"
// rounds to 4, and "32767.5" rounds to 32768 and overflows.
HRESULT ToSigned(Value value, int64_t lo, int64_t hi, int64_t& out) {
  if (HRESULT hr = TextToNumber(value); FAILED(hr)) return hr;
  switch (value.kind) {
    case Value::kEmpty:
      out = 0;
      return S_OK;
    case Value::kSigned:
    case Value::kBool:
      if (value.s < lo || value.s > hi) return DISP_E_OVERFLOW;
      out = value.s;
      return S_OK;
    case Value::kUnsigned:
      // Only the upper limit is compared: the callers pass a negative `lo` and a positive `hi`, so
      // an unsigned value cannot be too small and the cast of `hi` keeps its value.
      if (value.u > static_cast<uint64_t>(hi)) return DISP_E_OVERFLOW;
      out = static_cast<int64_t>(value.u);
      return S_OK;
    case Value::kReal: {
      const double r = std::nearbyint(value.r);  // round half to even
      // The negated comparisons make NaN fail. INT64_MAX has no exact double and rounds up to
      // 2^63, so for VT_I8 the second test alone would admit 2^63; the last one stops it before
      // the cast.
      if (!(r >= static_cast<double>(lo)) || !(r <= static_cast<double>(hi)) || r >= 9.2233720368547758e18)
        return DISP_E_OVERFLOW;
      out = static_cast<int64_t>(r);
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ToUnsigned(Value value, uint64_t hi, uint64_t& out) {
  if (HRESULT hr = TextToNumber(value); FAILED(hr)) return hr;
  switch (value.kind) {
    case Value::kEmpty:
      out = 0;
      return S_OK;
    case Value::kBool:  // VARIANT_TRUE is all bits set
      // True fills the whole target: 0xFF for VT_UI1, 0xFFFF for VT_UI2.
      out = value.s ? hi : 0;
      return S_OK;
    case Value::kSigned:
      // The sign is tested first, since -1 cast to uint64_t would be the largest value and pass
      // for a VT_UI8 target.
      if (value.s < 0 || static_cast<uint64_t>(value.s) > hi) return DISP_E_OVERFLOW;
      out = static_cast<uint64_t>(value.s);
      return S_OK;
    case Value::kUnsigned:
      if (value.u > hi) return DISP_E_OVERFLOW;
      out = value.u;
      return S_OK;
    case Value::kReal: {
      const double r = std::nearbyint(value.r);
      // As in ToSigned, NaN fails and the last test keeps out 2^64, to which UINT64_MAX rounds as
      // a double. -0.5 is accepted: it rounds to -0.0, which is not below zero.
      if (!(r >= 0) || !(r <= static_cast<double>(hi)) || r >= 1.8446744073709552e19) return DISP_E_OVERFLOW;
      out = static_cast<uint64_t>(r);
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// No range check is made here; callers with a narrower target add their own. Integers beyond 2^53
// may round to the nearest double: 9007199254740993 becomes 9007199254740992.
HRESULT ToReal(Value value, double& out) {
  if (HRESULT hr = TextToNumber(value); FAILED(hr)) return hr;
  switch (value.kind) {
    case Value::kEmpty:
      out = 0;
      return S_OK;
    case Value::kSigned:
    case Value::kBool:
      out = static_cast<double>(value.s);
      return S_OK;
    case Value::kUnsigned:
      out = static_cast<double>(value.u);
      return S_OK;
    case Value::kReal:
      out = value.r;
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ToText(const Value& value, VARTYPE source_type, std::u16string& out) {
  switch (value.kind) {
    case Value::kEmpty:
      out.clear();
      return S_OK;
    case Value::kText:
      out = value.text;
      return S_OK;
    case Value::kBool:
      out = value.s ? u"True" : u"False";
      return S_OK;
    case Value::kSigned:
      out = win::FromUtf8(std::to_string(value.s));
      return S_OK;
    case Value::kUnsigned:
      out = win::FromUtf8(std::to_string(value.u));
      return S_OK;
    case Value::kReal:
      if (source_type == VT_DATE) {
        SYSTEMTIME st;
        // FormatDate answers an unrepresentable date with empty text, so the date is tried here
        // first to report an overflow instead.
        if (!VariantTimeToSystemTime(value.r, &st)) return DISP_E_OVERFLOW;
        out = FormatDate(value.r);
      } else {
        // A float carries about seven good digits. 0.1f widened to double would print as
        // 0.100000001490116 with 15 digits, but prints as 0.1 with 7.
        out = FormatReal(value.r, source_type == VT_R4 ? 7 : 15);
      }
      return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

// Extracts the source once, then lets the target type pick the range and the union member. For
// example, the real 300.0 for VT_UI1 goes through ToUnsigned with the limit 255 and ends as
// DISP_E_OVERFLOW. VariantChangeType has already dealt with null, array and object cases.
HRESULT Convert(const VARIANT& source, VARTYPE type, VARIANT& result) {
  Value value;
  if (HRESULT hr = Extract(source, value); FAILED(hr)) return hr;
  result.vt = type;
  int64_t s = 0;
  uint64_t u = 0;
  double r = 0;
  HRESULT hr = S_OK;
  switch (type) {
    case VT_I1:
      hr = ToSigned(value, -128, 127, s);
      result.cVal = static_cast<CHAR>(s);
      break;
    case VT_I2:
      hr = ToSigned(value, -32768, 32767, s);
      result.iVal = static_cast<SHORT>(s);
      break;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      hr = ToSigned(value, INT32_MIN, INT32_MAX, s);
      result.lVal = static_cast<LONG>(s);
      break;
    case VT_I8:
      hr = ToSigned(value, INT64_MIN, INT64_MAX, s);
      result.llVal = s;
      break;
    case VT_UI1:
      hr = ToUnsigned(value, 0xFF, u);
      result.bVal = static_cast<BYTE>(u);
      break;
    case VT_UI2:
      hr = ToUnsigned(value, 0xFFFF, u);
      result.uiVal = static_cast<USHORT>(u);
      break;
    case VT_UI4:
    case VT_UINT:
      hr = ToUnsigned(value, 0xFFFFFFFFu, u);
      result.ulVal = static_cast<ULONG>(u);
      break;
    case VT_UI8:
      hr = ToUnsigned(value, UINT64_MAX, u);
      result.ullVal = u;
      break;
    case VT_R4:
      hr = ToReal(value, r);
      // Only finite values beyond FLT_MAX overflow, such as 1e39. Infinity and NaN pass, since a
      // float can hold them.
      if (SUCCEEDED(hr) && std::fabs(r) > FLT_MAX && std::isfinite(r)) hr = DISP_E_OVERFLOW;
      result.fltVal = static_cast<float>(r);
      break;
    case VT_R8:
      hr = ToReal(value, r);
      result.dblVal = r;
      break;
    case VT_CY:
      hr = ToReal(value, r);
      if (SUCCEEDED(hr)) {
        // Scales to ten-thousandths and rounds there: 1.23456 becomes 12345.6, then 12346, which
        // reads back as 1.2346.
        r = std::nearbyint(r * 10000.0);
        if (!(std::fabs(r) < 9.2233720368547758e18)) hr = DISP_E_OVERFLOW;
        result.cyVal.int64 = static_cast<LONGLONG>(r);
      }
      break;
    case VT_DATE:
      if (value.kind == Value::kText) {
        // The date forms are tried before the number: "1/1/1900" gives 2.0 at once, while "2.5"
        // fits no date form and is read by ToReal.
        if (!ParseDate(value.text, r)) {
          hr = ToReal(value, r);  // a number in text is a date too
          if (FAILED(hr)) break;
        }
      } else {
        hr = ToReal(value, r);
      }
      // The upper limit is exclusive, so a time on day 2958465 still passes. Written as a
      // negation, the test also refuses NaN.
      if (SUCCEEDED(hr) && !(r >= -657434.0 && r < 2958466.0)) hr = DISP_E_OVERFLOW;
      result.date = r;
      break;
    case VT_BOOL:
      // The words are tried first; other text must be a number, so "0" is false, "2" is true and
      // "yes" is a type mismatch.
      if (value.kind == Value::kText) {
        const std::string t = Trim(Narrow(value.text));
        if (EqualsNoCase(t, "True") || EqualsNoCase(t, "#TRUE#")) {
          result.boolVal = VARIANT_TRUE;
          break;
        }
        if (EqualsNoCase(t, "False") || EqualsNoCase(t, "#FALSE#")) {
          result.boolVal = VARIANT_FALSE;
          break;
        }
      }
      hr = ToReal(value, r);
      // The real is compared without rounding, so 0.4 is true.
      result.boolVal = r != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_BSTR: {
      std::u16string text;
      hr = ToText(value, source.vt, text);
      if (SUCCEEDED(hr)) {
        // The explicit length keeps embedded NULs, and empty text still yields an allocated, empty
        // BSTR.
        result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!result.bstrVal) hr = E_OUTOFMEMORY;
      }
      break;
    }
    default:
      hr = DISP_E_TYPEMISMATCH;
  }
  // The type was set before the conversion ran. Resetting it keeps a failed result from claiming a
  // BSTR or number it does not hold.
  if (FAILED(hr)) result.vt = VT_EMPTY;
  return hr;
}

}  // namespace

extern "C" {

// Overwrites without releasing, so it is meant for raw storage; a variant that owns a string,
// array or object must go through VariantClear or it leaks.
void VariantInit(VARIANTARG* variant) {
  if (!variant) return;
  variant->vt = VT_EMPTY;
  variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
  variant->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* variant) {
  if (!variant) return E_INVALIDARG;
  const VARTYPE vt = variant->vt;
  // An unknown type is refused before anything is released, and the variant stays as it was.
  if (!IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  // A VT_BYREF variant does not own what it points to, so only the pointer is dropped.
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      // If the array cannot be destroyed, the variant keeps it and the caller still owns it.
      if (HRESULT hr = SafeArrayDestroy(variant->parray); FAILED(hr)) return hr;
    } else if (vt == VT_BSTR) {
      SysFreeString(variant->bstrVal);
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && variant->punkVal) {
      variant->punkVal->Release();  // IDispatch begins with IUnknown's methods
    }
  }
  variant->vt = VT_EMPTY;
  variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
  variant->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source) {
  if (!destination || !source) return E_INVALIDARG;
  // Clearing the destination would free the very value about to be copied.
  if (destination == source) return S_OK;
  if (!IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  // The source type is checked before this point, so a bad source costs the destination nothing.
  // If duplicating the contents fails later, the destination is left VT_EMPTY.
  if (HRESULT hr = VariantClear(destination); FAILED(hr)) return hr;
  // The bitwise copy suffices for scalars and references. Owned contents are duplicated or given
  // another reference below, since both variants will release them.
  VARIANT copy = *source;
  const VARTYPE vt = source->vt;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      copy.parray = nullptr;
      if (HRESULT hr = SafeArrayCopy(source->parray, &copy.parray); FAILED(hr)) return hr;
    } else if (vt == VT_BSTR && source->bstrVal) {
      // Copies by byte length, which preserves embedded NULs and an odd trailing byte.
      copy.bstrVal =
          SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal), SysStringByteLen(source->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && source->punkVal) {
      source->punkVal->AddRef();
    }
  }
  *destination = copy;
  return S_OK;
}

// Copies the value a VT_BYREF variant refers to (deeply), or the variant itself.
HRESULT VariantCopyInd(VARIANT* destination, const VARIANTARG* source) {
  if (!destination || !source) return E_INVALIDARG;
  if (!(source->vt & VT_BYREF)) return VariantCopy(destination, source);
  if (!IsValidVariantType(source->vt) || !source->byref) return DISP_E_BADVARTYPE;
  const VARTYPE base = source->vt & static_cast<VARTYPE>(~VT_BYREF);
  VARIANT value;
  VariantInit(&value);
  if (base == VT_VARIANT) {
    // `value` only borrows the referenced contents and must not be cleared; VariantCopy below
    // makes the owned copy.
    value = *static_cast<const VARIANT*>(source->byref);
    // One level of reference is followed, no more.
    if (value.vt & VT_BYREF) return E_INVALIDARG;
  } else if (base & VT_ARRAY) {
    value.vt = base;
    // `byref` points to the variable holding the array pointer, not to the array itself. `base`
    // keeps VT_ARRAY, so VariantCopy duplicates the array.
    value.parray = *static_cast<SAFEARRAY**>(source->byref);
  } else if (base == VT_DECIMAL || base == VT_RECORD) {
    return DISP_E_BADVARTYPE;
  } else {
    // Bytes to fetch, indexed by VARTYPE: VT_I2 is 2, and entry 2 is 2 bytes. Strings and objects
    // take 8, the size of a 64-bit pointer. A new scalar type needs its entry here and in
    // VariantChangeType.
    static const size_t kSizes[] = {0, 0, 2, 4, 4, 8, 8, 8, 8, 8, 4, 2, 0, 8, 0, 0, 1, 1, 2, 4, 8, 8, 4, 4};
    value.vt = base;
    if (base < sizeof kSizes / sizeof kSizes[0]) std::memcpy(&value.llVal, source->byref, kSizes[base]);
  }
  VARIANT copy;
  VariantInit(&copy);
  // The copy is finished before the destination is cleared, so a failure leaves the destination
  // intact and the source may refer to something the destination owns.
  if (HRESULT hr = VariantCopy(&copy, &value); FAILED(hr)) return hr;
  if (HRESULT hr = VariantClear(destination); FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *destination = copy;
  return S_OK;
}

// Builds the coerced value in `result` and replaces the destination last, so a failed coercion
// leaves it unchanged. The order of the type tests below matters, because each relies on the
// earlier ones having taken their cases.
HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT /*flags*/, VARTYPE type) {
  if (!destination || !source) return E_INVALIDARG;
  if (!IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = S_OK;
  VARIANT value = *source;
  if (value.vt & VT_BYREF) {  // coerce the referenced value (not owned: never cleared here)
    const VARTYPE base = value.vt & static_cast<VARTYPE>(~VT_BYREF);
    if (base == VT_VARIANT) {
      value = *static_cast<VARIANT*>(source->byref);
    } else if (!(base & VT_ARRAY) && base != VT_DECIMAL && base != VT_RECORD) {
      static const size_t kSizes[] = {0, 0, 2, 4, 4, 8, 8, 8, 8, 8, 4, 2, 0, 8, 0, 0, 1, 1, 2, 4, 8, 8, 4, 4};
      value.vt = base;
      // The union still holds the reference's pointer; without this, a narrow value would leave
      // part of it behind.
      value.llVal = 0;
      if (base < sizeof kSizes / sizeof kSizes[0]) std::memcpy(&value.llVal, source->byref, kSizes[base]);
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  }
  // Tested first, so VT_NULL to VT_NULL, and an array or decimal to its own type, succeed as deep
  // copies though Convert could not handle them.
  if (type == value.vt) {
    hr = VariantCopy(&result, &value);
  } else if (type == VT_EMPTY) {
    hr = S_OK;
  } else if (value.vt == VT_NULL) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (type == VT_NULL) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (type == VT_UNKNOWN || type == VT_DISPATCH) {
    // VT_EMPTY becomes a null pointer of the requested type. Every other non-object, and an object
    // variant whose pointer is null, is a mismatch.
    if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal) {
      hr = value.vt == VT_EMPTY ? S_OK : DISP_E_TYPEMISMATCH;
      result.vt = type;
      result.punkVal = nullptr;
      if (FAILED(hr)) result.vt = VT_EMPTY;
    } else {
      void* object = nullptr;
      // A successful QueryInterface returns a counted reference, which `result` then owns; the
      // source keeps its own.
      hr = value.punkVal->QueryInterface(type == VT_DISPATCH ? kIidIDispatch : IID_IUnknown, &object);
      if (SUCCEEDED(hr)) {
        result.vt = type;
        result.punkVal = static_cast<IUnknown*>(object);
      } else {
        hr = DISP_E_TYPEMISMATCH;
      }
    }
  } else if ((type & (VT_ARRAY | VT_BYREF)) || (value.vt & VT_ARRAY)) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (!IsValidScalar(type)) {
    // Tells an invalid target, VT_VARIANT included, from a valid one that has no coercion.
    hr = DISP_E_BADVARTYPE;
  } else {
    hr = Convert(value, type, result);
  }
  if (FAILED(hr)) return hr;
  // The destination may be the source: clear it only once the result exists.
  if (HRESULT clear = VariantClear(destination); FAILED(clear)) {
    // The destination refused to be cleared, so the new value has no owner and is released here.
    VariantClear(&result);
    return clear;
  }
  *destination = result;
  return S_OK;
}
}
