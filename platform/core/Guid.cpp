// GUIDs: text forms, parsing, creation, and the interface ids the core's
// own objects answer to.
#include <sys/random.h>

#include <cstring>

#include "win/core.h"
#include "win/text.h"

extern "C" {
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

namespace {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (36 units) into `out`.
void Format(const GUID& g, WCHAR* out, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Data1 to Data3 are split by shifts, highest byte first, so the text doesn't depend on the
  // host's byte order: 0x0C733A30 gives 0C 73 3A 30. Data4 is already in text order.
  BYTE bytes[16] = {static_cast<BYTE>(g.Data1 >> 24), static_cast<BYTE>(g.Data1 >> 16), static_cast<BYTE>(g.Data1 >> 8),
                    static_cast<BYTE>(g.Data1),       static_cast<BYTE>(g.Data2 >> 8),  static_cast<BYTE>(g.Data2),
                    static_cast<BYTE>(g.Data3 >> 8),  static_cast<BYTE>(g.Data3)};
  std::memcpy(bytes + 8, g.Data4, 8);
  int k = 0;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping. No terminator is written;
    // callers add their own.
    if (i == 4 || i == 6 || i == 8 || i == 10) out[k++] = u'-';
    out[k++] = static_cast<WCHAR>(digits[bytes[i] >> 4]);
    out[k++] = static_cast<WCHAR>(digits[bytes[i] & 0xF]);
  }
}

int Hex(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses the 36-unit form; any case.
bool Parse(const WCHAR* text, GUID& g) {
  // Bytes gather here first, so `g` stays untouched unless the whole text parses.
  BYTE bytes[16];
  int k = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[k++] != u'-') return false;
    }
    const int hi = Hex(text[k]);
    // The second digit is read only after a valid first one, so a terminator stops the parse
    // without a read past it.
    const int lo = hi < 0 ? -1 : Hex(text[k + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<BYTE>(hi << 4 | lo);
    k += 2;
  }
  // Widening to DWORD keeps a top byte of 0x80 or more from being shifted into an int's sign bit.
  g.Data1 = DWORD{bytes[0]} << 24 | DWORD{bytes[1]} << 16 | DWORD{bytes[2]} << 8 | bytes[3];
  g.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
  std::memcpy(g.Data4, bytes + 8, 8);
  return true;
}

bool ParseBraced(const WCHAR* text, GUID& g) {
  // 38 is the 36 units plus two braces. Testing the length first keeps text[37] in range and
  // rejects trailing text, which Parse would not notice.
  return text && win::WideLength(text) == 38 && text[0] == u'{' && text[37] == u'}' && Parse(text + 1, g);
}

// On success the caller owns the text and frees it with CoTaskMemFree.
HRESULT AllocateBraced(REFGUID guid, LPWSTR* text) {
  if (!text) return E_INVALIDARG;
  *text = static_cast<LPWSTR>(CoTaskMemAlloc(39 * sizeof(WCHAR)));
  if (!*text) return E_OUTOFMEMORY;
  StringFromGUID2(guid, *text, 39);
  return S_OK;
}

}  // namespace

extern "C" {

// Returns the units written including the terminator, or 0 with the buffer untouched when 39 don't
// fit.
INT StringFromGUID2(REFGUID guid, LPWSTR buffer, INT size) {
  if (!buffer || size < 39) return 0;
  buffer[0] = u'{';
  Format(guid, buffer + 1, true);
  buffer[37] = u'}';
  buffer[38] = 0;
  return 39;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPWSTR* text) { return AllocateBraced(clsid, text); }
HRESULT StringFromIID(REFIID iid, LPWSTR* text) { return AllocateBraced(iid, text); }

// Only the braced form; program ids are resolved by the COM runtime.
HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text || !*text) {
    *clsid = GUID_NULL;
    return S_OK;
  }
  GUID g;
  // A malformed text also clears the output, whereas IIDFromString leaves it as it was.
  if (!ParseBraced(text, g)) {
    *clsid = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  *clsid = g;
  return S_OK;
}

HRESULT IIDFromString(LPCWSTR text, IID* iid) {
  if (!iid) return E_INVALIDARG;
  // Only null yields the nil id here; an empty string fails in ParseBraced, though CLSIDFromString
  // accepts it.
  if (!text) {
    *iid = GUID_NULL;
    return S_OK;
  }
  GUID g;
  if (!ParseBraced(text, g)) return E_INVALIDARG;
  *iid = g;
  return S_OK;
}

// Random (version 4, RFC 4122 variant) identifiers.
RPC_STATUS UuidCreate(UUID* uuid) {
  if (!uuid) return ERROR_INVALID_PARAMETER;
  BYTE bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked, so each pass requests only the rest.
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<size_t>(n);
  }
  std::memcpy(uuid, bytes, sizeof bytes);
  // The top digit becomes the version: 0xABCD turns into 0x4BCD.
  uuid->Data3 = static_cast<WORD>((uuid->Data3 & 0x0FFF) | 0x4000);
  // The top two bits become binary 10: 0xFF turns into 0xBF.
  uuid->Data4[0] = static_cast<BYTE>((uuid->Data4[0] & 0x3F) | 0x80);
  return RPC_S_OK;
}

RPC_STATUS UuidCreateNil(UUID* uuid) {
  if (!uuid) return ERROR_INVALID_PARAMETER;
  *uuid = GUID_NULL;
  return RPC_S_OK;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  // The result can be ignored: UuidCreate fails only on null, ruled out above.
  UuidCreate(guid);
  return S_OK;
}

RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text) {
  if (!text) return ERROR_INVALID_PARAMETER;
  *text = static_cast<RPC_WSTR>(std::malloc(37 * sizeof(WCHAR)));
  if (!*text) return ERROR_OUTOFMEMORY;
  // A null `uuid` is written as the nil id. The text comes from malloc, so it must go back through
  // RpcStringFreeW, not CoTaskMemFree.
  Format(uuid ? *uuid : GUID_NULL, *text, false);
  (*text)[36] = 0;
  return RPC_S_OK;
}

RPC_STATUS UuidFromStringW(RPC_WSTR text, UUID* uuid) {
  if (!uuid) return ERROR_INVALID_PARAMETER;
  if (!text) {
    *uuid = GUID_NULL;
    return RPC_S_OK;
  }
  GUID g;
  // Parse looks at 36 units only, so the length test is what refuses longer text.
  if (win::WideLength(text) != 36 || !Parse(text, g)) return RPC_S_INVALID_STRING_UUID;
  *uuid = g;
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* text) {
  if (!text) return ERROR_INVALID_PARAMETER;
  // Freeing null does nothing, and the pointer is cleared afterwards, so a repeated call is
  // harmless.
  std::free(*text);
  *text = nullptr;
  return RPC_S_OK;
}
}
