// BSTR allocation. A BSTR points at its text; the 32-bit byte length sits
// in the four bytes before it and a NUL unit follows the text, as on
// Windows, so code that reads the length prefix or the terminator works.
// The block starts four bytes before the length to keep the text 8-aligned.
#include <cstdlib>
#include <cstring>

#include "win/oleauto.h"

namespace {

constexpr UINT kMaxBytes = 0x7FFFFFF0u;

BSTR AllocateBytes(const void* data, UINT bytes) {
  if (bytes > kMaxBytes) return nullptr;
  // header (8) + text + NUL unit, plus one byte so that odd lengths still
  // end in a whole NUL unit.
  auto* block = static_cast<unsigned char*>(std::malloc(8 + static_cast<size_t>(bytes) + 3));
  if (!block) return nullptr;
  std::memset(block, 0, 4);
  std::memcpy(block + 4, &bytes, 4);
  if (data)
    std::memcpy(block + 8, data, bytes);
  else
    std::memset(block + 8, 0, bytes);
  std::memset(block + 8 + bytes, 0, 3);
  return reinterpret_cast<BSTR>(block + 8);
}

unsigned char* BlockOf(BSTR bstr) { return reinterpret_cast<unsigned char*>(bstr) - 8; }

}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT length = 0;
  while (text[length]) ++length;
  return SysAllocStringLen(text, length);
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBytes / 2) return nullptr;
  return AllocateBytes(text, length * 2);
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) { return AllocateBytes(bytes, length); }

// The new text may point into the old string: copy first, then free.
INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
  if (!bstr) return FALSE;
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  if (!text) {
    SysFreeString(*bstr);
    *bstr = nullptr;
    return TRUE;
  }
  UINT length = 0;
  while (text[length]) ++length;
  return SysReAllocStringLen(bstr, text, length);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  UINT bytes;
  std::memcpy(&bytes, BlockOf(bstr) + 4, 4);
  return bytes;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / 2; }

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(BlockOf(bstr));
}
}
