// The cookie white list (see CookieWhitelist.h).
#include "CookieWhitelist.h"

#include <list>
#include <set>
#include <tuple>

#include "ByteReader.h"
#include "ByteWriter.h"
#include "ProductKey.h"
#include "StateToolRecords.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/uniquehandle.h"

namespace {

// The two zero bytes behind the list in the registry value.
constexpr size_t kValueTerminator = 2;

}  // namespace

std::vector<BYTE> SerializeCookieWhitelist(const std::vector<CookieWhitelistEntry>& list) {
  std::list<cookie_whitelist> entries;
  for (const CookieWhitelistEntry& e : list) entries.push_back({e.name, e.key, static_cast<uint32_t>(e.browser)});
  return WriteCookieWhitelistBlob(entries);
}

bool ParseCookieWhitelist(const BYTE* data, size_t size, std::vector<CookieWhitelistEntry>* list) {
  if (size == 0) {
    list->clear();
    return true;
  }
  if (!data) return false;
  std::list<cookie_whitelist> entries;
  if (FAILED(ReadCookieWhitelistBlob(data, size, entries))) return false;
  list->clear();
  for (const cookie_whitelist& e : entries) list->push_back({e.first, e.second, static_cast<int>(e.browser)});
  return true;
}

std::vector<BYTE> CookieWhitelistValueData(const std::vector<CookieWhitelistEntry>& list) {
  const std::vector<BYTE> bytes = SerializeCookieWhitelist(list);
  std::vector<BYTE> data(kStreamU32Size + bytes.size() + kValueTerminator, 0);
  SerializeInt32(data.data(), static_cast<uint32_t>(bytes.size() + kValueTerminator));
  std::copy(bytes.begin(), bytes.end(), data.begin() + kStreamU32Size);
  return data;
}

bool ParseCookieWhitelistValueData(const BYTE* data, size_t size, std::vector<CookieWhitelistEntry>* list) {
  CByteReader in(data, size);
  uint32_t length = 0;
  if (!in.U32(&length)) return false;
  if (length == 0) {
    list->clear();
    return true;
  }
  // The length covers the list and its two-byte terminator; a length below
  // that, or beyond the value, is damage.
  if (length < kValueTerminator || length > in.Left()) return false;
  return ParseCookieWhitelist(data + kStreamU32Size, length - kValueTerminator, list);
}

HRESULT ReadCookieWhitelist(std::vector<CookieWhitelistEntry>* list) {
  win::UniqueKey key;
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  DWORD type = 0, size = 0;
  status = RegQueryValueExW(key.Get(), kCookieWhitelistValue, nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) {
    list->clear();
    return S_OK;
  }
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  std::vector<BYTE> data(size, 0);
  status = RegQueryValueExW(key.Get(), kCookieWhitelistValue, nullptr, &type, data.data(), &size);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  data.resize(size);
  if (!ParseCookieWhitelistValueData(data.data(), data.size(), list)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  return S_OK;
}

HRESULT WriteCookieWhitelist(const std::vector<CookieWhitelistEntry>& list) {
  win::UniqueKey key;
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_WRITE);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  const std::vector<BYTE> data = CookieWhitelistValueData(list);
  status = RegSetValueExW(key.Get(), kCookieWhitelistValue, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

int32_t CountCookiesNotWhitelisted(const std::vector<CookieWhitelistEntry>& whitelist,
                                   const std::vector<CookieEntry>& cookies, int32_t browser) {
  std::set<std::tuple<std::u16string, std::u16string, int32_t>> kept;
  for (const CookieWhitelistEntry& e : whitelist) kept.emplace(e.name, e.key, e.browser);
  int32_t count = 0;
  for (const CookieEntry& c : cookies)
    if (!kept.count({c.name, c.key, browser})) ++count;
  return count;
}
