// The cookie white list (see CookieWhitelist.h).
#include "state/privacy/CookieWhitelist.h"

#include <set>

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"
#include "common/records/StateToolRecords.h"
#include "common/settings/ProductKey.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/uniquehandle.h"

namespace {

// The two zero bytes behind the list in the registry value.
constexpr size_t kValueTerminator = 2;

}  // namespace

// Converts the cookie white list between its byte string, its registry value and the list in
// memory, and counts the cookies it does not cover. Reading goes from the registry through the
// value's length check to the blob parser; writing builds the blob, wraps it and stores it in one
// call. The two value-data functions must agree on the layout: length, blob, terminator.
bool ParseCookieWhitelist(const BYTE* data, size_t size, CookieWhitelist* list) {
  if (size == 0) {
    list->clear();
    return true;
  }
  return SUCCEEDED(ReadCookieWhitelistBlob(data, size, *list));
}

std::vector<BYTE> CookieWhitelistValueData(const CookieWhitelist& list) {
  const std::vector<BYTE> bytes = WriteCookieWhitelistBlob(list);
  // The vector starts zeroed, so the terminator needs no write of its own. A blob of 10 bytes is
  // stored with the length 12, followed by those 12 bytes.
  std::vector<BYTE> data(kStreamU32Size + bytes.size() + kValueTerminator, 0);
  SerializeInt32(data.data(), static_cast<uint32_t>(bytes.size() + kValueTerminator));
  std::copy(bytes.begin(), bytes.end(), data.begin() + kStreamU32Size);
  return data;
}

bool ParseCookieWhitelistValueData(const BYTE* data, size_t size, CookieWhitelist* list) {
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
  // Only the announced bytes are parsed, and bytes behind them are ignored. A length of 2 leaves a
  // blob of 0 bytes, which reads as an empty list.
  return ParseCookieWhitelist(data + kStreamU32Size, length - kValueTerminator, list);
}

HRESULT ReadCookieWhitelist(CookieWhitelist* list) {
  win::UniqueKey key;
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  DWORD type = 0, size = 0;
  status = RegQueryValueExW(key.Get(), kCookieWhitelistValue, nullptr, &type, nullptr, &size);
  // Only a missing value means an empty list; a product key that does not open has already
  // returned its error.
  if (status == ERROR_FILE_NOT_FOUND) {
    list->clear();
    return S_OK;
  }
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  std::vector<BYTE> data(size, 0);
  status = RegQueryValueExW(key.Get(), kCookieWhitelistValue, nullptr, &type, data.data(), &size);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  // The second query sets `size` to the bytes really read, so a value that shrank between the two
  // calls leaves no zero tail. One that grew fails with ERROR_MORE_DATA instead.
  data.resize(size);
  if (!ParseCookieWhitelistValueData(data.data(), data.size(), list)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  return S_OK;
}

HRESULT WriteCookieWhitelist(const CookieWhitelist& list) {
  win::UniqueKey key;
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_WRITE);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  const std::vector<BYTE> data = CookieWhitelistValueData(list);
  status =
      RegSetValueExW(key.Get(), kCookieWhitelistValue, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

int32_t CountCookiesNotWhitelisted(const CookieWhitelist& whitelist, const CookieList& cookies, int32_t browser) {
  // The browser is part of the looked-up entry, so an entry for another browser keeps nothing
  // here. Duplicate entries collapse in the set, but duplicate cookies are counted one by one.
  const std::set<cookie_whitelist> kept(whitelist.begin(), whitelist.end());
  int32_t count = 0;
  for (const BrowserCookie& c : cookies)
    if (!kept.count({c.first, c.third, static_cast<uint32_t>(browser)})) ++count;
  return count;
}
