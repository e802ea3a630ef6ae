// Activation: class objects registered by this process, in-process servers
// loaded from HKCR\CLSID\{…}\InprocServer32, local servers found through a
// class file in <prefix>/run/com/ (written by the server's
// CoRegisterClassObject) or started from LocalServer32 with "-Embedding",
// ProgIDs, and CoCreateInstance[Ex] on top.
//
// Only one process starts a given server at a time: the starter holds an
// advisory lock on the class's lock file until the new server has
// registered its class object or has died.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/com/ComInternal.h"
#include "platform/core/CaseFold.h"
#include "platform/core/HostCalls.h"
#include "win/fs.h"
#include "win/logon.h"
#include "win/module.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/sharedfolder.h"
#include "win/sysinfo.h"
#include "win/text.h"

extern char** environ;

namespace win::com {

HRESULT ChannelForActivation(const std::string& endpoint, std::shared_ptr<CChannel>* channel);
HRESULT GetGlobalInterfaceTable(REFIID iid, void** object);

std::string GuidText(REFGUID g) {
  WCHAR buffer[40];
  StringFromGUID2(g, buffer, 40);
  return win::ToUtf8(win::WideView(buffer));
}

namespace {

std::u16string GuidWide(REFGUID g) {
  WCHAR buffer[40];
  StringFromGUID2(g, buffer, 40);
  return std::u16string(win::WideView(buffer));
}

std::filesystem::path RunFolder() { return EndpointFolder(); }

std::filesystem::path ClassFile(REFCLSID clsid) { return RunFolder() / ("class-" + GuidText(clsid)); }

// ---------------------------------------------------------------- registered class objects
struct Registration {
  CLSID clsid;
  IUnknown* object;
  DWORD context;
  DWORD flags;
  bool published = false;
};

struct ClassTable {
  std::mutex mutex;
  std::map<DWORD, Registration> by_cookie;
  DWORD next_cookie = 1;
  bool suspended = false;
};
ClassTable& Classes() {
  static ClassTable* table = new ClassTable();
  return *table;
}

// Writes the class file naming this process's endpoint: whole, and without
// following a link another account may have planted in the shared folder.
HRESULT Publish(REFCLSID clsid) {
  std::string endpoint;
  HRESULT hr = CExporter::Get().Endpoint(&endpoint);
  if (FAILED(hr)) return hr;
  return win::ReplaceSharedFile(ClassFile(clsid), endpoint, 0644) ? S_OK : E_FAIL;
}

// The endpoint a class file names, when the file is this account's or the
// administrator's (with `administrator_only`, the administrator's): no
// other account may answer for a class here.
std::string ReadClassFile(REFCLSID clsid, bool administrator_only = false) {
  std::string endpoint;
  uid_t owner = 0;
  if (!win::ReadSharedFile(ClassFile(clsid), &endpoint, &owner, 4096)) return std::string();
  if (owner != 0 && (administrator_only || owner != ::geteuid())) return std::string();
  size_t end = endpoint.find('\n');
  if (end != std::string::npos) endpoint.resize(end);
  return endpoint;
}

void Unpublish(REFCLSID clsid) {
  // Only our own entry: a newer server may have taken the class over.
  if (ReadClassFile(clsid) == CExporter::Get().EndpointIfListening()) {
    std::error_code ec;
    std::filesystem::remove(ClassFile(clsid), ec);
  }
}

// ---------------------------------------------------------------- registry
std::u16string ClsidKey(REFCLSID clsid) { return u"CLSID\\" + GuidWide(clsid); }

bool ReadDefault(const std::u16string& key, std::u16string* value, const std::u16string& name = u"") {
  return win::registry::GetString(HKEY_CLASSES_ROOT, key, name, value) == ERROR_SUCCESS;
}

// A module path from the registry without the blanks and quotes around it.
std::u16string TrimmedModulePath(std::u16string path) {
  while (!path.empty() && (path.back() == u' ' || path.back() == u'"')) path.pop_back();
  while (!path.empty() && (path.front() == u' ' || path.front() == u'"')) path.erase(path.begin());
  return path;
}

// A module path from the registry as a host path: host paths pass
// unchanged; "X:\…" goes through the prefix's drive letters.
std::string HostPath(const std::u16string& value) {
  const std::u16string path = TrimmedModulePath(value);
  if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) {
    std::filesystem::path host;
    if (win::fs::HostPathOf(path, &host) == ERROR_SUCCESS) return host.string();
  }
  return win::ToUtf8(path);
}

// ---------------------------------------------------------------- in-process servers
// The server library is loaded once per process, by the platform's loader,
// and stays loaded.
HRESULT InprocClassObject(REFCLSID clsid, REFIID iid, void** object) {
  std::u16string module;
  if (!ReadDefault(ClsidKey(clsid) + u"\\InprocServer32", &module) || module.empty()) return REGDB_E_CLASSNOTREG;
  const std::u16string path = TrimmedModulePath(module);
  static std::mutex mutex;
  static auto* modules = new std::map<std::u16string, HMODULE>();
  HMODULE handle;
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = modules->find(path);
    if (it != modules->end()) {
      handle = it->second;
    } else {
      handle = LoadLibraryW(path.c_str());
      if (!handle) return HRESULT_FROM_WIN32(GetLastError());
      (*modules)[path] = handle;
    }
  }
  auto get_class_object =
      reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void*>(GetProcAddress(handle, "DllGetClassObject")));
  if (!get_class_object) return CO_E_ERRORINDLL;
  return get_class_object(clsid, iid, object);
}

