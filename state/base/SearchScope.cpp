// Local drives and their system folders (see SearchScope.h).
#include "state/base/SearchScope.h"

#include "state/base/PathUtilities.h"
#include "win/fs.h"
#include "win/strings.h"

namespace {

// Finds the local drives and composes the paths of their system folders. Drive roots from the
// enumeration feed the per-root functions, and the plural forms run one of these over each root
// and join the results in drive order. Windows and Program Files folders are probed on disk,
// recycle folders are only named.
std::u16string WithBackslash(const std::u16string& root) {
  if (root.empty() || root.back() == u'\\') return root;
  return root + u'\\';
}

template <typename PerRoot>
std::vector<std::u16string> OfDrives(const std::vector<std::u16string>& roots, PerRoot per_root) {
  std::vector<std::u16string> folders;
  for (const auto& root : roots) {
    const auto some = per_root(root);
    folders.insert(folders.end(), some.begin(), some.end());
  }
  return folders;
}

}  // namespace

bool IsFloppyDevice(char16_t letter) {
  // QueryDosDeviceW takes the drive as "C:", without a trailing backslash.
  const char16_t drive[] = {letter, u':', 0};
  WCHAR device[1024] = {};
  if (!QueryDosDeviceW(drive, device, 1024)) return false;
  std::u16string text = device;
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text.find(u"\\floppy") != std::u16string::npos;
}

std::vector<std::u16string> EnumerateLocalDrives() {
  std::vector<std::u16string> roots;
  const DWORD present = GetLogicalDrives();
  for (char16_t letter = u'C'; letter <= u'Z'; ++letter) {
    // Bit 0 of the mask stands for drive A, so C is tested with bit 2.
    if (!(present & (1u << (letter - u'A')))) continue;
    const std::u16string root{letter, u':', u'\\'};
    const UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) continue;
    // Needed besides the type test, since a floppy drive also reports itself as removable.
    if (IsFloppyDevice(letter)) continue;
    roots.push_back(root);
  }
  return roots;
}

std::vector<std::u16string> GetRecycleFolders(const std::u16string& root) {
  if (root.empty()) return {};
  const std::u16string base = WithBackslash(root);
  // Nothing is probed here, so callers must cope with names that do not exist on the drive.
  return {base + u"RECYCLER", base + u"$Recycle.Bin", base + u"RECYCLED"};
}

std::vector<std::u16string> GetWindowsFolders(const std::u16string& root) {
  std::vector<std::u16string> folders;
  if (root.empty()) return folders;
  const std::u16string base = WithBackslash(root);
  for (const char16_t* name : {u"WINDOWS", u"WINNT", u"WIN000"}) {
    const std::u16string folder = base + name;
    // The subfolder tells an installed system from a folder that merely bears the name.
    if (PathExists(folder + u"\\system32")) folders.push_back(folder);
  }
  return folders;
}

std::vector<std::u16string> GetProgramFilesFolder(const std::u16string& root) {
  if (root.empty()) return {};
  // The running system's folder name is applied to each root, so a folder named differently on
  // another drive is not found.
  const std::u16string folder = WithBackslash(root) + GetProgramFilesFolderName();
  if (!PathExists(folder)) return {};
  return {folder};
}

std::vector<std::u16string> GetRecycleFoldersOfDrives(const std::vector<std::u16string>& roots) {
  return OfDrives(roots, GetRecycleFolders);
}

std::vector<std::u16string> GetWindowsFoldersOfDrives(const std::vector<std::u16string>& roots) {
  // Named through a lambda: the drive list has a GetWindowsFolders of its own.
  return OfDrives(roots, [](const std::u16string& root) { return GetWindowsFolders(root); });
}

std::vector<std::u16string> GetProgramFilesFoldersOfDrives(const std::vector<std::u16string>& roots) {
  return OfDrives(roots, GetProgramFilesFolder);
}
