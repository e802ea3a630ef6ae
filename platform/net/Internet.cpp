// WinINet's client calls over libcurl (see win/wininet.h for the contract).
//
// Each handle is an object of one kind (session, connection, transfer, FTP
// search) known to a process-wide table, so that a stale or foreign
// pointer is refused instead of followed. A transfer is one libcurl easy
// handle driven by its own multi handle on the caller's thread: the calls
// that wait (HttpSendRequestA, InternetReadFile, FtpOpenFileA) turn the
// multi handle until what they wait for has arrived, and the body is held
// back by pausing the transfer once kInternetBufferedBytes are waiting, so
// a large package is never read into memory whole.

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/CurlLibrary.h"
#include "platform/security/CryptoLibrary.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/wincrypt.h"
#include "win/wininet.h"

namespace {

// libcurl, loaded by the first InternetOpenA: no handle of this file exists
// before it was.
const win::net::CurlLibrary& Curl() { return *win::net::LoadCurl(); }

// The tag each object carries for life. Lookup compares it before casting down to the matching
// type, so a new kind of object needs its own value here.
enum class EKind { kSession, kConnection, kTransfer, kFtpFind };

struct InternetObject {
  explicit InternetObject(EKind kind) : kind(kind) {}
  // Virtual because InternetCloseHandle deletes through the base pointer, and a Transfer has
  // libcurl handles to release.
  virtual ~InternetObject() = default;
  const EKind kind;
};

struct Session : InternetObject {
  Session() : InternetObject(EKind::kSession) {}
  std::string agent;
  std::string proxy;  // empty: no proxy
};

// Holds copies of the session's agent and proxy rather than a pointer to it, so a connection goes
// on working after its session is closed. A transfer is likewise set up from the connection's
// values and keeps no link to it.
struct Connection : InternetObject {
  Connection() : InternetObject(EKind::kConnection) {}
  std::string agent;
  std::string proxy;
  std::string host;
  INTERNET_PORT port = 0;
  std::string user;
  std::string password;
  DWORD service = 0;
  bool passive = false;
  std::string directory;  // FTP: below the login folder, "" or "a/b"
};

// Carries no data: FtpFindFirstFileA has already delivered its single result, and the handle
// exists for the caller to close.
struct FtpFind : InternetObject {
  FtpFind() : InternetObject(EKind::kFtpFind) {}
};

// Seconds before a connection attempt, or a transfer that moves no byte,
// gives up: a stalled peer never holds a caller for good.
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallSeconds = 120;
// Redirections followed for one request before it fails.
constexpr long kMaxRedirects = 10;

struct Transfer : InternetObject {
  Transfer() : InternetObject(EKind::kTransfer) {}
  // libcurl wants the easy handle taken out of the multi handle before either is cleaned up. The
  // null checks cover a transfer that NewTransfer could only half create.
  ~Transfer() override {
    if (multi && easy) Curl().multi_remove_handle(multi, easy);
    if (easy) Curl().easy_cleanup(easy);
    if (multi) Curl().multi_cleanup(multi);
  }
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // Set by Start. HttpSendRequestA refuses a request that has it, so a request is sent once, and
  // InternetReadFile refuses one that lacks it.
  bool started = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  // Set by OnBody when it turns a block away, cleared by Drive when it lets the transfer go on.
  bool paused = false;
  std::string body;  // received and not yet read
  bool is_http = false;
  bool follows_redirects = false;
  bool headers_done = false;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
};

// Guards the set of live handles, not the objects themselves, and is not held while a transfer
// runs.
std::mutex g_lock;
std::set<InternetObject*> g_objects;

// Ownership passes to the table here, and InternetCloseHandle takes it back. The base pointer
// itself is the handle, which is why Lookup casts to that type first.
HINTERNET Register(std::unique_ptr<InternetObject> object) {
  std::lock_guard<std::mutex> guard(g_lock);
  InternetObject* raw = object.release();
  g_objects.insert(raw);
  return raw;
}

template <typename T>
T* Lookup(HINTERNET handle, EKind kind) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* object = static_cast<InternetObject*>(handle);
  // Membership is tested by the pointer's value alone. Only after that may the object be read, so
  // the kind check has to come second.
  if (!handle || !g_objects.count(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return static_cast<T*>(object);
}

// Meant for failures only: CURLE_OK would fall into the default and come out as an aborted
// connection.
DWORD ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_LOGIN_DENIED:
      return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_TOO_MANY_REDIRECTS:
    // A redirect to a protocol outside CURLOPT_REDIR_PROTOCOLS_STR ends with this code, for
    // instance a secure request sent on to plain http.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
      return ERROR_INTERNET_EXTENDED_ERROR;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default:
      return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Held back until the reader has taken what waits; libcurl offers the
  // same block again when the transfer goes on.
  if (transfer->body.size() >= kInternetBufferedBytes) {
    transfer->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // The limit is tested before the block is added, so the buffer can go over it by up to one
  // block. A block is taken whole or not at all.
  transfer->body.append(data, size * count);
  return size * count;
}

// libcurl passes one header line at a time, status line and closing blank line included. The full
// byte count must be returned even for a line that is ignored, since any other value aborts the
// transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after an interim one): its own headers only.
    transfer->headers.clear();
    const size_t blank = line.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404. A status line without a number gives 0, which never
    // completes the headers.
    transfer->status = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
  } else if (line.empty()) {
    // A redirection libcurl goes on to follow is no answer yet.
    const bool followed = transfer->follows_redirects && transfer->status >= 300 && transfer->status < 400 &&
                          std::any_of(transfer->headers.begin(), transfer->headers.end(), [](const auto& header) {
                            return strcasecmp(header.first.c_str(), "Location") == 0;
                          });
    // Interim 1xx answers are passed over. With redirects on, a 302 with a Location leaves this
    // false and the next status line starts afresh, whereas a 304 without a Location is an answer
    // in itself.
    if (transfer->status >= 200 && !followed) transfer->headers_done = true;
  } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
    // "Content-Length: 42" is stored as "Content-Length" and "42". The name keeps its spelling, so
    // lookups compare without regard to case.
    size_t value = colon + 1;
    while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
    transfer->headers.emplace_back(line.substr(0, colon), line.substr(value));
  }
  return size * count;
}

