/*
 * Turns a typed line of file extensions into a list and back, and translates between the
 * numberings of file categories. Splitting first makes one character of every separator, then cuts
 * there. The row type and code mappings read the same table in opposite directions.
 */
#include "gui/foundation/ExtensionLists.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// Category codes by row type: text documents, videos, music, pictures, other.
constexpr std::array<int, 5> kCategoryCodes = {1, 3, 4, 2, 5};

std::u16string NormalizeExtensionSeparators(std::u16string text) {
  constexpr std::u16string_view kSeparators = u" \"*,./:<>?\\|";
  for (char16_t& c : text)
    if (kSeparators.find(c) != std::u16string_view::npos) c = u'\n';
  return text;
}

}  // namespace

std::u16string JoinExtensionList(const std::vector<std::u16string>& extensions) {
  std::u16string text;
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    if (i > 0) text += u", ";
    text += extensions[i];
  }
  return text;
}

std::vector<std::u16string> SplitExtensionList(const std::u16string& text) {
  const std::u16string normalized = NormalizeExtensionSeparators(text);
  std::vector<std::u16string> entries;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    std::size_t end = normalized.find(u'\n', start);
    if (end == std::u16string::npos) end = normalized.size();
    // Empty pieces are dropped: "*.ogg" becomes two line breaks and "ogg", which gives ".ogg";
    // "tar.gz" gives ".tar" and ".gz".
    if (end > start) entries.push_back(u"." + normalized.substr(start, end - start));
    start = end + 1;
  }
  // Without sorting, std::unique compares neighbours only, so the typed order stays and "mp3, wav,
  // mp3" keeps both mp3 entries.
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

int MapExtensionRowType(int row_type) {
  if (row_type < 0 || row_type >= static_cast<int>(kCategoryCodes.size())) return 1;
  return kCategoryCodes[row_type];
}

int MapExtensionCodeToRowType(int code) {
  // The position in the table is the row type: code 4 is found at index 2.
  const auto found = std::find(kCategoryCodes.begin(), kCategoryCodes.end(), code);
  return found == kCategoryCodes.end() ? 0 : static_cast<int>(found - kCategoryCodes.begin());
}

int FileGroupToDuplicateCategory(int file_group) {
  switch (file_group) {
    case 2:
      return 3;
    case 3:
      return 1;
    case 4:
      return 2;
    case 5:
      return 4;
    default:
      return 0;
  }
}
