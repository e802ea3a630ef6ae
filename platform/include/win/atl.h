// Helpers that keep COM server and client code short, in the manner of the
// ATL classes the suite uses: smart interface pointers (CComPtr,
// CComQIPtr), BSTR and VARIANT owners (CComBSTR, CComVariant), objects
// with reference counting and an interface list (CComObjectRoot,
// CComObject), ordinary and singleton class factories, IDispatchImpl and
// ISupportErrorInfoImpl for dual interfaces, and a module with a lock
// count, class-object registration and registration from a small script.
#pragma once

#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "win/com.h"
#include "win/comproxy.h"
#include "win/strings.h"

namespace win::atl {

using win::com::IidOf;

// ---------------------------------------------------------------- smart pointers
template <typename T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(T* p) : p_(p) {  // NOLINT: implicit like its model
    if (p_) p_->AddRef();
  }
  CComPtr(const CComPtr& other) : CComPtr(other.p_) {}
  CComPtr(CComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~CComPtr() { Release(); }
  CComPtr& operator=(T* p) {
    if (p) p->AddRef();
    Release();
    p_ = p;
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) { return *this = other.p_; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != &other) {
      Release();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  void Release() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void Attach(T* p) {
    Release();
    p_ = p;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  T** operator&() {  // NOLINT: out-parameter use, as in its model
    Release();
    return &p_;
  }
  T* operator->() const { return p_; }
  operator T*() const { return p_; }  // NOLINT
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
    Release();
    return ::CoCreateInstance(clsid, outer, context, IidOf<T>(), reinterpret_cast<void**>(&p_));
  }
  HRESULT CoCreateInstance(LPCOLESTR prog_id, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(prog_id, &clsid);
    return FAILED(hr) ? hr : CoCreateInstance(clsid, outer, context);
  }
  template <typename Q>
  HRESULT QueryInterface(Q** out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(out));
  }
  bool IsEqualObject(IUnknown* other) const {
    CComPtr<IUnknown> a, b;
    if (p_) p_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a.p_ref()));
    if (other) other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b.p_ref()));
    return a.get() == b.get();
  }
  T*& p_ref() { return p_; }

 private:
  T* p_ = nullptr;
};

template <typename T>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() = default;
  explicit CComQIPtr(IUnknown* p) {
    if (p) p->QueryInterface(IidOf<T>(), reinterpret_cast<void**>(&this->p_ref()));
  }
};

// ---------------------------------------------------------------- BSTR and VARIANT
class CComBSTR {
 public:
  CComBSTR() = default;
  CComBSTR(const OLECHAR* text) : b_(text ? SysAllocString(text) : nullptr) {}  // NOLINT
  CComBSTR(const std::u16string& text)
      : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}  // NOLINT
  CComBSTR(const CComBSTR& other) : b_(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  ~CComBSTR() { SysFreeString(b_); }
  CComBSTR& operator=(const CComBSTR& other) {
    if (this != std::addressof(other)) Attach(other.Copy());
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) Attach(std::exchange(other.b_, nullptr));
    return *this;
  }
  // Binary data carried in a byte-length BSTR.
  static CComBSTR FromBytes(const void* data, UINT size) {
    CComBSTR b;
    b.b_ = SysAllocStringByteLen(static_cast<LPCSTR>(data), size);
    return b;
  }
  BSTR Copy() const { return b_ ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(b_), SysStringByteLen(b_)) : nullptr; }
  void Attach(BSTR b) {
    SysFreeString(b_);
    b_ = b;
  }
  BSTR Detach() { return std::exchange(b_, nullptr); }
  void Empty() { Attach(nullptr); }
  BSTR* operator&() {  // NOLINT: out-parameter use
    Empty();
    return &b_;
  }
  operator BSTR() const { return b_; }  // NOLINT
  UINT Length() const { return SysStringLen(b_); }
  UINT ByteLength() const { return SysStringByteLen(b_); }
  std::u16string str() const { return b_ ? std::u16string(b_, SysStringLen(b_)) : std::u16string(); }
  bool operator==(const CComBSTR& other) const {
    return ByteLength() == other.ByteLength() && (ByteLength() == 0 || std::memcmp(b_, other.b_, ByteLength()) == 0);
  }

 private:
  BSTR b_ = nullptr;
};

