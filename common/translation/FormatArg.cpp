// FormatArg and its number variants: the argument is written as text, then
// put in place of the first placeholder.
#include "common/translation/FormatArg.h"

#include <iomanip>
#include <ios>
#include <sstream>
#include <string_view>

namespace {

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string Pad(std::u16string text, int width, char16_t fill) {
  if (width >= 0 && text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), fill);
  return text;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

CFormatText FillFirstPlaceholder(const CFormatText& text, const std::u16string& argument) {
  const std::u16string& in = text.m_text;
  CFormatText out;
  out.m_text.reserve(in.size() + argument.size());
  std::size_t next_final = 0;  // index into text.m_final
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t final_begin = next_final < text.m_final.size() ? text.m_final[next_final].first : in.size();
    if (i == final_begin) {
      const std::size_t end = text.m_final[next_final].second;
      out.m_final.emplace_back(out.m_text.size(), out.m_text.size() + (end - i));
      out.m_text.append(in, i, end - i);
      i = end;
      ++next_final;
      continue;
    }
    if (in[i] != u'%' || i + 1 >= final_begin || !IsDigit(in[i + 1])) {
      out.m_text.push_back(in[i++]);
      continue;
    }
    // A placeholder: "%" and its digits, which end where inserted text begins.
    std::size_t end = i + 1;
    while (end < final_begin && IsDigit(in[end])) ++end;
    const std::u16string_view digits(in.data() + i + 1, end - i - 1);
    if (digits == u"1") {
      out.m_final.emplace_back(out.m_text.size(), out.m_text.size() + argument.size());
      out.m_text += argument;
    } else if (digits[0] != u'0' && digits.size() <= 9) {
      unsigned long number = 0;
      for (char16_t d : digits) number = number * 10 + static_cast<unsigned long>(d - u'0');
      out.m_text += u'%';
      out.m_text += Widen(std::to_string(number - 1));
    } else {
      out.m_text.append(in, i, end - i);  // "%0…" and absurdly long numbers stay as written
    }
    i = end;
  }
  // Empty arguments leave empty ranges behind; they protect nothing.
  std::erase_if(out.m_final, [](const auto& range) { return range.first == range.second; });
  return out;
}

CFormatText FormatArg(const CFormatText& text, const std::u16string& argument, int width, char16_t fill, int /*base*/,
                      int /*precision*/) {
  return FillFirstPlaceholder(text, Pad(argument, width, fill));
}

namespace {

template <typename TNumber>
CFormatText FormatInteger(const CFormatText& text, TNumber argument, int width, char16_t fill, int base) {
  std::ostringstream stream;
  if (base == 8)
    stream << std::oct;
  else if (base == 16)
    stream << std::hex;
  stream << argument;
  return FillFirstPlaceholder(text, Pad(Widen(stream.str()), width, fill));
}

}  // namespace

CFormatText FormatArgNumber(const CFormatText& text, int argument, int width, char16_t fill, int base,
                            int /*precision*/) {
  return FormatInteger(text, argument, width, fill, base);
}

CFormatText FormatArgNumber(const CFormatText& text, unsigned int argument, int width, char16_t fill, int base,
                            int /*precision*/) {
  return FormatInteger(text, argument, width, fill, base);
}

CFormatText FormatArgReal(const CFormatText& text, double argument, int width, char16_t fill, int /*base*/,
                          int precision) {
  std::ostringstream stream;
  if (precision != -1) stream << std::fixed << std::setprecision(precision);
  stream << argument;
  std::u16string written = Pad(Widen(stream.str()), width, fill);
  if (precision != -1 && written.find(u'.') != std::u16string::npos) {
    while (!written.empty() && written.back() == u'0') written.pop_back();
    if (!written.empty() && written.back() == u'.') written.pop_back();
  }
  return FillFirstPlaceholder(text, written);
}
