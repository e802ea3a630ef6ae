// What generated proxies and stubs build on: the wire encoding of every
// argument kind, the proxy-side call (CProxyCall), the stub-side call
// (CStubCall) and the registration of an interface's proxy and stub.
//
// Wire encoding (little endian, no padding): integers in their size; BOOL,
// VARIANT_BOOL as 16 bits; double/DATE 8 bytes; GUID 16 bytes; BSTR as a
// 32-bit byte length (0xFFFFFFFF for a null BSTR) and its bytes, so byte-
// length BSTRs keep odd lengths; VARIANT as its 16-bit type and the value;
// SAFEARRAY as element type, lower bound, count and elements (one
// dimension); a fixed-size array as a presence byte and, when present, all
// its elements (a record field by field); an interface pointer as an object reference (the exporting
// process's endpoint, object id and interface id; a proxy passed in a
// request to the process that owns its object names that object, so the
// owner gets the object itself back).
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "win/com.h"

namespace win::com {

class CProxyManager;

// ---------------------------------------------------------------- buffers
class CWireWriter {
 public:
  // `peer_pid` is the process the data is for: object references written
  // here hold references on that process's behalf.
  explicit CWireWriter(int peer_pid = 0) : peer_pid_(peer_pid) {}
  void Raw(const void* data, size_t size) {
    if (!size) return;
    size_t old = bytes_.size();
    bytes_.resize(old + size);
    std::memcpy(bytes_.data() + old, data, size);
  }
  template <typename T>
  void Pod(T value) {
    Raw(&value, sizeof(value));
  }
  // A value that cannot travel (unsupported VARIANT type ...): the call
  // fails with this HRESULT instead of being sent.
  void Fail(HRESULT hr) {
    if (error_ == S_OK) error_ = hr;
  }
  HRESULT error() const { return error_; }
  int peer_pid() const { return peer_pid_; }
  // The data of a call's request: its caller holds every interface it
  // passes until the reply has come, so a proxy going back to its own
  // object's process needs no reference of its own on the way.
  void SetRequest() { request_ = true; }
  bool request() const { return request_; }
  std::vector<BYTE>& bytes() { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
  HRESULT error_ = S_OK;
  int peer_pid_;
  bool request_ = false;
};

class CWireReader {
 public:
  CWireReader(const BYTE* data, size_t size) : p_(data), left_(size) {}
  bool Raw(void* out, size_t size) {
    if (!ok_ || size > left_) return ok_ = false;
    if (size) std::memcpy(out, p_, size);
    p_ += size;
    left_ -= size;
    return true;
  }
  template <typename T>
  bool Pod(T* value) {
    return Raw(value, sizeof(T));
  }
  bool Skip(size_t size) {
    if (!ok_ || size > left_) return ok_ = false;
    p_ += size;
    left_ -= size;
    return true;
  }
  bool ok() const { return ok_; }
  void Fail() { ok_ = false; }
  size_t left() const { return left_; }
  bool AtEnd() const { return ok_ && left_ == 0; }
  const BYTE* current() const { return p_; }

