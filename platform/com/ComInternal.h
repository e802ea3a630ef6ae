// Internals of the COM runtime shared by its files: the frame format of
// the socket protocol, the export table (objects this process serves to
// others), client channels (connections to other processes' endpoints),
// proxy managers and the per-thread state.
//
// Every process that hands out an object reference listens on one Unix
// stream socket in <prefix>/run/com/. A request is one frame; the reply
// carries the request's call id, so one connection carries calls from many
// threads at once. References are counted per peer process: when a peer's
// connection ends (the process died), every reference it held is released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/HostCalls.h"
#include "win/com.h"
#include "win/comproxy.h"
#include "win/text.h"

namespace win::com {

// ---------------------------------------------------------------- frames
// u32 size of what follows, u8 type, 3 reserved bytes, u64 call id, body.
enum EFrameType : BYTE {
  kFrameCall = 1,      // u64 oid, GUID iid, u32 method, arguments
  kFrameQuery = 2,     // u64 oid, GUID iid
  kFrameAddRef = 3,    // u64 oid, u32 count
  kFrameRelease = 4,   // u64 oid, u32 count
  kFrameGetClass = 5,  // GUID clsid -> reference to the class object
  // GUID clsid, credentials -> reference to the class object once the
  // server has checked the credentials against the machine's accounts
  kFrameGetClassChecked = 6,
  // GUID clsid -> S_OK once the class's server runs as the administrator
  // (served by the machine's elevation broker only)
  kFrameStartElevatedServer = 7,
  // GUID clsid -> S_OK once the service the machine registers for the
  // class runs, as its own account (served by the machine's broker only)
  kFrameStartClassService = 8,
  // u32 length and UTF-16 units of the program's Windows path, of its
  // command line and of its folder -> u32 pid once the broker has started
  // the program as the administrator, with the read end of its end report
  // passed beside the reply: the program's exit code arrives there at its
  // end, whatever becomes of the broker (broker only)
  kFrameStartElevatedProgram = 9,
  // u32 count, then each string as u32 length and UTF-16 units: the
  // service's name and its arguments -> S_OK once it runs, as its own
  // account (served by the machine's broker only, for administrators)
  kFrameStartService = 11,
  // u8 kind (0 an image of one of the machine's drives, to read; 1 the page
  // file of one of their volumes in the run folder, by its name, to read),
  // u32 length, UTF-8 bytes -> S_OK with the open descriptor passed beside
  // the reply (served by the machine's broker only, for administrators)
  kFrameOpenImage = 12,
  kFrameReply = 0x80,  // u32 hr, u8 error info present [info], u8 results present [results]
};
inline constexpr size_t kFrameHeader = 12;  // after the size field
inline constexpr size_t kFramePrefix = 4 + kFrameHeader;
// What a call frame holds before its arguments: the frame's header, then
// u64 oid, GUID iid, u32 method. Proxies reserve it at the start of the
// argument buffer so that a call goes out as one buffer in one send.
inline constexpr size_t kCallPrefix = kFramePrefix + 8 + 16 + 4;
inline constexpr size_t kMaxFrame = 64u << 20;

struct Frame {
  BYTE type = 0;
  uint64_t call_id = 0;
  std::vector<BYTE> body;
};
void PutFrameHeader(BYTE* at, BYTE type, uint64_t call_id, size_t body_size);
std::vector<BYTE> EncodeFrame(BYTE type, uint64_t call_id, const std::vector<BYTE>& body);
// Reads one frame from a blocking socket; false on end of stream, a short
// read or a size out of bounds (the connection is then unusable).
bool ReadFrame(int fd, Frame* frame);
bool WriteAll(int fd, const void* data, size_t size);

// Error information carried with a reply.
void PutErrorInfo(CWireWriter& w, IErrorInfo* info);
bool GetErrorInfoFromWire(CWireReader& r, IErrorInfo** info);

// ---------------------------------------------------------------- export table
struct ExportEntry {
  uint64_t oid = 0;
  IUnknown* identity = nullptr;
  std::map<std::string, void*> interfaces;  // key: IID bytes; each holds a reference
  std::map<int, uint32_t> refs;             // per peer process (0: this process)
  uint32_t total = 0;
  ~ExportEntry();
  void* Interface(REFIID iid);  // queries and keeps it on first use
  std::mutex lock;
};

// One connection from a peer process to this process's endpoint. Its
// bytes are read by whichever serving thread the socket's readiness wakes
// (one at a time), into a buffer that grows as bytes arrive; replies go
// out whole, each in one send.
class CServerConnection : public std::enable_shared_from_this<CServerConnection> {
 public:
  CServerConnection(int fd, int pid, unsigned uid);
  ~CServerConnection();
  // A reply: the header and the parts of the body in one send. A peer that
  // stops reading for longer than the stall time-out loses its connection.
  void Send(BYTE type, uint64_t call_id, const std::vector<BYTE>& body);
  // With `descriptor`, a copy of that descriptor goes to the peer with the
  // frame (the broker's answer to an administrator's open of an image).
  void Send(BYTE type, uint64_t call_id, const BYTE* first, size_t first_size, const BYTE* second, size_t second_size,
            int descriptor = -1);
  int fd() const { return fd_; }
  int pid() const { return pid_; }
  unsigned uid() const { return uid_; }

