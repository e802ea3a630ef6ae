// StringSplit: cuts a text into its non-empty pieces at any of a set of
// delimiter characters (the drive manager's "|"-separated file lists,
// settings texts, the cleaner's and the state tools' lists).
#pragma once

#include <string>
#include <vector>

// Empties the list, then appends every non-empty piece of the text (up to
// its first NUL) in order; runs of delimiters and delimiters at either end
// produce no empty pieces.
void StringSplit(const std::u16string& text, std::vector<std::u16string>& list, const std::u16string& delimiters);
// The same pieces, with the arguments in the order the registry cleaner and
// the state tools call it.
inline void SplitToList(const std::u16string& text, const std::u16string& delimiters,
                        std::vector<std::u16string>& list) {
  StringSplit(text, list, delimiters);
}