class CComVariant : public VARIANT {
 public:
  CComVariant() { VariantInit(this); }
  CComVariant(LONG v) : CComVariant() { vt = VT_I4, lVal = v; }                                      // NOLINT
  CComVariant(double v) : CComVariant() { vt = VT_R8, dblVal = v; }                                  // NOLINT
  CComVariant(bool v) : CComVariant() { vt = VT_BOOL, boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }  // NOLINT
  CComVariant(const OLECHAR* v) : CComVariant() { vt = VT_BSTR, bstrVal = SysAllocString(v); }       // NOLINT
  CComVariant(IUnknown* v) : CComVariant() {                                                         // NOLINT
    vt = VT_UNKNOWN;
    punkVal = v;
    if (v) v->AddRef();
  }
  CComVariant(const VARIANT& other) : CComVariant() { VariantCopy(this, &other); }  // NOLINT
  CComVariant(const CComVariant& other) : CComVariant() { VariantCopy(this, &other); }
  ~CComVariant() { VariantClear(this); }
  CComVariant& operator=(const CComVariant& other) {
    if (this != &other) VariantCopy(this, &other);
    return *this;
  }
  HRESULT Clear() { return VariantClear(this); }
  HRESULT ChangeType(VARTYPE type) { return VariantChangeType(this, this, 0, type); }
  // Takes over `v` (left empty).
  void Attach(VARIANT* v) {
    VariantClear(this);
    *static_cast<VARIANT*>(this) = *v;
    VariantInit(v);
  }
  void Detach(VARIANT* v) {
    *v = *static_cast<VARIANT*>(this);
    VariantInit(this);
  }
};

// ---------------------------------------------------------------- the module
// The server's module: a lock count that objects and LockServer hold, and
// the class objects it registers. OnLastUnlock runs when the count drops
// to zero (a local server quits there, or does not, as it chooses).
class CAtlModule {
 public:
  LONG Lock() { return ++lock_count_; }
  LONG Unlock() {
    LONG left = --lock_count_;
    if (left == 0 && on_last_unlock_) on_last_unlock_();
    return left;
  }
  LONG GetLockCount() const { return lock_count_; }
  void SetOnLastUnlock(void (*callback)()) { on_last_unlock_ = callback; }

 private:
  std::atomic<LONG> lock_count_{0};
  void (*on_last_unlock_)() = nullptr;
};
// The one module of this binary (a program or a library has its own).
inline CAtlModule& Module() {
  static CAtlModule module;
  return module;
}

// ---------------------------------------------------------------- objects
// An interface, or an implementation of one (IDispatchImpl ...) that names
// it as `Interface`.
template <typename X>
struct InterfaceOfT {
  using type = X;
};
template <typename X>
requires requires { typename X::Interface; }
struct InterfaceOfT<X> {
  using type = typename X::Interface;
};

// The interfaces an object implements (or their implementations);
// QueryInterface answers each of them and their bases. The first one
// stands for IUnknown.
template <typename... Interfaces>
class CComObjectRoot : public Interfaces... {
 public:
  virtual ~CComObjectRoot() = default;
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

 protected:
  HRESULT InternalQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this));
      return S_OK;
    }
    (TryInterface<Interfaces>(iid, object) || ...);
    return *object ? S_OK : E_NOINTERFACE;
  }

 private:
  template <typename I>
  static void* Walk(I* p, REFIID iid) {
    if (iid == IidOf<I>()) return p;
    if constexpr (std::is_same_v<I, IUnknown>) {
      return nullptr;
    } else {
      return Walk<typename win::com::InterfaceTraits<I>::base>(p, iid);
    }
  }
  template <typename X>
  bool TryInterface(REFIID iid, void** object) {
    using I = typename InterfaceOfT<X>::type;
    void* found = Walk<I>(static_cast<I*>(static_cast<X*>(this)), iid);
    if (found) *object = found;
    return found != nullptr;
  }
};