  // One receive of what has arrived: false when the peer is gone or
  // announced a frame out of bounds.
  bool Receive();
  // The next complete frame received, if there is one.
  bool TakeFrame(Frame* frame);
  // Part of a frame has waited longer than `limit_ms` for the rest.
  bool Stalled(ULONGLONG now_ms, ULONGLONG limit_ms) const;
  // Part of a frame waits for the rest.
  bool Partial() const { return partial_; }

  std::atomic<int> in_flight{0};

 private:
  // Sizes the receive buffer, counting it against the peer's account;
  // false when another account would go past its share.
  bool ResizeBuffer(size_t size);
  int fd_;
  int pid_;
  unsigned uid_;
  std::mutex write_mutex_;
  std::vector<BYTE> in_;
  size_t have_ = 0;
  std::atomic<bool> partial_{false};
  std::atomic<ULONGLONG> progress_ms_{0};
};
// Limits of one server (one process's endpoint). Accounts other than this
// process's own and root are held to a share of them, so that one account
// cannot take a server away from the others.
inline constexpr int kMaxCallsPerConnection = 256;
inline constexpr int kMaxServingThreads = 64;
inline constexpr int kMaxCallsPerOtherAccount = 16;
inline constexpr int kMaxConnections = 512;
inline constexpr int kMaxConnectionsPerOtherAccount = 32;
// How long a peer may leave a frame half sent, or a reply unread.
inline constexpr int kDefaultStallMs = 10000;
void SetStallTimeout(int milliseconds);  // tests
int StallTimeout();
// What the unfinished frames of one other account may hold in all its
// connections together: a peer sending large frames slowly on many
// connections loses those that go past it.
inline constexpr size_t kMaxPendingBytesPerOtherAccount = 128u << 20;
// How long a call into an object of another account (neither this
// process's own nor root) may wait for its reply: such an object cannot
// hold this process's threads for ever. The call then fails with
// RPC_E_TIMEOUT and the connection to it is closed.
inline constexpr int kDefaultOtherAccountCallMs = 30000;
void SetOtherAccountCallTimeout(int milliseconds);  // tests
int OtherAccountCallTimeout();
// An account other than this process's own and root.
bool IsOtherAccount(unsigned uid);

class CExporter {
 public:
  static CExporter& Get();
  // Adds a reference to `object` on behalf of `peer_pid`; returns its id.
  HRESULT Export(IUnknown* object, REFIID iid, int peer_pid, uint64_t* oid);
  std::shared_ptr<ExportEntry> Find(uint64_t oid);
  HRESULT AddRefs(uint64_t oid, int peer_pid, uint32_t count);
  HRESULT ReleaseRefs(uint64_t oid, int peer_pid, uint32_t count);
  // A peer process ended: drop every reference it held.
  void PeerGone(int peer_pid);
  // Drops every remote reference to an object (CoDisconnectObject).
  void Disconnect(IUnknown* object);
  // The socket path other processes reach this one at (starts listening).
  HRESULT Endpoint(std::string* path);
  std::string EndpointIfListening();
  size_t ExportCount();
  void ConnectionOpened(int peer_pid);
  void ConnectionClosed(int peer_pid);

 private:
  CExporter() = default;
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<ExportEntry>> entries_;
  std::map<IUnknown*, uint64_t> by_identity_;
  std::map<int, int> connections_per_pid_;
  std::string endpoint_;
  int listen_fd_ = -1;
};

// ---------------------------------------------------------------- channels
// A connection to another process's endpoint, shared by every thread of
// this one. A caller sends its request and reads the socket itself while
// no other caller does; replies for other callers are handed to them. One
// caller alone thus makes one send and one receive per call.
class CChannel : public std::enable_shared_from_this<CChannel> {
 public:
  static std::shared_ptr<CChannel> Connect(const std::string& endpoint, HRESULT* hr);
  // Sends `frame` (kFramePrefix bytes at its start are the header, filled
  // here) and waits for the reply; `reply` gets the reply's body.
  HRESULT Exchange(BYTE type, std::vector<BYTE>& frame, std::vector<BYTE>* reply);
  // The same for a body without room for the header.
  HRESULT Request(BYTE type, const std::vector<BYTE>& body, std::vector<BYTE>* reply);
  bool dead() const { return dead_; }
  // False when the peer has hung up (checked without waiting).
  bool Alive();
  int peer_pid() const { return peer_pid_; }
  unsigned peer_uid() const { return peer_uid_; }
  const std::string& endpoint() const { return endpoint_; }
  ~CChannel();