 private:
  const BYTE* p_;
  size_t left_;
  bool ok_ = true;
};

// ---------------------------------------------------------------- values
void Put(CWireWriter& w, CHAR v);
void Put(CWireWriter& w, BYTE v);
void Put(CWireWriter& w, SHORT v);
void Put(CWireWriter& w, USHORT v);
void Put(CWireWriter& w, LONG v);
void Put(CWireWriter& w, ULONG v);
void Put(CWireWriter& w, LONGLONG v);
void Put(CWireWriter& w, ULONGLONG v);
void Put(CWireWriter& w, FLOAT v);
void Put(CWireWriter& w, DOUBLE v);
void Put(CWireWriter& w, const GUID& v);
void Put(CWireWriter& w, BSTR v);
void Put(CWireWriter& w, const VARIANT& v);
void Put(CWireWriter& w, SAFEARRAY* v);
template <typename E>
requires std::is_enum_v<E>
void Put(CWireWriter& w, E v) { Put(w, static_cast<LONG>(v)); }
// An interface pointer (null allowed), exported for the writer's peer.
void PutItf(CWireWriter& w, IUnknown* object, REFIID iid);

bool Get(CWireReader& r, CHAR* v);
bool Get(CWireReader& r, BYTE* v);
bool Get(CWireReader& r, SHORT* v);
bool Get(CWireReader& r, USHORT* v);
bool Get(CWireReader& r, LONG* v);
bool Get(CWireReader& r, ULONG* v);
bool Get(CWireReader& r, LONGLONG* v);
bool Get(CWireReader& r, ULONGLONG* v);
bool Get(CWireReader& r, FLOAT* v);
bool Get(CWireReader& r, DOUBLE* v);
bool Get(CWireReader& r, GUID* v);
bool Get(CWireReader& r, BSTR* v);        // allocates; *v must be free
bool Get(CWireReader& r, VARIANT* v);     // *v must be empty
bool Get(CWireReader& r, SAFEARRAY** v);  // allocates
template <typename E>
requires std::is_enum_v<E>
bool Get(CWireReader& r, E* v) {
  LONG raw = 0;
  if (!Get(r, &raw)) return false;
  *v = static_cast<E>(raw);
  return true;
}
// An interface pointer: a proxy (or the object itself when it lives in
// this process), queried for `iid`. *object is null for a null reference.
bool GetItf(CWireReader& r, REFIID iid, void** object);

// Frees what a value owns (BSTR, VARIANT, SAFEARRAY, interface reference).
template <typename T>
void FreeValue(T& v) {
  if constexpr (std::is_same_v<T, BSTR>) {
    SysFreeString(v);
    v = nullptr;
  } else if constexpr (std::is_same_v<T, VARIANT>) {
    VariantClear(&v);
  } else if constexpr (std::is_same_v<T, SAFEARRAY*>) {
    if (v) SafeArrayDestroy(v);
    v = nullptr;
  } else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>) {
    if (v) v->Release();
    v = nullptr;
  }
}

// The wire functions of one array element type (generated per record).
template <typename T>
using ElementPut = void (*)(CWireWriter& w, const T& v);
template <typename T>
using ElementGet = bool (*)(CWireReader& r, T* v);

// ---------------------------------------------------------------- proxies
// Base of every interface proxy: one per interface of one remote object,
// sharing the identity and reference count of its proxy manager.
class CInterfaceProxy {
 public:
  explicit CInterfaceProxy(CProxyManager* manager) : manager_(manager) {}
  virtual ~CInterfaceProxy() = default;
  virtual void* Interface() = 0;
  CProxyManager* manager() const { return manager_; }

 protected:
  HRESULT ProxyQueryInterface(REFIID iid, void** object);
  ULONG ProxyAddRef();
  ULONG ProxyRelease();
  HRESULT ProxyGetTypeInfoCount(UINT* count);
  HRESULT ProxyGetTypeInfo(UINT index, LCID locale, ITypeInfo** info);
  HRESULT ProxyGetIDsOfNames(REFIID itf, REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids);
  HRESULT ProxyInvoke(REFIID itf, DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* arg_error);

 private:
  CProxyManager* manager_;
};

// One call through a proxy: arguments are added in order, Invoke sends the
// request and waits, Out reads results back in order.
class CProxyCall {
 public:
  CProxyCall(CInterfaceProxy* proxy, REFIID iid, ULONG method);
  ~CProxyCall();
  CProxyCall(const CProxyCall&) = delete;
  CProxyCall& operator=(const CProxyCall&) = delete;

  template <typename T>
  void In(const T& v) {
    Put(request_, v);
  }
  void In(const GUID& v) { Put(request_, v); }
  template <typename T>
  void InPtr(const T* v) {
    Put(request_, static_cast<BYTE>(v != nullptr));
    if (v) Put(request_, *v);
  }
  void OutFlag(const void* v) { Put(request_, static_cast<BYTE>(v != nullptr)); }
  template <typename T>
  void InOutPtr(T* v) {
    InPtr(v);
  }
  void InItf(IUnknown* v, REFIID iid) { PutItf(request_, v, iid); }
  void InOutItf(IUnknown** v, REFIID iid) {
    Put(request_, static_cast<BYTE>(v != nullptr));
    if (v) PutItf(request_, *v, iid);
  }

  // A fixed-size array of `count` elements, sent whole.
  template <typename T>
  void InArray(const T* v, size_t count, ElementPut<T> put) {
    Put(request_, static_cast<BYTE>(v != nullptr));
    if (v)
      for (size_t i = 0; i < count; ++i) put(request_, v[i]);
  }

  void Invoke();

