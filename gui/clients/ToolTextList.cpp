// The tool interfaces' text lists (see ToolTextList.h).
#include "gui/clients/ToolTextList.h"

#include <vector>

#include "common/text/StringSplit.h"

// Turns a list into one "|"-separated text and back. The round trip loses empty items: {a, "", b}
// joins to "a||b", which splits to {a, b}.
HRESULT JoinToolList(const std::list<std::u16string>& items, std::u16string* joined) {
  std::u16string text;
  bool first = true;
  for (const auto& item : items) {
    if (item.find(u'|') != std::u16string::npos) return E_INVALIDARG;
    if (!first) text += u'|';
    text += item;
    // Cleared after an empty item too, so {"", a} joins to "|a".
    first = false;
  }
  *joined = std::move(text);
  return S_OK;
}

std::list<std::u16string> SplitToolList(const std::u16string& joined) {
  std::vector<std::u16string> pieces;
  StringSplit(joined, pieces, u"|");
  return {pieces.begin(), pieces.end()};
}
