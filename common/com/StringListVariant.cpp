// Text lists in VARIANTs (see StringListVariant.h).
#include "common/com/StringListVariant.h"

#include <cstdint>

#include "win/atl.h"
#include "win/errors.h"

// Carries lists of texts across COM as arrays of BSTR held in VARIANTs. Both converters copy each
// text, so the list and the array have separate owners afterwards. ArrayElementCount does the
// bounds work for the reading side and answers 0 for what it cannot measure, which makes a loop
// over its count simply not run.
ULONG ArrayElementCount(SAFEARRAY* array, LONG* lower) {
  LONG low = 0, high = -1;
  *lower = 0;
  if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &low)) ||
      FAILED(SafeArrayGetUBound(array, 1, &high)) || high < low)
    return 0;
  *lower = low;
  // Widened before subtracting, as bounds far apart would overflow a LONG; bounds 3 to 5 give 5 -
  // 3 + 1 = 3.
  return static_cast<ULONG>(static_cast<int64_t>(high) - low + 1);
}

bool VariantToStringList(const VARIANT& variant, std::vector<std::u16string>& list) {
  list.clear();
  if ((variant.vt & (VT_ARRAY | VT_BSTR)) != (VT_ARRAY | VT_BSTR)) return false;
  SAFEARRAY* array =
      (variant.vt & VT_BYREF) ? (variant.byref ? *static_cast<SAFEARRAY**>(variant.byref) : nullptr) : variant.parray;
  // ArrayElementCount answers 0 both for a wrong dimension and for an empty array; this check
  // fails the first, while the second succeeds with an empty list.
  if (!array || SafeArrayGetDim(array) != 1) return false;
  LONG lower = 0;
  const ULONG count = ArrayElementCount(array, &lower);
  for (ULONG n = 0; n < count; ++n) {
    LONG i = static_cast<LONG>(lower + static_cast<int64_t>(n));
    BSTR item = nullptr;
    if (FAILED(SafeArrayGetElement(array, &i, &item))) return false;
    list.emplace_back(win::TextOf(item));
    SysFreeString(item);
  }
  return true;
}

HRESULT StringListToVariant(const std::vector<std::u16string>& list, VARIANT* variant) {
  if (!variant) return E_POINTER;
  VariantInit(variant);
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(list.size()));
  if (!array) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(list.size()); ++i) {
    BSTR item = SysAllocStringLen(list[i].data(), static_cast<UINT>(list[i].size()));
    HRESULT hr = item ? SafeArrayPutElement(array, &i, item) : E_OUTOFMEMORY;
    // SafeArrayPutElement stores its own copy, so this one is freed whether or not the call
    // worked.
    SysFreeString(item);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  // The type is set last: after any failure above, the caller holds a valid empty VARIANT.
  variant->vt = VT_ARRAY | VT_BSTR;
  variant->parray = array;
  return S_OK;
}