// Turns the transfer until `ready` holds or it has ended.
template <typename Ready>
void Drive(Transfer& transfer, Ready ready) {
  // The condition is tested before any network work, so data already buffered is served without
  // touching the transfer.
  while (!ready() && !transfer.done) {
    if (transfer.paused) {
      // Cleared before the call because curl_easy_pause may deliver the held block at once, and
      // OnBody may then set the flag again.
      transfer.paused = false;
      Curl().easy_pause(transfer.easy, CURLPAUSE_CONT);
    }
    int running = 0;
    if (Curl().multi_perform(transfer.multi, &running) != CURLM_OK) {
      transfer.done = true;
      // No result comes from the transfer when the multi handle itself fails, so one is supplied;
      // ErrorOf turns it into an aborted connection.
      transfer.result = CURLE_RECV_ERROR;
      break;
    }
    int left = 0;
    // The multi handle drives a single transfer, so a DONE message can only be about this one.
    while (CURLMsg* message = Curl().multi_info_read(transfer.multi, &left))
      if (message->msg == CURLMSG_DONE) {
        transfer.done = true;
        transfer.result = message->data.result;
      }
    // Waiting would be wasted in these cases. A paused transfer in particular may have no socket
    // activity to wake it, and would sit out the whole second.
    if (ready() || transfer.done || transfer.paused) continue;
    Curl().multi_poll(transfer.multi, nullptr, 0, 1000, nullptr);
  }
}

