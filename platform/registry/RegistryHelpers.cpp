// The win::registry conveniences declared at the end of win/registry.h:
// one call that opens, reads or writes, and closes; and the shell's copy
// of a key tree, SHCopyKeyW, made of the same public calls.
#include <cstring>
#include <new>

#include "win/errors.h"
#include "win/registry.h"
#include "win/shlwapi.h"
#include "win/uniquehandle.h"

namespace win::registry {
namespace {

constexpr DWORD kFirstReadBytes = 512;

LSTATUS Write(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type, const void* data,
              std::size_t size) {
  if (size > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
  win::UniqueKey key;
  LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                                   key.Put(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExW(key.Get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}

}  // namespace

LSTATUS ReadRaw(HKEY key, const char16_t* name, DWORD* type, std::vector<BYTE>* data) {
  // Most values fit the first buffer, which saves a size query; a larger
  // one (or one that grew meanwhile) is asked again with the size given.
  DWORD size = kFirstReadBytes;
  for (int attempt = 0; attempt < 8; ++attempt) {
    try {
      data->assign(size, 0);
    } catch (const std::bad_alloc&) {
      return ERROR_OUTOFMEMORY;
    }
    LSTATUS status = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
    if (status == ERROR_SUCCESS) {
      data->resize(size);
      return status;
    }
    if (status != ERROR_MORE_DATA) return status;
  }
  return ERROR_MORE_DATA;
}

LSTATUS GetRaw(HKEY root, const std::u16string& path, const std::u16string& name, DWORD* type,
               std::vector<BYTE>* data) {
  win::UniqueKey key;
  LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.Put());
  if (status != ERROR_SUCCESS) return status;
  return ReadRaw(key.Get(), name.c_str(), type, data);
}

LSTATUS SetString(HKEY root, const std::u16string& path, const std::u16string& name, const std::u16string& value,
                  DWORD type) {
  // The stored bytes count the terminator, as REG_SZ writers do.
  return Write(root, path, name, type, value.c_str(), (value.size() + 1) * sizeof(WCHAR));
}

LSTATUS SetDword(HKEY root, const std::u16string& path, const std::u16string& name, DWORD value) {
  return Write(root, path, name, REG_DWORD, &value, sizeof value);
}

LSTATUS SetQword(HKEY root, const std::u16string& path, const std::u16string& name, ULONGLONG value) {
  return Write(root, path, name, REG_QWORD, &value, sizeof value);  // little-endian: low dword first
}

LSTATUS SetBinary(HKEY root, const std::u16string& path, const std::u16string& name, const void* data, std::size_t size,
                  DWORD type) {
  return Write(root, path, name, type, data, size);
}

LSTATUS SetMultiString(HKEY root, const std::u16string& path, const std::u16string& name,
                       const std::vector<std::u16string>& strings) {
  std::u16string block;
  for (const auto& s : strings) {
    block += s;
    block += u'\0';
  }
  block += u'\0';
  return Write(root, path, name, REG_MULTI_SZ, block.data(), block.size() * sizeof(WCHAR));
}

LSTATUS ReadString(HKEY key, const char16_t* name, std::u16string& text) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (LSTATUS status = ReadRaw(key, name, &type, &data); status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  if (data.size() % 2 != 0) return ERROR_INVALID_DATA;
  std::u16string units(data.size() / 2, u'\0');
  if (!data.empty()) std::memcpy(units.data(), data.data(), data.size());
  if (!units.empty() && units.back() != u'\0') return ERROR_INVALID_DATA;
  // The text ends at its first NUL.
  const std::size_t end = units.find(u'\0');
  if (end != std::u16string::npos) units.resize(end);
  text = std::move(units);
  return ERROR_SUCCESS;
}

LSTATUS ReadDword(HKEY key, const char16_t* name, DWORD& value) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (LSTATUS status = ReadRaw(key, name, &type, &data); status != ERROR_SUCCESS) return status;
  if (type != REG_DWORD || data.size() != sizeof(DWORD)) return ERROR_FILE_NOT_FOUND;
  std::memcpy(&value, data.data(), sizeof(DWORD));
  return ERROR_SUCCESS;
}

LSTATUS ReadQword(HKEY key, const char16_t* name, ULONGLONG& value) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (LSTATUS status = ReadRaw(key, name, &type, &data); status != ERROR_SUCCESS) return status;
  if (type != REG_QWORD || data.size() != sizeof(ULONGLONG)) return ERROR_FILE_NOT_FOUND;
  std::memcpy(&value, data.data(), sizeof(ULONGLONG));  // little-endian: low dword first
  return ERROR_SUCCESS;
}

LSTATUS ReadMultiString(HKEY key, const char16_t* name, std::vector<std::u16string>& strings) {
  constexpr std::size_t kReadLimit = 32768;
  DWORD type = 0;
  std::vector<BYTE> data;
  if (LSTATUS status = ReadRaw(key, name, &type, &data); status != ERROR_SUCCESS) return status;
  if (type != REG_MULTI_SZ || data.size() % 2 != 0) return ERROR_INVALID_DATA;
  if (data.size() > kReadLimit) return ERROR_MORE_DATA;
  strings.clear();
  if (data.empty()) return ERROR_SUCCESS;
  std::u16string units(data.size() / 2, u'\0');
  std::memcpy(units.data(), data.data(), data.size());
  if (units.back() != u'\0' && data.size() + 2 <= kReadLimit) units += u'\0';
  // Drop the list's own terminator, then each string ends at its NUL.
  if (units.size() >= 2 && units[units.size() - 1] == u'\0' && units[units.size() - 2] == u'\0') units.pop_back();
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = units.find(u'\0', start);
    strings.push_back(units.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

namespace {

// Opens the key for reading and applies one of the handle readers.
template <typename Value, typename Reader>
LSTATUS ReadAt(HKEY root, const std::u16string& path, const std::u16string& name, Value& value, Reader reader) {
  win::UniqueKey key;
  if (LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.Put()); status != ERROR_SUCCESS)
    return status;
  return reader(key.Get(), name.c_str(), value);
}

}  // namespace

LSTATUS GetString(HKEY root, const std::u16string& path, const std::u16string& name, std::u16string* value) {
  return ReadAt(root, path, name, *value, ReadString);
}

LSTATUS GetDword(HKEY root, const std::u16string& path, const std::u16string& name, DWORD* value) {
  return ReadAt(root, path, name, *value, ReadDword);
}

LSTATUS GetQword(HKEY root, const std::u16string& path, const std::u16string& name, ULONGLONG* value) {
  return ReadAt(root, path, name, *value, ReadQword);
}

LSTATUS GetMultiString(HKEY root, const std::u16string& path, const std::u16string& name,
                       std::vector<std::u16string>* strings) {
  return ReadAt(root, path, name, *strings, ReadMultiString);
}

LSTATUS CreateKey(HKEY root, const std::u16string& path) {
  win::UniqueKey key;
  return RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, key.Put(),
                         nullptr);
}

bool KeyExists(HKEY root, const std::u16string& path) {
  win::UniqueKey key;
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

LSTATUS DeleteValue(HKEY root, const std::u16string& path, const std::u16string& name) {
  win::UniqueKey key;
  LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, key.Put());
  if (status != ERROR_SUCCESS) return status;
  return RegDeleteValueW(key.Get(), name.c_str());
}

LSTATUS DeleteTree(HKEY root, const std::u16string& path) { return SHDeleteKeyW(root, path.c_str()); }

}  // namespace win::registry

