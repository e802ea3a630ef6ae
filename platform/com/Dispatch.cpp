// IDispatch across processes (the proxy and stub of methods 3 to 6 of
// every dual interface) and the argument conversion used by generated
// DispatchTable<T>::Invoke. Type information is not served: callers invoke
// by DISPID, found through GetIDsOfNames.
#include "platform/com/ComInternal.h"

namespace win::com {

namespace {

// Length-prefixed and without a terminator: "Add" goes out as the count 3 and then 6 bytes.
// GetText below reads the same layout.
void PutText(CWireWriter& w, const OLECHAR* text) {
  std::u16string_view view = win::WideView(text);
  w.Pod(static_cast<ULONG>(view.size()));
  w.Raw(view.data(), view.size() * sizeof(OLECHAR));
}

// Reads what PutText wrote. A count larger than the bytes left marks the reader as failed before
// any memory is sized from it.
bool GetText(CWireReader& r, std::u16string* text) {
  ULONG units = 0;
  // The count is widened before doubling: 0x80000001 units doubled in 32 bits would wrap to 2 and
  // pass the check, while in 64 bits it exceeds what is left.
  if (!r.Pod(&units) || static_cast<uint64_t>(units) * 2 > r.left()) {
    r.Fail();
    return false;
  }
  text->resize(units);
  return r.Raw(text->data(), units * 2);
}

// The stub sizes its vectors from a count the peer sends, so names and arguments are capped before
// allocation.
constexpr UINT kMaxDispatchArgs = 1024;

// Takes the head off a reply: the object's HRESULT, optional error information and a flag telling
// whether results follow. The return value is therefore the remote method's own answer, or
// RPC_E_INVALID_DATA when the head cannot be read.
HRESULT ReplyHeader(CWireReader& r, bool* has_results) {
  LONG hr = 0;
  BYTE has_error = 0, results = 0;
  IErrorInfo* error = nullptr;
  if (!r.Pod(&hr) || !r.Pod(&has_error) || (has_error && !GetErrorInfoFromWire(r, &error)) || !r.Pod(&results))
    return RPC_E_INVALID_DATA;
  // Done with a null `error` too, so that error information left on this thread by an earlier call
  // is not taken for this one's. SetErrorInfo keeps its own reference, hence the Release after it.
  SetErrorInfo(0, error);
  if (error) error->Release();
  *has_results = results != 0;
  return hr;
}

}  // namespace

// ---------------------------------------------------------------- proxy side
HRESULT CInterfaceProxy::ProxyGetTypeInfoCount(UINT* count) {
  // Answered without a round trip: zero tells the caller that there is no type information to ask
  // for.
  if (!count) return E_INVALIDARG;
  *count = 0;
  return S_OK;
}

HRESULT CInterfaceProxy::ProxyGetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

// Sends the count and the names as method 5 and fills `ids` in the same order. The interface's own
// IID goes in the call header; the reserved IID and the locale are not sent, and the stub supplies
// IID_NULL and the default locale.
HRESULT CInterfaceProxy::ProxyGetIDsOfNames(REFIID itf, REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  CWireWriter request;
  // kCallPrefix is 16 + 8 + 16 + 4 = 44 bytes, so the name count starts at offset 44 of the
  // buffer.
  request.bytes().resize(kCallPrefix);  // the frame and call headers go there
  request.Pod(static_cast<ULONG>(count));
  for (UINT i = 0; i < count; ++i) PutText(request, names[i]);
  std::vector<BYTE> reply;
  // Two results are kept apart: this one tells whether the call got through, while the object's
  // HRESULT is read from the reply by ReplyHeader.
  HRESULT hr = manager_->Call(itf, 5, request.bytes(), &reply);
  if (FAILED(hr)) return hr;
  CWireReader r(reply.data(), reply.size());
  bool has_results = false;
  hr = ReplyHeader(r, &has_results);
  // Identifiers are read even when the object's HRESULT is a failure, since the stub sends them
  // either way and a caller can see which names stayed DISPID_UNKNOWN. Without results every entry
  // is set to that value.
  for (UINT i = 0; i < count; ++i) {
    LONG id = DISPID_UNKNOWN;
    if (has_results && !r.Pod(&id)) return RPC_E_INVALID_DATA;
    ids[i] = id;
  }
  return hr;
}

// Request body: member, flags, argument count, arguments in rgvarg order, named count, named
// DISPIDs, and a byte telling whether a result is wanted. Case 6 of DispatchStub reads exactly
// this sequence, so both must change together.
HRESULT CInterfaceProxy::ProxyInvoke(REFIID itf, DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* arg_error) {
  CWireWriter request(manager_->channel()->peer_pid());
  request.SetRequest();
  request.bytes().resize(kCallPrefix);  // the frame and call headers go there
  request.Pod(static_cast<LONG>(member));
  request.Pod(flags);
  UINT count = params ? params->cArgs : 0;
  UINT named = params ? params->cNamedArgs : 0;
  request.Pod(static_cast<ULONG>(count));
  for (UINT i = 0; i < count; ++i) {
    const VARIANT& arg = params->rgvarg[i];
    if (arg.vt & VT_BYREF) return DISP_E_TYPEMISMATCH;  // by-reference arguments do not travel
    Put(request, arg);
  }
  request.Pod(static_cast<ULONG>(named));
  for (UINT i = 0; i < named; ++i) request.Pod(static_cast<LONG>(params->rgdispidNamedArgs[i]));
  request.Pod(static_cast<BYTE>(result != nullptr));
  // Errors met while writing the arguments collect in the writer and are looked at once here,
  // before anything is sent.
  if (FAILED(request.error())) return request.error();
  std::vector<BYTE> reply;
  HRESULT hr = manager_->Call(itf, 6, request.bytes(), &reply);
  if (FAILED(hr)) return hr;
  CWireReader r(reply.data(), reply.size());
  bool has_results = false;
  hr = ReplyHeader(r, &has_results);
  if (!has_results) return hr;
  // The stub writes the result value only when the request asked for it, so this test must match
  // the want_result byte or the fields after it would be read at the wrong place.
  if (result) {
    VariantClear(result);
    if (!Get(r, result)) return RPC_E_INVALID_DATA;
  }
  BYTE has_exception = 0;
  if (!r.Pod(&has_exception)) return RPC_E_INVALID_DATA;
  if (has_exception) {
    // Zeroed first, so the cleanup below can free all three strings whichever read failed:
    // SysFreeString ignores null.
    EXCEPINFO info{};
    ULONG context = 0;
    LONG scode = 0;
    if (!r.Pod(&info.wCode) || !r.Pod(&scode) || !Get(r, &info.bstrSource) || !Get(r, &info.bstrDescription) ||
        !Get(r, &info.bstrHelpFile) || !r.Pod(&context)) {
      SysFreeString(info.bstrSource);
      SysFreeString(info.bstrDescription);
      SysFreeString(info.bstrHelpFile);
      return RPC_E_INVALID_DATA;
    }
    info.scode = scode;
    info.dwHelpContext = context;
    // The strings pass to the caller with the structure; with nobody to take them they are freed
    // here.
    if (exception) {
      *exception = info;
    } else {
      SysFreeString(info.bstrSource);
      SysFreeString(info.bstrDescription);
      SysFreeString(info.bstrHelpFile);
    }
  }
  ULONG error_index = 0;
  if (!r.Pod(&error_index)) return RPC_E_INVALID_DATA;
  if (arg_error) *arg_error = error_index;
  return hr;
}

// ---------------------------------------------------------------- stub side
HRESULT DispatchStub(IDispatch* object, ULONG method, CStubCall& call) {
  CWireReader& in = call.request();
  CWireWriter& out = call.reply();
  switch (method) {
    case 3: {
      if (!in.AtEnd()) return RPC_E_INVALID_DATA;
      UINT count = 0;
      call.Return(object->GetTypeInfoCount(&count));
      out.Pod(static_cast<ULONG>(count));
      return S_OK;
    }
    case 4:
      call.Return(E_NOTIMPL);
      return S_OK;
    case 5: {
      ULONG count = 0;
      if (!in.Pod(&count) || count == 0 || count > kMaxDispatchArgs) return RPC_E_INVALID_DATA;
      std::vector<std::u16string> names(count);
      for (auto& name : names)
        if (!GetText(in, &name)) return RPC_E_INVALID_DATA;
      if (!in.AtEnd()) return RPC_E_INVALID_DATA;
      // The pointers are collected only after `names` is completely filled and no longer changes,
      // because each points into a string's own storage.
      std::vector<LPOLESTR> pointers;
      for (auto& name : names) pointers.push_back(name.data());
      std::vector<DISPID> ids(count, DISPID_UNKNOWN);
      call.Return(object->GetIDsOfNames(IID_NULL, pointers.data(), count, LOCALE_USER_DEFAULT, ids.data()));
      for (DISPID id : ids) out.Pod(static_cast<LONG>(id));
      return S_OK;
    }
    case 6: {
      LONG member = 0;
      WORD flags = 0;
      ULONG count = 0;
      if (!in.Pod(&member) || !in.Pod(&flags) || !in.Pod(&count) || count > kMaxDispatchArgs) return RPC_E_INVALID_DATA;
      std::vector<VARIANT> args(count);
      for (auto& arg : args) VariantInit(&arg);
      // Arguments may own strings, arrays or references, so each exit after this point has to run
      // this. All were initialised above, so clearing ones not yet read is harmless.
      auto clear = [&] {
        for (auto& arg : args) VariantClear(&arg);
      };
      for (auto& arg : args) {
        if (!Get(in, &arg)) {
          clear();
          return RPC_E_INVALID_DATA;
        }
      }
      ULONG named = 0;
      // Named arguments are the first entries of rgvarg, so there cannot be more of them than
      // arguments: 2 named with 1 argument is refused.
      if (!in.Pod(&named) || named > count) {
        clear();
        return RPC_E_INVALID_DATA;
      }
      std::vector<DISPID> named_ids(named);
      for (auto& id : named_ids) {
        LONG v = 0;
        if (!in.Pod(&v)) {
          clear();
          return RPC_E_INVALID_DATA;
        }
        id = v;
      }
      BYTE want_result = 0;
      if (!in.Pod(&want_result) || !in.AtEnd()) {
        clear();
        return RPC_E_INVALID_DATA;
      }
      DISPPARAMS params{args.data(), named_ids.data(), count, named};
      VARIANT result;
      VariantInit(&result);
      EXCEPINFO exception{};
      UINT arg_error = 0;
      HRESULT hr = object->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                  want_result ? &result : nullptr, &exception, &arg_error);
      clear();
      call.Return(hr);
      if (want_result) Put(out, result);
      VariantClear(&result);
      // The exception fields travel only with DISP_E_EXCEPTION, but the strings are freed below in
      // every case, since they are null or owned here.
      bool has_exception = hr == DISP_E_EXCEPTION;
      out.Pod(static_cast<BYTE>(has_exception));
      if (has_exception) {
        out.Pod(exception.wCode);
        out.Pod(static_cast<LONG>(exception.scode));
        Put(out, exception.bstrSource);
        Put(out, exception.bstrDescription);
        Put(out, exception.bstrHelpFile);
        out.Pod(static_cast<ULONG>(exception.dwHelpContext));
      }
      SysFreeString(exception.bstrSource);
      SysFreeString(exception.bstrDescription);
      SysFreeString(exception.bstrHelpFile);
      out.Pod(static_cast<ULONG>(arg_error));
      return S_OK;
    }
    default:
      return RPC_E_INVALID_DATA;
  }
}

