// BSTR helpers shared by the library's objects.
#pragma once

#include <string>

#include "win/core.h"
#include "win/errors.h"
#include "win/oleauto.h"

namespace nq2utils {

// The library's texts end at their first NUL (stored values, file paths,
// names): one rule for all of them.
using win::TextUpToNul;

// A new BSTR copy of `text` in *out; E_OUTOFMEMORY when it cannot be made.
inline HRESULT CopyToBstr(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace nq2utils
