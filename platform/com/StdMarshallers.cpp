// Proxies and stubs of the system interfaces that cross processes:
// IClassFactory (activation), IDispatch (late-bound calls) and
// ISupportErrorInfo. Written like generated code, on the same call helpers.
#include "platform/com/ComInternal.h"

namespace win::com {

namespace {

// Carries calls on three system interfaces between processes. A proxy method packs its arguments
// into a CProxyCall, invokes it and returns the result; in the server, ServeCall runs the stub,
// which unpacks them from a CStubCall, calls the real object and records its answer. The two sides
// must agree on method numbers and on the order of arguments. IDispatch goes through shared
// helpers instead, and RegisterStandardMarshallers ties each interface id to its proxy creator and
// stub.
class CClassFactoryProxy final : public IClassFactory, public CInterfaceProxy {
 public:
  explicit CClassFactoryProxy(CProxyManager* manager) : CInterfaceProxy(manager) {}
  // The cast must come before the conversion to void*: with two base classes, the IClassFactory
  // part and the CInterfaceProxy part can lie at different addresses.
  void* Interface() override { return static_cast<IClassFactory*>(this); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return ProxyQueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ProxyAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return ProxyRelease(); }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    // An aggregate cannot span two processes.
    if (outer) return CLASS_E_NOAGGREGATION;
    // Methods are numbered by their place in the interface, where IUnknown takes 0 to 2.
    // CreateInstance is therefore 3 and LockServer 4, as in the stub's switch.
    CProxyCall call(this, IID_IClassFactory, 3);
    call.In(iid);
    call.OutFlag(object);
    call.Invoke();
    call.OutItf(object, iid, false);
    return call.Result();
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    CProxyCall call(this, IID_IClassFactory, 4);
    call.In(lock);
    call.Invoke();
    return call.Result();
  }
};

HRESULT ClassFactoryStub(void* object, ULONG method, CStubCall& call) {
  auto* self = static_cast<IClassFactory*>(object);
  switch (method) {
    case 3: {
      StubArg<GUID> iid;
      StubArg<IUnknown*> result;
      call.In(iid);
      call.OutFlag(result);
      // Checked before the object is touched, so arguments that could not be read do not reach
      // CreateInstance.
      if (!call.Ready()) return call.Malformed();
      call.Return(self->CreateInstance(nullptr, iid.value, reinterpret_cast<void**>(result.Pointer())));
      call.OutItf(result, iid.value);
      // S_OK says only that the call was carried out. The method's own HRESULT, even a failure,
      // travels through call.Return, and ServeCall picks it up from call.result().
      return S_OK;
    }
    case 4: {
      StubArg<LONG> lock;
      call.In(lock);
      if (!call.Ready()) return call.Malformed();
      call.Return(self->LockServer(lock.value));
      return S_OK;
    }
    default:
      return call.Malformed();
  }
}

class CDispatchProxy final : public IDispatch, public CInterfaceProxy {
 public:
  explicit CDispatchProxy(CProxyManager* manager) : CInterfaceProxy(manager) {}
  void* Interface() override { return static_cast<IDispatch*>(this); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return ProxyQueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ProxyAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return ProxyRelease(); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return ProxyGetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return ProxyGetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
    // Two ids go along: IID_IDispatch names the interface the call is made on, iid is the caller's
    // own argument.
    return ProxyGetIDsOfNames(IID_IDispatch, iid, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* arg_error) override {
    return ProxyInvoke(IID_IDispatch, member, iid, locale, flags, params, result, exception, arg_error);
  }
};

// Gives DispatchStub the void* signature that the registration table needs.
HRESULT DispatchOnlyStub(void* object, ULONG method, CStubCall& call) {
  return DispatchStub(static_cast<IDispatch*>(object), method, call);
}

class CSupportErrorInfoProxy final : public ISupportErrorInfo, public CInterfaceProxy {
 public:
  explicit CSupportErrorInfoProxy(CProxyManager* manager) : CInterfaceProxy(manager) {}
  void* Interface() override { return static_cast<ISupportErrorInfo*>(this); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return ProxyQueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ProxyAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return ProxyRelease(); }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    CProxyCall call(this, IID_ISupportErrorInfo, 3);
    call.In(iid);
    call.Invoke();
    return call.Result();
  }
};

HRESULT SupportErrorInfoStub(void* object, ULONG method, CStubCall& call) {
  if (method != 3) return call.Malformed();
  StubArg<GUID> iid;
  call.In(iid);
  if (!call.Ready()) return call.Malformed();
  // The answer is the HRESULT itself, so there is no output to send after it.
  call.Return(static_cast<ISupportErrorInfo*>(object)->InterfaceSupportsErrorInfo(iid.value));
  return S_OK;
}

// Gives each proxy class a plain function whose address fits the table. The new proxy is returned
// as its CInterfaceProxy part.
template <typename T>
CInterfaceProxy* New(CProxyManager* manager) {
  return new T(manager);
}

}  // namespace

// The proxy and stub in one entry must belong together, since each relies on the other's method
// numbers and argument order.
void RegisterStandardMarshallers() {
  RegisterInterface({IID_IClassFactory, "IClassFactory", &New<CClassFactoryProxy>, &ClassFactoryStub});
  RegisterInterface({IID_IDispatch, "IDispatch", &New<CDispatchProxy>, &DispatchOnlyStub});
  RegisterInterface({IID_ISupportErrorInfo, "ISupportErrorInfo", &New<CSupportErrorInfoProxy>, &SupportErrorInfoStub});
}

}  // namespace win::com