// The reference-counted object around T (T derives from CComObjectRoot);
// every live object holds the module's lock.
template <typename T>
class CComObject final : public T {
 public:
  template <typename... Args>
  explicit CComObject(Args&&... args) : T(std::forward<Args>(args)...) {
    Module().Lock();
  }
  ~CComObject() override {
    this->FinalRelease();
    Module().Unlock();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    HRESULT hr = this->InternalQueryInterface(iid, object);
    if (SUCCEEDED(hr)) AddRef();
    return hr;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // A new object with one reference, after FinalConstruct succeeded.
  template <typename... Args>
  static HRESULT CreateInstance(CComObject** object, Args&&... args) {
    *object = new CComObject(std::forward<Args>(args)...);
    (*object)->refs_ = 1;
    HRESULT hr = (*object)->FinalConstruct();
    if (FAILED(hr)) {
      (*object)->Release();
      *object = nullptr;
    }
    return hr;
  }
  template <typename... Args>
  static HRESULT CreateInstance(REFIID iid, void** result, Args&&... args) {
    CComObject* object = nullptr;
    HRESULT hr = CreateInstance(&object, std::forward<Args>(args)...);
    if (FAILED(hr)) return hr;
    hr = object->QueryInterface(iid, result);
    object->Release();
    return hr;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

// T aggregated into an outer object: the interfaces of T answer for the
// outer object (their IUnknown methods go to it); the outer object keeps
// T through the inner IUnknown, which alone counts T's references.
template <typename T>
class CComAggObject final : public T {
 public:
  explicit CComAggObject(IUnknown* outer) : outer_(outer), inner_(this) { Module().Lock(); }
  ~CComAggObject() override {
    this->FinalRelease();
    Module().Unlock();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return outer_->QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }
  IUnknown* Inner() { return &inner_; }

  // The inner IUnknown of a new aggregated object (one reference), for
  // CreateInstance with an outer object: only IID_IUnknown may be asked.
  static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** result) {
    *result = nullptr;
    if (!(iid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    auto* object = new CComAggObject(outer);
    HRESULT hr = object->FinalConstruct();
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    *result = object->Inner();
    return S_OK;
  }

 private:
  class CInner final : public IUnknown {
   public:
    explicit CInner(CComAggObject* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
      if (!object) return E_POINTER;
      if (iid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      HRESULT hr = owner_->InternalQueryInterface(iid, object);
      if (SUCCEEDED(hr)) owner_->AddRef();  // through the outer object, as callers expect
      return hr;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
      ULONG left = --refs_;
      if (left == 0) delete owner_;
      return left;
    }

   private:
    CComAggObject* owner_;
    std::atomic<ULONG> refs_{1};
  };
  IUnknown* outer_;
  CInner inner_;
};

// A process-wide object (a singleton): its creator holds one reference
// that does not count; the module is locked while anyone else holds one,
// so a server can end when no client uses its singleton any more.
template <typename T>
class CComObjectGlobal final : public T {
 public:
  CComObjectGlobal() = default;
  ~CComObjectGlobal() override { this->FinalRelease(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    HRESULT hr = this->InternalQueryInterface(iid, object);
    if (SUCCEEDED(hr)) AddRef();
    return hr;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ULONG now = ++refs_;
    if (now == 2) Module().Lock();
    return now;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 1) Module().Unlock();
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// ---------------------------------------------------------------- dual interfaces
// IDispatch for a dual interface I, from its generated dispatch table.
template <typename T, typename I>
class IDispatchImpl : public I {
 public:
  using Interface = I;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    size_t member_count = 0;
    const win::com::DispMember* members = win::com::DispatchTable<I>::Members(&member_count);
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (i > 0) {
        hr = DISP_E_UNKNOWNNAME;  // named arguments are not supported
        continue;
      }
      for (size_t m = 0; m < member_count; ++m)
        if (SameName(members[m].name, names[i])) ids[i] = members[m].id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* arg_error) override {
    if (arg_error) *arg_error = 0;
    DISPPARAMS empty{nullptr, nullptr, 0, 0};
    SetErrorInfo(0, nullptr);
    HRESULT hr =
        win::com::DispatchTable<I>::Invoke(static_cast<I*>(this), member, flags, params ? params : &empty, result);
    if (FAILED(hr) && hr != DISP_E_MEMBERNOTFOUND && hr != DISP_E_BADPARAMCOUNT && hr != DISP_E_TYPEMISMATCH &&
        exception) {
      // The method's error information becomes the exception.
      IErrorInfo* info = nullptr;
      if (GetErrorInfo(0, &info) == S_OK && info) {
        *exception = EXCEPINFO{};
        info->GetSource(&exception->bstrSource);
        info->GetDescription(&exception->bstrDescription);
        info->GetHelpFile(&exception->bstrHelpFile);
        info->GetHelpContext(&exception->dwHelpContext);
        exception->scode = hr;
        info->Release();
        return DISP_E_EXCEPTION;
      }
    }
    return hr;
  }

 private:
  static bool SameName(const char16_t* a, const OLECHAR* b) { return a && b && _wcsicmp(a, b) == 0; }
};

// ISupportErrorInfo answering S_OK for the listed interfaces.
template <typename... Interfaces>
class ISupportErrorInfoImpl : public ISupportErrorInfo {
 public:
  using Interface = ISupportErrorInfo;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    return ((iid == IidOf<Interfaces>()) || ...) ? S_OK : S_FALSE;
  }
};

// Sets the thread's error information (source: the class's ProgID) and
// returns `hr`, for `return Error(...)` in a method.
inline HRESULT ReportError(REFCLSID clsid, REFIID iid, const std::u16string& description, HRESULT hr) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return hr;
  LPOLESTR prog_id = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &prog_id))) {
    create->SetSource(prog_id);
    CoTaskMemFree(prog_id);
  }
  create->SetGUID(iid);
  std::u16string text = description;
  create->SetDescription(text.data());
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
  return hr;
}

// ---------------------------------------------------------------- class factories
class CClassFactoryBase : public IClassFactory {
 public:
  virtual ~CClassFactoryBase() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      AddRef();
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      Module().Lock();
    else
      Module().Unlock();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// A new object of T for every CreateInstance, aggregated into `outer`
// when one is given.
template <typename T>
class CComClassFactory final : public CClassFactoryBase {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CComAggObject<T>::CreateInstance(outer, iid, object);
    return CComObject<T>::CreateInstance(iid, object);
  }
};

// One object of T for the life of the factory. A failed creation is
// remembered and answered again, unless T declares
// `static constexpr bool kRetryFailedCreation = true`: then the next
// request tries again (a class whose creation depends on state that can be
// repaired, such as a registry key). Aggregation is refused.
template <typename T>
class CComClassFactorySingleton final : public CClassFactoryBase {
 public:
  ~CComClassFactorySingleton() override {
    if (object_) object_->Release();
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!object_ && SUCCEEDED(create_hr_)) {
      auto* created = new CComObjectGlobal<T>();
      create_hr_ = created->FinalConstruct();
      if (SUCCEEDED(create_hr_))
        object_ = created;
      else
        created->Release();
    }
    if (FAILED(create_hr_)) {
      HRESULT failed = create_hr_;
      if constexpr (requires { T::kRetryFailedCreation; }) {
        if (T::kRetryFailedCreation) create_hr_ = S_OK;
      }
      return failed;
    }
    return object_->QueryInterface(iid, object);
  }

