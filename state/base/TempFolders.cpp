// Temporary, recycle and excluded folders (see TempFolders.h).
#include "state/base/TempFolders.h"

#include <algorithm>
#include <optional>
#include <set>

#include "common/access/CallerAccess.h"
#include "state/base/PathUtilities.h"
#include "state/base/SearchScope.h"
#include "state/base/SpaceRegistry.h"
#include "state/base/UserProfiles.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

// Builds the lists of temporary, recycle and excluded folders that the disk-space tools work on.
// Temporary candidates come from each profile's environment and known subfolders and from fixed
// places on each drive. They are shortened and sorted, their links are resolved and folders that
// do not exist are dropped, so that a cleaner gets real locations. Roots must end in a backslash,
// because names are appended to them directly.
constexpr std::size_t kUserProfileVariableLength = 13;
// Link replacements one resolution makes at most: a chain of links that
// keeps growing the path ends here.
constexpr int kLinkReplacementLimit = 64;

const char16_t* const kProfileTempFolders[] = {
    u"Temp",
    u"Microsoft\\Windows\\Temporary Internet Files",
    u"Microsoft\\Windows\\Burn\\Temporary Burn Folder",
};

const char16_t* const kDriveTempFolders[] = {
    u"Windows\\System32\\DriverStore\\Temp",
    u"Windows\\winsxs\\Temp",
    u"ProgramData\\Microsoft\\Search\\Data\\Temp",
    u"TempEI4",
    u"Users\\Default\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files",
    u"Users\\Default\\AppData\\Local\\Temp",
};

// Orders visited paths for the cycle guard, with or without case.
struct PathOrder {
  // Without case, two spellings of one path count as the same visit, so a cycle is noticed sooner.
  // The order also decides which path of a cycle is the smallest.
  bool case_sensitive;
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return case_sensitive ? a < b : _wcsicmp(a.c_str(), b.c_str()) < 0;
  }
};

// A failed expansion gives an empty string, which the drive test in GetUserTempFolders then
// rejects.
std::u16string ExpandInProcess(const char16_t* text) {
  std::u16string expanded;
  ExpandEnvironmentText(text, expanded);
  return expanded;
}

// Compares exactly and merges neighbours only, so equal entries must already stand side by side.
void RemoveAdjacentEqual(std::vector<std::u16string>& list) {
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Short forms (empty for what does not exist), sorted by code unit.
void ShortenAndSort(std::vector<std::u16string>& candidates) {
  // All missing folders turn into empty strings, which sort to the front and can be merged into
  // one.
  for (auto& candidate : candidates) candidate = ShortPathIfExists(candidate);
  std::sort(candidates.begin(), candidates.end());
}

bool FileSystemQualifies(const std::u16string& root) {
  WCHAR name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return false;
  const std::u16string file_system = name;
  if (file_system.empty()) return false;
  // The prefix test takes in FAT32; exFAT does not begin with FAT and needs its own comparison.
  return StartsWithNoCase(file_system, u"FAT") || EqualsNoCase(file_system, u"NTFS") ||
         EqualsNoCase(file_system, u"exFAT") || EqualsNoCase(file_system, u"OstrelFS");
}

std::u16string JoinResolved(std::u16string resolved, const std::u16string& prefix, const std::u16string& rest) {
  // A resolved prefix may have lost its closing separator, without which `rest` would run into the
  // folder name.
  if (!resolved.empty() && prefix.back() == u'\\' && resolved.back() != u'\\') resolved += u'\\';
  return resolved + rest;
}

// One resolution: `nested` ends at the first path met twice with the
// smallest path it has seen.
std::u16string Resolve(const std::u16string& path, bool nested, const FolderDiscoveryOptions& options) {
  std::u16string p = path;
  if (p.size() < 3) return p;
  std::set<std::u16string, PathOrder> seen(PathOrder{options.case_sensitive_cycle_guard});
  int replacements = 0;
  // Works from the right, testing the whole path and then each prefix ending in a backslash:
  // C:\a\b, C:\a\, C:\.
  for (long i = static_cast<long>(p.size()) - 1; i >= 2;) {
    if (p[i] != u'\\' && i != static_cast<long>(p.size()) - 1) {
      --i;
      continue;
    }
    const std::u16string prefix = p.substr(0, i + 1);
    if (!IsMicrosoftReparsePoint(prefix)) {
      --i;
      continue;
    }
    const std::u16string rest = p.substr(i + 1);
    // `seen` holds whole paths, not prefixes. A link that cannot be read resolves to itself, so
    // its path comes round again at once and is handled below instead of looping.
    if (!seen.count(p)) {
      // Beyond the limit the path is returned as far as it has been resolved. A nested resolution
      // counts from zero again.
      if (++replacements > kLinkReplacementLimit) break;
      seen.insert(p);
      std::u16string target;
      ResolveReparseTarget(prefix, target);
      if (!target.empty() && prefix.back() == u'\\' && target.back() != u'\\') target += u'\\';
      p = target + rest;
      // Scanning resumes at the end of the target, so links inside the target are followed too. If
      // C:\link points to D:\t, C:\link\x becomes D:\t\x and the scan goes on at index 4, the
      // backslash before x.
      i = static_cast<long>(target.size()) - 1;
      continue;
    }
    // The smallest path makes the answer independent of the starting point: if C:\a and C:\b point
    // at each other, both resolve to C:\a.
    if (nested) return *seen.begin();
    // The outer call replaces the cycling prefix by that fixed answer and moves on to the left,
    // which lets the loop end.
    p = JoinResolved(Resolve(prefix, true, options), prefix, rest);
    --i;
  }
  return p;
}

}  // namespace