// The machine's own trusted roots beside the host's authorities, which
// libcurl has loaded into the context already.
CURLcode AddMachineRoots(CURL*, void* context, void*) {
  // Runs while libcurl sets up TLS. Returning an error makes the connection fail rather than go on
  // without the machine's roots, and ErrorOf reports it as a security channel error.
  const win::security::CryptoLibrary* crypto = win::security::LoadCrypto();
  const win::security::SslCertStoreCall cert_store = win::security::LoadSslCertStore();
  if (!crypto || !cert_store) return CURLE_SSL_CERTPROBLEM;
  X509_STORE* store = cert_store(static_cast<SSL_CTX*>(context));
  for (const std::string& der : win::net::MachineRootCertificates()) {
    // A separate pointer, because d2i_X509 moves it past the bytes it has parsed. An entry that
    // does not parse is skipped and the others are still added.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    if (X509* certificate = crypto->d2i_x509(nullptr, &bytes, static_cast<long>(der.size()))) {
      crypto->x509_store_add_cert(store, certificate);  // one already there is no failure
      // The store holds its own reference, so the one from parsing is given up here.
      crypto->x509_free(certificate);
    }
  }
  return CURLE_OK;
}

// A segment is escaped on its own, since the slashes between segments must survive: "a b" becomes
// "a%20b". The result belongs to libcurl and is copied before it is freed.
std::string Escaped(CURL* easy, const std::string& segment) {
  char* escaped = Curl().easy_escape(easy, segment.c_str(), static_cast<int>(segment.size()));
  std::string text = escaped ? escaped : "";
  Curl().free(escaped);
  return text;
}

// A path below the login folder ("a/b/c"), each segment escaped; an
// absolute one ("/x") starts at the server's root instead.
std::string EscapedPath(CURL* easy, const std::string& path) {
  std::string out;
  size_t at = 0;
  // libcurl takes the slash after the host as a separator, not as the root, so the root has to be
  // an escaped slash. "/pub/a b" becomes "%2Fpub/a%20b", with no further slash after the marker.
  if (!path.empty() && path[0] == '/') out = "%2F";
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    // Empty segments are dropped, so "a//b/" comes out as "a/b". Where a final slash matters,
    // FtpUrl adds it.
    if (end > at) {
      if (!out.empty() && out != "%2F") out += '/';
      out += Escaped(easy, path.substr(at, end - at));
    }
    at = end + 1;
  }
  return out;
}

std::string JoinFtpPath(const std::string& directory, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (directory.empty()) return name;
  return name.empty() ? directory : directory + "/" + name;
}

std::unique_ptr<Transfer> NewTransfer(const Connection& connection, const std::string& url) {
  auto transfer = std::make_unique<Transfer>();
  transfer->easy = Curl().easy_init();
  transfer->multi = Curl().multi_init();
  // Returning null destroys the half-made transfer, whose destructor releases whichever handle was
  // created.
  if (!transfer->easy || !transfer->multi) return nullptr;
  CURL* easy = transfer->easy;
  Curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(easy, CURLOPT_USERAGENT, connection.agent.c_str());
  // The session's proxy only, never one from the process's environment.
  Curl().easy_setopt(easy, CURLOPT_PROXY, connection.proxy.c_str());
  Curl().easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (!connection.user.empty()) Curl().easy_setopt(easy, CURLOPT_USERNAME, connection.user.c_str());
  if (!connection.password.empty()) Curl().easy_setopt(easy, CURLOPT_PASSWORD, connection.password.c_str());
  Curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Together with the next option: less than 1 byte a second for kStallSeconds ends the transfer
  // as a timeout.
  Curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  Curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  // The raw pointer stays good when the unique_ptr is moved into the table, because the object
  // itself does not move.
  Curl().easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  if (connection.service == INTERNET_SERVICE_FTP) {
    // A null turns on passive mode. "-" asks for active mode, in which the server connects back to
    // this machine's default address.
    Curl().easy_setopt(easy, CURLOPT_FTPPORT, connection.passive ? nullptr : "-");
    // Binary mode, so that line endings in the file arrive unchanged.
    Curl().easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
  }
  return transfer;
}

std::string FtpUrl(const Connection& connection, CURL* easy, const std::string& path, bool directory) {
  std::string url = "ftp://" + connection.host + ":" + std::to_string(connection.port) + "/" + EscapedPath(easy, path);
  // The final slash tells libcurl to enter the last segment as a folder; without it the segment is
  // taken for a file.
  if (directory && url.back() != '/') url += '/';
  return url;
}

