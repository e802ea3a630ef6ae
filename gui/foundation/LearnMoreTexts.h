// The help texts that the "Learn More" links show: one short HTML text per
// help key. The English texts are built in; for another language they come
// from "HelpFile.translation" in the program's folder, through the
// program's translation table. GUI thread only.
#pragma once

#include <map>
#include <string>

#include "win/types.h"

class CLearnMoreTexts {
 public:
  // The one table, filled with the English texts on first use.
  static CLearnMoreTexts& Instance();

  // Refills the table for the language identifier `language`: the English
  // texts for an English one (low six bits 9) or when the help file is
  // missing; otherwise what the translation table holds for each key after
  // the help file is loaded into it, the key itself where it holds nothing.
  void Load(LANGID language);

  // The text under `key` (letter case ignored), empty for an unknown key.
  std::u16string Text(const std::u16string& key) const;

 private:
  CLearnMoreTexts() = default;

  struct KeyLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };
  std::map<std::u16string, std::u16string, KeyLess> m_texts;
};

// The help file's name in the program's folder.
inline constexpr const char16_t* kHelpFileName = u"HelpFile.translation";
