// CPipeServer, CPipeSecurity and ReadPipeMessage (see PipeServer.h).
#include "agent-session/PipeServer.h"

#include <algorithm>
#include <chrono>

#include "win/com.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/sync.h"

namespace {

// Runs a message-mode named pipe for one kind of client. Start claims the name and launches the
// listener thread; Listen waits for a client or the stop event, has AdmitsClient judge the
// client's account, and hands the connected instance to a thread running Serve. Serve alternates
// ReadPipeMessage, the handler's dispatch and a write until the read fails or the server is
// stopping. m_connectionsLock guards the connection list, the busy flags and m_stopping, through
// which Stop and the connection threads coordinate the end.
constexpr DWORD kBufferSize = 4096;
// How long Stop lets a client's exchange in progress finish, and the
// connections end, before it goes on.
constexpr auto kStopWait = std::chrono::seconds(2);

// The service's account: the only client the per-session agent serves.
constexpr char16_t kLocalSystemSid[] = u"S-1-5-18";

// Closes a handle once.
class CHandleOwner {
 public:
  explicit CHandleOwner(HANDLE handle = nullptr) : m_handle(handle) {}
  ~CHandleOwner() { Close(); }
  CHandleOwner(const CHandleOwner&) = delete;
  CHandleOwner& operator=(const CHandleOwner&) = delete;
  HANDLE Get() const { return m_handle; }
  HANDLE Release() {
    HANDLE handle = m_handle;
    m_handle = nullptr;
    return handle;
  }
  void Close() {
    // CreateEventW reports failure with null and CreateNamedPipeW with INVALID_HANDLE_VALUE, so
    // both count as holding nothing.
    if (m_handle && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle;
};

// Carries both values through CreateThread's single parameter; the new thread deletes it.
struct ConnectionStart {
  CPipeServer* server;
  HANDLE pipe;
};

}  // namespace

CPipeSecurity::~CPipeSecurity() {
  if (m_descriptor) LocalFree(m_descriptor);
}

void CPipeSecurity::AddTrustee(const std::u16string& sid, ACCESS_MASK access) {
  m_trustees.push_back(TrusteeEntry{sid, access});
}

// For the one trustee MakeInstance adds, the text becomes "D:(A;;GA;;;S-1-5-18)". A mask other
// than GENERIC_ALL is written as read and write (GRGW), not translated bit by bit.
DWORD CPipeSecurity::Build() {
  // One allow entry per trustee, in order, and nothing else.
  std::u16string text = u"D:";
  for (const TrusteeEntry& trustee : m_trustees) {
    PSID sid = nullptr;
    // The conversion only checks that the text is a well-formed SID before it is spliced into the
    // descriptor string; the binary SID is dropped at once.
    if (!ConvertStringSidToSidW(trustee.sid.c_str(), &sid)) return GetLastError();
    LocalFree(sid);
    text += u"(A;;" + std::u16string(trustee.access == GENERIC_ALL ? u"GA" : u"GRGW") + u";;;" + trustee.sid + u")";
  }
  if (m_descriptor) LocalFree(m_descriptor);
  m_descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &m_descriptor, nullptr))
    return GetLastError();
  m_attributes.nLength = sizeof m_attributes;
  // The attributes point at m_descriptor and do not own it, so this object has to outlive the call
  // that receives Attributes().
  m_attributes.lpSecurityDescriptor = m_descriptor;
  m_attributes.bInheritHandle = FALSE;
  return 0;
}

DWORD ReadPipeMessage(HANDLE pipe, SerialBuffer& message) {
  message.assign(kBufferSize, 0);
  DWORD read = 0;
  if (ReadFile(pipe, message.data(), kBufferSize, &read, nullptr)) {
    message.resize(read);
    return 0;
  }
  const DWORD error = GetLastError();
  // ERROR_MORE_DATA means the buffer was filled and the message continues; any other error ends
  // the read with an empty message.
  if (error != ERROR_MORE_DATA) {
    message.clear();
    return error;
  }
  DWORD left = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, nullptr, &left)) {
    message.clear();
    return GetLastError();
  }
  // read is at most 4096 here, so the subtraction cannot wrap. A 10000-byte message gives read
  // 4096 and left 5904, well under the limit, and the buffer grows to 10000.
  if (left > kMaxRequestBytes - read) {
    message.clear();
    return ERROR_INVALID_DATA;
  }
  message.resize(read + left);
  DWORD more = 0;
  if (left > 0 && !ReadFile(pipe, message.data() + read, left, &more, nullptr)) {
    message.clear();
    return GetLastError();
  }
  message.resize(read + more);
  return 0;
}

