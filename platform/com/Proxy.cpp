// The client side of remote objects: the table of registered interface
// marshallers, proxy managers (one per remote object and process, owning
// the interface proxies and the references granted by the exporter),
// object references on the wire, and the proxy half of a call.
#include <unistd.h>

#include "platform/com/ComInternal.h"

namespace win::com {

// ---------------------------------------------------------------- interface table
namespace {
struct MarshallerTable {
  std::mutex mutex;
  std::map<std::string, InterfaceMarshaller> by_iid;
};
MarshallerTable& Marshallers() {
  static MarshallerTable* table = new MarshallerTable();
  return *table;
}
}  // namespace

void RegisterStandardMarshallers();

void RegisterInterface(const InterfaceMarshaller& marshaller) {
  MarshallerTable& table = Marshallers();
  std::lock_guard<std::mutex> guard(table.mutex);
  table.by_iid.emplace(GuidKey(marshaller.iid), marshaller);
}

const InterfaceMarshaller* FindInterface(REFIID iid) {
  static const bool standard = (RegisterStandardMarshallers(), true);
  (void)standard;
  MarshallerTable& table = Marshallers();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto it = table.by_iid.find(GuidKey(iid));
  return it == table.by_iid.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- channels by endpoint
namespace {
struct ChannelTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<CChannel>> by_endpoint;
};
ChannelTable& Channels() {
  static ChannelTable* table = new ChannelTable();
  return *table;
}

std::shared_ptr<CChannel> ChannelTo(const std::string& endpoint, HRESULT* hr) {
  ChannelTable& table = Channels();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto it = table.by_endpoint.find(endpoint);
  // A channel whose peer hung up while idle is replaced.
  if (it != table.by_endpoint.end() && it->second->Alive()) {
    *hr = S_OK;
    return it->second;
  }
  std::shared_ptr<CChannel> channel = CChannel::Connect(endpoint, hr);
  if (channel) table.by_endpoint[endpoint] = channel;
  return channel;
}

struct ManagerTable {
  std::mutex mutex;
  std::map<std::pair<std::string, uint64_t>, CProxyManager*> managers;
};
ManagerTable& Managers() {
  static ManagerTable* table = new ManagerTable();
  return *table;
}
}  // namespace

HRESULT ChannelForActivation(const std::string& endpoint, std::shared_ptr<CChannel>* channel) {
  HRESULT hr;
  *channel = ChannelTo(endpoint, &hr);
  return hr;
}

// ---------------------------------------------------------------- proxy managers
HRESULT CProxyManager::FromReference(const std::string& endpoint, uint64_t oid, CProxyManager** result) {
  ManagerTable& table = Managers();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto key = std::make_pair(endpoint, oid);
  auto it = table.managers.find(key);
  if (it != table.managers.end()) {
    CProxyManager* manager = it->second;
    std::lock_guard<std::mutex> own(manager->mutex_);
    ++manager->refs_;
    ++manager->remote_refs_;
    *result = manager;
    return S_OK;
  }
  HRESULT hr;
  std::shared_ptr<CChannel> channel = ChannelTo(endpoint, &hr);
  if (!channel) return hr;
  CProxyManager* manager = new CProxyManager();
  manager->channel_ = channel;
  manager->endpoint_ = endpoint;
  manager->oid_ = oid;
  manager->remote_refs_ = 1;
  table.managers[key] = manager;
  *result = manager;
  return S_OK;
}

CProxyManager::~CProxyManager() {
  for (auto& [key, proxy] : proxies_) delete proxy;
}

ULONG CProxyManager::AddRef() {
  std::lock_guard<std::mutex> guard(mutex_);
  return ++refs_;
}

ULONG CProxyManager::Release() {
  uint32_t remote = 0;
  {
    // The table lock keeps FromReference from reviving a dying manager.
    ManagerTable& table = Managers();
    std::lock_guard<std::mutex> guard(table.mutex);
    std::lock_guard<std::mutex> own(mutex_);
    if (--refs_ != 0) return refs_;
    table.managers.erase(std::make_pair(endpoint_, oid_));
    remote = remote_refs_;
  }
  if (remote && !channel_->dead()) {
    CWireWriter body;
    body.Pod(oid_);
    body.Pod(remote);
    std::vector<BYTE> reply;
    channel_->Request(kFrameRelease, body.bytes(), &reply);
  }
  delete this;
  return 0;
}

HRESULT CProxyManager::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_ICalvorixProxyManager) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = proxies_.find(GuidKey(iid));
    if (it != proxies_.end()) {
      ++refs_;
      *object = it->second->Interface();
      return S_OK;
    }
  }
  const InterfaceMarshaller* marshaller = FindInterface(iid);
  if (!marshaller) return E_NOINTERFACE;
  // Ask the object itself whether it has the interface.
  CWireWriter body;
  body.Pod(oid_);
  body.Pod(iid);
  std::vector<BYTE> reply;
  HRESULT hr = channel_->Request(kFrameQuery, body.bytes(), &reply);
  if (FAILED(hr)) return hr;
  CWireReader r(reply.data(), reply.size());
  LONG result = E_FAIL;
  if (!r.Pod(&result)) return RPC_E_INVALID_DATA;
  if (FAILED(result)) return result;
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = proxies_.find(GuidKey(iid));
  if (it == proxies_.end()) it = proxies_.emplace(GuidKey(iid), marshaller->proxy(this)).first;
  ++refs_;
  *object = it->second->Interface();
  return S_OK;
}

