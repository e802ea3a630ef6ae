// The keys a client's advice may touch (see CategoryScope.h): those the
// analysis reads for each category, in both registry views.
#include <algorithm>
#include <string>
#include <vector>

#include "cleaner/CategoryScope.h"
#include "cleaner/ScanUtilities.h"

namespace {

enum EScopeRoot { kMachine, kUser };

struct ScopeKey {
  EScopeRoot root;
  const char16_t* path;
  // Whole-key deletions: the depth below `path` they may lie at (0: any
  // depth from 1 on).
  int delete_depth;
};

const std::vector<ScopeKey>& CategoryKeys(std::size_t category) {
  static const std::vector<ScopeKey> kKeys[kCategoryCount] = {
      // COM/ActiveX: class, application, type-library and interface keys.
      {{kMachine, u"SOFTWARE\\Classes\\CLSID", 1},
       {kMachine, u"SOFTWARE\\Classes\\AppID", 1},
       {kMachine, u"SOFTWARE\\Classes\\TypeLib", 1},
       {kMachine, u"SOFTWARE\\Classes\\Interface", 1},
       {kMachine, u"SOFTWARE\\Classes\\Wow6432Node\\CLSID", 1},
       {kMachine, u"SOFTWARE\\Classes\\Wow6432Node\\AppID", 1},
       {kMachine, u"SOFTWARE\\Classes\\Wow6432Node\\TypeLib", 1},
       {kMachine, u"SOFTWARE\\Classes\\Wow6432Node\\Interface", 1}},
      // Startup.
      {{kMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 1},
       {kMachine, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", 1},
       {kUser, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 1},
       {kUser, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", 1}},
      // Shared DLLs.
      {{kMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", 1},
       {kMachine, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", 1}},
      // Fonts.
      {{kMachine, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 1},
       {kMachine, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 1}},
      // Application Info.
      {{kMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", 1},
       {kMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 1},
       {kMachine, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths", 1},
       {kMachine, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 1}},
      // File Extensions: extension and ProgID keys right below the class
      // store, application keys, and users' Open With lists.
      {{kMachine, u"SOFTWARE\\Classes\\Applications", 1},
       {kMachine, u"SOFTWARE\\Classes\\Wow6432Node\\Applications", 1},
       {kMachine, u"SOFTWARE\\Classes\\Wow6432Node", 1},
       {kMachine, u"SOFTWARE\\Classes", 1},
       {kUser, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts", 2},
       {kUser, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts", 2}},
      // Shared Folders.
      {{kMachine, u"SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\Shares", 1}},
      // Help Files.
      {{kMachine, u"SOFTWARE\\Microsoft\\Windows\\Help", 1},
       {kMachine, u"SOFTWARE\\Microsoft\\Windows\\HTML Help", 1},
       {kMachine, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\Help", 1},
       {kMachine, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\HTML Help", 1}},
      // MRU List.
      {{kUser, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU", 1},
       {kUser, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU", 1}},
  };
  return kKeys[category];
}

// Keys of the class store that hold whole groups of registrations: never a
// file extension's or ProgID's key.
constexpr const char16_t* kClassStoreGroups[] = {u"CLSID",     u"AppID",        u"TypeLib",
                                                 u"Interface", u"Applications", u"Wow6432Node"};

// The components of a path; false when it has an empty one (a leading,
// trailing or doubled backslash) or is empty.
bool Components(const std::u16string& path, std::vector<std::u16string>& parts) {
  parts.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(u'\\', start);
    parts.push_back(path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    if (parts.back().empty()) return false;
    if (end == std::u16string::npos) return true;
    start = end + 1;
  }
}

// How many components `path` lies below `key` (0 for the key itself), or -1
// when it is not inside it.
int DepthBelow(const std::vector<std::u16string>& path, std::size_t first, const std::u16string& key) {
  std::vector<std::u16string> key_parts;
  Components(key, key_parts);
  if (path.size() - first < key_parts.size()) return -1;
  for (std::size_t i = 0; i < key_parts.size(); ++i)
    if (!SameName(path[first + i], key_parts[i])) return -1;
  return static_cast<int>(path.size() - first - key_parts.size());
}

bool IsClassStoreGroup(const std::u16string& name) {
  for (const char16_t* group : kClassStoreGroups)
    if (SameName(name, group)) return true;
  return false;
}

bool InScope(std::size_t category, const RegistryIssue& issue) {
  if (issue.root != 3 && issue.root != 4) return false;
  std::vector<std::u16string> parts;
  if (!Components(issue.key_path, parts)) return false;
  std::vector<std::u16string> subkey_parts;
  for (const std::u16string& subkey : issue.actions.subkey_names)
    if (!Components(subkey, subkey_parts)) return false;
  // A user's key: the hive's name first, then the path inside it.
  const EScopeRoot root = issue.root == 3 ? kMachine : kUser;
  const std::size_t first = root == kUser ? 1 : 0;
  if (root == kUser && parts.size() < 2) return false;
  const bool whole_key = issue.actions.flags == kDeleteKey;
  for (const ScopeKey& key : CategoryKeys(category)) {
    if (key.root != root) continue;
    const int depth = DepthBelow(parts, first, key.path);
    if (depth < 0) continue;
    if (category == kFileExtensions && root == kMachine) {
      // One extension, ProgID or application key, never a group of them.
      if (depth != 1 || IsClassStoreGroup(parts.back())) continue;
      return true;
    }
    if (whole_key ? depth >= key.delete_depth && depth >= 1 : true) return true;
  }
  return false;
}

}  // namespace

std::size_t KeepIssuesInCategoryScope(CRegCleanerAdvice& advice) {
  std::size_t dropped = 0;
  for (std::size_t category = 0; category < kCategoryCount; ++category) {
    RegistryIssueList& list = advice.lists[category];
    const auto end = std::remove_if(list.begin(), list.end(),
                                    [category](const RegistryIssue& issue) { return !InScope(category, issue); });
    dropped += static_cast<std::size_t>(list.end() - end);
    list.erase(end, list.end());
  }
  return dropped;
}
