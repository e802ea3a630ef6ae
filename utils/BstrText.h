// BSTR helpers shared by the library's objects.
#pragma once

#include <string>

#include "win/core.h"
#include "win/errors.h"
#include "win/oleauto.h"

namespace nq2utils {

// A BSTR's text up to its first NUL; a null BSTR is the empty text.
inline std::u16string TextOf(BSTR text) {
  if (!text) return std::u16string();
  std::u16string value(text, SysStringLen(text));
  std::size_t nul = value.find(u'\0');
  if (nul != std::u16string::npos) value.resize(nul);
  return value;
}

// A new BSTR copy of `text` in *out; E_OUTOFMEMORY when it cannot be made.
inline HRESULT CopyToBstr(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace nq2utils
