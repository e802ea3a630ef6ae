// SAFEARRAY: creation, element access, deep copy and destruction.
//
// The descriptor is laid out as on Windows: the element VARTYPE sits in the
// four bytes before it (FADF_HAVEVARTYPE), and rgsabound holds the bounds in
// reverse order of creation. Index i of the indices passed to the element
// functions belongs to the i-th dimension given at creation and varies
// fastest. BSTR, VARIANT and interface elements are owned by the array:
// Put copies (or AddRefs), Get hands out a copy, Copy is deep, Destroy frees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "win/errors.h"
#include "win/oleauto.h"

namespace {

constexpr size_t kPrefix = 16;  // VARTYPE at descriptor - 4; keeps the descriptor 16-aligned

// Zero means the type cannot be an array element; SafeArrayCreate turns that into a null result.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_DECIMAL:
      return 16;
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// These flags, not the stored VARTYPE, decide how ClearElements and CopyElement treat an element.
// A type that owns nothing gets 0 and is copied as raw bytes.
USHORT FeaturesFor(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_VARIANT;
    default:
      return 0;
  }
}

// Lies inside the kPrefix bytes that AllocateDescriptor reserves, so it may be used only on a
// descriptor that has such a prefix.
VARTYPE& StoredType(SAFEARRAY* array) {
  return *reinterpret_cast<VARTYPE*>(reinterpret_cast<unsigned char*>(array) - 4);
}

// One dimension of zero elements makes the whole count 0.
size_t ElementCount(const SAFEARRAY* array) {
  size_t count = 1;
  for (USHORT i = 0; i < array->cDims; ++i) count *= array->rgsabound[i].cElements;
  return count;
}

// SAFEARRAY already contains one bound, hence dims - 1 extra ones; `dims` must be at least 1 or
// the subtraction wraps. The result points past the prefix, so it must go to FreeDescriptor and
// not straight to free.
SAFEARRAY* AllocateDescriptor(UINT dims) {
  const size_t size = kPrefix + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<unsigned char*>(std::calloc(1, size));
  return block ? reinterpret_cast<SAFEARRAY*>(block + kPrefix) : nullptr;
}

void FreeDescriptor(SAFEARRAY* array) { std::free(reinterpret_cast<unsigned char*>(array) - kPrefix); }

// Releases what the elements own and zeroes them.
void ClearElements(SAFEARRAY* array, size_t first, size_t count) {
  auto* data = static_cast<unsigned char*>(array->pvData);
  if (!data) return;
  for (size_t i = first; i < first + count; ++i) {
    void* element = data + i * array->cbElements;
    if (array->fFeatures & FADF_BSTR) {
      SysFreeString(*static_cast<BSTR*>(element));
    } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      if (auto* unknown = *static_cast<IUnknown**>(element)) unknown->Release();
    } else if (array->fFeatures & FADF_VARIANT) {
      VariantClear(static_cast<VARIANT*>(element));
    }
  }
  // Zeroing leaves null pointers and VT_EMPTY variants, so clearing the same elements again
  // releases nothing twice.
  std::memset(data + first * array->cbElements, 0, count * array->cbElements);
}

// Copies one element into uninitialised storage.
HRESULT CopyElement(const SAFEARRAY* array, const void* from, void* to) {
  // A null BSTR stays null. Copying by byte length preserves embedded zeros and an odd number of
  // bytes.
  if (array->fFeatures & FADF_BSTR) {
    BSTR source = *static_cast<const BSTR*>(from);
    BSTR copy = nullptr;
    if (source) {
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source));
      if (!copy) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR*>(to) = copy;
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* unknown = *static_cast<IUnknown* const*>(from);
    if (unknown) unknown->AddRef();
    *static_cast<IUnknown**>(to) = unknown;
  } else if (array->fFeatures & FADF_VARIANT) {
    auto* target = static_cast<VARIANT*>(to);
    // VariantCopy first clears its target, so stray bytes there would be taken for a value to
    // free.
    VariantInit(target);
    return VariantCopy(target, static_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, array->cbElements);
  }
  return S_OK;
}

}  // namespace