// An interface proxy for the interface named in an object reference (the
// exporter has already checked it): no round trip.
HRESULT CProxyManager::AttachInterface(REFIID iid, void** object) {
  const InterfaceMarshaller* marshaller = FindInterface(iid);
  if (!marshaller) return E_NOINTERFACE;
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = proxies_.find(GuidKey(iid));
  if (it == proxies_.end()) it = proxies_.emplace(GuidKey(iid), marshaller->proxy(this)).first;
  ++refs_;
  *object = it->second->Interface();
  return S_OK;
}

HRESULT CProxyManager::Call(REFIID iid, ULONG method, std::vector<BYTE>& frame, std::vector<BYTE>* reply) {
  BYTE* at = frame.data() + kFramePrefix;
  std::memcpy(at, &oid_, 8);
  std::memcpy(at + 8, &iid, 16);
  std::memcpy(at + 24, &method, 4);
  return channel_->Exchange(kFrameCall, frame, reply);
}

// ---------------------------------------------------------------- object references
// u8 kind, then for kinds 1 and 2: u16 endpoint length, endpoint, u64 oid,
// GUID iid. Kinds: 0 null; 1 a reference the exporter granted on the
// receiver's behalf; 2 an object of the receiver itself, named by a proxy
// that its caller holds until the reply (no reference travels).
namespace {
constexpr BYTE kReferenceNull = 0;
constexpr BYTE kReferenceGranted = 1;
constexpr BYTE kReferenceReceiversOwn = 2;

void PutReference(CWireWriter& w, BYTE kind, const std::string& endpoint, uint64_t oid, REFIID iid) {
  w.Pod(kind);
  w.Pod(static_cast<USHORT>(endpoint.size()));
  w.Raw(endpoint.data(), endpoint.size());
  w.Pod(oid);
  w.Pod(iid);
}

// A proxy passed in a request to the process that exports its object goes
// as that object's own reference: the owner then works on the object
// itself, with every interface it has (not only those that can travel),
// instead of on a proxy that calls back through this process.
bool PutOwnersReference(CWireWriter& w, IUnknown* object, REFIID iid) {
  if (!w.request() || w.peer_pid() == 0) return false;
  IUnknown* found = nullptr;
  if (FAILED(object->QueryInterface(IID_ICalvorixProxyManager, reinterpret_cast<void**>(&found))) || !found)
    return false;
  auto* manager = static_cast<CProxyManager*>(found);
  const bool owners = manager->channel()->peer_pid() == w.peer_pid();
  if (owners) PutReference(w, kReferenceReceiversOwn, manager->channel()->endpoint(), manager->oid(), iid);
  manager->Release();
  return owners;
}

// The object behind a reference to one of this process's own exports.
bool OwnObject(CWireReader& r, uint64_t oid, REFIID iid, void** object) {
  std::shared_ptr<ExportEntry> entry = CExporter::Get().Find(oid);
  if (!entry || FAILED(entry->identity->QueryInterface(iid, object))) {
    r.Fail();
    return false;
  }
  return true;
}
}  // namespace

void PutItf(CWireWriter& w, IUnknown* object, REFIID iid) {
  if (!object) {
    w.Pod(kReferenceNull);
    return;
  }
  if (PutOwnersReference(w, object, iid)) return;
  uint64_t oid = 0;
  HRESULT hr = CExporter::Get().Export(object, iid, w.peer_pid(), &oid);
  std::string endpoint;
  if (SUCCEEDED(hr)) hr = CExporter::Get().Endpoint(&endpoint);
  if (FAILED(hr)) {
    w.Fail(hr);
    return;
  }
  PutReference(w, kReferenceGranted, endpoint, oid, iid);
}

