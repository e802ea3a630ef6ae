// The coding of schedule definition texts (see FormFields.h).
#include "common/schedule/FormFields.h"

#include <vector>

namespace {

// Writes key/value fields as one line of text and reads them back. Encoding escapes each key and
// value on its own and then joins them with bare "=" and "&". Decoding works in the opposite
// order, cutting at the bare separators first and unescaping the parts afterwards, so a separator
// inside a value survives as data. The escape test and the writer depend on each other: units
// above 0xFF must stay unescaped, because an escape has room for two hexadecimal digits only.
bool Escaped(char16_t unit) {
  if (unit <= 0x1F || (unit >= 0x80 && unit <= 0xFF)) return true;
  switch (unit) {
    case u'"':
    case u'#':
    case u'$':
    case u'%':
    case u'&':
    case u'+':
    case u',':
    case u'/':
    case u':':
    case u';':
    case u'<':
    case u'=':
    case u'>':
    case u'?':
    case u'@':
    case u'[':
    case u'\\':
    case u']':
    case u'^':
    case u'`':
    case u'{':
    case u'|':
    case u'}':
    case u'~':
      return true;
    default:
      return false;
  }
}

int HexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::u16string> SplitText(const std::u16string& text, const std::u16string& separators) {
  std::vector<std::u16string> pieces;
  std::u16string piece;
  for (char16_t unit : text) {
    if (separators.find(unit) != std::u16string::npos) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      // A moved-from string has an unspecified value, so it is emptied before the next piece is
      // collected.
      piece.clear();
    } else {
      piece.push_back(unit);
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

const std::u16string* FormFields::Find(const std::u16string& key) const {
  // The first field of that key: find may answer any of several.
  auto found = fields.lower_bound(key);
  // lower_bound may stop at a greater key, hence the comparison. The pointer refers into the map
  // and ends with its field.
  return found == fields.end() || found->first != key ? nullptr : &found->second;
}

void FormFields::EscapeText(const std::u16string& text, std::u16string& escaped) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  // The output is cleared before the input is read, so the two must be different strings.
  escaped.clear();
  for (char16_t unit : text) {
    if (unit == u' ') {
      escaped.push_back(u'+');
    } else if (Escaped(unit)) {
      escaped.push_back(u'%');
      // Both indexes stay below 16 because escaped units end at 0xFF: "&" is 0x26 and becomes
      // "%26".
      escaped.push_back(kDigits[unit >> 4]);
      escaped.push_back(kDigits[unit & 0xF]);
    } else {
      escaped.push_back(unit);
    }
  }
}

void FormFields::UnescapeText(const std::u16string& text, std::u16string& unescaped) {
  unescaped.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == u'+') {
      unescaped.push_back(u' ');
    } else if (unit == u'%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      // Digits of either case are read: "%2B" gives 2 * 16 + 11 = 43, a plus sign.
      unescaped.push_back(static_cast<char16_t>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      unescaped.push_back(unit);
    }
  }
}

void FormFields::Encode(std::u16string& text) const {
  text.clear();
  std::u16string escaped;
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) text.push_back(u'&');
    first = false;
    EscapeText(key, escaped);
    text += escaped;
    if (!value.empty()) {
      text.push_back(u'=');
      EscapeText(value, escaped);
      text += escaped;
    }
  }
}

void FormFields::Decode(const std::u16string& text) {
  fields.clear();
  for (const std::u16string& piece : SplitText(text, u"&\r\n")) {
    const std::vector<std::u16string> parts = SplitText(piece, u"=");
    // "a==b" still has two parts, since empty pieces are dropped; "a=b=c" has three and is
    // skipped.
    if (parts.empty() || parts.size() > 2) continue;
    std::u16string key, value;
    UnescapeText(parts[0], key);
    if (parts.size() == 2) UnescapeText(parts[1], value);
    Add(key, value);
  }
}
