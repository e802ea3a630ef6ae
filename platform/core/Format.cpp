// The UTF-16 printf-style formatter (see Format.h) and the wide formatting
// functions built on it (wsprintfW, swprintf ...).
#include "platform/core/Format.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "win/errors.h"
#include "win/handles.h"
#include "win/strings.h"

namespace win::core {
namespace {

// Formats UTF-16 text printf-style and offers the result through the Windows and C entry points.
// ParseSpec reads one conversion without touching arguments, FormatWide then fetches the arguments
// in order and renders them, and Integer and Pad build digits and field width. The entry points
// build the whole string first and differ mainly in how they store it: where they cut, when they
// write a NUL and what they return. ScanFormatConversion uses the same parser to describe a
// conversion without formatting it.
struct FormatSpec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int width = 0;
  // A value of -1 means no precision was given, which differs from 0: zero printed with precision
  // 0 gives no digits at all.
  int precision = -1;
  // For integers only kLong64 and kPointer read 64 bits. kLong reads 32 like the default, since a
  // Windows long has 32 bits, and kShort reads 32 and then truncates to 16.
  enum Size { kDefault, kShort, kLong, kLong64, kPointer } size = kDefault;
};

// The width is a minimum, so a longer body is never cut. Left alignment wins over zero fill, and
// callers pass numeric as false where zeros must not be used.
void Pad(std::u16string& out, const std::u16string& body, const FormatSpec& fmt, bool numeric) {
  const size_t width = fmt.width > 0 ? static_cast<size_t>(fmt.width) : 0;
  if (body.size() >= width) {
    out += body;
    return;
  }
  const size_t fill = width - body.size();
  if (fmt.left) {
    out += body;
    out.append(fill, u' ');
  } else if (fmt.zero && numeric) {
    // Zeros go after a sign or a 0x prefix.
    size_t prefix = 0;
    if (!body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) prefix = 1;
    if (body.size() >= prefix + 2 && body[prefix] == u'0' && (body[prefix + 1] == u'x' || body[prefix + 1] == u'X'))
      prefix += 2;
    // The sign or prefix goes out before the zeros: "-42" at width 6 becomes "-00042", and "0x1F"
    // at width 8 becomes "0x00001F".
    out.append(body, 0, prefix);
    out.append(fill, u'0');
    out.append(body, prefix, std::u16string::npos);
  } else {
    out.append(fill, u' ');
    out += body;
  }
}

std::u16string Ascii(const char* text) {
  std::u16string out;
  while (*text) out += static_cast<char16_t>(static_cast<unsigned char>(*text++));
  return out;
}

// Takes the magnitude and sign apart so that the most negative 64-bit value needs no special case.
// Width is left to Pad.
std::u16string Integer(uint64_t magnitude, bool negative, int base, bool upper, const FormatSpec& fmt) {
  std::u16string digits;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  while (magnitude) {
    digits.insert(digits.begin(), static_cast<char16_t>(set[magnitude % base]));
    magnitude /= base;
  }
  // The loop above yields no digits for zero, so the default precision of 1 is what prints "0". An
  // explicit precision of 0 leaves the result empty.
  const size_t precision = fmt.precision < 0 ? 1 : static_cast<size_t>(fmt.precision);
  if (digits.size() < precision) digits.insert(0, precision - digits.size(), u'0');
  std::u16string prefix;
  if (negative)
    prefix = u"-";
  else if (fmt.plus && base == 10)
    prefix = u"+";
  else if (fmt.space && base == 10)
    prefix = u" ";
  if (fmt.alt && base == 16 && !digits.empty() && digits != u"0") prefix += upper ? u"0X" : u"0x";
  // Octal needs only a leading zero, so none is added if the digits already start with one: 8
  // gives "010".
  if (fmt.alt && base == 8 && (digits.empty() || digits[0] != u'0')) prefix += u"0";
  return prefix + digits;
}

// A conversion as written, before its arguments are read: where its
// conversion character is (the text's end when it is cut short) and which
// of width and precision are '*'. The formatter and ScanFormatConversion
// both read formats through this, so a checked format reads as used.
struct ParsedSpec {
  FormatSpec fmt;
  bool width_star = false, precision_star = false;
  bool narrow = false, wide = false;  // 'h', and 'l' or 'w', before s/c
  size_t conversion_at = 0;
};

// Widths and precisions past this are read as this: no format needs more,
// and a longer run of digits would overflow.
constexpr int kLargestWidth = 1 << 20;

// Moves at past the digits and returns 0 without moving when there are none. The limit is tested
// before multiplying, so the largest step is 1048575 * 10 + 9 = 10485759, which fits an int.
int Digits(std::u16string_view text, size_t& at) {
  int value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
    value = value >= kLargestWidth ? kLargestWidth : value * 10 + (text[at] - u'0');
  return value;
}

// Expects text[at] to be the '%'. The parts are read in the order flags, width, precision, size,
// conversion: "%-8.3lld" gives left alignment, width 8, precision 3, kLong64 and conversion_at 7.
ParsedSpec ParseSpec(std::u16string_view text, size_t at) {
  ParsedSpec spec;
  FormatSpec& fmt = spec.fmt;
  // Yields 0 past the end, so the lookahead needs no bounds checks and a format cut short simply
  // stops matching.
  const auto unit = [&](size_t k) -> WCHAR { return k < text.size() ? text[k] : 0; };
  size_t p = at + 1;
  for (;; ++p) {
    const WCHAR c = unit(p);
    if (c == u'-')
      fmt.left = true;
    else if (c == u'+')
      fmt.plus = true;
    else if (c == u' ')
      fmt.space = true;
    else if (c == u'0')
      fmt.zero = true;
    else if (c == u'#')
      fmt.alt = true;
    else
      break;
  }
  if (unit(p) == u'*') {
    spec.width_star = true;
    ++p;
  } else {
    fmt.width = Digits(text, p);
  }
  if (unit(p) == u'.') {
    ++p;
    // A '.' without digits means precision 0, not the default.
    fmt.precision = 0;
    if (unit(p) == u'*') {
      spec.precision_star = true;
      ++p;
    } else {
      fmt.precision = Digits(text, p);
    }
  }
  // Size prefixes; 'w' and 'l' before s/c mean wide, 'h' means narrow.
  const WCHAR c0 = unit(p), c1 = unit(p + 1), c2 = unit(p + 2);
  // Longer prefixes must be tested before the shorter ones they begin with: I64 before I, ll
  // before l, hh before h. Otherwise the rest of the prefix would be taken for the conversion
  // character.
  if (c0 == u'I' && c1 == u'6' && c2 == u'4')
    fmt.size = FormatSpec::kLong64, p += 3;
  else if (c0 == u'I' && c1 == u'3' && c2 == u'2')
    fmt.size = FormatSpec::kDefault, p += 3;
  else if (c0 == u'I' || c0 == u'z' || c0 == u'j' || c0 == u't')
    fmt.size = FormatSpec::kPointer, ++p;
  else if (c0 == u'l' && c1 == u'l')
    fmt.size = FormatSpec::kLong64, p += 2;
  else if (c0 == u'l' || c0 == u'w')
    fmt.size = FormatSpec::kLong, spec.wide = true, ++p;
  else if (c0 == u'h' && c1 == u'h')
    fmt.size = FormatSpec::kShort, spec.narrow = true, p += 2;
  else if (c0 == u'h')
    fmt.size = FormatSpec::kShort, spec.narrow = true, ++p;
  else if (c0 == u'L')
    fmt.size = FormatSpec::kLong64, ++p;
  spec.conversion_at = p < text.size() ? p : text.size();
  return spec;
}

// The conversions that read an argument of their own.
bool TakesArgument(WCHAR conversion) {
  return conversion != 0 && std::u16string_view(u"diuxXopcCsSeEfFgGaAn").find(conversion) != std::u16string_view::npos;
}

}  // namespace