// ---------------------------------------------------------------- local servers
// A reply: hr, error information, results.
HRESULT ParseReply(CWireReader* reader, bool* has_results) {
  LONG hr = 0;
  BYTE has_error = 0, results = 0;
  IErrorInfo* error = nullptr;
  if (!reader->Pod(&hr) || !reader->Pod(&has_error) || (has_error && !GetErrorInfoFromWire(*reader, &error)) ||
      !reader->Pod(&results))
    return RPC_E_INVALID_DATA;
  if (error) error->Release();
  *has_results = results != 0;
  return hr;
}

// One request for a class object on `channel`; `*refused` tells a server
// that answered E_ACCESSDENIED.
HRESULT RequestClassObject(CChannel& channel, BYTE type, CWireWriter& body, IClassFactory** factory, bool* refused) {
  std::vector<BYTE> reply;
  HRESULT hr = channel.Request(type, body.bytes(), &reply);
  if (FAILED(hr)) return hr;
  CWireReader r(reply.data(), reply.size());
  bool has_results = false;
  hr = ParseReply(&r, &has_results);
  if (hr == E_ACCESSDENIED && refused) *refused = true;
  if (FAILED(hr)) return hr;
  if (!has_results || !GetItf(r, IID_IClassFactory, reinterpret_cast<void**>(factory)) || !*factory)
    return RPC_E_INVALID_DATA;
  return S_OK;
}

// The class object of a running server, if one is registered and alive.
// With `credentials` the server checks them first; `*refused` then tells a
// refusal (the answer stands: no new server is started for it) from a
// server that is not there.
HRESULT RunningClassObject(REFCLSID clsid, IClassFactory** factory, const CCredentials* credentials = nullptr,
                           bool* refused = nullptr) {
  *factory = nullptr;
  std::string endpoint = ReadClassFile(clsid);
  if (endpoint.empty()) return CO_E_SERVER_EXEC_FAILURE;
  std::shared_ptr<CChannel> channel;
  HRESULT hr = ChannelForActivation(endpoint, &channel);
  if (FAILED(hr)) return hr;
  // Only a server of this account or of the administrator may answer for
  // a class: another account's process cannot stand in for it.
  if (channel->peer_uid() != 0 && channel->peer_uid() != ::getuid()) return E_ACCESSDENIED;
  CWireWriter body;
  body.Pod(clsid);
  if (!credentials) return RequestClassObject(*channel, kFrameGetClass, body, factory, refused);
  // A password goes only to the administrator's servers, the only ones
  // that can check it.
  if (channel->peer_uid() != 0) {
    if (refused) *refused = true;
    return E_ACCESSDENIED;
  }
  PutCredentials(body, *credentials);
  hr = RequestClassObject(*channel, kFrameGetClassChecked, body, factory, refused);
  SecureZeroMemory(body.bytes().data(), body.bytes().size());
  return hr;
}

std::atomic<ServiceStarter> g_service_starter{nullptr};

