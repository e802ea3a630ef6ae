// The placeholder comparison of source texts and their translations.
#include "common/translation/TranslationPlaceholders.h"

#include <set>
#include <string>
#include <vector>

#include "win/strings.h"

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A printf conversion that reads an argument, as the platform's formatter
// reads it: "%10s" is one, "%1." and "%1%" are not.
bool ReadsArgument(std::u16string_view text, std::size_t at) {
  return win::ScanFormatConversion(text, at).arguments > 0;
}

// FormatArg's placeholders: "%" and a run of digits not starting with 0 that
// does not form a printf conversion.
std::set<std::u16string> NumberedPlaceholders(std::u16string_view text) {
  std::set<std::u16string> numbers;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'%' || !IsDigit(text[i + 1]) || text[i + 1] == u'0') continue;
    if (ReadsArgument(text, i)) continue;
    std::size_t end = i + 1;
    while (end < text.size() && IsDigit(text[end])) ++end;
    numbers.insert(std::u16string(text.substr(i + 1, end - i - 1)));
  }
  return numbers;
}

// printf's reading of a format, by the formatter's own rule: each
// conversion that reads arguments as written, in order, and a lone "%" for
// every other one but a percent sign ("%%", "%1%").
std::vector<std::u16string> PrintfConversions(std::u16string_view text) {
  std::vector<std::u16string> conversions;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    const win::FormatConversion conversion = win::ScanFormatConversion(text, i);
    if (conversion.arguments > 0)
      conversions.emplace_back(text.substr(i, conversion.length));
    else if (conversion.conversion != u'%')
      conversions.emplace_back(u"%");
    // Unknown conversions are copied as text: only their "%" is skipped.
    i += conversion.conversion == u'%' || conversion.arguments > 0 ? conversion.length - 1 : 0;
  }
  return conversions;
}

}  // namespace

bool TranslationPlaceholdersMatch(std::u16string_view source, std::u16string_view translation) {
  const std::set<std::u16string> numbered = NumberedPlaceholders(source);
  if (!numbered.empty()) return NumberedPlaceholders(translation) == numbered;
  return PrintfConversions(translation) == PrintfConversions(source);
}