namespace {

// Copies the values, then each subkey's tree, of `from` into `to`. Names
// are read into the registry's largest sizes; the first failure ends it.
LSTATUS CopyTree(HKEY from, HKEY to, int depth) {
  // A key path is at most 512 levels deep; the bound keeps a damaged hive
  // from recursing without end.
  if (depth > 512) return ERROR_INVALID_DATA;
  for (DWORD index = 0;; ++index) {
    std::u16string name(16384, u'\0');
    DWORD name_size = 16384, type = 0, data_size = 0;
    LSTATUS status = RegEnumValueW(from, index, name.data(), &name_size, nullptr, &type, nullptr, &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    name.resize(name_size);
    std::vector<BYTE> data;
    if (LSTATUS read = win::registry::GetRaw(from, u"", name, &type, &data); read != ERROR_SUCCESS) return read;
    status = RegSetValueExW(to, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS) return status;
  }
  for (DWORD index = 0;; ++index) {
    std::u16string name(256, u'\0');
    DWORD name_size = 256;
    LSTATUS status = RegEnumKeyExW(from, index, name.data(), &name_size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    name.resize(name_size);
    win::UniqueKey child_from, child_to;
    status = RegOpenKeyExW(from, name.c_str(), 0, KEY_READ, child_from.Put());
    if (status != ERROR_SUCCESS) return status;
    status = RegCreateKeyExW(to, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             child_to.Put(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    if (LSTATUS copied = CopyTree(child_from.Get(), child_to.Get(), depth + 1); copied != ERROR_SUCCESS) return copied;
  }
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" LSTATUS SHCopyKeyW(HKEY from, LPCWSTR sub_key, HKEY to, DWORD reserved) {
  if (!to || reserved) return ERROR_INVALID_PARAMETER;
  win::UniqueKey source;
  LSTATUS status = RegOpenKeyExW(from, sub_key ? sub_key : u"", 0, KEY_READ, source.Put());
  if (status != ERROR_SUCCESS) return status;
  return CopyTree(source.Get(), to, 0);
}