// Splits a LocalServer32 command line into the program and its arguments.
std::vector<std::string> CommandLine(const std::u16string& line) {
  std::vector<std::string> argv;
  std::u16string rest;
  std::u16string program;
  if (!line.empty() && line[0] == u'"') {
    size_t end = line.find(u'"', 1);
    program = line.substr(1, end == std::u16string::npos ? std::u16string::npos : end - 1);
    rest = end == std::u16string::npos ? u"" : line.substr(end + 1);
  } else {
    std::error_code ec;
    if (std::filesystem::exists(HostPath(line), ec)) {
      program = line;
    } else {
      size_t space = line.find(u' ');
      program = line.substr(0, space);
      rest = space == std::u16string::npos ? u"" : line.substr(space + 1);
    }
  }
  argv.push_back(HostPath(program));
  std::string args = win::ToUtf8(rest);
  size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && args[i] == ' ') ++i;
    size_t start = i;
    while (i < args.size() && args[i] != ' ') ++i;
    if (i > start) argv.push_back(args.substr(start, i - start));
  }
  return argv;
}

constexpr auto kStartTimeout = std::chrono::seconds(30);

HRESULT WaitForServer(REFCLSID clsid, pid_t pid, IClassFactory** factory, const CCredentials* credentials) {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // The server's CoRegisterClassObject renames its class file into place.
  win::host::CStartWait wait(RunFolder(), pid);
  do {
    bool refused = false;
    const HRESULT hr = RunningClassObject(clsid, factory, credentials, &refused);
    if (SUCCEEDED(hr) || refused) return hr;
    if (pid > 0) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return CO_E_SERVER_EXEC_FAILURE;
    }
  } while (wait.Wait(deadline));
  return CO_E_SERVER_EXEC_FAILURE;
}

// The service a class's AppID names (LocalService) and its parameters,
// read below `prefix` of `classes`.
bool ClassServiceOf(HKEY classes, const std::u16string& prefix, REFCLSID clsid, std::u16string* service,
                    std::u16string* parameters) {
  auto read = [&](const std::u16string& key, const char16_t* name, std::u16string* value) {
    return win::registry::GetString(classes, prefix + key, name, value) == ERROR_SUCCESS;
  };
  std::u16string appid;
  parameters->clear();
  if (!read(ClsidKey(clsid), u"AppID", &appid) || appid.empty() ||
      !read(u"AppID\\" + appid, u"LocalService", service) || service->empty())
    return false;
  read(u"AppID\\" + appid, u"ServiceParameters", parameters);
  return true;
}

HRESULT StartServer(REFCLSID clsid, IClassFactory** factory, const CCredentials* credentials) {
  const std::u16string key = ClsidKey(clsid);
  std::u16string service, parameters, command;
  ServiceStarter starter = g_service_starter.load();
  // A service runs as the services' account (root), whoever activates its
  // class: only a process of that account starts it itself. Any other
  // process, an administrator's included, asks the machine's broker, which
  // goes by the machine's registration of the class: that is the one
  // looked at then, whatever classes of its own the account has. Never is
  // the service's program run as the caller.
  const bool services_account = ::geteuid() == 0;
  const bool is_service =
      services_account ? ClassServiceOf(HKEY_CLASSES_ROOT, u"", clsid, &service, &parameters)
                       : ClassServiceOf(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\", clsid, &service, &parameters);
  if (is_service) {
    if (!starter) return CO_E_SERVER_EXEC_FAILURE;
    const HRESULT hr = services_account ? starter(service, parameters) : StartClassServiceByBroker(clsid);
    if (FAILED(hr)) return hr;
    return WaitForServer(clsid, 0, factory, credentials);
  }
  if (!ReadDefault(key + u"\\LocalServer32", &command) || command.empty()) {
    std::u16string ignored;
    return ReadDefault(key, &ignored) || ReadDefault(key + u"\\InprocServer32", &ignored) || !service.empty()
               ? CO_E_SERVER_EXEC_FAILURE
               : REGDB_E_CLASSNOTREG;
  }
  std::vector<std::string> args = CommandLine(command);
  args.push_back("-Embedding");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return CO_E_SERVER_EXEC_FAILURE;
  HRESULT hr = WaitForServer(clsid, pid, factory, credentials);
  // A server that refused the credentials runs as it should: it stays.
  if (FAILED(hr) && hr != E_ACCESSDENIED) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return hr;
  }
  // The server outlives this call; its exit status is collected when it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return hr;
}

