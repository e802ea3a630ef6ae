// The placeholder comparison of source texts and their translations.
#include "TranslationPlaceholders.h"

#include <set>
#include <string>
#include <vector>

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Length of the printf conversion that starts with the '%' at `at`, or 0 when
// the characters there do not form one. Flags, width, precision and length
// modifiers as the wide printf functions of the platform read them.
std::size_t PrintfConversionLength(std::u16string_view text, std::size_t at) {
  std::size_t i = at + 1;
  const auto has = [&](std::size_t k) { return k < text.size(); };
  while (has(i) && std::u16string_view(u"-+ #0").find(text[i]) != std::u16string_view::npos) ++i;
  if (has(i) && text[i] == u'*') {
    ++i;
  } else {
    while (has(i) && IsDigit(text[i])) ++i;
  }
  if (has(i) && text[i] == u'.') {
    ++i;
    if (has(i) && text[i] == u'*') {
      ++i;
    } else {
      while (has(i) && IsDigit(text[i])) ++i;
    }
  }
  const std::u16string_view rest = text.substr(i);
  for (std::u16string_view modifier : {u"I64", u"I32", u"hh", u"ll", u"h", u"l", u"L", u"I", u"w", u"z", u"j", u"t",
                                       u"q"}) {
    if (rest.substr(0, modifier.size()) == modifier) {
      i += modifier.size();
      break;
    }
  }
  if (!has(i) || std::u16string_view(u"diouxXcCsSeEfFgGaApnZ").find(text[i]) == std::u16string_view::npos) return 0;
  return i + 1 - at;
}

// FormatArg's placeholders: "%" and a run of digits not starting with 0 that
// does not form a printf conversion ("%10s" is a conversion, "%1." is not).
std::set<std::u16string> NumberedPlaceholders(std::u16string_view text) {
  std::set<std::u16string> numbers;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'%' || !IsDigit(text[i + 1]) || text[i + 1] == u'0') continue;
    if (PrintfConversionLength(text, i) != 0) continue;
    std::size_t end = i + 1;
    while (end < text.size() && IsDigit(text[end])) ++end;
    numbers.insert(std::u16string(text.substr(i + 1, end - i - 1)));
  }
  return numbers;
}

// printf's reading of a format: each conversion as written, in order, and a
// lone "%" for every percent sign that starts none ("%%" is a literal).
std::vector<std::u16string> PrintfConversions(std::u16string_view text) {
  std::vector<std::u16string> conversions;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    if (i + 1 < text.size() && text[i + 1] == u'%') {
      ++i;
      continue;
    }
    const std::size_t length = PrintfConversionLength(text, i);
    conversions.emplace_back(length != 0 ? text.substr(i, length) : u"%");
    if (length != 0) i += length - 1;
  }
  return conversions;
}

}  // namespace

bool TranslationPlaceholdersMatch(std::u16string_view source, std::u16string_view translation) {
  const std::set<std::u16string> numbered = NumberedPlaceholders(source);
  if (!numbered.empty()) return NumberedPlaceholders(translation) == numbered;
  return PrintfConversions(translation) == PrintfConversions(source);
}