 private:
  CChannel() = default;
  struct Pending {
    bool done = false;
    std::vector<BYTE>* reply = nullptr;
  };
  // One receive, then every complete reply handed to its caller; false
  // when the connection is gone. Called with `mutex_` not held.
  bool ReadReplies();
  void Deliver();
  void MarkDead();  // with `mutex_` held
  std::string endpoint_;
  int fd_ = -1;
  int peer_pid_ = 0;
  unsigned peer_uid_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<uint64_t, Pending*> pending_;
  uint64_t next_call_ = 1;
  bool reading_ = false;
  bool peer_released_ = false;
  std::vector<BYTE> in_;  // the reader's, reused
  size_t have_ = 0;
  std::atomic<bool> dead_{false};
  std::mutex write_mutex_;
};

// ---------------------------------------------------------------- proxy managers
// The identity of one remote object in this process.
inline constexpr IID IID_ICalvorixProxyManager = {
    0x6A8B9C2D, 0x1E3F, 0x4A5B, {0x8C, 0x7D, 0x6E, 0x5F, 0x4A, 0x3B, 0x2C, 0x1D}};

class CProxyManager final : public IUnknown {
 public:
  // Finds or makes the manager for (endpoint, oid) and takes over one
  // reference granted by the exporter. Returns it with one local reference.
  static HRESULT FromReference(const std::string& endpoint, uint64_t oid, CProxyManager** manager);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT AttachInterface(REFIID iid, void** object);
  // `frame`: kCallPrefix bytes reserved, then the arguments.
  HRESULT Call(REFIID iid, ULONG method, std::vector<BYTE>& frame, std::vector<BYTE>* reply);
  CChannel* channel() const { return channel_.get(); }
  uint64_t oid() const { return oid_; }