HRESULT LocalClassObject(REFCLSID clsid, IClassFactory** factory, const CCredentials* credentials = nullptr) {
  bool refused = false;
  HRESULT hr = RunningClassObject(clsid, factory, credentials, &refused);
  if (SUCCEEDED(hr) || refused) return hr;
  // Each account starts its own servers: the lock is its own, made without
  // following a planted link and open to nobody else, so that no other
  // account can hold it. Without it the start goes on unserialised.
  std::filesystem::path lock_path =
      RunFolder() / ("class-" + GuidText(clsid) + "." + std::to_string(::geteuid()) + ".lock");
  win::host::CLockFile lock(lock_path, win::host::CLockFile::EFolder::kShared);
  // Another process may have started it while this one waited.
  hr = RunningClassObject(clsid, factory, credentials, &refused);
  if (FAILED(hr) && !refused) hr = StartServer(clsid, factory, credentials);
  return hr;
}

// An activation naming an account and its password: nothing is created
// unless the account logs on with it.
HRESULT CreateWithCredentials(REFCLSID clsid, IUnknown* outer, DWORD context, const CCredentials& credentials,
                              REFIID iid, void** object) {
  if (win::CurrentUser().is_administrator) {
    HRESULT hr = CheckCredentials(credentials, ::getuid());
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, outer, context, iid, object);
  }
  // This process cannot read the accounts: the server checks them, so only
  // a server process can be activated this way.
  if (!(context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER))) return E_ACCESSDENIED;
  IClassFactory* factory = nullptr;
  HRESULT hr = LocalClassObject(clsid, &factory, &credentials);
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  factory->Release();
  return hr;
}

}  // namespace