// Arguments are consumed strictly in the order width, precision, value. One read too many or too
// few would shift every later conversion. A null format gives an empty string.
std::u16string FormatWide(const WCHAR* format, FormatArguments& args) {
  std::u16string out;
  if (!format) return out;
  const std::u16string_view whole(format);
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] != u'%') {
      out += whole[i];
      continue;
    }
    const WCHAR* start = format + i;
    ParsedSpec spec = ParseSpec(whole, i);
    FormatSpec& fmt = spec.fmt;
    if (spec.width_star) {
      const int64_t width = args.Int();
      // A negative '*' width means left alignment with its magnitude: "%*d" with -5 and 42 gives
      // "42" and three spaces.
      if (width < 0) fmt.left = true;
      const int64_t magnitude = width < 0 ? -width : width;
      fmt.width = static_cast<int>(magnitude < kLargestWidth ? magnitude : kLargestWidth);
    }
    if (spec.precision_star) {
      const int64_t precision = args.Int();
      // A negative '*' precision stays negative and so counts as not given.
      fmt.precision = static_cast<int>(precision < kLargestWidth ? precision : kLargestWidth);
    }
    const bool narrow = spec.narrow, wide = spec.wide;
    const WCHAR* p = format + spec.conversion_at;
    // Moves to the conversion character, which the loop's increment then passes. If the format is
    // cut short, this is its terminating NUL.
    i = spec.conversion_at;
    const WCHAR conversion = *p;
    switch (conversion) {
      case u'%':
        out += u'%';
        break;
      case u'd':
      case u'i': {
        int64_t v = fmt.size == FormatSpec::kLong64 || fmt.size == FormatSpec::kPointer ? args.Int64() : args.Int();
        if (fmt.size == FormatSpec::kShort) v = static_cast<int16_t>(v);
        // Negating as unsigned also works for the lowest int64_t, whose magnitude does not fit the
        // signed type.
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        // An explicit precision turns off zero fill: 5 with "%08.3d" gives "005" after five
        // spaces.
        Pad(out, Integer(magnitude, v < 0, 10, false, fmt), fmt, fmt.precision < 0);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        uint64_t v = fmt.size == FormatSpec::kLong64 || fmt.size == FormatSpec::kPointer
                         ? static_cast<uint64_t>(args.Int64())
                         : static_cast<uint32_t>(args.Int());
        // Keeps the low 16 bits, so 65541 with "%hu" prints 5.
        if (fmt.size == FormatSpec::kShort) v = static_cast<uint16_t>(v);
        const int base = conversion == u'u' ? 10 : conversion == u'o' ? 8 : 16;
        Pad(out, Integer(v, false, base, conversion == u'X', fmt), fmt, fmt.precision < 0);
        break;
      }
      case u'p': {
        // The copy forces 16 hex digits while the caller's width still applies: 0x1234 prints as
        // 0000000000001234.
        FormatSpec pointer = fmt;
        pointer.precision = 16;
        Pad(out, Integer(reinterpret_cast<uintptr_t>(args.Pointer()), false, 16, true, pointer), fmt, false);
        break;
      }
      case u'c':
      case u'C': {
        // Lower-case c takes a wide character unless 'h' is given, and C a narrow one unless 'l'
        // or 'w' is given. The s and S conversions follow the same rule.
        const bool is_narrow = conversion == u'C' ? !wide : narrow;
        const int64_t v = args.Int();
        const char16_t unit =
            is_narrow ? static_cast<char16_t>(static_cast<unsigned char>(v)) : static_cast<char16_t>(v);
        Pad(out, std::u16string(1, unit), fmt, false);
        break;
      }
      case u's':
      case u'S': {
        const bool is_narrow = conversion == u'S' ? !wide : narrow;
        const void* text = args.Pointer();
        std::u16string body;
        if (!text) {
          body = u"(null)";
        } else if (is_narrow) {
          // Narrow text is taken in the ANSI code page, as Windows does.
          const char* narrow_text = static_cast<const char*>(text);
          // For narrow text the precision counts bytes before conversion, not the UTF-16 units
          // that come out.
          size_t length = 0;
          while (narrow_text[length] && (fmt.precision < 0 || length < static_cast<size_t>(fmt.precision))) ++length;
          if (length > 0) {  // (a zero length would set the last error)
            // The first call only measures; the second fills the string that was resized to that
            // count.
            const int units = MultiByteToWideChar(CP_ACP, 0, narrow_text, static_cast<int>(length), nullptr, 0);
            body.resize(units);
            MultiByteToWideChar(CP_ACP, 0, narrow_text, static_cast<int>(length), body.data(), units);
          }
        } else {
          const WCHAR* w = static_cast<const WCHAR*>(text);
          size_t length = 0;
          while (w[length] && (fmt.precision < 0 || length < static_cast<size_t>(fmt.precision))) ++length;
          body.assign(w, length);
        }
        Pad(out, body, fmt, false);
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        char host_format[32];
        // Rebuilds the flags as a host format and passes width and precision through "*.*", so
        // "%-+8.2f" becomes "%-+*.*f" with 8 and 2 as arguments.
        std::snprintf(host_format, sizeof host_format, "%%%s%s%s%s%s*.*%c", fmt.left ? "-" : "", fmt.plus ? "+" : "",
                      fmt.space ? " " : "", fmt.zero ? "0" : "", fmt.alt ? "#" : "", static_cast<char>(conversion));
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, host_format, fmt.width, fmt.precision < 0 ? 6 : fmt.precision,
                      args.Real());
        out += Ascii(buffer);
        break;
      }
      case u'n':
        // The argument is still consumed so that the conversions after it read the right ones.
        args.Pointer();  // never written through: a classic format-string hole
        break;
      default:
        // Unknown conversion: copy it as text.
        out.append(start, p + (*p ? 1 : 0));
        // A format that ends inside a conversion keeps what was written, so "50%" gives "50%".
        if (!*p) return out;
        break;
    }
    if (!*p) break;
  }
  return out;
}

}  // namespace win::core

