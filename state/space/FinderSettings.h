// The duplicate finder's settings: the options value with its category
// bits, the five extension lists, the two lists of folders avoided, their
// defaults and their values under HKEY_CURRENT_USER
// "Software\Ostrel\Calvorix\2.0".
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

// Category bits of "RecyclerOptions" and the extension list of each.
enum EFinderCategory : LONG {
  kCategoryText = 0x08,
  kCategoryPictures = 0x10,
  kCategoryVideos = 0x20,
  kCategoryOther = 0x40,
  kCategoryMusic = 0x80,
};
inline constexpr LONG kDefaultFinderOptions = 0x38;

class CFinderSettings {
 public:
  // The extension lists in the order a scan searches them.
  enum EList { kText, kPictures, kVideos, kOther, kMusic, kListCount };

  // Defaults, then the stored values (options and extension lists), then
  // the two avoid lists, each built and stored when it cannot be read.
  void Load();
  void ApplyDefaultSettings();

  // Writers: the HRESULT of the first failing registry call, else S_OK.
  HRESULT SaveOptions() const;
  HRESULT SaveExtensions(EList list) const;
  HRESULT SaveAvoidDirectories() const;
  HRESULT SaveAvoidDirectoriesRecursive() const;

  // The extensions of the selected categories, each once (without case);
  // "*.*" or ".*" among them stands alone for every file.
  std::vector<std::u16string> SelectedExtensions() const;

  LONG options = kDefaultFinderOptions;
  std::vector<std::u16string> extensions[kListCount];
  std::vector<std::u16string> avoid;
  std::vector<std::u16string> avoid_recursive;

 private:
  bool LoadAvoidList(const char16_t* value_name, std::vector<std::u16string>& list) const;
};

// The value names of the stored settings.
inline constexpr char16_t kRecyclerOptionsValue[] = u"RecyclerOptions";
inline constexpr char16_t kRecycleLastRunValue[] = u"RecycleLastRun";
const char16_t* ExtensionValueName(CFinderSettings::EList list);
