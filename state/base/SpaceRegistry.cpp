// The space tools' registry and list helpers (see SpaceRegistry.h).
#include "state/base/SpaceRegistry.h"

#include <utility>

#include "common/settings/RegistryStream.h"
#include "win/errors.h"

namespace {

// Stores string lists as registry multi-strings and reads them back unchanged, empty strings
// included. Writing ends each string with a NUL and adds one to close the list; reading strips
// that closing NUL, then cuts at each one left.
constexpr DWORD kMultiStringBytes = 32768;

}  // namespace

DWORD ReadRegistryMultiString(HKEY key, const char16_t* value_name, std::vector<std::u16string>& list) {
  list.clear();
  std::u16string units(kMultiStringBytes / 2, u'\0');
  DWORD type = 0;
  DWORD size = kMultiStringBytes;
  const LSTATUS status =
      RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &size);
  // A value larger than the buffer ends here with ERROR_MORE_DATA, and the list stays empty.
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_MULTI_SZ || size % 2 != 0 || size < 2) return ERROR_INVALID_DATA;
  units.resize(size / 2);
  // The closing NUL of the list, written after the last string's own NUL.
  if (units.back() != u'\0') {
    // The units a, NUL, b become a, NUL, b, NUL, so the loop below, which emits a string only at a
    // NUL, does not lose b.
    units.push_back(u'\0');  // the last string's terminator was missing
  } else if (units.size() == 1) {
    return ERROR_SUCCESS;  // the empty list
  } else if (units[units.size() - 2] == u'\0') {
    // A list holding one empty string is stored as two NULs; dropping one leaves a single NUL,
    // which the loop reads as one empty string.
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

std::u16string JoinStringList(const std::vector<std::u16string>& list) {
  std::u16string joined;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) joined += u'|';
    joined += list[i];
  }
  return joined;
}
