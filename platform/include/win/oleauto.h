// OLE automation types: BSTR, VARIANT and one-dimensional SAFEARRAY, laid
// out as on 64-bit Windows. Implemented by the `core` module.
#pragma once

#include "win/time.h"
#include "win/types.h"
#include "win/unknwn.h"

// A BSTR points at UTF-16 text preceded by its 32-bit byte length and
// followed by a NUL unit. A null BSTR is the empty string.
using OLECHAR = WCHAR;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using VARIANT_BOOL = SHORT;
using VARTYPE = USHORT;
using SCODE = LONG;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

union CY {
  struct {
    ULONG Lo;
    LONG Hi;
  } s;
  LONGLONG int64;
};

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_SAFEARRAY = 27,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

// SAFEARRAY.fFeatures
inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_EMBEDDED = 0x0004;
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_RECORD = 0x0020;
inline constexpr USHORT FADF_HAVEIID = 0x0040;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

struct IDispatch;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    VARIANT* pvarVal;
    void* byref;
    struct {
      PVOID pvRecord;
      PVOID pRecInfo;
    } record;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
static_assert(sizeof(VARIANT) == 24, "VARIANT is 24 bytes on 64-bit Windows");

inline constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x4;
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;

extern "C" {
CALVORIX_EXPORT BSTR SysAllocString(const OLECHAR* text);
CALVORIX_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
CALVORIX_EXPORT BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);
CALVORIX_EXPORT INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
CALVORIX_EXPORT INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
CALVORIX_EXPORT UINT SysStringLen(BSTR bstr);
CALVORIX_EXPORT UINT SysStringByteLen(BSTR bstr);
CALVORIX_EXPORT void SysFreeString(BSTR bstr);

CALVORIX_EXPORT void VariantInit(VARIANTARG* variant);
CALVORIX_EXPORT HRESULT VariantClear(VARIANTARG* variant);
CALVORIX_EXPORT HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source);
CALVORIX_EXPORT HRESULT VariantCopyInd(VARIANT* destination, const VARIANTARG* source);
CALVORIX_EXPORT HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags,
                                          VARTYPE type);

CALVORIX_EXPORT SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds);
CALVORIX_EXPORT SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lower_bound, ULONG elements);
CALVORIX_EXPORT HRESULT SafeArrayDestroy(SAFEARRAY* array);
CALVORIX_EXPORT HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** destination);
CALVORIX_EXPORT HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);
CALVORIX_EXPORT UINT SafeArrayGetDim(SAFEARRAY* array);
CALVORIX_EXPORT UINT SafeArrayGetElemsize(SAFEARRAY* array);
CALVORIX_EXPORT HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
CALVORIX_EXPORT HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
CALVORIX_EXPORT HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
CALVORIX_EXPORT HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
CALVORIX_EXPORT HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
CALVORIX_EXPORT HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
CALVORIX_EXPORT HRESULT SafeArrayLock(SAFEARRAY* array);
CALVORIX_EXPORT HRESULT SafeArrayUnlock(SAFEARRAY* array);
CALVORIX_EXPORT HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound);
CALVORIX_EXPORT HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element);
}

#include <string>

namespace win {

// A BSTR's text by its stored length, embedded NULs included: they are the
// caller's data, and cutting there would silently drop what follows. A null
// BSTR is the empty text. Formats that end a text at its first NUL ask for
// that with TextUpToNul.
inline std::u16string TextOf(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// A BSTR's text up to its first NUL (all of it when it has none); a null
// BSTR is the empty text.
inline std::u16string TextUpToNul(BSTR text) {
  std::u16string value = TextOf(text);
  if (const std::size_t nul = value.find(u'\0'); nul != std::u16string::npos) value.resize(nul);
  return value;
}

}  // namespace win
