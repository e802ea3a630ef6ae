/*
 * Turns a comma-separated volume list into drive roots item by item, so that "c,,d:" comes out as
 * "C:\,D:\".
 */
#include "agent/data/VolumeList.h"

#include "common/schedule/FormFields.h"

std::u16string NormalizeVolumeItem::operator()(const std::u16string& item) const {
  if (item.empty() || item.size() > 2) return item;
  char16_t first = item[0];
  // The "C" locale's toupper: only the ASCII letters change.
  if (first >= u'a' && first <= u'z') first = static_cast<char16_t>(first - u'a' + u'A');
  return std::u16string{first, u':', u'\\'};
}

std::u16string NormalizeVolumeList(const std::u16string& list) {
  std::u16string joined;
  NormalizeVolumeItem normalize;
  for (const auto& item : SplitText(list, u",")) {
    // The comma goes in front of later items only; leaving out empty items is SplitText's part.
    if (!joined.empty()) joined.push_back(u',');
    joined += normalize(item);
  }
  return joined;
}
