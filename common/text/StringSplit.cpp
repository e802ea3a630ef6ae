// StringSplit: the tokenizer's reading of a text, without changing it.
#include "common/text/StringSplit.h"

// Walks a view of the text cut at its first NUL, skipping delimiters to find a piece's start and
// copying up to the next delimiter or the end: with "|", "a||b|" gives "a" and "b".
void StringSplit(const std::u16string& text, std::vector<std::u16string>& list, const std::u16string& delimiters) {
  list.clear();
  const std::u16string::size_type end = text.find(u'\0');
  const std::u16string_view whole(text.data(), end == std::u16string::npos ? text.size() : end);
  std::size_t i = 0;
  while (i < whole.size()) {
    const std::size_t start = whole.find_first_not_of(delimiters, i);
    if (start == std::u16string_view::npos) break;
    std::size_t stop = whole.find_first_of(delimiters, start);
    if (stop == std::u16string_view::npos) stop = whole.size();
    list.emplace_back(whole.substr(start, stop - start));
    i = stop;
  }
}