 private:
  std::mutex mutex_;
  CComObjectGlobal<T>* object_ = nullptr;
  HRESULT create_hr_ = S_OK;
};

// ---------------------------------------------------------------- registration scripts
// Applies a registration script to the registry (register) or removes what
// it wrote (unregister). The script language is the usual one:
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {…} = s 'Name'
//       {
//         LocalServer32 = s '%MODULE%'
//         val AppID = s '%APPID%'
//       }
//     }
//   }
//
// Keys may carry a default value (= s '…' or = d n); `val Name = s|d …`
// sets a named value; NoRemove keys survive unregistration; ForceRemove
// keys are deleted before they are written; %NAME% is replaced from
// `substitutions`, names matched without case ("%%" is a per cent sign).
// A malformed script changes nothing. Returns an HRESULT.
// The name of the library (or program) that holds `address`, as
// GetModuleFileNameW gives it: a path of the machine, for registrations
// made from the module itself. Empty when no module holds it.
std::u16string ModuleFileNameAt(const void* address);
// The usual substitutions for a module: MODULE (the quoted path),
// MODULE_RAW (the path) and APPID (empty).
std::map<std::u16string, std::u16string> ModuleSubstitutions(const std::u16string& module_path);
HRESULT UpdateRegistryFromScript(const std::u16string& script,
                                 const std::map<std::u16string, std::u16string>& substitutions, bool do_register);
// A GUID in registry form, "{…}" in upper case.
std::u16string GuidText(const GUID& guid);
// The usual script of one class: "<prog_id>.1" and "<prog_id>" (with
// CurVer) naming it, and its CLSID key with both ProgIDs, then
// `server_lines` (its server, AppID, TypeLib …, each line ending in "\n").
std::u16string ClassRegistrationScript(const GUID& clsid, const std::u16string& prog_id,
                                       const std::u16string& description, const std::u16string& server_lines);
// The script of a type library embedded in the module (MODULE_RAW):
// TypeLib\{libid}\1.0 named `name`, its 64-bit file and flags 0.
// Unregistering removes the library's key.
std::u16string TypeLibraryRegistrationScript(const GUID& libid, const std::u16string& name);

}  // namespace win::atl
