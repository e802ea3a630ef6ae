// The registry tree text of RegistryTreeText.h.
#include "cleaner/tests/RegistryTreeText.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cleaner/RegistryAccess.h"
#include "win/core.h"
#include "win/text.h"
#include "win/uniquehandle.h"

// Builds one text for a registry key and everything below it, so that two states of a tree can be
// compared as plain strings. Each call opens its key with the backup privilege, writes the path,
// the security text and the sorted values, then calls itself for each subkey in sorted order and
// appends the result. A token or key that cannot be opened leaves a marker in the text instead of
// an error.
std::u16string TreeText(HKEY root, const std::u16string& path) {
  win::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put())) return u"<token>";
  ScopedPrivilege backup(token.Get(), SE_BACKUP_NAME);
  RegKeyHolder key;
  if (key.Open(root, path, KEY_READ, REG_OPTION_BACKUP_RESTORE) != 0) return u"\n<missing> " + path;
  std::u16string text = u"\n[" + path + u"] ";
  std::u16string sddl;
  if (ReadKeySecurityText(root, path, sddl) == 0) text += sddl;
  static const char16_t kHex[] = u"0123456789abcdef";
  std::vector<std::u16string> values;
  for (DWORD index = 0;; ++index) {
    WCHAR name[16384];
    DWORD name_size = 16384, type = 0, size = 0;
    if (RegEnumValueW(key.Get(), index, name, &name_size, nullptr, &type, nullptr, &size) != 0) break;
    std::vector<BYTE> data(size);
    // The first call left the name's length here, so the full capacity must be set again or the
    // second call finds the buffer too small.
    name_size = 16384;
    if (RegEnumValueW(key.Get(), index, name, &name_size, nullptr, &type, data.data(), &size) != 0) break;
    std::u16string line = u"\n  " + std::u16string(name, name_size) + u" " + win::FromUtf8(std::to_string(type)) + u" ";
    // High half first: a byte 0xA5 adds "a5".
    for (DWORD i = 0; i < size; ++i) line += {kHex[data[i] >> 4], kHex[data[i] & 15]};
    values.push_back(std::move(line));
  }
  // Content, not the order values were written in.
  std::sort(values.begin(), values.end());
  for (const std::u16string& line : values) text += line;
  std::vector<std::u16string> names;
  EnumSubKeyNames(key.Address(), names);
  std::sort(names.begin(), names.end());
  for (const std::u16string& name : names) text += TreeText(root, path + u"\\" + name);
  return text;
}