// ---------------------------------------------------------------- dispatch arguments
bool CDispatchArgs::Count(UINT expected) const { return params_ && params_->cArgs == expected; }

// The result is borrowed from the caller's parameters and must not be cleared. With three
// arguments, index 0 gives rgvarg[2] and index 2 gives rgvarg[0]. One level of reference to a
// VARIANT is followed.
const VARIANT* CDispatchArgs::Arg(UINT index) const {
  // Positional arguments come last to first; a property put's value is
  // the single (named) argument.
  if (!params_ || index >= params_->cArgs) return nullptr;
  const VARIANT* arg = &params_->rgvarg[params_->cArgs - 1 - index];
  if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal) arg = arg->pvarVal;
  return arg;
}

// Leaves the caller's argument untouched and puts the converted value in `out`. Every conversion
// failure, an overflow included, is reported as DISP_E_TYPEMISMATCH; only an absent argument gives
// DISP_E_PARAMNOTFOUND.
HRESULT CDispatchArgs::Convert(UINT index, VARTYPE type, VARIANT* out) const {
  VariantInit(out);
  const VARIANT* arg = Arg(index);
  if (!arg) return DISP_E_PARAMNOTFOUND;
  if (FAILED(VariantChangeType(out, arg, 0, type))) return DISP_E_TYPEMISMATCH;
  return S_OK;
}