extern "C" {

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds) {
  const ULONG element_size = ElementSize(type);
  // The limit on `dims` is what the USHORT cDims can hold.
  if (dims == 0 || dims > 0xFFFF || !bounds || element_size == 0) return nullptr;
  // The upper bound (lower + count - 1) must be a LONG below the largest:
  // otherwise it wraps (an empty array at the smallest lower bound ends at
  // the largest LONG) or a loop up to it never ends.
  for (UINT i = 0; i < dims; ++i) {
    const int64_t upper = static_cast<int64_t>(bounds[i].lLbound) + bounds[i].cElements - 1;
    if (upper < std::numeric_limits<LONG>::min() || upper >= std::numeric_limits<LONG>::max()) return nullptr;
  }
  SAFEARRAY* array = AllocateDescriptor(dims);
  if (!array) return nullptr;
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = FADF_HAVEVARTYPE | FeaturesFor(type);
  array->cbElements = element_size;
  // For bounds {2 elements} then {3 elements}, rgsabound[0] gets the 3 and rgsabound[1] the 2. The
  // functions taking a dimension or indices undo this reversal.
  for (UINT i = 0; i < dims; ++i) array->rgsabound[dims - 1 - i] = bounds[i];
  StoredType(array) = type;
  const size_t count = ElementCount(array);
  // An empty array keeps a null pvData. Otherwise calloc's zeros are valid initial elements: null
  // strings and interfaces, VT_EMPTY variants, zero numbers. The division tests the byte size
  // without overflowing.
  if (count > 0) {
    if (count > SIZE_MAX / element_size || !(array->pvData = std::calloc(count, element_size))) {
      FreeDescriptor(array);
      return nullptr;
    }
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lower_bound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lower_bound};
  return SafeArrayCreate(type, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  // A lock means someone may hold a pointer into the data, so nothing is released and the caller
  // still owns the array.
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  ClearElements(array, 0, ElementCount(array));
  std::free(array->pvData);
  FreeDescriptor(array);
  return S_OK;
}

// A null source succeeds with a null result. `*destination` is set only once every element is
// copied, so a failure leaves it null.
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** destination) {
  if (!destination) return E_INVALIDARG;
  *destination = nullptr;
  if (!source) return S_OK;
  SAFEARRAY* copy = AllocateDescriptor(source->cDims);
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, source, sizeof(SAFEARRAY) + (source->cDims - 1) * sizeof(SAFEARRAYBOUND));
  // The type lies before the descriptor, outside the block just copied.
  StoredType(copy) = StoredType(source);
  // The copy starts unlocked even if the source is locked; an inherited count would also make the
  // SafeArrayDestroy below refuse to free it.
  copy->cLocks = 0;
  // Until it has its own storage, the copy must not point at the source's elements.
  copy->pvData = nullptr;
  const size_t count = ElementCount(source);
  if (count > 0 && source->pvData) {
    copy->pvData = std::calloc(count, source->cbElements);
    if (!copy->pvData) {
      FreeDescriptor(copy);
      return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
      const size_t offset = i * source->cbElements;
      HRESULT hr = CopyElement(source, static_cast<unsigned char*>(source->pvData) + offset,
                               static_cast<unsigned char*>(copy->pvData) + offset);
      if (FAILED(hr)) {
        // The storage came zeroed, so destroying a partly filled copy releases the finished
        // elements and passes over the rest.
        SafeArrayDestroy(copy);
        return hr;
      }
    }
  }
  *destination = copy;
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type) {
  if (!array || !type) return E_INVALIDARG;
  // Without a stored type the feature flags can still tell the owning types apart; an array of
  // plain numbers then has no answer.
  if (array->fFeatures & FADF_HAVEVARTYPE) {
    *type = StoredType(array);
  } else if (array->fFeatures & FADF_BSTR) {
    *type = VT_BSTR;
  } else if (array->fFeatures & FADF_UNKNOWN) {
    *type = VT_UNKNOWN;
  } else if (array->fFeatures & FADF_DISPATCH) {
    *type = VT_DISPATCH;
  } else if (array->fFeatures & FADF_VARIANT) {
    *type = VT_VARIANT;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  // Dimensions count from 1 in order of creation, so dimension 1 is the last entry of rgsabound.
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

// An empty dimension ends one below its lower bound: lower bound 0 with no elements gives -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

// Builds the offset with the first index varying fastest. With bounds {2 elements from 0} and {3
// elements from 1}, indices {1, 3} give positions 1 and 2 and strides 1 and 2, so the offset is 1
// + 2 * 2 = 5, the last of six elements.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element) {
  if (!array || !indices || !element) return E_INVALIDARG;
  size_t offset = 0, stride = 1;
  for (USHORT i = 0; i < array->cDims; ++i) {
    const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - 1 - i];
    const int64_t position = static_cast<int64_t>(indices[i]) - b.lLbound;
    // A dimension without elements rejects every index, so an empty array's null pvData is never
    // used.
    if (position < 0 || position >= static_cast<int64_t>(b.cElements)) return DISP_E_BADINDEX;
    offset += static_cast<size_t>(position) * stride;
    stride *= b.cElements;
  }
  *element = static_cast<unsigned char*>(array->pvData) + offset * array->cbElements;
  return S_OK;
}

