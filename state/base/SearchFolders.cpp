// The duplicate search's folders (see SearchFolders.h).
#include "state/base/SearchFolders.h"

#include <vector>

#include "state/base/PathUtilities.h"

namespace {

// Reduces the given folders to a list in which none lies inside another. Each folder is brought to
// one spelling and compared with those kept so far, which decides whether it is dropped, appended
// or put in place of narrower ones.
bool IsDriveOnly(const std::u16string& path) { return path.size() == 2 && path[1] == u':'; }

std::u16string LongFormOf(std::u16string path) {
  if (IsDriveOnly(path)) path += u'\\';
  while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  const std::u16string long_form = LongPathIfExists(path);
  return long_form.empty() ? path : long_form;
}

}  // namespace

std::list<std::u16string> NormalizeSearchFolders(const std::list<std::u16string>& folders) {
  std::vector<std::u16string> kept;
  for (const std::u16string& given : folders) {
    if (given.empty()) continue;
    const std::u16string folder = LongFormOf(given);
    bool covered = false;
    for (const std::u16string& earlier : kept) covered = covered || IsPathAtOrBelow(folder, earlier);
    if (covered) continue;
    // The new folder takes the place of the first earlier one inside it.
    std::vector<std::u16string> next;
    bool placed = false;
    for (std::u16string& earlier : kept) {
      if (IsPathAtOrBelow(earlier, folder)) {
        if (!placed) next.push_back(folder);
        placed = true;
      } else {
        next.push_back(std::move(earlier));
      }
    }
    if (!placed) next.push_back(folder);
    kept = std::move(next);
  }
  return {kept.begin(), kept.end()};
}
