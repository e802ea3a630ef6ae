// The server half of a request from another process: finds the object,
// runs the interface's stub on this thread with the caller's identity as
// the call context, and replies with the result, the results and the error
// information the call left on the thread.
#include <unistd.h>

#include "platform/com/ComInternal.h"
#include "win/logon.h"

namespace win::com {

namespace {

HRESULT ServeCall(CServerConnection& connection, CWireReader& r, CWireWriter& results, bool* has_results) {
  uint64_t oid = 0;
  GUID iid;
  ULONG method = 0;
  if (!r.Pod(&oid) || !r.Pod(&iid) || !r.Pod(&method)) return RPC_E_INVALID_DATA;
  std::shared_ptr<ExportEntry> entry = CExporter::Get().Find(oid);
  if (!entry) return RPC_E_DISCONNECTED;
  const InterfaceMarshaller* marshaller = FindInterface(iid);
  if (!marshaller) return E_NOINTERFACE;
  void* itf = entry->Interface(iid);
  if (!itf) return E_NOINTERFACE;

  CallState& state = CurrentCall();
  CallState saved = state;
  state = CallState{true, connection.uid(), connection.pid(), false};
  SetErrorInfo(0, nullptr);
  CWireReader arguments(r.current(), r.left());
  CStubCall call(arguments, results);
  HRESULT hr;
  try {
    hr = marshaller->stub(itf, method, call);
  } catch (...) {
    // An exception must not end the server: the call fails instead.
    hr = RPC_E_SERVERFAULT;
  }
  state = saved;
  if (FAILED(hr)) return hr;
  if (FAILED(results.error())) return results.error();
  *has_results = true;
  return call.result();
}

// A class object as a request's result; the reference passed in is let go.
HRESULT PutClassObject(CWireWriter& results, IClassFactory* factory, bool* has_results) {
  PutItf(results, factory, IID_IClassFactory);
  factory->Release();
  *has_results = SUCCEEDED(results.error());
  return results.error();
}

// A service's name and arguments, each checked against the limits before
// it is read.
bool ReadServiceStart(CWireReader& r, std::vector<std::u16string>* texts) {
  ULONG count = 0;
  if (!r.Pod(&count) || count == 0 || count > kMaxServiceArguments) return false;
  for (ULONG i = 0; i < count; ++i) {
    ULONG length = 0;
    if (!r.Pod(&length) || length > kMaxServiceArgumentChars || length * sizeof(char16_t) > r.left()) return false;
    std::u16string text(length, u'\0');
    if (!r.Raw(text.data(), length * sizeof(char16_t))) return false;
    texts->push_back(std::move(text));
  }
  return r.AtEnd();
}

}  // namespace

void ServeFrame(const std::shared_ptr<CServerConnection>& connection, const Frame& frame) {
  CWireReader r(frame.body.data(), frame.body.size());
  CWireWriter results(connection->pid());
  bool has_results = false;
  HRESULT hr = RPC_E_INVALID_DATA;
  int descriptor = -1;  // a file that goes with the reply
  switch (frame.type) {
    case kFrameCall:
      hr = ServeCall(*connection, r, results, &has_results);
      break;
    case kFrameQuery: {
      uint64_t oid = 0;
      GUID iid;
      if (!r.Pod(&oid) || !r.Pod(&iid) || !r.AtEnd()) break;
      std::shared_ptr<ExportEntry> entry = CExporter::Get().Find(oid);
      if (!entry)
        hr = RPC_E_DISCONNECTED;
      else
        hr = (FindInterface(iid) && entry->Interface(iid)) ? S_OK : E_NOINTERFACE;
      break;
    }
    case kFrameAddRef:
    case kFrameRelease: {
      uint64_t oid = 0;
      ULONG count = 0;
      if (!r.Pod(&oid) || !r.Pod(&count) || !r.AtEnd()) break;
      hr = frame.type == kFrameAddRef ? CExporter::Get().AddRefs(oid, connection->pid(), count)
                                      : CExporter::Get().ReleaseRefs(oid, connection->pid(), count);
      break;
    }
    case kFrameGetClass:
    case kFrameGetClassChecked: {
      CLSID clsid;
      if (!r.Pod(&clsid)) break;
      if (frame.type == kFrameGetClassChecked) {
        CCredentials credentials;
        const bool read = GetCredentials(r, &credentials) && r.AtEnd();
        // The request's copy of the password goes as soon as it is read.
        std::vector<BYTE>& body = const_cast<std::vector<BYTE>&>(frame.body);
        SecureZeroMemory(body.data(), body.size());
        if (!read) break;
        hr = CheckCredentials(credentials, connection->uid());
        if (FAILED(hr)) break;
      } else if (!r.AtEnd()) {
        break;
      }
      IClassFactory* factory = nullptr;
      hr = FindRegisteredClass(clsid, CLSCTX_LOCAL_SERVER, IID_IClassFactory, reinterpret_cast<void**>(&factory));
      if (SUCCEEDED(hr)) hr = PutClassObject(results, factory, &has_results);
      break;
    }
    case kFrameStartElevatedServer: {
      CLSID clsid;
      if (!r.Pod(&clsid) || !r.AtEnd()) break;
      hr = ServeElevatedClass(connection->uid(), clsid);
      break;
    }
    case kFrameStartClassService: {
      CLSID clsid;
      if (!r.Pod(&clsid) || !r.AtEnd()) break;
      hr = ServeClassServiceStart(connection->uid(), clsid);
      break;
    }
    case kFrameStartElevatedProgram:
      hr = ServeElevatedProgramStart(connection->uid(), r, results, &descriptor);
      has_results = SUCCEEDED(hr);
      break;
    case kFrameOpenImage: {
      BYTE kind = 0;
      ULONG length = 0;
      if (!r.Pod(&kind) || kind > 1 || !r.Pod(&length) || length == 0 || length > kMaxImagePath || length != r.left())
        break;
      const std::string path(reinterpret_cast<const char*>(r.current()), length);
      hr = ServeImageOpen(connection->uid(), kind == 1, path, &descriptor);
      break;
    }
    case kFrameStartService: {
      std::vector<std::u16string> texts;
      if (!ReadServiceStart(r, &texts)) break;
      hr = ServeServiceStart(connection->uid(), texts);
      break;
    }
    default:
      break;  // an unknown request type
  }
  IErrorInfo* error = nullptr;
  if (frame.type == kFrameCall) GetErrorInfo(0, &error);
  CWireWriter reply;
  reply.Pod(static_cast<LONG>(hr));
  reply.Pod(static_cast<BYTE>(error != nullptr));
  if (error) {
    PutErrorInfo(reply, error);
    error->Release();
  }
  reply.Pod(static_cast<BYTE>(has_results));
  // The results go out beside the reply's head, not copied behind it.
  const std::vector<BYTE>& tail = results.bytes();
  connection->Send(kFrameReply, frame.call_id, reply.bytes().data(), reply.bytes().size(),
                   has_results ? tail.data() : nullptr, has_results ? tail.size() : 0, descriptor);
  if (descriptor >= 0) ::close(descriptor);
}

}  // namespace win::com
