// The category loop's table: one entry per category of the advice, in list
// order (COM/ActiveX, Startup, Shared DLLs, Fonts, Application Info, File
// Extensions, Shared Folders, Help Files, MRU List). The analysis pass runs
// the entry's scan once per key set, in order, on the category's list.
//
// A category's rules plug in here: declare its scan below (it builds the
// category's scanner with the key set, runs it on the list and destroys
// it) and name it in its entry in CategoryScanners.cpp. An entry without a
// scan still reports its progress codes and finds nothing.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "cleaner/FileNameSet.h"
#include "cleaner/Notifier.h"
#include "common/records/RegCleanerAdvice.h"
#include "win/registry.h"

using KeySet = std::vector<std::u16string>;

// One run of a category's scanner over one key set.
using CategoryScan = void (*)(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys,
                              RegistryIssueList& list);

struct CategoryEntry {
  CategoryScan scan;
  // The first key set, then the second (32-bit view) when there is one.
  std::vector<KeySet> key_sets;
};

const std::array<CategoryEntry, kCategoryCount>& CategoryTable();

// The scans of the categories, one per entry.
void ScanComActiveX(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list);
void ScanStartup(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list);
void ScanSharedDlls(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list);
void ScanFonts(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list);
void ScanAppInfo(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list);
void ScanFileExtensions(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys,
                        RegistryIssueList& list);
void ScanSharedFolders(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list);
void ScanHelpFiles(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list);
void ScanMruList(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list);

// An MRU list under `key` ("MRUList" naming its entries by their letters),
// judged entry by entry: when an entry cannot be read or is not sound, the
// advice rewrites the list with the sound entries renamed a, b, c ... in
// their order; otherwise it does nothing.
IssueActions CheckMruList(HKEY key, const std::function<bool(const std::u16string& entry)>& is_sound);
