// Case mapping over the simple case table (see CaseFold.h).
#include "platform/core/CaseFold.h"

#include <algorithm>
#include <iterator>

#include "platform/core/CaseMapTable.h"

namespace win::core {
namespace {

char16_t Map(char16_t c, const CasePair* table, std::size_t count) {
  const CasePair* end = table + count;
  const CasePair* it = std::lower_bound(table, end, c, [](const CasePair& p, char16_t v) { return p.from < v; });
  return it != end && it->from == c ? it->to : c;
}

}  // namespace

char16_t UpcaseUnit(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  return Map(c, kToUpper, std::size(kToUpper));
}

char16_t DowncaseUnit(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  return Map(c, kToLower, std::size(kToLower));
}

std::u16string Upcase(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = UpcaseUnit(c);
  return out;
}

std::u16string CaseKey(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = DowncaseUnit(UpcaseUnit(c));
  return out;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && UpcaseUnit(a[i]) != UpcaseUnit(b[i])) return false;
  return true;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = UpcaseUnit(a[i]), y = UpcaseUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace win::core