HRESULT StartClassService(REFCLSID clsid, bool machine_registration) {
  std::u16string service, parameters;
  const ServiceStarter starter = g_service_starter.load();
  const bool named = machine_registration
                         ? ClassServiceOf(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\", clsid, &service, &parameters)
                         : ClassServiceOf(HKEY_CLASSES_ROOT, u"", clsid, &service, &parameters);
  if (!starter || !named) return S_FALSE;
  return starter(service, parameters);
}

namespace {

// The channel to the endpoint of `clsid`'s class file, believed only when
// the file and the socket's peer are both the administrator's.
HRESULT AdministratorsChannel(REFCLSID clsid, std::shared_ptr<CChannel>* channel) {
  const std::string endpoint = ReadClassFile(clsid, true);
  if (endpoint.empty() || FAILED(ChannelForActivation(endpoint, channel))) return CO_E_SERVER_EXEC_FAILURE;
  return (*channel)->peer_uid() == 0 ? S_OK : E_ACCESSDENIED;
}

// One request to the broker: its answer, whether results follow, and where
// they start in `reply`.
HRESULT AskBrokerFor(BYTE type, const std::vector<BYTE>& body, std::vector<BYTE>* reply, bool* has_results,
                     size_t* results_at) {
  std::shared_ptr<CChannel> channel;
  HRESULT hr = AdministratorsChannel(CLSID_ElevationBroker, &channel);
  if (FAILED(hr)) return hr;
  hr = channel->Request(type, body, reply);
  if (FAILED(hr)) return hr;
  CWireReader r(reply->data(), reply->size());
  *has_results = false;
  hr = ParseReply(&r, has_results);
  *results_at = reply->size() - r.left();
  return hr;
}

HRESULT AskBroker(BYTE type, CWireWriter& body) {
  std::vector<BYTE> reply;
  bool has_results = false;
  size_t results_at = 0;
  return AskBrokerFor(type, body.bytes(), &reply, &has_results, &results_at);
}

HRESULT AskBroker(BYTE type, REFCLSID clsid) {
  CWireWriter body;
  body.Pod(clsid);
  return AskBroker(type, body);
}

}  // namespace

HRESULT BrokerRequest(BYTE type, const std::vector<BYTE>& body, std::vector<BYTE>* reply, size_t* results_at) {
  bool has_results = false;
  const HRESULT hr = AskBrokerFor(type, body, reply, &has_results, results_at);
  return SUCCEEDED(hr) && !has_results ? RPC_E_INVALID_DATA : hr;
}

HRESULT StartClassServiceByBroker(REFCLSID clsid) {
  const HRESULT hr = AskBroker(kFrameStartClassService, clsid);
  // Without the machine's broker the service cannot be started as its own
  // account: it is not started at all.
  return hr == E_ACCESSDENIED ? CO_E_SERVER_EXEC_FAILURE : hr;
}

HRESULT StartServiceByBroker(const std::vector<std::u16string>& name_and_arguments) {
  if (name_and_arguments.empty() || name_and_arguments.size() > kMaxServiceArguments) return E_INVALIDARG;
  CWireWriter body;
  body.Pod(static_cast<ULONG>(name_and_arguments.size()));
  for (const std::u16string& text : name_and_arguments) {
    if (text.size() > kMaxServiceArgumentChars) return E_INVALIDARG;
    body.Pod(static_cast<ULONG>(text.size()));
    body.Raw(text.data(), text.size() * sizeof(char16_t));
  }
  return AskBroker(kFrameStartService, body);
}

namespace {

constexpr int kBrokerReplySeconds = 30;

// A connection of its own to the administrator's broker: the descriptor a
// reply carries arrives on it beside the reply's bytes, which the shared
// channels do not take.
int ConnectToBroker() {
  const std::string endpoint = ReadClassFile(CLSID_ElevationBroker, true);
  sockaddr_un address{};
  if (endpoint.empty() || endpoint.size() >= sizeof address.sun_path || !IsRuntimeEndpoint(endpoint)) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
  win::host::CHostFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  const timeval limit{kBrokerReplySeconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ucred peer{};
  socklen_t length = sizeof peer;
  if (win::host::RetryAfterSignal(
          [&] { return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address); }) != 0 ||
      ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != 0)
    return -1;
  return fd.Release();
}

// Reads one whole frame from `fd`, keeping the first descriptor passed
// with it in `*passed` (any further one is closed).
bool ReceiveFrameWithDescriptor(int fd, std::vector<BYTE>* frame, win::host::CHostFd* passed) {
  frame->clear();
  size_t wanted = 4;
  while (frame->size() < wanted) {
    BYTE buffer[512];
    iovec part{buffer, std::min(sizeof buffer, wanted - frame->size())};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = win::host::RetryAfterSignal([&] { return ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC); });
    if (n <= 0) return false;
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
      if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int received = -1;
        std::memcpy(&received, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
        if (passed->get() < 0)
          passed->Reset(received);
        else
          ::close(received);
      }
    }
    frame->insert(frame->end(), buffer, buffer + n);
    if (frame->size() == 4) {
      uint32_t size = 0;
      std::memcpy(&size, frame->data(), 4);
      if (size < kFrameHeader || size > 4096) return false;  // a reply here is a few bytes
      wanted = 4 + size;
    }
  }
  return true;
}

}  // namespace

HRESULT BrokerRequestWithDescriptor(BYTE type, const std::vector<BYTE>& body, std::vector<BYTE>* results,
                                    int* descriptor) {
  *descriptor = -1;
  results->clear();
  win::host::CHostFd channel(ConnectToBroker());
  if (channel.get() < 0) return CO_E_SERVER_EXEC_FAILURE;
  std::vector<BYTE> frame(kFramePrefix);
  frame.insert(frame.end(), body.begin(), body.end());
  PutFrameHeader(frame.data(), type, 1, frame.size() - kFramePrefix);
  if (win::host::SendFull(channel.get(), frame.data(), frame.size()) != frame.size()) return CO_E_SERVER_EXEC_FAILURE;
  std::vector<BYTE> reply;
  win::host::CHostFd passed;
  if (!ReceiveFrameWithDescriptor(channel.get(), &reply, &passed) || reply.size() < kFramePrefix ||
      reply[4] != kFrameReply)
    return RPC_E_INVALID_DATA;
  CWireReader r(reply.data() + kFramePrefix, reply.size() - kFramePrefix);
  bool has_results = false;
  const HRESULT hr = ParseReply(&r, &has_results);
  if (FAILED(hr)) return hr;
  if (has_results) results->assign(r.current(), r.current() + r.left());
  *descriptor = passed.Release();
  return hr;
}