namespace {

// Writes `text` into a buffer of `size` units. Returns the units written
// (without the NUL) or -1 when it does not fit (the buffer then holds as
// much as fits, NUL-terminated).
int Store(const std::u16string& text, WCHAR* buffer, size_t size) {
  if (!buffer || size == 0) return text.empty() ? 0 : -1;
  // Leaves room for the NUL: "hello" with size 5 stores "hell" and returns -1, with size 6 it fits
  // and returns 5.
  const size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return n == text.size() ? static_cast<int>(n) : -1;
}

constexpr size_t kWsprintfLimit = 1024;  // wsprintfW writes at most 1024 units

}  // namespace

extern "C" {

int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
  win::core::VaFormatArguments source(args);
  std::u16string text = win::core::FormatWide(format, source);
  // Cutting to 1023 units first makes the text fit Store's limit with its NUL, and the returned
  // count then matches what was written. The caller's buffer has to hold the result, as no size is
  // passed in.
  if (text.size() >= kWsprintfLimit) text.resize(kWsprintfLimit - 1);
  Store(text, buffer, kWsprintfLimit);
  return static_cast<int>(text.size());
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  const int n = wvsprintfW(buffer, format, args);
  va_end(args);
  return n;
}

int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  win::core::VaFormatArguments source(args);
  const std::u16string text = win::core::FormatWide(format, source);
  // Like the Windows CRT: no NUL when the text fills the buffer exactly, -1 when it is cut.
  const size_t n = text.size() < count ? text.size() : count;
  if (buffer) std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
  if (text.size() < count) {
    if (buffer) buffer[n] = 0;
    return static_cast<int>(n);
  }
  return text.size() == count ? static_cast<int>(n) : -1;
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

int swprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  win::core::VaFormatArguments source(args);
  const std::u16string text = win::core::FormatWide(format, source);
  va_end(args);
  const int n = Store(text, buffer, size);
  if (n < 0) {
    // Unlike vswprintf, which leaves the cut text in place, this leaves an empty string when the
    // result does not fit.
    if (buffer && size) buffer[0] = 0;
    return -1;
  }
  return n;
}
}

int vswprintf(WCHAR* buffer, size_t size, const WCHAR* format, va_list args) {
  win::core::VaFormatArguments source(args);
  return Store(win::core::FormatWide(format, source), buffer, size);
}

int swprintf(WCHAR* buffer, size_t size, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vswprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

namespace win {
// Returns an owned string, so the result is bound by neither a buffer size nor the wsprintfW
// limit.
std::u16string FormatW(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  core::VaFormatArguments source(args);
  std::u16string text = core::FormatWide(format, source);
  va_end(args);
  return text;
}
}  // namespace win

namespace win {
FormatConversion ScanFormatConversion(std::u16string_view format, size_t at) {
  FormatConversion scanned;
  if (at >= format.size() || format[at] != u'%') return scanned;
  const core::ParsedSpec spec = core::ParseSpec(format, at);
  scanned.conversion = spec.conversion_at < format.size() ? format[spec.conversion_at] : 0;
  // The length runs from the '%' through the conversion character. "%*.3d" gives length 5 and two
  // arguments, one for the width and one for the value; the cut-short "%5" gives conversion 0,
  // length 2 and no arguments.
  scanned.length = spec.conversion_at - at + (scanned.conversion ? 1 : 0);
  scanned.arguments =
      (spec.width_star ? 1 : 0) + (spec.precision_star ? 1 : 0) + (core::TakesArgument(scanned.conversion) ? 1 : 0);
  return scanned;
}
}  // namespace win