// The converted variant needs no VariantClear because these numeric types own no memory. `*v` is
// written only on success.
#define CALVORIX_DISPATCH_GET(type, vt, field)      \
  HRESULT CDispatchArgs::Get(UINT index, type* v) { \
    VARIANT converted;                              \
    HRESULT hr = Convert(index, vt, &converted);    \
    if (FAILED(hr)) return hr;                      \
    *v = converted.field;                           \
    return S_OK;                                    \
  }
CALVORIX_DISPATCH_GET(LONG, VT_I4, lVal)
CALVORIX_DISPATCH_GET(ULONG, VT_UI4, ulVal)
CALVORIX_DISPATCH_GET(SHORT, VT_I2, iVal)
CALVORIX_DISPATCH_GET(USHORT, VT_UI2, uiVal)
CALVORIX_DISPATCH_GET(BYTE, VT_UI1, bVal)
CALVORIX_DISPATCH_GET(CHAR, VT_I1, cVal)
CALVORIX_DISPATCH_GET(LONGLONG, VT_I8, llVal)
CALVORIX_DISPATCH_GET(ULONGLONG, VT_UI8, ullVal)
CALVORIX_DISPATCH_GET(DOUBLE, VT_R8, dblVal)
CALVORIX_DISPATCH_GET(FLOAT, VT_R4, fltVal)
#undef CALVORIX_DISPATCH_GET