 private:
  CProxyManager() = default;
  ~CProxyManager();
  std::shared_ptr<CChannel> channel_;
  std::string endpoint_;
  uint64_t oid_ = 0;
  ULONG refs_ = 1;
  uint32_t remote_refs_ = 0;
  std::mutex mutex_;
  std::map<std::string, CInterfaceProxy*> proxies_;
};

// ---------------------------------------------------------------- explicit credentials
// The account and password an activation names (COAUTHIDENTITY). Only a
// process of the administrator can read the machine's password hashes, so
// the check is made there: in the activating process when it is the
// administrator's, else by the server (an administrator's) before it hands
// out its class object. The password is wiped when the object goes.
struct CCredentials {
  std::u16string user;
  std::u16string domain;
  std::u16string password;
  CCredentials() = default;
  CCredentials(const CCredentials&) = delete;
  CCredentials& operator=(const CCredentials&) = delete;
  ~CCredentials();
};
// Longest name or password taken (Windows' own limits are below it).
inline constexpr size_t kMaxCredentialChars = 512;
// From a caller's COAUTHIDENTITY (UTF-16 or ANSI): E_INVALIDARG when it is
// malformed or too long.
HRESULT DecodeIdentity(const COAUTHIDENTITY& identity, CCredentials* credentials);
void PutCredentials(CWireWriter& w, const CCredentials& credentials);
bool GetCredentials(CWireReader& r, CCredentials* credentials);
// S_OK when the account logs on with the password; E_ACCESSDENIED when it
// does not or when this process cannot read the accounts. Failures count
// against the account `caller_uid` (the client that sent them).
HRESULT CheckCredentials(const CCredentials& credentials, unsigned caller_uid);

// ---------------------------------------------------------------- elevation
// The elevation broker's class: its class file names the broker's endpoint.
inline constexpr CLSID CLSID_ElevationBroker = {
    0x9D3E2A71, 0x5C84, 0x4F0B, {0xA6, 0xE2, 0x1B, 0x7D, 0x4C, 0x9F, 0x3E, 0x60}};
// The client's half: the class object of `clsid` in a server of the
// administrator, started by the broker (which asks the consent).
HRESULT ElevatedClassObject(REFCLSID clsid, IClassFactory** factory);
// The broker's half, for a request of `caller_uid`: the consent, then the
// class's server running as the administrator.
HRESULT ServeElevatedClass(unsigned caller_uid, REFCLSID clsid);
// One request with results to the machine's broker (believed only when its
// class file and its socket's peer are root's): the reply's results start
// at `*results_at` of `reply`.
HRESULT BrokerRequest(BYTE type, const std::vector<BYTE>& body, std::vector<BYTE>* reply, size_t* results_at);
// One request to the broker over a connection of its own, whose reply may
// carry a descriptor: the results (after the reply's head) and the
// descriptor (-1 when none came).
HRESULT BrokerRequestWithDescriptor(BYTE type, const std::vector<BYTE>& body, std::vector<BYTE>* results,
                                    int* descriptor);
// The broker's half of an elevated program's start, for a request of
// `caller_uid`: `*descriptor` gets the program's end report.
HRESULT ServeElevatedProgramStart(unsigned caller_uid, CWireReader& request, CWireWriter& results, int* descriptor);
// A service runs as its configured account (the services' account, root)
// whoever activates it, and only root's processes can start one so: any
// other account's activation of a stopped service, an administrator's
// included, asks the broker (no consent: starting a registered service on
// demand is every account's right, its class checks its callers). The
// client's half:
HRESULT StartClassServiceByBroker(REFCLSID clsid);
// The broker's half: the service of the class as the machine registers it
// (HKLM's classes, never a caller's own), started by this process; each
// request is recorded in the elevation log.
HRESULT ServeClassServiceStart(unsigned caller_uid, REFCLSID clsid);
// The service manager's start of a service by an administrator that is not
// root: the broker starts it, as its own account (the service manager
// reaches it by a weak reference: it is the module below). The client's
// half; `name_and_arguments` begins with the service's name:
HRESULT StartServiceByBroker(const std::vector<std::u16string>& name_and_arguments);
// The broker's half checks that `caller_uid` is one of the machine's
// administrators and asks the consent, as for any elevated request; each
// request is recorded in the elevation log.
HRESULT ServeServiceStart(unsigned caller_uid, const std::vector<std::u16string>& name_and_arguments);
// The client's half of an administrator's open of an image file the host
// refuses it (io/ImageAccess.h): the descriptor, or -1.
int ImageFromBroker(const std::string& path, bool volume_page);
// The broker's half: `*descriptor` gets the file, opened read-only by this
// process, when `caller_uid` is one of the machine's administrators and the
// path names one of the machine's image drives or `name` the page file of
// one of their volumes (io/ImageCoherence.h; made, one page, when it does
// not exist yet): no other name is made, and nothing handed can hold a lock
// a writer waits for. Each grant and refusal is recorded in the elevation
// log.
HRESULT ServeImageOpen(unsigned caller_uid, bool volume_page, const std::string& path_or_name, int* descriptor);
inline constexpr size_t kMaxImagePath = 4096;
// What one such request may carry.
inline constexpr size_t kMaxServiceArguments = 64;
inline constexpr size_t kMaxServiceArgumentChars = 32767;
// Starts the service the class names (LocalService of its AppID), as the
// machine registers it (HKLM's classes) or as this process sees it (HKCR):
// S_FALSE when the class names none, else the starter's answer.
HRESULT StartClassService(REFCLSID clsid, bool machine_registration);

// ---------------------------------------------------------------- threads and calls
struct CallState {
  bool in_call = false;
  unsigned uid = 0;
  int pid = 0;
  bool impersonating = false;
};
CallState& CurrentCall();

// Runs a request from a peer on this thread (used by server connections).
void ServeFrame(const std::shared_ptr<CServerConnection>& connection, const Frame& frame);

// Buffers of this thread, reused from call to call.
std::vector<BYTE> TakeBuffer();
void GiveBuffer(std::vector<BYTE>&& buffer);

// The class object registered in this process for `clsid` (local server
// registrations), queried for `iid`.
HRESULT FindRegisteredClass(REFCLSID clsid, DWORD context, REFIID iid, void** object);

// Tests: unmarshal references to this process's own objects as proxies
// through its own endpoint, so that one process exercises the whole wire.
void SetLoopbackProxies(bool enabled);
bool LoopbackProxies();

// The folder of endpoints and class files (made on first use, shared by
// every account of the machine like a temporary folder).
std::string EndpointFolder();
// Whether `endpoint` names an endpoint of this machine's runtime: a socket
// in the endpoint folder with the runtime's naming. References naming any
// other path are refused.
bool IsRuntimeEndpoint(const std::string& endpoint);

// Guid as a map key.
inline std::string GuidKey(REFGUID g) { return std::string(reinterpret_cast<const char*>(&g), sizeof(GUID)); }
std::string GuidText(REFGUID g);  // "{XXXXXXXX-...}" in UTF-8

}  // namespace win::com
