// Recent shortcuts, Run history and the shared helpers (see
// ComputerHistory.h).
#include "state/privacy/ComputerHistory.h"

#include <cstdio>
#include <vector>

#include "common/toolframe/ToolServices.h"
#include "state/privacy/FileRoutines.h"
#include "state/privacy/browsers/BrowserSupport.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

// Counts and deletes two traces of a user: the shortcuts in a folder and the values of the Run
// history key. Counting and clearing the Run history share one key opener and one list of value
// names, so both look at the same values. What is counted and what is deleted still differ. The
// shortcut count takes whatever matches the pattern, while the deletion passes over folders and
// links; the Run count takes only well-formed strings, while clearing removes a listed value of
// any type.
constexpr char16_t kRunMruKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU";

// "a" to "z", then "MRUList".
std::vector<std::u16string> RunHistoryValueNames() {
  std::vector<std::u16string> names;
  for (char16_t letter = u'a'; letter <= u'z'; ++letter) names.push_back(std::u16string(1, letter));
  names.push_back(u"MRUList");
  return names;
}

// With `plain_open` the `access` argument is ignored. A `key_name` of "S-1-5-18" opens
// "S-1-5-18\Software\...\RunMRU" below HKEY_USERS.
LONG OpenRunMruKey(const std::u16string& key_name, REGSAM access, bool plain_open, HKEY* key) {
  const HKEY root = key_name.empty() ? HKEY_CURRENT_USER : HKEY_USERS;
  const std::u16string path = key_name.empty() ? std::u16string(kRunMruKey) : key_name + u"\\" + kRunMruKey;
  return plain_open ? RegOpenKeyW(root, path.c_str(), key) : RegOpenKeyExW(root, path.c_str(), 0, access, key);
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

bool IsWellFormedString(HKEY key, const std::u16string& name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || !IsStringType(type))
    return false;
  // A value of 5 bytes is read into room for 4; that read fails with ERROR_MORE_DATA, so an odd
  // size counts as malformed.
  size &= ~1u;
  // The two spare bytes keep the buffer from being empty for a value of size 0, so data() points
  // at real memory.
  std::vector<BYTE> data(size + 2, 0);
  DWORD read = size;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &read) != ERROR_SUCCESS || !IsStringType(type))
    return false;
  if (read == 0) return true;
  if (read % 2 != 0) return false;
  // "ab" stored with its terminator is 6 bytes ending in two zeros and passes; the bare 4 bytes do
  // not.
  return data[read - 2] == 0 && data[read - 1] == 0;
}

}  // namespace

HRESULT CountRecentShortcuts(const std::u16string& folder, int& count) {
  count = 0;
  if (folder.empty()) return E_INVALIDARG;
  const std::u16string pattern = WithTrailingBackslash(folder) + u"*.lnk";
  WIN32_FIND_DATAW data{};
  win::UniqueFindHandle find(FindFirstFileW(pattern.c_str(), &data));
  // A search that cannot start, for whatever reason, counts as no shortcuts.
  if (!find) return S_OK;
  do {
    ++count;
  } while (FindNextFileW(find.Get(), &data));
  return S_OK;
}

HRESULT DeleteRecentShortcuts(const std::u16string& folder) {
  if (folder.empty()) return E_INVALIDARG;
  // Opened once without following a link, the shortcuts deleted relative to
  // it: a Recent folder swapped for a link after the caller's check leads
  // nowhere else.
  win::fs::CLinkSafeFolder recent;
  switch (const DWORD error = recent.Open(folder)) {
    case ERROR_SUCCESS:
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_CANT_ACCESS_FILE:
      return S_OK;  // nothing of the user's there
    default:
      return HRESULT_FROM_WIN32(error);
  }
  std::vector<win::fs::FolderEntry> entries;
  // The listing is complete before the first deletion, so deleting cannot disturb it.
  if (const DWORD error = recent.List(&entries)) return HRESULT_FROM_WIN32(error);
  for (const win::fs::FolderEntry& entry : entries) {
    // A folder or link named like a shortcut is no shortcut.
    if ((entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !HasExtension(entry.name, u".lnk"))
      continue;
    const DWORD error = recent.DeleteEntry(entry, false);
    // An entry that vanished since the listing is already what was wanted; ERROR_FILE_INVALID
    // likewise only passes over that entry.
    if (error && error != ERROR_FILE_NOT_FOUND && error != ERROR_FILE_INVALID) return HRESULT_FROM_WIN32(error);
  }
  return S_OK;
}

LONG CountRunHistory(const std::u16string& key_name, int& count) {
  HKEY opened = nullptr;
  if (LONG error = OpenRunMruKey(key_name, KEY_READ, false, &opened)) return error;
  win::UniqueKey key(opened);
  count = 0;
  for (const std::u16string& name : RunHistoryValueNames())
    if (IsWellFormedString(key.Get(), name)) ++count;
  return 0;
}

LONG ClearRunHistory(const std::u16string& key_name) {
  HKEY opened = nullptr;
  // A key that does not open is taken as having nothing to clear.
  if (OpenRunMruKey(key_name, 0, true, &opened) != ERROR_SUCCESS) return 0;
  win::UniqueKey key(opened);
  // The results are ignored so that an absent letter does not keep the later values from being
  // deleted.
  for (const std::u16string& name : RunHistoryValueNames()) RegDeleteValueW(key.Get(), name.c_str());
  return 0;
}

void DestroyStringPair(std::pair<std::u16string, std::u16string>& pair) {
  pair.second.clear();
  // clear() alone may keep the memory; shrink_to_fit asks for its release.
  pair.second.shrink_to_fit();
  pair.first.clear();
  pair.first.shrink_to_fit();
}