// One FTP command round without a body (log-in, a folder's or a file's
// existence and size); the transfer's result.
CURLcode FtpProbe(const Connection& connection, const std::string& path, bool directory, curl_off_t* size) {
  // Created without its address because FtpUrl needs the transfer's easy handle for the escaping.
  auto transfer = NewTransfer(connection, "");
  if (!transfer) return CURLE_OUT_OF_MEMORY;
  Curl().easy_setopt(transfer->easy, CURLOPT_URL, FtpUrl(connection, transfer->easy, path, directory).c_str());
  Curl().easy_setopt(transfer->easy, CURLOPT_NOBODY, 1L);
  if (size) Curl().easy_setopt(transfer->easy, CURLOPT_FILETIME, 1L);
  // Blocks until the exchange is over. This transfer is never added to its multi handle, so Drive
  // plays no part, and both are released on return.
  const CURLcode result = Curl().easy_perform(transfer->easy);
  if (result == CURLE_OK && size) {
    *size = -1;
    // Stays -1 when the server gives no size, which FtpFindFirstFileA takes as not found.
    Curl().easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, size);
  }
  return result;
}

// Starts a transfer and turns it until `ready`; false (with the error set)
// when it ended in failure first.
template <typename Ready>
bool Start(Transfer& transfer, Ready ready) {
  Curl().multi_add_handle(transfer.multi, transfer.easy);
  transfer.started = true;
  Drive(transfer, ready);
  // A transfer that failed after some bytes arrived still counts as started. InternetReadFile
  // hands those bytes out first and reports the error once they are used up.
  if (transfer.done && transfer.result != CURLE_OK && transfer.body.empty()) {
    SetLastError(ErrorOf(transfer.result));
    return false;
  }
  return true;
}

HINTERNET OpenFtpTransfer(Connection& connection, const std::string& name) {
  auto transfer = NewTransfer(connection, "");
  if (!transfer) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Curl().easy_setopt(transfer->easy, CURLOPT_URL,
                     FtpUrl(connection, transfer->easy, JoinFtpPath(connection.directory, name), false).c_str());
  Transfer& started = *transfer;
  // Waits for the first bytes, so a missing file fails here rather than at the first read. An
  // empty file ends without error, and its handle then reads 0 bytes.
  if (!Start(started, [&] { return !started.body.empty() || started.paused; })) return nullptr;
  return Register(std::move(transfer));
}

std::string Text(LPCSTR text) { return text ? text : ""; }

// "http=host:port ftp=..." or "host:port host2": the entry for HTTP, else
// the first.
std::string ProxyOf(const std::string& list) {
  std::string first;
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && (list[at] == ' ' || list[at] == ';')) ++at;
    size_t end = list.find_first_of(" ;", at);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(at, end - at);
    if (entry.rfind("http=", 0) == 0) return entry.substr(5);
    // "ftp=f:21 http=h:80" gives "h:80", and "a:1;b:2" gives "a:1". With "ftp=f:21" alone nothing
    // is found, and InternetOpenA refuses the list.
    if (first.empty() && entry.find('=') == std::string::npos) first = entry;
    at = end;
  }
  return first;
}

}  // namespace

