// The category loop's table: the key sets each category's scanner runs
// over, native first and the 32-bit view second, and the scan that runs.
#include "CategoryScanners.h"

namespace {

const std::u16string kClasses = u"SOFTWARE\\Classes";
const std::u16string kClasses32 = u"SOFTWARE\\Classes\\Wow6432Node";
const std::u16string kWindows = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const std::u16string kWindows32 = u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion";
const std::u16string kWindowsNt = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const std::u16string kWindowsNt32 = u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion";

KeySet ComKeys(const std::u16string& classes) {
  return {classes + u"\\CLSID", classes, classes + u"\\AppID", classes + u"\\TypeLib", classes + u"\\Interface"};
}

}  // namespace

const std::array<CategoryEntry, kCategoryCount>& CategoryTable() {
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
       {{kWindows + u"\\App Paths", kWindows + u"\\Uninstall"}, {kWindows32 + u"\\App Paths", kWindows32 + u"\\Uninstall"}}},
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
