// What the cleaner may touch (see TempCleanScope.h).
#include "state/space/TempCleanScope.h"

#include <algorithm>

#include "state/base/PathUtilities.h"
#include "state/base/SearchScope.h"
#include "state/base/SpaceRegistry.h"
#include "state/base/TempFolders.h"
#include "state/base/UserProfiles.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

bool IsDriveLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// "X:\" followed by backslash-separated names, none of them empty, "." or
// "..", none ending in a dot or a blank (which the system drops); no
// forward slash, colon or NUL after the drive, so nothing the system would
// read as a device or stream name.
bool IsPlainAbsolutePath(const std::u16string& path) {
  if (path.size() < 3 || !IsDriveLetter(path[0]) || path[1] != u':' || path[2] != u'\\') return false;
  for (std::size_t i = 2; i < path.size(); ++i)
    if (path[i] == u'/' || path[i] == u':' || path[i] == u'\0') return false;
  for (std::size_t start = 3; start < path.size();) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end == start || path[end - 1] == u'.' || path[end - 1] == u' ') return false;
    start = end + 1;
  }
  return true;
}

std::u16string WithoutTrailingSeparators(std::u16string path) {
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  return path;
}

// The long form of the part of `path` that exists, the rest appended as it is.
std::u16string LongFormOfExistingPart(const std::u16string& path) {
  std::u16string head = path, tail;
  for (;;) {
    std::u16string long_form = LongPathIfExists(head);
    if (!long_form.empty()) {
      long_form = WithoutTrailingSeparators(long_form);
      if (tail.empty()) return long_form;
      return long_form + (long_form.back() == u'\\' ? tail.substr(1) : tail);
    }
    if (head.size() <= 3) return path;
    const std::size_t cut = head.rfind(u'\\');
    tail = head.substr(cut) + tail;
    head = head.substr(0, cut == 2 ? 3 : cut);
  }
}

// A folder in the compared form: links resolved, long form, no trailing
// separator (a root keeps its one); empty when the path is not plain.
std::u16string ComparableFolder(const std::u16string& folder) {
  if (!IsPlainAbsolutePath(folder)) return {};
  const std::u16string resolved = WithoutTrailingSeparators(ResolveLinksInPath(WithoutTrailingSeparators(folder)));
  if (!IsPlainAbsolutePath(resolved)) return {};
  return LongFormOfExistingPart(resolved);
}

// A file in the compared form: its folder as above and its own name as it
// is, so that a link in the file's place is judged where it lies, not where
// it points.
std::u16string ComparableFile(const std::u16string& path) {
  if (!IsPlainAbsolutePath(path) || path.back() == u'\\') return {};
  const std::size_t cut = path.rfind(u'\\');
  if (cut < 3) return {};
  const std::u16string folder = ComparableFolder(path.substr(0, cut));
  if (folder.empty()) return {};
  return folder + (folder.back() == u'\\' ? u"" : u"\\") + path.substr(cut + 1);
}

std::vector<std::u16string> ProfileFolderList() {
  std::vector<std::u16string> folders;
  win::UniqueKey list;
  if (list.Open(HKEY_LOCAL_MACHINE, kProfileListKey, KEY_READ)) return folders;
  std::vector<std::u16string> sids;
  HKEY handle = list.Get();
  EnumSubKeyNames(&handle, sids);
  for (const auto& sid : sids) {
    std::u16string folder;
    if (!GetProfileImagePath(sid, folder) && !folder.empty()) folders.push_back(folder);
  }
  return folders;
}

std::vector<std::u16string> SystemFolders(const std::vector<std::u16string>& roots) {
  std::vector<std::u16string> folders;
  for (const auto& windows : GetWindowsFoldersOfDrives(roots)) {
    folders.push_back(windows);
    folders.push_back(windows + u"\\System32");
    folders.push_back(windows + u"\\SysWOW64");
  }
  for (const auto& program_files : GetProgramFilesFoldersOfDrives(roots)) folders.push_back(program_files);
  for (const auto& recycle : GetRecycleFoldersOfDrives(roots)) folders.push_back(recycle);
  for (const auto& root : roots) {
    for (const char16_t* name : {u"Program Files", u"Program Files (x86)", u"ProgramData", u"Users",
                                 u"Documents and Settings", u"System Volume Information"})
      folders.push_back(root + name);
  }
  for (const auto& profile : ProfileFolderList()) folders.push_back(profile);
  return folders;
}

}  // namespace

HRESULT CheckLocalDriveRoots(const std::vector<std::u16string>& drives) {
  const auto roots = EnumerateLocalDrives();
  for (const auto& drive : drives) {
    const bool local = drive.size() == 3 && std::any_of(roots.begin(), roots.end(), [&](const std::u16string& root) {
                         return EqualsNoCase(root, drive);
                       });
    if (!local) return E_INVALIDARG;
  }
  return S_OK;
}

std::vector<std::u16string> ComparableFolders(const std::vector<std::u16string>& folders) {
  std::vector<std::u16string> comparable;
  for (const auto& folder : folders) {
    std::u16string form = ComparableFolder(folder);
    if (form.size() > 3) comparable.push_back(std::move(form));
  }
  return comparable;
}

bool LiesInTempFolders(const std::u16string& path, const std::u16string& drive,
                       const std::vector<std::u16string>& comparable_folders) {
  const std::u16string file = ComparableFile(path);
  if (file.empty() || !StartsWithNoCase(file, drive)) return false;
  return std::any_of(comparable_folders.begin(), comparable_folders.end(), [&](const std::u16string& folder) {
    // Links along the path were resolved; one put in since is refused.
    return StartsWithNoCase(folder, drive) && file.size() > folder.size() &&
           win::fs::LiesWithinWithoutLinks(folder, file);
  });
}

HRESULT CheckAdviceScope(const std::list<TempDriveAdvice>& advice, const std::vector<std::u16string>& temp_folders) {
  const auto roots = EnumerateLocalDrives();
  const auto comparable = ComparableFolders(temp_folders);
  for (const auto& record : advice) {
    if (!record.recycleBinFound && record.files.empty()) continue;
    const bool local = std::any_of(roots.begin(), roots.end(),
                                   [&](const std::u16string& root) { return EqualsNoCase(root, record.drive); });
    if (!local) return E_ACCESSDENIED;
    for (const auto& file : record.files)
      if (!LiesInTempFolders(file.path, record.drive, comparable)) return E_ACCESSDENIED;
  }
  return S_OK;
}

std::vector<std::u16string> AcceptableTempFolders(const std::vector<std::u16string>& folders) {
  const auto roots = EnumerateLocalDrives();
  std::vector<std::u16string> system;
  for (const auto& folder : SystemFolders(roots)) {
    const std::u16string form = ComparableFolder(folder);
    if (!form.empty()) system.push_back(form);
  }
  std::vector<std::u16string> acceptable;
  for (const auto& folder : folders) {
    const std::u16string form = ComparableFolder(folder);
    if (form.size() <= 3 || !IsOnDrives(form, roots)) continue;
    const bool holds_system = std::any_of(system.begin(), system.end(), [&](const std::u16string& protected_folder) {
      return IsPathAtOrBelow(protected_folder, form);
    });
    if (!holds_system) acceptable.push_back(folder);
  }
  return acceptable;
}

HRESULT CheckTempFolderList(const std::vector<std::u16string>& folders) {
  return AcceptableTempFolders(folders).size() == folders.size() ? S_OK : E_INVALIDARG;
}
