// The space tools' registry and list helpers (see SpaceRegistry.h).
#include "SpaceRegistry.h"

#include <cstring>

#include "StringSplit.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/security.h"

namespace {

// Reads and writes registry strings and string lists, lists subkeys, switches token privileges and
// converts between lists and separated text. The registry readers check type and size before they
// accept data, and report problems as Win32 error codes. The multi-string reader and writer agree
// on the layout, so a list that is written reads back the same as long as it fits the reader's
// fixed buffer and no item contains a NUL.
constexpr DWORD kMultiStringBytes = 32768;
// Counted in UTF-16 units, not bytes, and far above the 255 characters Windows allows in a key
// name, so no name is too long for the buffer.
constexpr DWORD kNameUnits = 16384;

}  // namespace

// Asks for the size first, then reads into a buffer of that size. On any error `result` keeps its
// former content; variables in a REG_EXPAND_SZ value are not expanded.
DWORD ReadRegistryString(HKEY key, const char16_t* value_name, std::u16string& result) {
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, value_name, nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  if (size == 0) {
    result.clear();
    return ERROR_SUCCESS;
  }
  if (size % 2 != 0) return ERROR_INVALID_DATA;
  std::u16string buffer(size / 2, u'\0');
  status = RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  if (status != ERROR_SUCCESS) return status;
  // The value may have been replaced between the two queries, so type and size are checked again;
  // one that grew has already failed with ERROR_MORE_DATA.
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size % 2 != 0) return ERROR_INVALID_DATA;
  buffer.resize(size / 2);
  if (buffer.empty()) {
    result.clear();
    return ERROR_SUCCESS;
  }
  // The terminator is required and exactly one is removed: 6 bytes holding "ab" and a NUL become
  // the two units "ab".
  if (buffer.back() != u'\0') return ERROR_INVALID_DATA;
  buffer.pop_back();
  result = buffer;
  return ERROR_SUCCESS;
}

DWORD ReadRegistryMultiString(HKEY key, const char16_t* value_name, std::vector<std::u16string>& list) {
  list.clear();
  std::u16string units(kMultiStringBytes / 2, u'\0');
  DWORD type = 0;
  DWORD size = kMultiStringBytes;
  const LSTATUS status =
      RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &size);
  // A value above 32768 bytes ends here with ERROR_MORE_DATA, and the list stays empty.
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_MULTI_SZ || size % 2 != 0 || size < 2) return ERROR_INVALID_DATA;
  units.resize(size / 2);
  // The closing NUL of the list, written after the last string's own NUL.
  if (units.back() != u'\0') {
    units.push_back(u'\0');  // the last string's terminator was missing
  } else if (units.size() == 1) {
    return ERROR_SUCCESS;  // the empty list
  } else if (units[units.size() - 2] == u'\0') {
    // Drops the closing NUL so that every NUL left ends one string: a, NUL, b, NUL, NUL loses its
    // last unit and yields "a" and "b". Two NULs alone yield one empty string.
    units.pop_back();
  }
  std::vector<std::u16string> read;
  std::size_t start = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] != u'\0') continue;
    read.emplace_back(units, start, i - start);
    start = i + 1;
  }
  list = std::move(read);
  return ERROR_SUCCESS;
}

// Each item gets its own NUL and the list one more, so "a" and "b" take 5 units or 10 bytes. An
// empty list is a single NUL, which the reader above recognises.
DWORD WriteRegistryMultiString(HKEY key, const char16_t* value_name, const std::vector<std::u16string>& list) {
  std::u16string data;
  for (const auto& item : list) {
    data += item;
    data += u'\0';
  }
  data += u'\0';
  const LSTATUS status = RegSetValueExW(key, value_name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                        static_cast<DWORD>(data.size() * sizeof(char16_t)));
  if (status != ERROR_SUCCESS) return status;
  RegFlushKey(key);
  return ERROR_SUCCESS;
}

void ListSubkeyNames(HKEY key, std::vector<std::u16string>& names) {
  names.clear();
  if (!key) return;
  std::u16string name(kNameUnits, u'\0');
  for (DWORD index = 0;; ++index) {
    // RegEnumKeyExW overwrites the length with that of the name found, so the full capacity must
    // be set again for each call.
    DWORD length = kNameUnits;
    if (RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), length);
  }
}

// Sets `changed` only if this call really switched the privilege, so a caller can tell whether
// there is anything to restore. Success with `changed` false means it was already in the wanted
// state.
DWORD SetTokenPrivilege(HANDLE token, const char16_t* privilege, bool enable, bool& changed) {
  changed = false;
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, privilege, &luid)) return GetLastError();
  std::vector<BYTE> buffer(1025);
  DWORD needed = 0;
  while (!GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    const DWORD error = GetLastError();
    // Retries only while the reported need exceeds the buffer, so each round grows it and the loop
    // cannot spin on the same size.
    if ((error != ERROR_MORE_DATA && error != ERROR_INSUFFICIENT_BUFFER) || needed <= buffer.size()) return error;
    buffer.resize(needed);
  }
  const auto* held = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < held->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& entry = held->Privileges[i];
    if (entry.Luid.LowPart != luid.LowPart || entry.Luid.HighPart != luid.HighPart) continue;
    const bool enabled = entry.Attributes & SE_PRIVILEGE_ENABLED;
    if (enabled == enable) return ERROR_SUCCESS;
  }
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Luid = luid;
  wanted.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  if (!AdjustTokenPrivileges(token, FALSE, &wanted, sizeof(wanted), nullptr, nullptr)) return GetLastError();
  // AdjustTokenPrivileges succeeds even when it assigned nothing, so the last error must be read
  // right away, before another call replaces it.
  const DWORD outcome = GetLastError();
  if (outcome != ERROR_SUCCESS) return outcome;  // ERROR_NOT_ALL_ASSIGNED: not held
  changed = true;
  return ERROR_SUCCESS;
}

void SplitToList(const std::u16string& text, const std::u16string& separators, std::vector<std::u16string>& list) {
  StringSplit(text, list, separators);
}

// Puts the separator before every item but the first, giving "a|b" for two items. Nothing is
// escaped, so an item containing '|' would come back from a split as two.
std::u16string JoinStringList(const std::vector<std::u16string>& list) {
  std::u16string joined;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) joined += u'|';
    joined += list[i];
  }
  return joined;
}