CPipeServer::~CPipeServer() { Stop(); }

DWORD CPipeServer::Start(const std::u16string& name, IRpcServerLogic* handler) {
  m_handler = handler;
  m_pipePath = u"\\\\.\\pipe\\" + name;
  {
    // Cleared before the listener exists, so a server that was stopped can be started again and
    // admit clients.
    std::lock_guard<std::mutex> guard(m_connectionsLock);
    m_stopping = false;
  }
  // The name is taken now or never: a server that cannot have it says so
  // at once instead of running without a pipe.
  m_firstInstance = MakeInstance(true);
  if (m_firstInstance == INVALID_HANDLE_VALUE) return GetLastError();
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_listenThread = CreateThread(nullptr, 0, &CPipeServer::ListenThreadProc, this, 0, nullptr);
  // Without a listener nobody would take over the first instance, so it is closed here and the
  // name is given up.
  if (!m_listenThread) {
    const DWORD error = GetLastError();
    CloseHandle(m_stopEvent);
    m_stopEvent = nullptr;
    CloseHandle(m_firstInstance);
    m_firstInstance = INVALID_HANDLE_VALUE;
    return error;
  }
  return 0;
}

HANDLE CPipeServer::MakeInstance(bool first) {
  CPipeSecurity security;
  security.AddTrustee(kLocalSystemSid, GENERIC_ALL);
  if (DWORD error = security.Build()) {
    // Build returns its error, while Start and Listen read GetLastError after a failed
    // MakeInstance, so the code is put back there.
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // The first instance must be the first of the name on the machine: a
  // process that took the name before is never joined.
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  return CreateNamedPipeW(m_pipePath.c_str(), open_mode,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, security.Attributes());
}

void CPipeServer::Stop() {
  // No listener means never started or already stopped, which lets the destructor call Stop again
  // after an explicit one.
  if (!m_listenThread) return;
  SetEvent(m_stopEvent);
  WaitForSingleObject(m_listenThread, INFINITE);
  CloseHandle(m_listenThread);
  CloseHandle(m_stopEvent);
  m_listenThread = nullptr;
  m_stopEvent = nullptr;
  // Connections still open end too: each lets the exchange in progress
  // finish (the reply of a quit request still goes out), then is
  // disconnected, which ends its thread's read.
  std::unique_lock<std::mutex> guard(m_connectionsLock);
  m_stopping = true;
  // The predicate is tested under the lock, so a busy flag cleared just before the wait is not
  // missed. An exchange still running after 2 seconds is cut off by the disconnect below.
  m_connectionsChanged.wait_for(guard, kStopWait, [this] {
    return std::none_of(m_connections.begin(), m_connections.end(), [](const Connection* c) { return c->busy; });
  });
  for (Connection* connection : m_connections) DisconnectNamedPipe(connection->pipe);
  // Serve removes its entry as its last step, so an empty list means the connections have been
  // closed. Together the two waits take at most about 4 seconds.
  m_connectionsChanged.wait_for(guard, kStopWait, [this] { return m_connections.empty(); });
}

DWORD CPipeServer::ListenThreadProc(LPVOID parameter) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const DWORD result = static_cast<CPipeServer*>(parameter)->Listen();
  CoUninitialize();
  return result;
}