std::vector<std::u16string> BuildRecycleFolderList(const std::u16string& drive) {
  switch (GetFileSystemKind(drive)) {
    case 0:
      // The closing backslash is part of the result, since the recycle counters expect their bin
      // root to carry it.
      return {drive + u"RECYCLED\\", drive + u"$Recycle.Bin\\"};
    case 1:
      return {drive + u"RECYCLER\\", drive + u"$Recycle.Bin\\"};
    default:
      return {};
  }
}

std::vector<std::u16string> GetDefaultTempFolders() {
  std::vector<std::u16string> roots;
  const DWORD present = GetLogicalDrives();
  for (char16_t letter = u'a'; letter <= u'z'; ++letter) {
    if (!(present & (1u << (letter - u'a')))) continue;
    // Asked before the volume query below, so that a floppy drive is not accessed just to read its
    // file system.
    if (IsFloppyDevice(letter)) continue;
    const std::u16string root{letter, u':', u'\\'};
    if (FileSystemQualifies(root)) roots.push_back(root);
  }
  return GetAllTempFolders(roots, ProfilesTheCallerCleans(EnumerateProfilesForTemp()));
}

std::vector<ProfileFolders> ProfilesTheCallerCleans(const std::vector<ProfileFolders>& profiles) {
  // Administrators get every profile passed in; another caller gets one record at most, their own.
  if (CallerHoldsAdministratorRights()) return profiles;
  const std::u16string own = CallerAccountSid();
  for (const ProfileFolders& profile : profiles)
    if (!own.empty() && EqualsNoCase(profile.key, own)) return {profile};
  ProfileFolders caller;
  // The key stays empty here, which makes GetUserTempFolders read TMP and TEMP from this process's
  // environment instead of a registry hive.
  if (CallFromThisProcess()) {
    caller.profile_folder = ExpandInProcess(u"%USERPROFILE%");
    return {caller};
  }
  caller.key = own;
  // With no SID or no profile folder the list is empty, so nothing is cleaned rather than a
  // guessed location.
  if (own.empty() || GetProfileImagePath(own, caller.profile_folder) != 0) return {};
  return {caller};
}

std::vector<ProfileFolders> EnumerateProfilesForTemp() {
  return EnumerateAllProfiles({}, kToolDiscovery.logged_on_first);
}

