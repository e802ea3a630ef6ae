// Per-thread COM state: initialisation, the call being served (who calls,
// for CoGetCallContext and impersonation), proxy security blankets and the
// thread's error information object.
//
// Every thread lives in the process's multithreaded apartment; a thread
// that asks for an apartment-threaded initialisation gets the same
// behaviour (objects are called on whichever thread calls them).
#include <atomic>

#include "platform/com/ComInternal.h"
#include "win/prefix.h"

namespace win::com {

namespace {
// One instance exists per thread, so its fields need no locking. The error pointer owns one
// reference, which the destructor gives back at thread exit if nobody has fetched the object by
// then.
struct ThreadState {
  int init_count = 0;
  DWORD mode = COINIT_MULTITHREADED;
  IErrorInfo* error = nullptr;
  CallState call;
  ~ThreadState() {
    if (error) error->Release();
  }
};
// The state is built the first time a thread asks for it and destroyed when that thread ends. The
// reference is valid for the calling thread only and must not be kept for use by another.
ThreadState& Thread() {
  thread_local ThreadState state;
  return state;
}
}  // namespace

// Hands out the live state, not a copy: what is written through it is what CurrentCaller,
// CoGetCallContext and the impersonation functions see on this thread.
CallState& CurrentCall() { return Thread().call; }

// Returns false outside a call and then leaves the output untouched, so the result must be checked
// before the uid or pid is used.
bool CurrentCaller(CallerInfo* caller) {
  const CallState& call = Thread().call;
  if (!call.in_call) return false;
  caller->uid = call.uid;
  caller->pid = call.pid;
  return true;
}

// ---------------------------------------------------------------- call context
namespace {
class CServerSecurity final : public IServerSecurity {
 public:
  // Takes the uid by value and looks up the name at once, so the blanket stays answerable after
  // the thread's call state has changed.
  explicit CServerSecurity(const CallState& call) : uid_(call.uid), name_(win::IdentityOfUid(call.uid).name) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IServerSecurity) {
      AddRef();
      *object = static_cast<IServerSecurity*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryBlanket(DWORD* authn_service, DWORD* authz_service, OLECHAR** server_principal,
                                         DWORD* authn_level, DWORD* imp_level, void** privileges,
                                         DWORD* capabilities) override {
    // Each output is optional. The values are constants, except the client's name.
    if (authn_service) *authn_service = RPC_C_AUTHN_WINNT;
    if (authz_service) *authz_service = RPC_C_AUTHZ_NONE;
    if (server_principal) *server_principal = nullptr;
    if (authn_level) *authn_level = RPC_C_AUTHN_LEVEL_PKT_PRIVACY;
    if (imp_level) *imp_level = RPC_C_IMP_LEVEL_IMPERSONATE;
    // Points into this object's own string, so it is valid only while a reference is held, and the
    // receiver must neither free nor modify it.
    if (privileges) *privileges = const_cast<char16_t*>(name_.c_str());
    if (capabilities) *capabilities = EOAC_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ImpersonateClient() override { return CoImpersonateClient(); }
  HRESULT STDMETHODCALLTYPE RevertToSelf() override { return CoRevertToSelf(); }
  // Reads the state of the thread that asks, not of the call captured at construction.
  // ImpersonateClient and RevertToSelf act on the calling thread's state in the same way.
  BOOL STDMETHODCALLTYPE IsImpersonating() override { return Thread().call.impersonating ? TRUE : FALSE; }

 private:
  // Starts at one, the creator's own reference.
  std::atomic<ULONG> refs_{1};
  unsigned uid_;
  std::u16string name_;
};

// The thread's error information: what CreateErrorInfo makes.
class CErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // IUnknown is reachable through both bases, so it is always answered through IErrorInfo; COM
    // identity needs the same pointer every time.
    if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
      *object = static_cast<IErrorInfo*>(this);
    } else if (iid == IID_ICreateErrorInfo) {
      *object = static_cast<ICreateErrorInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* v) override { return Copy(source_, v); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* v) override { return Copy(description_, v); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* v) override { return Copy(help_file_, v); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* v) override {
    if (!v) return E_INVALIDARG;
    *v = help_context_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR v) override { return Set(&source_, v); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR v) override { return Set(&description_, v); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR v) override { return Set(&help_file_, v); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD v) override {
    help_context_ = v;
    return S_OK;
  }