DWORD CPipeServer::Listen() {
  Lock();
  HANDLE stop = m_stopEvent;
  Unlock();
  HANDLE first = m_firstInstance;
  // Ownership of the first instance moves to the local owner in the loop; later rounds make their
  // own instance.
  m_firstInstance = INVALID_HANDLE_VALUE;
  for (;;) {
    CHandleOwner pipe(first != INVALID_HANDLE_VALUE ? first : MakeInstance(false));
    first = INVALID_HANDLE_VALUE;
    if (pipe.Get() == INVALID_HANDLE_VALUE) return GetLastError();
    CHandleOwner connected(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    if (!connected.Get()) return GetLastError();
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected.Get();
    if (ConnectNamedPipe(pipe.Get(), &overlapped)) return GetLastError();
    const DWORD error = GetLastError();
    // The client arrived between the pipe's creation and ConnectNamedPipe. No operation is pending
    // then, so the event is set by hand to let the wait below see the client.
    if (error == ERROR_PIPE_CONNECTED)
      SetEvent(connected.Get());
    else if (error != ERROR_IO_PENDING)
      return error;
    HANDLE waits[2] = {connected.Get(), stop};
    // If both are signalled, the lower index wins and the client is handled first. The stop event
    // is manual-reset, so it is still set in the next round.
    const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (waited == WAIT_OBJECT_0 + 1) {
      CancelIo(pipe.Get());
      return 0;
    }
    if (waited != WAIT_OBJECT_0) return GetLastError();
    if (!AdmitsClient(pipe.Get())) {
      DisconnectNamedPipe(pipe.Get());
      continue;
    }
    auto* start = new ConnectionStart{this, pipe.Get()};
    HANDLE thread = CreateThread(nullptr, 0, &CPipeServer::ConnectionThreadProc, start, 0, nullptr);
    if (!thread) {
      delete start;
      return GetLastError();
    }
    // The connection thread now owns the pipe and Serve closes it; without the release, the owner
    // would close it at the end of this round.
    pipe.Release();
    CloseHandle(thread);
  }
}

// Impersonation lasts just long enough to read the client's identity. uid starts at 1 so that an
// unset value cannot pass for 0, the only one admitted.
bool CPipeServer::AdmitsClient(HANDLE pipe) {
  // The service's account only, whatever the descriptor let through.
  unsigned uid = 1;
  if (!ImpersonateNamedPipeClient(pipe)) return false;
  const bool known = win::ipc::ImpersonatedUid(&uid);
  RevertToSelf();
  if (!known || uid != 0) return false;
  std::lock_guard<std::mutex> guard(m_connectionsLock);
  return !m_stopping && m_connections.size() < kMaxConnections;
}

DWORD CPipeServer::ConnectionThreadProc(LPVOID parameter) {
  auto* start = static_cast<ConnectionStart*>(parameter);
  CPipeServer* server = start->server;
  // Lives on this thread's stack while m_connections points to it, so Serve must erase the entry
  // before returning.
  Connection connection{start->pipe};
  delete start;
  server->Serve(&connection);
  return 0;
}

void CPipeServer::Serve(Connection* connection) {
  {
    std::lock_guard<std::mutex> guard(m_connectionsLock);
    m_connections.push_back(connection);
  }
  for (;;) {
    SerialBuffer request;
    if (ReadPipeMessage(connection->pipe, request) != 0) break;
    {
      std::lock_guard<std::mutex> guard(m_connectionsLock);
      // Checked under the same lock that sets busy: either Stop sees the exchange and waits for
      // it, or the request is dropped without a reply.
      if (m_stopping) break;
      connection->busy = true;
    }
    SerialBuffer reply;
    m_handler->dispatch(request, reply);
    DWORD written = 0;
    WriteFile(connection->pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
    std::lock_guard<std::mutex> guard(m_connectionsLock);
    connection->busy = false;
    m_connectionsChanged.notify_all();
  }
  // Disconnecting discards data the client has not read, so the last reply is flushed first. This
  // can block on the client and is therefore done without the lock.
  FlushFileBuffers(connection->pipe);
  std::lock_guard<std::mutex> guard(m_connectionsLock);
  // Closing and erasing under one lock keeps Stop from disconnecting a handle that is already
  // closed.
  DisconnectNamedPipe(connection->pipe);
  CloseHandle(connection->pipe);
  std::erase(m_connections, connection);
  m_connectionsChanged.notify_all();
}
