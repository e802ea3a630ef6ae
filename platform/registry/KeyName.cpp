// Path splitting of registry names (see KeyName.h).
#include "platform/registry/KeyName.h"

#include "win/errors.h"

namespace win::registry {

// Turns a backslash-separated key path into components and back; empty components are dropped on
// the way in, so joining may give a shorter text than was split.
LSTATUS SplitKeyPath(std::u16string_view text, KeyPath* out) {
  out->clear();
  if (!text.empty() && text[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u'\\', start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) {
      if (end - start > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
      out->emplace_back(text.substr(start, end - start));
    }
    // The last component ends at text.size(), so start passes it and ends the loop: "A\B" gives
    // starts 0, 2, 4.
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

std::u16string JoinKeyPath(const KeyPath& path, std::size_t from) {
  std::u16string out;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (!out.empty() || i > from) out += u'\\';
    out += path[i];
  }
  return out;
}

}  // namespace win::registry