  // The array as the callee left it; the caller's array stays as it was
  // when no whole reply came.
  template <typename T>
  void OutArray(T* v, size_t count, ElementGet<T> get) {
    if (!v || !replied_) return;
    std::vector<T> values(count);
    for (T& value : values)
      if (!get(*reply_, &value)) {
        malformed_ = true;
        return;
      }
    std::copy(values.begin(), values.end(), v);
  }

  template <typename T>
  void Out(T* v, bool in_out) {
    if (!v) return;
    if (replied_) {
      T value{};
      if (Get(*reply_, &value)) {
        if (in_out) FreeValue(*v);
        *v = value;
        return;
      }
      malformed_ = true;
    }
    if (!in_out) *v = T{};
  }
  // A SAFEARRAY out-parameter whose elements must be of type `vt`: an array
  // of another type is freed and the call fails, as a stub refuses one.
  void OutArrayOfType(SAFEARRAY** v, bool in_out, VARTYPE vt);
  void OutItf(void** v, REFIID iid, bool in_out);
  HRESULT Result() const;

 private:
  CInterfaceProxy* proxy_;
  GUID iid_;
  ULONG method_;
  CWireWriter request_;
  std::vector<BYTE> reply_bytes_;
  CWireReader* reply_ = nullptr;
  bool replied_ = false;
  bool malformed_ = false;
  HRESULT hr_ = S_OK;
};

// Whether `array` (when there is one) holds elements of type `vt`: a stub
// refuses an array of another type than its interface declares, which the
// callee would otherwise read as the declared type.
bool ArrayOfType(SAFEARRAY* array, VARTYPE vt);

// ---------------------------------------------------------------- stubs
// One argument as the stub holds it; frees what it owns when the call ends.
template <typename T>
struct StubArg {
  T value{};
  bool present = true;
  StubArg() = default;
  StubArg(const StubArg&) = delete;
  StubArg& operator=(const StubArg&) = delete;
  ~StubArg() { FreeValue(value); }
  T* Pointer() { return present ? &value : nullptr; }
};

// A fixed-size array argument as the stub holds it.
template <typename T, size_t N>
struct StubArray {
  std::array<T, N> value{};
  bool present = true;
  T* Pointer() { return present ? value.data() : nullptr; }
};

class CStubCall {
 public:
  CStubCall(CWireReader& request, CWireWriter& reply) : in_(request), out_(reply) {}

  template <typename T>
  void In(StubArg<T>& a) {
    if (!Get(in_, &a.value)) in_.Fail();
  }
  template <typename T>
  void InPtr(StubArg<T>& a) {
    BYTE present = 0;
    if (!Get(in_, &present)) return in_.Fail();
    a.present = present != 0;
    if (a.present) In(a);
  }
  template <typename T>
  void OutFlag(StubArg<T>& a) {
    BYTE present = 0;
    if (!Get(in_, &present)) return in_.Fail();
    a.present = present != 0;
  }
  template <typename T>
  void InOutPtr(StubArg<T>& a) {
    InPtr(a);
  }
  template <typename T>
  void InItf(StubArg<T*>& a, REFIID iid) {
    if (!GetItf(in_, iid, reinterpret_cast<void**>(&a.value))) in_.Fail();
  }
  template <typename T>
  void InOutItf(StubArg<T*>& a, REFIID iid) {
    BYTE present = 0;
    if (!Get(in_, &present)) return in_.Fail();
    a.present = present != 0;
    if (a.present) InItf(a, iid);
  }
  template <typename T, size_t N>
  void InArray(StubArray<T, N>& a, ElementGet<T> get) {
    BYTE present = 0;
    if (!Get(in_, &present)) return in_.Fail();
    a.present = present != 0;
    if (a.present)
      for (T& v : a.value)
        if (!get(in_, &v)) return in_.Fail();
  }
  template <typename T, size_t N>
  void OutFlag(StubArray<T, N>& a) {
    BYTE present = 0;
    if (!Get(in_, &present)) return in_.Fail();
    a.present = present != 0;
  }
  template <typename T, size_t N>
  void OutArray(StubArray<T, N>& a, ElementPut<T> put) {
    if (a.present)
      for (const T& v : a.value) put(out_, v);
  }
  bool Ready() const { return in_.AtEnd(); }
  HRESULT Malformed() const { return RPC_E_INVALID_DATA; }