int ImageFromBroker(const std::string& path, bool volume_page) {
  std::string asked = volume_page ? std::filesystem::path(path).filename().string() : path;
  if (asked.empty() || asked.size() > kMaxImagePath) return -1;
  CWireWriter body;
  body.Pod(static_cast<BYTE>(volume_page ? 1 : 0));
  body.Pod(static_cast<ULONG>(asked.size()));
  body.Raw(asked.data(), asked.size());
  std::vector<BYTE> results;
  int descriptor = -1;
  if (FAILED(BrokerRequestWithDescriptor(kFrameOpenImage, body.bytes(), &results, &descriptor))) return -1;
  return descriptor;
}

HRESULT ElevatedClassObject(REFCLSID clsid, IClassFactory** factory) {
  *factory = nullptr;
  // The broker and then the class's server: each believed only when its
  // class file and its socket's peer are both the administrator's.
  HRESULT hr = AskBroker(kFrameStartElevatedServer, clsid);
  if (FAILED(hr)) return hr;
  std::shared_ptr<CChannel> channel;
  hr = AdministratorsChannel(clsid, &channel);
  if (FAILED(hr)) return hr;
  CWireWriter body;
  body.Pod(clsid);
  return RequestClassObject(*channel, kFrameGetClass, body, factory, nullptr);
}

namespace {

bool IsLocalComputer(const COSERVERINFO* info) {
  if (!info || !info->pwszName || !*info->pwszName) return true;
  std::u16string_view name(win::WideView(info->pwszName));
  while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  using win::core::EqualNoCase;
  if (name == u"." || EqualNoCase(name, u"localhost") || name == u"127.0.0.1") return true;
  WCHAR buffer[256];
  DWORD size = 256;
  return GetComputerNameW(buffer, &size) && EqualNoCase(name, std::u16string_view(buffer, size));
}

}  // namespace

HRESULT FindRegisteredClass(REFCLSID clsid, DWORD context, REFIID iid, void** object) {
  ClassTable& table = Classes();
  IUnknown* found = nullptr;
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    for (auto& [cookie, registration] : table.by_cookie) {
      if (registration.clsid == clsid && (registration.context & context)) {
        // Suspended class objects serve no other process.
        if (context == CLSCTX_LOCAL_SERVER && !registration.published) continue;
        found = registration.object;
        found->AddRef();
        break;
      }
    }
  }
  if (!found) return CLASS_E_CLASSNOTAVAILABLE;
  HRESULT hr = found->QueryInterface(iid, object);
  found->Release();
  return hr;
}

void SetServiceStarter(ServiceStarter starter) { g_service_starter = starter; }

}  // namespace win::com

using namespace win::com;

extern "C" {

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, LPDWORD cookie) {
  if (!object || !cookie) return E_INVALIDARG;
  ClassTable& table = Classes();
  bool publish;
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    object->AddRef();
    Registration registration{clsid, object, context, flags};
    publish =
        (context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) && !(flags & REGCLS_SUSPENDED) && !table.suspended;
    registration.published = publish;
    *cookie = table.next_cookie++;
    table.by_cookie[*cookie] = registration;
  }
  if (publish) {
    HRESULT hr = Publish(clsid);
    if (FAILED(hr)) {
      CoRevokeClassObject(*cookie);
      *cookie = 0;
      return hr;
    }
  }
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  ClassTable& table = Classes();
  Registration registration;
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.by_cookie.find(cookie);
    if (it == table.by_cookie.end()) return CO_E_OBJNOTREG;
    registration = it->second;
    table.by_cookie.erase(it);
  }
  if (registration.published) Unpublish(registration.clsid);
  registration.object->Release();
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  ClassTable& table = Classes();
  std::vector<CLSID> to_publish;
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    table.suspended = false;
    for (auto& [cookie, registration] : table.by_cookie) {
      if ((registration.context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) && !registration.published) {
        registration.published = true;
        to_publish.push_back(registration.clsid);
      }
    }
  }
  HRESULT result = S_OK;
  for (const CLSID& clsid : to_publish)
    if (FAILED(Publish(clsid))) result = E_FAIL;
  return result;
}

HRESULT CoSuspendClassObjects() {
  ClassTable& table = Classes();
  std::vector<CLSID> to_unpublish;
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    table.suspended = true;
    for (auto& [cookie, registration] : table.by_cookie) {
      if (registration.published) {
        registration.published = false;
        to_unpublish.push_back(registration.clsid);
      }
    }
  }
  for (const CLSID& clsid : to_unpublish) Unpublish(clsid);
  return S_OK;
}