// The caller owns the copy. Whatever `value` held before is overwritten without being released.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (!value) return E_INVALIDARG;
  void* element = nullptr;
  if (HRESULT hr = SafeArrayPtrOfIndex(array, indices, &element); FAILED(hr)) return hr;
  return CopyElement(array, element, value);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
  void* element = nullptr;
  if (HRESULT hr = SafeArrayPtrOfIndex(array, indices, &element); FAILED(hr)) return hr;
  // A BSTR element takes a copy of the text it is given; interfaces are
  // passed by pointer value; other elements by pointer to the value.
  unsigned char fresh[sizeof(VARIANT)];
  // For these types `value` itself is the element, so its address is what CopyElement reads; a
  // null `value` stores a null element.
  if (array->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) {
    if (HRESULT hr = CopyElement(array, &value, fresh); FAILED(hr)) return hr;
  } else {
    if (!value) return E_INVALIDARG;
    if (HRESULT hr = CopyElement(array, value, fresh); FAILED(hr)) return hr;
  }
  // ClearElements works by element number, so the address is turned back into one.
  const size_t index =
      (static_cast<unsigned char*>(element) - static_cast<unsigned char*>(array->pvData)) / array->cbElements;
  // The old element goes only after the new copy exists: a failed copy leaves the array unchanged,
  // and an element may be put back over itself.
  ClearElements(array, index, 1);
  // Moves the fresh copy in as raw bytes; ownership passes to the array, so `fresh` must not be
  // cleared.
  std::memcpy(element, fresh, array->cbElements);
  return S_OK;
}

// Locks are counted, and while the count is above zero SafeArrayDestroy and SafeArrayRedim refuse.
// Element access does not look at it.
HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks == 0xFFFF) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// Success takes a lock that SafeArrayUnaccessData must give back. The pointer is null for an array
// without elements.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  if (HRESULT hr = SafeArrayLock(array); FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

// Changes the last dimension of creation (the slowest varying), so the
// existing elements keep their places; dropped elements are released.
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  if (array->fFeatures & FADF_FIXEDSIZE) return E_INVALIDARG;
  const size_t old_count = ElementCount(array);
  size_t inner = 1;
  // Skips rgsabound[0], the dimension being changed. Going from 2 by 3 to 2 by 4, `inner` is 2 and
  // the count rises from 6 to 8.
  for (USHORT i = 1; i < array->cDims; ++i) inner *= array->rgsabound[i].cElements;
  const size_t new_count = inner * bound->cElements;
  // Must come before realloc, which would discard the tail along with the pointers it owns.
  if (new_count < old_count) ClearElements(array, new_count, old_count - new_count);
  void* data = nullptr;
  if (new_count > 0) {
    data = std::realloc(array->pvData, new_count * array->cbElements);
    // The old block and bounds remain in place, though elements due to be dropped are already
    // zeroed.
    if (!data) return E_OUTOFMEMORY;
    // realloc leaves the added tail undefined; unless zeroed, its bytes would later be released as
    // strings or interfaces.
    if (new_count > old_count)
      std::memset(static_cast<unsigned char*>(data) + old_count * array->cbElements, 0,
                  (new_count - old_count) * array->cbElements);
  } else {
    // Zero elements are freed here rather than through realloc, whose result for size 0 varies,
    // and pvData becomes null as in a newly created empty array.
    std::free(array->pvData);
  }
  array->pvData = data;
  array->rgsabound[0] = *bound;
  return S_OK;
}
}