 private:
  // Allocates a new string that the receiver must free. A field never set yields an allocated
  // empty string, not null, so null can only mean that the allocation failed.
  static HRESULT Copy(const std::u16string& text, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Set(std::u16string* field, LPOLESTR v) {
    field->assign(win::WideView(v));
    return S_OK;
  }
  std::atomic<ULONG> refs_{1};
  GUID guid_ = GUID_NULL;
  std::u16string source_, description_, help_file_;
  DWORD help_context_ = 0;
};
}  // namespace

}  // namespace win::com

using namespace win::com;

extern "C" {

HRESULT CoInitialize(LPVOID) { return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD flags) {
  auto& state = Thread();
  // Only the apartment bit is compared; other flags are dropped. With flags 6 (apartment-threaded
  // 2 plus 4) the mode is 2, so a later call with 2 matches, while one with 0 is refused.
  DWORD mode = flags & COINIT_APARTMENTTHREADED;
  if (state.init_count > 0) {
    // A refused call does not raise the count, so it must not be paired with CoUninitialize.
    if (state.mode != mode) return RPC_E_CHANGED_MODE;
    ++state.init_count;
    // Still a success code: this call was counted and needs its own CoUninitialize.
    return S_FALSE;
  }
  state.mode = mode;
  state.init_count = 1;
  return S_OK;
}

void CoUninitialize() {
  auto& state = Thread();
  // Surplus calls are ignored, so the count never goes negative. At zero the next CoInitializeEx
  // may choose a different mode.
  if (state.init_count > 0) --state.init_count;
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
  // Callers are always identified by their socket credentials; nothing to set.
  static std::atomic<bool> done{false};
  // The flag is shared by the whole process. The atomic exchange lets exactly one caller get S_OK,
  // even when threads race.
  return done.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}

HRESULT CoGetCallContext(REFIID iid, void** context) {
  if (!context) return E_INVALIDARG;
  *context = nullptr;
  const CallState& call = Thread().call;
  if (!call.in_call) return RPC_E_CALL_COMPLETE;
  auto* security = new CServerSecurity(call);
  HRESULT hr = security->QueryInterface(iid, context);
  // Drops the creation reference. On success the count went 1, 2, 1 and the caller holds the last
  // one; for an unsupported interface it goes from 1 to 0, which deletes the object and leaves the
  // output null.
  security->Release();
  return hr;
}

HRESULT CoImpersonateClient() {
  CallState& call = Thread().call;
  if (!call.in_call) return RPC_E_CALL_COMPLETE;
  // The thread keeps its own rights: servers check the caller's identity
  // (CurrentCaller) instead of acting under it.
  call.impersonating = true;
  return S_OK;
}

HRESULT CoRevertToSelf() {
  CallState& call = Thread().call;
  if (!call.in_call) return RPC_E_CALL_COMPLETE;
  // Succeeds even if the thread was not impersonating, as long as a call is being served.
  call.impersonating = false;
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) {
  if (!proxy) return E_INVALIDARG;
  // Every connection is authenticated by the kernel; the blanket only has
  // to be accepted on proxies, as on Windows.
  IUnknown* manager = nullptr;
  // The query serves only as a test for being a proxy, so the reference it yields is released
  // straight away.
  if (FAILED(proxy->QueryInterface(IID_ICalvorixProxyManager, reinterpret_cast<void**>(&manager))))
    return E_NOINTERFACE;
  manager->Release();
  return S_OK;
}

// The creation reference passes to the caller, so no AddRef is needed.
HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = new CErrorInfo();
  return S_OK;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  auto& state = Thread();
  // Taking the new reference before dropping the old one matters when the same object is set
  // again: the slot may hold its last reference. Null simply clears the slot.
  if (info) info->AddRef();
  if (state.error) state.error->Release();
  state.error = info;
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  auto& state = Thread();
  *info = state.error;  // reading consumes it
  // The slot's reference moves to the caller, so the count stays unchanged. A second read gets
  // null and S_FALSE.
  state.error = nullptr;
  return *info ? S_OK : S_FALSE;
}

}  // extern "C"