std::vector<std::u16string> GetUserTempFolders(const ProfileFolders& profile, const std::vector<std::u16string>& roots,
                                               const FolderDiscoveryOptions& options) {
  const std::u16string& sid = profile.key;
  const std::u16string& folder = profile.profile_folder;
  std::vector<std::u16string> candidates;
  auto add_if_on_drives = [&](const std::u16string& text) {
    // Tests the text before it is shortened, so a relative path, or one still starting with a
    // variable, is dropped.
    if (IsOnDrives(text, roots)) candidates.push_back(text);
  };
  if (!sid.empty()) {
    // The profile list gives back the hives it loaded; a user who is not
    // logged on has the environment in the hive file only.
    std::optional<UserHive> hive;
    // Declared before `environment` and therefore destroyed after it: a hive cannot be unloaded
    // while a key in it is open.
    if (options.load_hive_for_environment) hive.emplace(sid);
    win::UniqueKey environment;
    // Open returns 0 on success. When the key cannot be opened, the fixed subfolders further down
    // are still added.
    if (!environment.Open(HKEY_USERS, (sid + u"\\Environment").c_str(), KEY_READ)) {
      for (const char16_t* name : {u"TMP", u"TEMP"}) {
        std::u16string text;
        if (win::registry::ReadString(environment.Get(), name, text)) continue;
        if (text.compare(0, kUserProfileVariableLength, kUserProfileVariable) == 0)
          text.replace(0, kUserProfileVariableLength, folder);
        add_if_on_drives(text);
      }
    }
  } else {
    add_if_on_drives(ExpandInProcess(u"%TMP%"));
    add_if_on_drives(ExpandInProcess(u"%TEMP%"));
  }
  if (IsOnDrives(folder, roots)) {
    candidates.push_back(folder + u"\\Local Settings\\Temp");
    for (const char16_t* below : kProfileTempFolders) candidates.push_back(folder + u"\\" + below);
  }
  ShortenAndSort(candidates);
  // Runs while the list is still sorted; resolving links can change the order. The one empty entry
  // left for missing folders goes in RemoveMissingFolders.
  RemoveAdjacentEqual(candidates);
  std::vector<std::u16string> result = ResolveLinksInList(candidates, options);
  RemoveMissingFolders(result);
  return result;
}

std::vector<std::u16string> GetSystemTempFolders(const std::vector<std::u16string>& roots,
                                                 const FolderDiscoveryOptions& options) {
  std::vector<std::u16string> candidates;
  for (const auto& windows : GetWindowsFoldersOfDrives(roots)) candidates.push_back(windows + u"\\Temp");
  for (const auto& root : roots)
    for (const char16_t* below : kDriveTempFolders) candidates.push_back(root + below);
  ShortenAndSort(candidates);
  std::vector<std::u16string> result = ResolveLinksInList(candidates, options);
  // Follows link resolution here, so neighbours that lead to the same folder merge as well.
  RemoveAdjacentEqual(result);
  RemoveMissingFolders(result);
  return result;
}

std::vector<std::u16string> GetAllTempFolders(const std::vector<std::u16string>& roots,
                                              const std::vector<ProfileFolders>& profiles,
                                              const FolderDiscoveryOptions& options) {
  std::vector<std::u16string> all;
  for (const auto& profile : profiles) {
    const auto some = GetUserTempFolders(profile, roots, options);
    all.insert(all.end(), some.begin(), some.end());
  }
  const auto system = GetSystemTempFolders(roots, options);
  all.insert(all.end(), system.begin(), system.end());
  std::vector<std::u16string> result = ResolveLinksInList(all, options);
  // The joined list is not sorted again, so a folder named by two profiles can appear twice when
  // other entries lie between.
  RemoveAdjacentEqual(result);
  return result;
}

std::vector<std::u16string> BuildExcludedFolders(const std::vector<std::u16string>& roots) {
  std::vector<std::u16string> excluded = GetWindowsFoldersOfDrives(roots);
  auto append = [&](const std::vector<std::u16string>& more) {
    excluded.insert(excluded.end(), more.begin(), more.end());
  };
  append(GetProgramFilesFoldersOfDrives(roots));
  // Takes the profiles unfiltered, unlike GetDefaultTempFolders: a search has to avoid other
  // users' temporary folders even when the caller may not clean them.
  append(GetAllTempFolders(roots, EnumerateProfilesForTemp()));
  append(GetRecycleFoldersOfDrives(roots));
  for (const auto& root : roots) {
    excluded.push_back(root + u"$ISR\\");
    excluded.push_back(root + u"System Volume Information\\");
  }
  return excluded;
}

std::u16string ResolveLinksInPath(const std::u16string& path, bool nested, const FolderDiscoveryOptions& options) {
  return Resolve(path, nested, options);
}

std::vector<std::u16string> ResolveLinksInList(const std::vector<std::u16string>& list,
                                               const FolderDiscoveryOptions& options) {
  std::vector<std::u16string> resolved;
  resolved.reserve(list.size());
  for (const auto& entry : list) resolved.push_back(ResolveLinksInPath(entry, false, options));
  return resolved;
}

bool IsOnDrives(const std::u16string& path, const std::vector<std::u16string>& roots) {
  // A plain prefix test: the root's backslash keeps it exact, and an empty `roots` rejects every
  // path.
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::u16string& root) { return StartsWithNoCase(path, root); });
}

void RemoveMissingFolders(std::vector<std::u16string>& list) {
  // Empty entries go too, while a folder that denies access counts as existing and stays.
  std::erase_if(list, [](const std::u16string& entry) { return !IsExistingPath(entry); });
}