extern "C" {

HINTERNET InternetOpenA(LPCSTR agent, DWORD access_type, LPCSTR proxy, LPCSTR, DWORD) {
  // This check has to stay first, for Curl() dereferences the table unchecked, and no later call
  // can get a handle without having passed here.
  if (!win::net::LoadCurl()) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  if (access_type != INTERNET_OPEN_TYPE_PRECONFIG && access_type != INTERNET_OPEN_TYPE_DIRECT &&
      access_type != INTERNET_OPEN_TYPE_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_unique<Session>();
  session->agent = Text(agent);
  // Only this type sets a proxy. The other two both leave it empty, and their transfers connect
  // directly.
  if (access_type == INTERNET_OPEN_TYPE_PROXY) {
    session->proxy = ProxyOf(Text(proxy));
    if (session->proxy.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  return Register(std::move(session));
}

HINTERNET InternetConnectA(HINTERNET session_handle, LPCSTR server, INTERNET_PORT port, LPCSTR user, LPCSTR password,
                           DWORD service, DWORD flags, DWORD_PTR) {
  auto* session = Lookup<Session>(session_handle, EKind::kSession);
  if (!session) return nullptr;
  if (!server || !*server || (service != INTERNET_SERVICE_HTTP && service != INTERNET_SERVICE_FTP)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto connection = std::make_unique<Connection>();
  connection->agent = session->agent;
  connection->proxy = session->proxy;
  connection->host = server;
  connection->service = service;
  connection->port = port                              ? port
                     : service == INTERNET_SERVICE_FTP ? INTERNET_DEFAULT_FTP_PORT
                                                       : INTERNET_DEFAULT_HTTP_PORT;
  connection->user = Text(user);
  connection->password = Text(password);
  connection->passive = (flags & INTERNET_FLAG_PASSIVE) != 0;
  // An IPv6 literal needs its brackets inside an address.
  if (connection->host.find(':') != std::string::npos && connection->host.front() != '[')
    connection->host = "[" + connection->host + "]";
  // An FTP connection logs in now, so a wrong password or an unreachable server shows here. For
  // HTTP nothing is sent before HttpSendRequestA.
  if (service == INTERNET_SERVICE_FTP) {
    if (connection->user.empty()) connection->user = "anonymous";
    const CURLcode result = FtpProbe(*connection, "", true, nullptr);
    if (result != CURLE_OK) {
      SetLastError(ErrorOf(result));
      return nullptr;
    }
  }
  return Register(std::move(connection));
}

BOOL InternetCloseHandle(HINTERNET handle) {
  InternetObject* object = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto found = g_objects.find(static_cast<InternetObject*>(handle));
    if (!handle || found == g_objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = *found;
    // Once the entry is gone, a second close of the same handle fails at the lookup, so the object
    // is deleted once.
    g_objects.erase(found);
  }
  // Deleted outside the lock: ending a transfer may involve network work, which must not hold up
  // calls on other handles.
  delete object;
  return TRUE;
}

HINTERNET HttpOpenRequestA(HINTERNET connection_handle, LPCSTR verb, LPCSTR object, LPCSTR, LPCSTR, LPCSTR*,
                           DWORD flags, DWORD_PTR) {
  auto* connection = Lookup<Connection>(connection_handle, EKind::kConnection);
  if (!connection) return nullptr;
  if (connection->service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  const std::string method = verb && *verb ? verb : "GET";
  // The comparison is exact, so "get" is refused as well as methods that send a body.
  if (method != "GET" && method != "HEAD") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path = object && *object ? object : "/";
  if (path[0] != '/') path = "/" + path;
  const bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
  const std::string url =
      std::string(secure ? "https://" : "http://") + connection->host + ":" + std::to_string(connection->port) + path;
  // Only prepares the request. Options have to be set before HttpSendRequestA starts the transfer.
  auto transfer = NewTransfer(*connection, url);
  if (!transfer) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  transfer->is_http = true;
  if (secure) Curl().easy_setopt(transfer->easy, CURLOPT_SSL_CTX_FUNCTION, AddMachineRoots);
  // Redirections are followed as WinINet follows them, unless asked not
  // to; a secure request is never sent on in clear.
  transfer->follows_redirects = (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
  if (transfer->follows_redirects) {
    Curl().easy_setopt(transfer->easy, CURLOPT_FOLLOWLOCATION, 1L);
    Curl().easy_setopt(transfer->easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    Curl().easy_setopt(transfer->easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  }
  Curl().easy_setopt(transfer->easy, CURLOPT_HEADERFUNCTION, OnHeader);
  Curl().easy_setopt(transfer->easy, CURLOPT_HEADERDATA, transfer.get());
  if (method == "HEAD") Curl().easy_setopt(transfer->easy, CURLOPT_NOBODY, 1L);
  return Register(std::move(transfer));
}

BOOL HttpSendRequestA(HINTERNET request, LPCSTR, DWORD, LPVOID, DWORD) {
  auto* transfer = Lookup<Transfer>(request, EKind::kTransfer);
  if (!transfer) return FALSE;
  if (!transfer->is_http || transfer->started) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  if (!Start(*transfer, [&] { return transfer->headers_done; })) return FALSE;
  // Start also returns true when the transfer ended without a complete answer. An error from
  // libcurl is preferred; a clean end without headers counts as an invalid response. A 404 is an
  // answer like any other, so this call succeeds and the status is left to HttpQueryInfoA.
  if (!transfer->headers_done) {
    SetLastError(transfer->result != CURLE_OK ? ErrorOf(transfer->result) : ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return FALSE;
  }
  return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD level, LPVOID buffer, LPDWORD length, LPDWORD) {
  auto* transfer = Lookup<Transfer>(request, EKind::kTransfer);
  if (!transfer) return FALSE;
  if (!transfer->is_http || !transfer->headers_done || !length) {
    SetLastError(!length ? ERROR_INVALID_PARAMETER : ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  std::string value;
  bool found = false;
  // The low 16 bits name the item and the bits above carry flags such as HTTP_QUERY_FLAG_NUMBER.
  switch (level & 0xFFFF) {
    case HTTP_QUERY_STATUS_CODE:
      value = std::to_string(transfer->status);
      found = true;
      break;
    case HTTP_QUERY_CONTENT_LENGTH:
      // The loop runs to the end, so the last of several such headers wins.
      for (const auto& [name, text] : transfer->headers)
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
          value = text;
          found = true;
        }
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (!found) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  if (level & HTTP_QUERY_FLAG_NUMBER) {
    if (*length < sizeof(DWORD) || !buffer) {
      *length = sizeof(DWORD);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    const DWORD number = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    std::memcpy(buffer, &number, sizeof number);
    *length = sizeof(DWORD);
    return TRUE;
  }
  // The length counts the terminator when the buffer is too small and leaves it out on success:
  // status "200" asks for 4 and then reports 3.
  if (!buffer || *length < value.size() + 1) {
    *length = static_cast<DWORD>(value.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  *length = static_cast<DWORD>(value.size());
  return TRUE;
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD size, LPDWORD read) {
  if (!read || (!buffer && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *read = 0;
  auto* transfer = Lookup<Transfer>(file, EKind::kTransfer);
  if (!transfer) return FALSE;
  if (!transfer->started) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  Drive(*transfer, [&] { return transfer->body.size() >= size; });
  // If the connection drops with 100 bytes buffered, this read returns those 100 and succeeds; the
  // next finds nothing left and fails. TRUE with 0 bytes for a nonzero size is the regular end.
  if (transfer->body.empty() && transfer->done && transfer->result != CURLE_OK) {
    SetLastError(ErrorOf(transfer->result));
    return FALSE;
  }
  const DWORD count = static_cast<DWORD>(std::min<size_t>(size, transfer->body.size()));
  std::memcpy(buffer, transfer->body.data(), count);
  // Shrinking the buffer is what lets OnBody accept blocks again the next time Drive resumes a
  // paused transfer.
  transfer->body.erase(0, count);
  *read = count;
  return TRUE;
}

BOOL FtpSetCurrentDirectoryA(HINTERNET connection_handle, LPCSTR directory) {
  auto* connection = Lookup<Connection>(connection_handle, EKind::kConnection);
  if (!connection) return FALSE;
  if (connection->service != INTERNET_SERVICE_FTP || !directory) {
    SetLastError(connection->service != INTERNET_SERVICE_FTP ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE
                                                             : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string target = JoinFtpPath(connection->directory, directory);
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  // The folder is tried on the server before it is stored, so a failed change leaves the old one
  // in force.
  const CURLcode result = FtpProbe(*connection, target, true, nullptr);
  if (result != CURLE_OK) {
    SetLastError(ErrorOf(result));
    return FALSE;
  }
  // Each FTP operation logs in with a transfer of its own, so the server remembers no folder
  // between them. It is kept here and JoinFtpPath puts it before later names.
  connection->directory = target;
  return TRUE;
}

HINTERNET FtpOpenFileA(HINTERNET connection_handle, LPCSTR name, DWORD access, DWORD, DWORD_PTR) {
  auto* connection = Lookup<Connection>(connection_handle, EKind::kConnection);
  if (!connection) return nullptr;
  if (connection->service != INTERNET_SERVICE_FTP) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  if (!name || !*name || access != GENERIC_READ) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenFtpTransfer(*connection, name);
}

BOOL FtpGetFileA(HINTERNET connection_handle, LPCSTR remote, LPCSTR local, BOOL fail_if_exists, DWORD attributes, DWORD,
                 DWORD_PTR) {
  auto* connection = Lookup<Connection>(connection_handle, EKind::kConnection);
  if (!connection) return FALSE;
  if (connection->service != INTERNET_SERVICE_FTP || !remote || !*remote || !local || !*local) {
    SetLastError(connection->service != INTERNET_SERVICE_FTP ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE
                                                             : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Opened before the local file is created: CREATE_ALWAYS empties an existing file, which must
  // not happen when the remote one cannot be fetched.
  HINTERNET file = OpenFtpTransfer(*connection, remote);
  if (!file) return FALSE;
  // Closes the transfer on every way out below, including the early return when the local file
  // cannot be created.
  struct Closer {
    HINTERNET handle;
    ~Closer() { InternetCloseHandle(handle); }
  } close_file{file};
  HANDLE target = CreateFileA(local, GENERIC_WRITE, 0, nullptr, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS,
                              attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) return FALSE;
  char block[16 * 1024];
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(file, block, sizeof block, &read)) {
      // Saved because closing and deleting may change the last error. The partial file is removed
      // so that it cannot pass for a complete download.
      const DWORD error = GetLastError();
      CloseHandle(target);
      DeleteFileA(local);
      SetLastError(error);
      return FALSE;
    }
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(target, block, read, &written, nullptr) || written != read) {
      const DWORD error = GetLastError();
      CloseHandle(target);
      DeleteFileA(local);
      SetLastError(error);
      return FALSE;
    }
  }
  // A failure in closing the file is the call's own result.
  return CloseHandle(target);
}

HINTERNET FtpFindFirstFileA(HINTERNET connection_handle, LPCSTR pattern, WIN32_FIND_DATAA* found, DWORD, DWORD_PTR) {
  auto* connection = Lookup<Connection>(connection_handle, EKind::kConnection);
  if (!connection) return nullptr;
  if (connection->service != INTERNET_SERVICE_FTP || !pattern || !*pattern) {
    SetLastError(connection->service != INTERNET_SERVICE_FTP ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE
                                                             : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // One named file (the callers look up exact names, never patterns).
  curl_off_t size = -1;
  const CURLcode result = FtpProbe(*connection, JoinFtpPath(connection->directory, pattern), false, &size);
  // Any failed probe is reported as no file found, whatever its cause, and so is a file whose size
  // the server does not give.
  if (result != CURLE_OK || size < 0) {
    SetLastError(ERROR_NO_MORE_FILES);
    return nullptr;
  }
  if (found) {
    *found = WIN32_FIND_DATAA{};
    found->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    // The size is split into two 32-bit halves: 5 GiB, or 5368709120, gives 1 here and 1073741824
    // in the low half.
    found->nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(size) >> 32);
    found->nFileSizeLow = static_cast<DWORD>(static_cast<std::uint64_t>(size) & 0xFFFFFFFFu);
    const std::string name = pattern;
    // Only the last part of the path is returned, as in a folder listing: "a/b.txt" gives "b.txt".
    const std::string base = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    // A longer name is cut. The structure was cleared above and the last byte is not written, so
    // the name always ends in a terminator.
    std::strncpy(found->cFileName, base.c_str(), sizeof found->cFileName - 1);
  }
  return Register(std::make_unique<FtpFind>());
}

}  // extern "C"
