// StringSplit: cuts a text into its non-empty pieces at any of a set of
// delimiter characters (the drive manager's "|"-separated file lists,
// settings texts).
#pragma once

#include <string>
#include <vector>

// Empties the list, then appends every non-empty piece of the text (up to
// its first NUL) in order; runs of delimiters and delimiters at either end
// produce no empty pieces.
void StringSplit(const std::u16string& text, std::vector<std::u16string>& list, const std::u16string& delimiters);
