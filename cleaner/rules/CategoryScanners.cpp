// The category loop's table: the key sets each category's scanner runs
// over, native first and the 32-bit view second, and the scan that runs.
#include "cleaner/rules/CategoryScanners.h"

#include "cleaner/RegistryAccess.h"
#include "cleaner/ScanUtilities.h"

namespace {

// Supplies the table that pairs each category's scan with its key sets, and the judge for MRU
// lists. The paths below are combined into the table on the first call of CategoryTable and kept
// from then on. They are built during start-up, so the table must not be asked for from another
// file's static initialiser, which may run before them.
const std::u16string kClasses = u"SOFTWARE\\Classes";
const std::u16string kClasses32 = u"SOFTWARE\\Classes\\Wow6432Node";
const std::u16string kWindows = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const std::u16string kWindows32 = u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion";
const std::u16string kWindowsNt = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const std::u16string kWindowsNt32 = u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion";

// The order is a contract with ScanComActiveX, which takes the keys by position (CLSID, classes,
// AppID, TypeLib, Interface) and does nothing with fewer than five.
KeySet ComKeys(const std::u16string& classes) {
  return {classes + u"\\CLSID", classes, classes + u"\\AppID", classes + u"\\TypeLib", classes + u"\\Interface"};
}

}  // namespace

const std::array<CategoryEntry, kCategoryCount>& CategoryTable() {
  // An entry's position is its category, so new ones must follow the advice's order. The compiler
  // refuses more than kCategoryCount entries, but a missing one leaves a null scan at the end.
  static const std::array<CategoryEntry, kCategoryCount> table = {{
      // COM/ActiveX
      {ScanComActiveX, {ComKeys(kClasses), ComKeys(kClasses32)}},
      // Startup: the scanner's user and machine key paths are both the Run key.
      {ScanStartup, {{kWindows + u"\\Run", kWindows + u"\\Run"}, {kWindows32 + u"\\Run", kWindows32 + u"\\Run"}}},
      // Shared DLLs
      {ScanSharedDlls, {{kWindows + u"\\SharedDLLs"}, {kWindows32 + u"\\SharedDLLs"}}},
      // Fonts
      {ScanFonts, {{kWindowsNt + u"\\Fonts"}, {kWindowsNt32 + u"\\Fonts"}}},
      // Application Info
      {ScanAppInfo,
       {{kWindows + u"\\App Paths", kWindows + u"\\Uninstall"},
        {kWindows32 + u"\\App Paths", kWindows32 + u"\\Uninstall"}}},
      // File Extensions
      {ScanFileExtensions,
       {{kClasses, kClasses + u"\\Applications", kWindows + u"\\Explorer\\FileExts"},
        {kClasses32, kClasses32 + u"\\Applications", kWindows32 + u"\\Explorer\\FileExts"}}},
      // Shared Folders: the scanner's own key, one run only.
      {ScanSharedFolders, {{}}},
      // Help Files
      {ScanHelpFiles,
       {{u"SOFTWARE\\Microsoft\\Windows\\Help", u"SOFTWARE\\Microsoft\\Windows\\HTML Help"},
        {u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\Help", u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\HTML Help"}}},
      // MRU List
      {ScanMruList, {{kWindows + u"\\Explorer\\RunMRU"}, {kWindows32 + u"\\Explorer\\RunMRU"}}},
  }};
  return table;
}

IssueActions CheckMruList(HKEY key, const std::function<bool(const std::u16string& entry)>& is_sound) {
  IssueActions actions;
  std::u16string order;
  // A key without a readable, non-empty MRUList gets no advice, whatever other values it holds.
  if (win::registry::ReadString(key, u"MRUList", order) != 0 || order.empty()) return actions;
  std::vector<std::u16string> sound;
  bool broken = false;
  // Each character of MRUList is itself the name of a value. Values that it does not name are
  // never looked at.
  for (char16_t letter : order) {
    const std::u16string name(1, letter);
    std::u16string entry;
    if (win::registry::ReadString(key, name.c_str(), entry) != 0 || !is_sound(entry)) {
      // The loop goes on after a bad entry, because the rewrite needs all the sound ones.
      broken = true;
      continue;
    }
    sound.push_back(entry);
  }
  if (!broken) return actions;
  actions.flags = kReplaceValues;
  std::u16string letters;
  for (std::size_t k = 0; k < sound.size(); ++k) {
    // Renaming closes the gaps: with MRUList "cab" and a bad "a", the text of "c" becomes "a", "b"
    // keeps its name, and the new MRUList is "ab".
    const std::u16string name(1, static_cast<char16_t>(u'a' + k));
    actions.new_values.emplace_back(name, sound[k]);
    letters += name;
  }
  // With no sound entry left, the advice carries the replace flag and no new values, not an empty
  // MRUList.
  if (!sound.empty()) actions.new_values.emplace_back(u"MRUList", letters);
  return actions;
}
