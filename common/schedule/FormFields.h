// FormFields: the key=value fields of a schedule definition text, joined
// by "&", keys and values escaped with "%" and two lower-case hexadecimal
// digits and "+" for a blank; ordered by key (UTF-16 code units), equal keys
// in the order added.
#pragma once

#include <map>
#include <string>
#include <vector>

class FormFields {
 public:
  std::multimap<std::u16string, std::u16string> fields;

  void Add(const std::u16string& key, const std::u16string& value) { fields.emplace(key, value); }
  // The first field with the key; null when there is none.
  const std::u16string* Find(const std::u16string& key) const;

  // The escaped fields in key order; a field with an empty value is the
  // bare key.
  void Encode(std::u16string& text) const;
  // Replaces the fields with those of the text, cut at "&", carriage
  // return and line feed; a piece with more than one "=" between parts is
  // ignored.
  void Decode(const std::u16string& text);

  static void EscapeText(const std::u16string& text, std::u16string& escaped);
  // A "%" not followed by two hexadecimal digits stays as it is.
  static void UnescapeText(const std::u16string& text, std::u16string& unescaped);
};

// Cuts `text` at every unit found in `separators`, without empty pieces.
std::vector<std::u16string> SplitText(const std::u16string& text, const std::u16string& separators);