HRESULT CDispatchArgs::Get(UINT index, BSTR* v) {
  VARIANT converted;
  HRESULT hr = Convert(index, VT_BSTR, &converted);
  if (FAILED(hr)) return hr;
  *v = converted.bstrVal;  // ownership passes to the caller
  return S_OK;
}

HRESULT CDispatchArgs::Get(UINT index, VARIANT* v) {
  const VARIANT* arg = Arg(index);
  if (!arg) return DISP_E_PARAMNOTFOUND;
  VariantInit(v);
  return VariantCopy(v, arg);
}

// GUIDs arrive as text. The temporary string belongs to this method and is freed whether or not it
// parses.
HRESULT CDispatchArgs::Get(UINT index, GUID* v) {
  BSTR text = nullptr;
  HRESULT hr = Get(index, &text);
  if (FAILED(hr)) return hr;
  hr = CLSIDFromString(text, v);
  SysFreeString(text);
  return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

// No element conversion is made. The caller gets a copy that it owns, or null with S_OK when the
// variant holds a null array.
HRESULT CDispatchArgs::Get(UINT index, SAFEARRAY** v) {
  const VARIANT* arg = Arg(index);
  if (!arg) return DISP_E_PARAMNOTFOUND;
  if (!(arg->vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  SAFEARRAY* array = (arg->vt & VT_BYREF) ? *reinterpret_cast<SAFEARRAY**>(arg->byref) : arg->parray;
  return array ? SafeArrayCopy(array, v) : (*v = nullptr, S_OK);
}

// An empty, null or absent object yields a null pointer with S_OK, so callers must test `*v` as
// well. Otherwise the caller owns the reference that QueryInterface adds.
HRESULT CDispatchArgs::Get(UINT index, void** v, REFIID iid) {
  *v = nullptr;
  const VARIANT* arg = Arg(index);
  if (!arg) return DISP_E_PARAMNOTFOUND;
  if (arg->vt == VT_EMPTY || arg->vt == VT_NULL) return S_OK;
  if (arg->vt != VT_UNKNOWN && arg->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  if (!arg->punkVal) return S_OK;
  return SUCCEEDED(arg->punkVal->QueryInterface(iid, v)) ? S_OK : DISP_E_TYPEMISMATCH;
}

// The old content is cleared before the type is overwritten, as VariantClear relies on the type to
// know what to free. Nothing happens when the caller wants no result.
#define CALVORIX_DISPATCH_SET(type, vt_value, field) \
  void CDispatchArgs::SetResult(type v) {            \
    if (!result_) return;                            \
    VariantClear(result_);                           \
    result_->vt = vt_value;                          \
    result_->field = v;                              \
  }
CALVORIX_DISPATCH_SET(LONG, VT_I4, lVal)
CALVORIX_DISPATCH_SET(ULONG, VT_UI4, ulVal)
CALVORIX_DISPATCH_SET(SHORT, VT_I2, iVal)
CALVORIX_DISPATCH_SET(USHORT, VT_UI2, uiVal)
CALVORIX_DISPATCH_SET(BYTE, VT_UI1, bVal)
CALVORIX_DISPATCH_SET(CHAR, VT_I1, cVal)
CALVORIX_DISPATCH_SET(LONGLONG, VT_I8, llVal)
CALVORIX_DISPATCH_SET(ULONGLONG, VT_UI8, ullVal)
CALVORIX_DISPATCH_SET(DOUBLE, VT_R8, dblVal)
CALVORIX_DISPATCH_SET(FLOAT, VT_R4, fltVal)
#undef CALVORIX_DISPATCH_SET

void CDispatchArgs::SetBool(VARIANT_BOOL v) {
  if (!result_) return;
  VariantClear(result_);
  result_->vt = VT_BOOL;
  result_->boolVal = v;
}

void CDispatchArgs::SetDate(DATE v) {
  if (!result_) return;
  VariantClear(result_);
  result_->vt = VT_DATE;
  result_->date = v;
}

// Takes ownership of the string in both branches and nulls the caller's variable, so a later free
// there does nothing.
void CDispatchArgs::SetResult(BSTR& v) {
  if (result_) {
    VariantClear(result_);
    result_->vt = VT_BSTR;
    result_->bstrVal = v;
  } else {
    SysFreeString(v);
  }
  v = nullptr;
}

void CDispatchArgs::SetResult(VARIANT& v) {
  if (result_) {
    VariantClear(result_);
    *result_ = v;
  } else {
    VariantClear(&v);
  }
  // Resets the source without freeing: its content now belongs to the result or was already
  // cleared.
  VariantInit(&v);
}

void CDispatchArgs::SetResult(const GUID& v) {
  // The braced text takes 38 characters and a terminator, 39 of the 40 units. The copy is then
  // consumed by the BSTR overload, so it is not freed here.
  WCHAR text[40];
  StringFromGUID2(v, text, 40);
  BSTR copy = SysAllocString(text);
  SetResult(copy);
}

// Consumes the array. It becomes the result only when its element type can be read, giving for
// instance VT_ARRAY | VT_I4; otherwise it is destroyed and the result stays as it was.
void CDispatchArgs::SetResult(SAFEARRAY*& v) {
  VARTYPE vt = VT_EMPTY;
  if (result_ && v && SUCCEEDED(SafeArrayGetVartype(v, &vt))) {
    VariantClear(result_);
    result_->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    result_->parray = v;
  } else if (v) {
    SafeArrayDestroy(v);
  }
  v = nullptr;
}

// Consumes one reference to `v` on every path. An object that offers IDispatch is returned as
// VT_DISPATCH with the queried reference, and the original is released; otherwise the original
// itself moves into the result.
void CDispatchArgs::SetInterfaceResult(IUnknown* v) {
  if (result_) {
    VariantClear(result_);
    IDispatch* dispatch = nullptr;
    if (v && SUCCEEDED(v->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
      result_->vt = VT_DISPATCH;
      result_->pdispVal = dispatch;
      v->Release();
    } else {
      result_->vt = VT_UNKNOWN;
      result_->punkVal = v;
    }
  } else if (v) {
    v->Release();
  }
}

}  // namespace win::com
