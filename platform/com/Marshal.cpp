// Marshalling interface pointers into streams and the global interface
// table, for handing objects between the threads of one process.
//
// A marshalled stream holds a signature and a token into this process's
// table of marshalled objects; the table holds its own reference until the
// data is unmarshalled (normal marshalling) or released (table-strong
// marshalling, which may be unmarshalled any number of times).
#include "platform/com/ComInternal.h"

namespace win::com {

namespace {

// Leads each marshalled stream; ReadToken compares it before it trusts the token behind it, so
// other data, or a stream not rewound, is refused.
constexpr ULONG kSignature = 0x4D585643;  // "CVXM"

// Serves both tables below. Each entry owns one reference on object, and whoever erases the entry
// takes that reference over and must release it.
struct MarshalEntry {
  IUnknown* object;
  IID iid;
  DWORD flags;
};

struct MarshalTable {
  std::mutex mutex;
  std::map<uint64_t, MarshalEntry> entries;
  // Counts up and is never reset, so a token whose entry is gone finds nothing rather than another
  // object.
  uint64_t next = 1;
};
// Allocated once and never deleted, so the table stays usable while other statics are destroyed at
// exit.
MarshalTable& Marshalled() {
  static MarshalTable* table = new MarshalTable();
  return *table;
}

// Takes 28 bytes from the stream's current position: signature at 0, token at 4, IID at 12. The
// position is left behind them, so reading the same data again needs a seek back first.
HRESULT ReadToken(IStream* stream, uint64_t* token, IID* iid) {
  if (!stream) return E_INVALIDARG;
  BYTE data[4 + 8 + sizeof(IID)];
  ULONG read = 0;
  HRESULT hr = stream->Read(data, sizeof(data), &read);
  if (FAILED(hr)) return hr;
  ULONG signature;
  std::memcpy(&signature, data, 4);
  // A read can succeed and still bring fewer bytes than asked for, so the count is checked as well
  // as the signature.
  if (read != sizeof(data) || signature != kSignature) return STG_E_INVALIDFUNCTION;
  std::memcpy(token, data + 4, 8);
  std::memcpy(iid, data + 12, sizeof(IID));
  return S_OK;
}

// The global interface table: one per process, never destroyed.
class CGlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IGlobalInterfaceTable) {
      *object = static_cast<IGlobalInterfaceTable*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed because the table lives as long as the process; QueryInterface can
  // therefore hand it out without counting.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) override {
    if (!object || !cookie) return E_INVALIDARG;
    IUnknown* itf = nullptr;
    // The reference obtained here becomes the entry's own. The object's code runs before the lock
    // is taken, so it may itself use this table.
    HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&itf));
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(mutex_);
    *cookie = next_++;
    entries_[*cookie] = {itf, iid, 0};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD cookie) override {
    IUnknown* itf;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      itf = it->second.object;
      entries_.erase(it);
    }
    // Released after the lock is gone: a last release may run a destructor that calls back into
    // this table, and the mutex is not recursive.
    itf->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    IUnknown* itf;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      itf = it->second.object;
      // Counted while still locked; otherwise a revoke on another thread could free the object
      // before the query below.
      itf->AddRef();
    }
    HRESULT hr = itf->QueryInterface(iid, object);
    itf->Release();
    return hr;
  }

 private:
  std::mutex mutex_;
  std::map<DWORD, MarshalEntry> entries_;
  // The first cookie is 0x100 and the next 0x101, so 0 is not among the early ones.
  DWORD next_ = 0x100;
};

}  // namespace

HRESULT GetGlobalInterfaceTable(REFIID iid, void** object) {
  static CGlobalInterfaceTable* table = new CGlobalInterfaceTable();
  return table->QueryInterface(iid, object);
}

}  // namespace win::com

using namespace win::com;

extern "C" {

HRESULT CoMarshalInterface(IStream* stream, REFIID iid, IUnknown* object, DWORD, void*, DWORD flags) {
  if (!stream || !object) return E_INVALIDARG;
  IUnknown* itf = nullptr;
  HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&itf));
  if (FAILED(hr)) return hr;
  MarshalTable& table = Marshalled();
  uint64_t token;
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    // The entry is in place before the token is written, so whoever reads the stream can already
    // find it.
    token = table.next++;
    table.entries[token] = {itf, iid, flags};
  }
  BYTE data[4 + 8 + sizeof(IID)];
  std::memcpy(data, &kSignature, 4);
  std::memcpy(data + 4, &token, 8);
  std::memcpy(data + 12, &iid, sizeof(IID));
  hr = stream->Write(data, sizeof(data), nullptr);
  if (FAILED(hr)) {
    std::lock_guard<std::mutex> guard(table.mutex);
    table.entries.erase(token);
    itf->Release();
  }
  return hr;
}

HRESULT CoUnmarshalInterface(IStream* stream, REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  uint64_t token;
  IID marshalled_iid;
  HRESULT hr = ReadToken(stream, &token, &marshalled_iid);
  if (FAILED(hr)) return hr;
  MarshalTable& table = Marshalled();
  IUnknown* itf;
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.entries.find(token);
    if (it == table.entries.end()) return CO_E_OBJNOTCONNECTED;
    itf = it->second.object;
    // A normal entry goes before the query below, so its data is used up even when the object
    // lacks the interface; a second try gets CO_E_OBJNOTCONNECTED.
    if ((it->second.flags & (MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK)) == 0) {
      table.entries.erase(it);  // normal marshalling: unmarshalled once; its reference is ours now
    } else {
      itf->AddRef();
    }
  }
  // IID_NULL asks for the interface the object was marshalled as, taken from the stream.
  hr = itf->QueryInterface(iid == IID_NULL ? marshalled_iid : iid, object);
  // Drops the reference taken over or added above; the caller keeps only the one from the query.
  itf->Release();
  return hr;
}

// Ends table marshalling, or discards normal data nobody unmarshalled. After a normal unmarshal
// the entry is already gone and the answer is CO_E_OBJNOTCONNECTED.
HRESULT CoReleaseMarshalData(IStream* stream) {
  uint64_t token;
  IID iid;
  HRESULT hr = ReadToken(stream, &token, &iid);
  if (FAILED(hr)) return hr;
  MarshalTable& table = Marshalled();
  IUnknown* itf;
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.entries.find(token);
    if (it == table.entries.end()) return CO_E_OBJNOTCONNECTED;
    itf = it->second.object;
    table.entries.erase(it);
  }
  itf->Release();
  return S_OK;
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  IStream* created = nullptr;
  // TRUE makes the stream free its memory with its last release.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &created);
  if (FAILED(hr)) return hr;
  hr = CoMarshalInterface(created, iid, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  // Marshalling left the position at 28, past the data; the receiving thread reads from the start.
  LARGE_INTEGER zero{};
  created->Seek(zero, STREAM_SEEK_SET, nullptr);
  *stream = created;
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** object) {
  if (!stream) return E_INVALIDARG;
  HRESULT hr = CoUnmarshalInterface(stream, iid, object);
  // Released whether or not unmarshalling succeeded, so the caller must not touch the stream
  // afterwards.
  stream->Release();
  return hr;
}

HRESULT CoDisconnectObject(IUnknown* object, DWORD) {
  if (!object) return E_INVALIDARG;
  CExporter::Get().Disconnect(object);
  return S_OK;
}

}  // extern "C"
