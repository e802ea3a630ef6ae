// The duplicate finder's settings (see FinderSettings.h).
#include "state/space/FinderSettings.h"

#include <set>

#include "common/toolframe/LastRun.h"
#include "state/base/PathUtilities.h"
#include "state/base/SearchScope.h"
#include "state/base/SpaceRegistry.h"
#include "state/base/TempFolders.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

// Holds folders whose own files are skipped while the folders below them are still searched; the
// recursive value next to it shuts out whole trees.
constexpr char16_t kAvoidValue[] = u"DupDirsAvoid";
constexpr char16_t kAvoidRecursiveValue[] = u"DupDirsAvoidRecursive";

// The position in this table is the EList value, so the rows must stay in the order text,
// pictures, videos, other, music. kCategoryBits and the names in ExtensionValueName follow the
// same order, and a list moved in one has to move in all three.
const std::vector<std::u16string> kDefaultExtensions[CFinderSettings::kListCount] = {
    {u".txt", u".doc", u".docx", u".rtf", u".pdf", u".htm", u".html", u".wpd", u".wri"},
    {u".bmp", u".jpg", u".gif", u".tif", u".jpeg", u".png"},
    {u".avi", u".mpg", u".mov", u".mp4", u".mpeg", u".wmv", u".flv", u".swf"},
    {u".tmp"},
    {u".mp3", u".wav", u".midi", u".aac", u".ogg", u".wma"},
};

// Bit i decides whether extensions[i] is searched. The default options 0x38 are 0x08 + 0x10 +
// 0x20, so text, pictures and videos start selected, other and music not.
const LONG kCategoryBits[CFinderSettings::kListCount] = {kCategoryText, kCategoryPictures, kCategoryVideos,
                                                         kCategoryOther, kCategoryMusic};

// RegCreateKeyExW opens the key when it exists and makes it otherwise, so saving options or
// extensions works for a user who has no settings yet.
HRESULT CreateSettingsKey(win::UniqueKey& key) {
  return HRESULT_FROM_WIN32(RegCreateKeyExW(HKEY_CURRENT_USER, kToolSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, key.Put(),
                                            nullptr));
}

// The avoid lists are written only where the key exists already.
HRESULT SaveJoined(const char16_t* value_name, const std::vector<std::u16string>& list) {
  win::UniqueKey key;
  // Open gives 0 on success, so a missing key ends here with its error and nothing is created.
  // Load ignores that result and builds the list again next time.
  if (LSTATUS status = key.Open(HKEY_CURRENT_USER, kToolSettingsKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE))
    return HRESULT_FROM_WIN32(status);
  const std::u16string joined = JoinStringList(list);
  // The byte count takes in the terminating null, as REG_SZ data should: 10 joined characters are
  // stored as 22 bytes.
  return HRESULT_FROM_WIN32(RegSetValueExW(key.Get(), value_name, 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(joined.c_str()),
                                           static_cast<DWORD>((joined.size() + 1) * sizeof(char16_t))));
}

}  // namespace

const char16_t* ExtensionValueName(CFinderSettings::EList list) {
  // Indexed by EList without a range check, so kListCount must never be passed.
  static const char16_t* const kNames[CFinderSettings::kListCount] = {
      u"TextExtensions", u"PicturesExtensions", u"VideosExtensions", u"OtherExtensions", u"MusicExtensions"};
  return kNames[list];
}

void CFinderSettings::ApplyDefaultSettings() {
  options = kDefaultFinderOptions;
  for (int i = 0; i < kListCount; ++i) extensions[i] = kDefaultExtensions[i];
}

void CFinderSettings::Load() {
  // The defaults go in first, so each value that cannot be read below simply keeps its default.
  ApplyDefaultSettings();
  win::UniqueKey key;
  if (!key.Open(HKEY_CURRENT_USER, kToolSettingsKey, KEY_READ)) {
    DWORD value = 0;
    if (win::registry::ReadDword(key.Get(), kRecyclerOptionsValue, value) == ERROR_SUCCESS)
      options = static_cast<LONG>(value);
    for (int i = 0; i < kListCount; ++i) {
      // Read into a list of its own, so a failed read cannot disturb the default already in place.
      std::vector<std::u16string> read;
      if (ReadRegistryMultiString(key.Get(), ExtensionValueName(static_cast<EList>(i)), read) == ERROR_SUCCESS)
        extensions[i] = std::move(read);
    }
  }
  // A list that can be read is kept whatever it holds. Only an unreadable one is built from the
  // drives, and it serves this run even when storing it fails.
  if (!LoadAvoidList(kAvoidRecursiveValue, avoid_recursive)) {
    avoid_recursive = BuildExcludedFolders(EnumerateLocalDrives());
    SaveAvoidDirectoriesRecursive();
  }
  if (!LoadAvoidList(kAvoidValue, avoid)) {
    avoid = EnumerateLocalDrives();
    SaveAvoidDirectories();
  }
}

bool CFinderSettings::LoadAvoidList(const char16_t* value_name, std::vector<std::u16string>& list) const {
  win::UniqueKey key;
  if (key.Open(HKEY_CURRENT_USER, kToolSettingsKey, KEY_READ)) return false;
  std::u16string joined;
  if (win::registry::ReadString(key.Get(), value_name, joined)) return false;
  // Windows allows no "|" in file names, so splitting there cannot cut a folder path in two.
  SplitToList(joined, u"|", list);
  return true;
}

HRESULT CFinderSettings::SaveOptions() const {
  win::UniqueKey key;
  if (HRESULT hr = CreateSettingsKey(key); FAILED(hr)) return hr;
  // The bits go out unchanged as a DWORD and Load casts them back to LONG, so the value survives
  // the round trip.
  const DWORD value = static_cast<DWORD>(options);
  return HRESULT_FROM_WIN32(RegSetValueExW(key.Get(), kRecyclerOptionsValue, 0, REG_DWORD,
                                           reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

HRESULT CFinderSettings::SaveExtensions(EList list) const {
  win::UniqueKey key;
  if (HRESULT hr = CreateSettingsKey(key); FAILED(hr)) return hr;
  return HRESULT_FROM_WIN32(WriteRegistryMultiString(key.Get(), ExtensionValueName(list), extensions[list]));
}

HRESULT CFinderSettings::SaveAvoidDirectories() const { return SaveJoined(kAvoidValue, avoid); }

HRESULT CFinderSettings::SaveAvoidDirectoriesRecursive() const {
  return SaveJoined(kAvoidRecursiveValue, avoid_recursive);
}

std::vector<std::u16string> CFinderSettings::SelectedExtensions() const {
  std::vector<std::u16string> selected;
  std::set<std::u16string> seen;  // lower-cased
  for (int i = 0; i < kListCount; ++i) {
    if (!(options & kCategoryBits[i])) continue;
    for (const auto& extension : extensions[i]) {
      // One wildcard in a selected category covers everything, so it replaces whatever was
      // gathered before it; in a category not selected it has no effect.
      if (extension == u"*.*" || extension == u".*") return {u"*.*"};
      std::u16string folded = extension;
      CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
      // Only the lower-cased copy is compared. With .JPG in one list and .jpg in a later one, .JPG
      // alone is returned, in its own spelling and place.
      if (seen.insert(folded).second) selected.push_back(extension);
    }
  }
  return selected;
}