  void Return(HRESULT hr) { result_ = hr; }
  template <typename T>
  void Out(StubArg<T>& a) {
    if (a.present) Put(out_, a.value);
  }
  template <typename T>
  void OutItf(StubArg<T*>& a, REFIID iid) {
    if (a.present) PutItf(out_, a.value, iid);
  }

  HRESULT result() const { return result_; }
  CWireReader& request() { return in_; }
  CWireWriter& reply() { return out_; }

 private:
  CWireReader& in_;
  CWireWriter& out_;
  HRESULT result_ = S_OK;
};

// The IDispatch part (methods 3 to 6) of a dual interface's stub.
HRESULT DispatchStub(IDispatch* object, ULONG method, CStubCall& call);

// ---------------------------------------------------------------- registration
using ProxyFactory = CInterfaceProxy* (*)(CProxyManager* manager);
using StubFunction = HRESULT (*)(void* object, ULONG method, CStubCall& call);

struct InterfaceMarshaller {
  IID iid;
  const char* name;
  ProxyFactory proxy;
  StubFunction stub;
};
// Registers a proxy and a stub for an interface (first registration wins:
// a library and a program may both carry the same generated code).
void RegisterInterface(const InterfaceMarshaller& marshaller);
const InterfaceMarshaller* FindInterface(REFIID iid);

struct CInterfaceRegistration {
  CInterfaceRegistration(REFIID iid, const char* name, ProxyFactory proxy, StubFunction stub) {
    RegisterInterface({iid, name, proxy, stub});
  }
};

// ---------------------------------------------------------------- dispatch arguments
// DISPPARAMS as a generated DispatchTable<T>::Invoke reads them: positional
// arguments in the order of the method's parameters, converted to the
// parameter's type.
class CDispatchArgs {
 public:
  CDispatchArgs(DISPPARAMS* params, VARIANT* result) : params_(params), result_(result) {}
  bool Count(UINT expected) const;
  HRESULT Get(UINT index, LONG* v);
  HRESULT Get(UINT index, ULONG* v);
  HRESULT Get(UINT index, SHORT* v);
  HRESULT Get(UINT index, USHORT* v);
  HRESULT Get(UINT index, BYTE* v);
  HRESULT Get(UINT index, CHAR* v);
  HRESULT Get(UINT index, LONGLONG* v);
  HRESULT Get(UINT index, ULONGLONG* v);
  HRESULT Get(UINT index, DOUBLE* v);
  HRESULT Get(UINT index, FLOAT* v);
  HRESULT Get(UINT index, BSTR* v);
  HRESULT Get(UINT index, VARIANT* v);
  HRESULT Get(UINT index, GUID* v);
  HRESULT Get(UINT index, SAFEARRAY** v);
  HRESULT Get(UINT index, void** v, REFIID iid);
  template <typename T>
  requires std::is_pointer_v<T> HRESULT Get(UINT index, T* v, REFIID iid) {
    return Get(index, reinterpret_cast<void**>(v), iid);
  }
  template <typename E>
  requires std::is_enum_v<E> HRESULT Get(UINT index, E* v) {
    LONG raw = 0;
    HRESULT hr = Get(index, &raw);
    *v = static_cast<E>(raw);
    return hr;
  }
  void SetBool(VARIANT_BOOL v);
  void SetDate(DATE v);
  void SetResult(LONG v);
  void SetResult(ULONG v);
  void SetResult(SHORT v);
  void SetResult(USHORT v);
  void SetResult(BYTE v);
  void SetResult(CHAR v);
  void SetResult(LONGLONG v);
  void SetResult(ULONGLONG v);
  void SetResult(DOUBLE v);
  void SetResult(FLOAT v);
  void SetResult(BSTR& v);  // takes ownership
  void SetResult(VARIANT& v);
  void SetResult(const GUID& v);
  void SetResult(SAFEARRAY*& v);
  template <typename T>
  requires std::is_pointer_v<T> && std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>
  void SetResult(T& v) {
    SetInterfaceResult(v);
    v = nullptr;
  }
  template <typename E>
  requires std::is_enum_v<E>
  void SetResult(E v) { SetResult(static_cast<LONG>(v)); }

 private:
  const VARIANT* Arg(UINT index) const;
  HRESULT Convert(UINT index, VARTYPE type, VARIANT* out) const;
  void SetInterfaceResult(IUnknown* v);
  DISPPARAMS* params_;
  VARIANT* result_;
};

}  // namespace win::com
