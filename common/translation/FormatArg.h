// Filling a translated message with its arguments, one call per argument:
// each call replaces every "%1" by the argument and lowers every higher
// placeholder by one, so successive calls fill %1, %2, %3 ... in order.
//
// Text inserted by a call is final. CFormatText remembers where arguments
// went, and later calls neither renumber nor replace anything inside them: a
// path holding "%2" stays as it is instead of swallowing the next argument.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class CFormatText {
 public:
  CFormatText() = default;
  CFormatText(std::u16string text) : m_text(std::move(text)) {}
  CFormatText(const char16_t* text) : m_text(text ? text : u"") {}

  const std::u16string& Text() const { return m_text; }
  operator const std::u16string&() const { return m_text; }

 private:
  friend CFormatText FillFirstPlaceholder(const CFormatText& text, const std::u16string& argument);
  std::u16string m_text;
  // Ranges [begin, end) of inserted argument text, ascending.
  std::vector<std::pair<std::size_t, std::size_t>> m_final;
};

// width: a field width when 0 or more (padded on the left with `fill`);
// base: 8 or 16 for integers in that base, else decimal; precision: digits
// after the point in fixed notation (trailing zeros and a trailing point are
// then dropped), -1 for the stream's default notation.
CFormatText FormatArg(const CFormatText& text, const std::u16string& argument, int width = -1, char16_t fill = u' ',
                      int base = 10, int precision = -1);
CFormatText FormatArgNumber(const CFormatText& text, int argument, int width = -1, char16_t fill = u' ', int base = 10,
                            int precision = -1);
CFormatText FormatArgNumber(const CFormatText& text, unsigned int argument, int width = -1, char16_t fill = u' ',
                            int base = 10, int precision = -1);
CFormatText FormatArgReal(const CFormatText& text, double argument, int width = -1, char16_t fill = u' ', int base = 10,
                          int precision = 3);

// The substitution itself: every "%1" not followed by a digit becomes the
// argument; "%n" (n >= 2, no leading zero) becomes "%n-1". Nothing inside
// earlier arguments changes.
CFormatText FillFirstPlaceholder(const CFormatText& text, const std::u16string& argument);