bool GetItf(CWireReader& r, REFIID iid, void** object) {
  *object = nullptr;
  BYTE kind = 0;
  if (!r.Pod(&kind)) return false;
  if (kind == kReferenceNull) return true;
  USHORT length = 0;
  if ((kind != kReferenceGranted && kind != kReferenceReceiversOwn) || !r.Pod(&length) || length == 0 ||
      length > r.left()) {
    r.Fail();
    return false;
  }
  std::string endpoint(reinterpret_cast<const char*>(r.current()), length);
  r.Skip(length);
  uint64_t oid = 0;
  GUID marshalled_iid;
  if (!r.Pod(&oid) || !r.Pod(&marshalled_iid)) return false;
  const bool ours = endpoint == CExporter::Get().EndpointIfListening();
  if (kind == kReferenceReceiversOwn) {
    // Only the owner can be told "your own object".
    if (!ours) {
      r.Fail();
      return false;
    }
    return OwnObject(r, oid, iid, object);
  }
  if (ours && !LoopbackProxies()) {
    // One of our own objects came back: hand out the object itself; the
    // reference granted for it is given back either way.
    const bool found = OwnObject(r, oid, iid, object);
    CExporter::Get().ReleaseRefs(oid, static_cast<int>(getpid()), 1);
    return found;
  }
  CProxyManager* manager = nullptr;
  if (FAILED(CProxyManager::FromReference(endpoint, oid, &manager))) {
    // The exporter is gone; the reference cannot be used.
    r.Fail();
    return false;
  }
  HRESULT hr;
  if (iid == IID_IUnknown) {
    manager->AddRef();
    *object = static_cast<IUnknown*>(manager);
    hr = S_OK;
  } else if (iid == marshalled_iid) {
    hr = manager->AttachInterface(iid, object);
  } else {
    hr = manager->QueryInterface(iid, object);
  }
  manager->Release();
  if (FAILED(hr)) {
    r.Fail();
    return false;
  }
  return true;
}

namespace {
std::atomic<bool> g_loopback{false};
}
void SetLoopbackProxies(bool enabled) { g_loopback = enabled; }
bool LoopbackProxies() { return g_loopback; }

// ---------------------------------------------------------------- interface proxies
HRESULT CInterfaceProxy::ProxyQueryInterface(REFIID iid, void** object) {
  return manager_->QueryInterface(iid, object);
}
ULONG CInterfaceProxy::ProxyAddRef() { return manager_->AddRef(); }
ULONG CInterfaceProxy::ProxyRelease() { return manager_->Release(); }

// ---------------------------------------------------------------- proxy calls
// The request starts with room for the frame and call headers, filled in
// when it is sent; both buffers are this thread's, reused call after call.
CProxyCall::CProxyCall(CInterfaceProxy* proxy, REFIID iid, ULONG method)
    : proxy_(proxy), iid_(iid), method_(method), request_(proxy->manager()->channel()->peer_pid()) {
  request_.SetRequest();
  request_.bytes() = TakeBuffer();
  request_.bytes().resize(kCallPrefix);
  reply_bytes_ = TakeBuffer();
}

CProxyCall::~CProxyCall() {
  delete reply_;
  GiveBuffer(std::move(request_.bytes()));
  GiveBuffer(std::move(reply_bytes_));
}

void CProxyCall::Invoke() {
  if (FAILED(request_.error())) {
    hr_ = request_.error();
    return;
  }
  HRESULT hr = proxy_->manager()->Call(iid_, method_, request_.bytes(), &reply_bytes_);
  if (FAILED(hr)) {
    hr_ = hr;
    return;
  }
  CWireReader r(reply_bytes_.data(), reply_bytes_.size());
  LONG result = 0;
  BYTE has_error = 0, has_results = 0;
  IErrorInfo* error = nullptr;
  if (!r.Pod(&result) || !r.Pod(&has_error) || (has_error && !GetErrorInfoFromWire(r, &error)) ||
      !r.Pod(&has_results)) {
    if (error) error->Release();
    hr_ = RPC_E_INVALID_DATA;
    return;
  }
  // The error information of the failing call replaces this thread's.
  SetErrorInfo(0, error);
  if (error) error->Release();
  hr_ = result;
  if (has_results) {
    reply_ = new CWireReader(r.current(), r.left());
    replied_ = true;
  }
}

void CProxyCall::OutItf(void** v, REFIID iid, bool in_out) {
  if (!v) return;
  if (replied_) {
    void* value = nullptr;
    if (GetItf(*reply_, iid, &value)) {
      if (in_out && *v) static_cast<IUnknown*>(*v)->Release();
      *v = value;
      return;
    }
    malformed_ = true;
  }
  if (!in_out) *v = nullptr;
}

void CProxyCall::OutArrayOfType(SAFEARRAY** v, bool in_out, VARTYPE vt) {
  Out(v, in_out);
  if (!v || ArrayOfType(*v, vt)) return;
  SafeArrayDestroy(*v);
  *v = nullptr;
  malformed_ = true;
}

HRESULT CProxyCall::Result() const {
  if (malformed_) return RPC_E_INVALID_DATA;
  return hr_;
}

bool ServerProcessOf(IUnknown* object, DWORD* pid) {
  if (!object || !pid) return false;
  IUnknown* found = nullptr;
  if (FAILED(object->QueryInterface(IID_ICalvorixProxyManager, reinterpret_cast<void**>(&found))) || !found) {
    *pid = static_cast<DWORD>(::getpid());  // one of this process's own objects
    return true;
  }
  auto* manager = static_cast<CProxyManager*>(found);
  CChannel* channel = manager->channel();
  const bool alive = channel && !channel->dead();
  if (alive) *pid = static_cast<DWORD>(channel->peer_pid());
  manager->Release();
  return alive;
}

}  // namespace win::com