namespace {
std::atomic<ULONG> g_server_process_refs{0};
}

ULONG CoAddRefServerProcess() { return ++g_server_process_refs; }

ULONG CoReleaseServerProcess() {
  ULONG left = --g_server_process_refs;
  if (left == 0) CoSuspendClassObjects();
  return left;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server_info, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsLocalComputer(server_info)) return HRESULT_RPC_SERVER_UNAVAILABLE;
  // A class registered by this process is served from here, so a server
  // activating its own singleton gets the object itself.
  if (SUCCEEDED(FindRegisteredClass(clsid, context | CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, iid, object)))
    return S_OK;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (context & CLSCTX_INPROC_SERVER) {
    hr = InprocClassObject(clsid, iid, object);
    if (SUCCEEDED(hr) || !(context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER))) return hr;
  }
  if (context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) {
    IClassFactory* factory = nullptr;
    HRESULT local = LocalClassObject(clsid, &factory);
    if (FAILED(local)) return hr == REGDB_E_CLASSNOTREG || local != REGDB_E_CLASSNOTREG ? local : hr;
    hr = factory->QueryInterface(iid, object);
    factory->Release();
  }
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid == CLSID_StdGlobalInterfaceTable) return GetGlobalInterfaceTable(iid, object);
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  factory->Release();
  return hr;
}

HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* server_info, DWORD count,
                           MULTI_QI* results) {
  if (!results || count == 0) return E_INVALIDARG;
  for (DWORD i = 0; i < count; ++i) {
    results[i].pItf = nullptr;
    results[i].hr = E_NOINTERFACE;
  }
  if (!IsLocalComputer(server_info)) {
    for (DWORD i = 0; i < count; ++i) results[i].hr = HRESULT_RPC_SERVER_UNAVAILABLE;
    return HRESULT_RPC_SERVER_UNAVAILABLE;
  }
  IUnknown* object = nullptr;
  HRESULT hr;
  const COAUTHIDENTITY* identity =
      server_info && server_info->pAuthInfo ? server_info->pAuthInfo->pAuthIdentityData : nullptr;
  if (identity) {
    CCredentials credentials;
    hr = DecodeIdentity(*identity, &credentials);
    if (SUCCEEDED(hr))
      hr = CreateWithCredentials(clsid, outer, context, credentials, *results[0].pIID,
                                 reinterpret_cast<void**>(&object));
  } else {
    hr = CoCreateInstance(clsid, outer, context, *results[0].pIID, reinterpret_cast<void**>(&object));
  }
  if (FAILED(hr)) {
    for (DWORD i = 0; i < count; ++i) results[i].hr = hr;
    return hr;
  }
  DWORD found = 0;
  for (DWORD i = 0; i < count; ++i) {
    results[i].hr = object->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
    if (SUCCEEDED(results[i].hr)) ++found;
  }
  object->Release();
  if (found == count) return S_OK;
  return found ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
}

HRESULT CLSIDFromProgID(LPCOLESTR prog_id, CLSID* clsid) {
  if (!prog_id || !clsid) return E_INVALIDARG;
  std::u16string name(win::WideView(prog_id));
  std::u16string text;
  if (!ReadDefault(name + u"\\CLSID", &text)) {
    // A version-independent ProgID names its current version.
    std::u16string current;
    if (!ReadDefault(name + u"\\CurVer", &current) || !ReadDefault(current + u"\\CLSID", &text))
      return CO_E_CLASSSTRING;
  }
  return FAILED(CLSIDFromString(text.c_str(), clsid)) ? CO_E_CLASSSTRING : S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* prog_id) {
  if (!prog_id) return E_INVALIDARG;
  *prog_id = nullptr;
  std::u16string text;
  if (!ReadDefault(ClsidKey(clsid) + u"\\ProgID", &text) || text.empty()) return REGDB_E_CLASSNOTREG;
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  *prog_id = copy;
  return S_OK;
}

void CoFreeUnusedLibraries() {
  // In-process servers stay loaded for the life of the process: unloading
  // code that other threads may still be returning into gains nothing here.
}

}  // extern "C"
