// The cookie white list: the cookies the user wants kept, stored in the
// registry value "CookieWhitelist" (REG_BINARY) under HKEY_LOCAL_MACHINE
// "Software\Ostrel\Calvorix\2.0", read and written whole by the main program
// through the trace eraser's CookieWhitelist property and consulted by every
// cookie deletion and by the cookie count of the statistics.
//
// The byte string (the property's form) is the white-list blob of
// StateToolRecords.h. The registry value holds a u32 length N, then N
// bytes: the byte string and two zero bytes.
//
// Both come from outside (a client, or a registry value anyone with the
// rights may have written): every count and length is checked against the
// bytes that remain and a string that does not hold them is refused.
#pragma once

#include <string>
#include <vector>

#include "state/privacy/browsers/BrowserCleaner.h"
#include "win/types.h"

inline constexpr char16_t kCookieWhitelistValue[] = u"CookieWhitelist";

// False, with `list` untouched, unless the bytes are exactly one whole list.
// No bytes at all read as an empty list.
bool ParseCookieWhitelist(const BYTE* data, size_t size, CookieWhitelist* list);

// The registry value's data for a list, and the list back from it (an empty
// list for a stored length of 0; false for data that does not hold what its
// length and counts announce).
std::vector<BYTE> CookieWhitelistValueData(const CookieWhitelist& list);
bool ParseCookieWhitelistValueData(const BYTE* data, size_t size, CookieWhitelist* list);

// S_OK and an empty list when the value does not exist; the key's or the
// read's error as an HRESULT; HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for a
// damaged value. `list` is replaced only on success.
HRESULT ReadCookieWhitelist(CookieWhitelist* list);
// Replaces the stored list: S_OK or the registry's error as an HRESULT.
HRESULT WriteCookieWhitelist(const CookieWhitelist& list);

// The cookies of `cookies` (a list of browser `browser`) that no white-list
// entry of that browser names by (first text, third text).
int32_t CountCookiesNotWhitelisted(const CookieWhitelist& whitelist, const CookieList& cookies, int32_t browser);
