// Shared pieces of the ipc module: run folders, socket naming and binding,
// object path parsing against the local computer name, peer policy and
// error mapping.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/core/CaseFold.h"
#include "platform/ipc/IpcInternal.h"

#include "platform/security/Descriptor.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/sharedfolder.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace win::ipc::detail {

// Object names become case-blind hash keys here, and socket calls go through one wrapper that
// reroutes a path too long for a socket address through its open folder. SplitObjectPath yields
// the name that callers then hash into a file name under the run folder. PolicyFromSecurity fixes
// who may connect when an object is made, and PeerPolicy::Allows later judges one uid against it.
// The functions share no state of their own, but failed socket calls report through errno, which
// must be read before another call overwrites it and can then be mapped by ErrorFromErrno.
std::filesystem::path RunFolder(const char* kind) { return MakeSharedFolder(PrefixPath("run") / kind); }

std::string FoldedName(std::u16string_view name) { return ToUtf8(win::core::Upcase(name)); }

namespace {

// FNV-1a over the folded name from a given start value, as 16 hex digits.
std::string FoldedNameHash(std::u16string_view name, ULONGLONG hash) {
  std::string folded = FoldedName(name);
  // Bytes are taken as unsigned: a negative char would sign-extend and disturb the upper bits of
  // the hash.
  for (unsigned char c : folded) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

std::string NameKey(std::u16string_view name) { return FoldedNameHash(name, 0xcbf29ce484222325ULL); }

// The length counts the UTF-16 units of the name as given. For 5 units the upper half of the start
// value goes from 0x84222325 to 0x84222320.
std::string NameCheck(std::u16string_view name) {
  // Another start value and the length folded in: independent of the key.
  return FoldedNameHash(name, 0x84222325cbf29ce4ULL ^ (static_cast<ULONGLONG>(name.size()) << 32));
}

namespace {

// Fills `address` with `path`, or with "/proc/self/fd/<folder fd>/<file>"
// when the path is too long for sun_path; `folder_fd` is then open and the
// caller closes it after the call.
bool AddressOf(const std::filesystem::path& path, sockaddr_un* address, int* folder_fd) {
  *folder_fd = -1;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::string text = path.string();
  // The terminating null must fit too: with Linux's 108-byte sun_path, 107 bytes go in directly
  // and 108 take the detour.
  if (text.size() >= sizeof address->sun_path) {
    *folder_fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*folder_fd < 0) return false;
    // Only the file name still counts towards the limit: a 21-byte "<key>.sock" through descriptor
    // 7 needs 37 bytes however deep the folder lies.
    text = "/proc/self/fd/" + std::to_string(*folder_fd) + "/" + path.filename().string();
    if (text.size() >= sizeof address->sun_path) {
      ::close(*folder_fd);
      *folder_fd = -1;
      // Set after close(), which could overwrite errno.
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
  return true;
}

template <typename Call>
int WithAddress(const std::filesystem::path& path, Call call) {
  sockaddr_un address;
  int folder_fd = -1;
  if (!AddressOf(path, &address, &folder_fd)) return -1;
  int result = call(reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(sizeof address));
  // Closing the folder may change errno, and callers choose their error code from the value the
  // socket call left.
  int saved = errno;
  if (folder_fd >= 0) ::close(folder_fd);
  errno = saved;
  return result;
}

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

}  // namespace

// bind() creates the socket file and fails if the path already exists, so CreateMailslotW unlinks
// a leftover first.
int BindUnix(int fd, const std::filesystem::path& path) {
  return WithAddress(path, [fd](sockaddr* address, socklen_t length) { return ::bind(fd, address, length); });
}

int ConnectUnix(int fd, const std::filesystem::path& path) {
  return WithAddress(path, [fd](sockaddr* address, socklen_t length) {
    return win::host::RetryAfterSignal([&] { return ::connect(fd, address, length); });
  });
}

std::u16string LocalComputerName() {
  WCHAR buffer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buffer, &size)) return std::u16string();
  // On input the size is the capacity with the terminator; on success it is the length without it.
  return std::u16string(buffer, size);
}

// For "\\.\mailslot\a/b" the server is ".", the rest "mailslot\a/b" and the resulting name "a\b".
// On failure the name is left empty.
DWORD SplitObjectPath(std::u16string_view path, std::u16string_view kind, std::u16string* name) {
  name->clear();
  if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return ERROR_INVALID_NAME;
  std::size_t server_end = 2;
  while (server_end < path.size() && !IsSeparator(path[server_end])) ++server_end;
  std::u16string_view server = path.substr(2, server_end - 2);
  if (server_end >= path.size()) return ERROR_INVALID_NAME;
  std::u16string_view rest = path.substr(server_end + 1);
  // The size test comes first because it keeps the index of the separator after the kind within
  // bounds.
  if (rest.size() <= kind.size() || !win::core::EqualNoCase(rest.substr(0, kind.size()), kind) ||
      !IsSeparator(rest[kind.size()]))
    return ERROR_INVALID_NAME;
  std::u16string_view object = rest.substr(kind.size() + 1);
  if (object.empty()) return ERROR_INVALID_NAME;
  bool local = server == u"." || (server == u"*" && kind == u"mailslot");
  if (!local) {
    std::u16string computer = LocalComputerName();
    local = !server.empty() && !computer.empty() && win::core::EqualNoCase(server, computer);
  }
  if (!local) return server.empty() ? ERROR_INVALID_NAME : ERROR_BAD_NETPATH;
  name->reserve(object.size());
  for (WCHAR c : object) name->push_back(c == u'/' ? u'\\' : c);
  return ERROR_SUCCESS;
}

PeerPolicy PolicyFromSecurity(const SECURITY_ATTRIBUTES* security, bool dacl_per_peer) {
  PeerPolicy policy;
  policy.owner_uid = static_cast<unsigned>(::geteuid());
  // With neither everyone nor a descriptor set, Allows admits just the owner and root.
  if (security == nullptr || security->lpSecurityDescriptor == nullptr) return policy;
  win::security::CDescriptor descriptor;
  if (dacl_per_peer && win::security::FromCaller(security->lpSecurityDescriptor, &descriptor) == ERROR_SUCCESS &&
      descriptor.dacl_present && descriptor.dacl) {
    // Copies of the policy share these immutable bytes, and Allows parses them anew for a peer.
    policy.descriptor = std::make_shared<const std::vector<BYTE>>(win::security::ToSelfRelative(descriptor));
    return policy;
  }
  policy.everyone = true;
  return policy;
}

bool PeerPolicy::Allows(unsigned uid) const {
  // The owner passes before the DACL is looked at, so its entries cannot shut out the creator.
  if (everyone || uid == owner_uid) return true;
  // Root's free pass holds only without a descriptor; otherwise root is judged by the DACL as
  // well.
  if (!descriptor) return uid == 0;
  win::security::CDescriptor parsed;
  if (win::security::FromSelfRelative(descriptor->data(), descriptor->size(), &parsed) != ERROR_SUCCESS) return false;
  const UserIdentity account = IdentityOfUid(uid);
  win::security::CCaller caller;
  caller.user = win::security::SidFromText(account.sid);
  caller.groups.push_back(win::security::EveryoneSid());
  caller.groups.push_back(win::security::SidFromText(u"S-1-5-11"));
  caller.groups.push_back(account.is_administrator ? win::security::AdministratorsSid() : win::security::UsersSid());
  // Lets generic rights in the DACL's entries be understood as file rights, which the final test
  // looks for.
  const GENERIC_MAPPING files{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  ACCESS_MASK granted = 0;
  // Asks for whatever the DACL grants, then needs read or write data among it. An account granted
  // only FILE_READ_ATTRIBUTES is refused, while read alone is enough.
  return win::security::AccessCheck(parsed, caller, MAXIMUM_ALLOWED, files, false, &granted) == ERROR_SUCCESS &&
         (granted & (FILE_READ_DATA | FILE_WRITE_DATA)) != 0;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ECONNREFUSED:
      return ERROR_FILE_NOT_FOUND;  // no server listens: the pipe or mailslot is not there
    case EPIPE:
    case ECONNRESET:
    case EAGAIN:
      return ERROR_NO_DATA;  // the other end closed, or nothing is waiting
    case ENOBUFS:
      return ERROR_NOT_ENOUGH_MEMORY;
    // CMailslotClient::Send gets here when a datagram is still too large after its one attempt to
    // enlarge the send buffer.
    case EMSGSIZE:
      return ERROR_INVALID_PARAMETER;
    default:
      return win::host::ErrorFromErrno(error);
  }
}

ULONGLONG NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // 2 s and 345678901 ns give 2345. Setting the wall clock does not shift deadlines built on this.
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

bool WaitReadable(int fd, DWORD milliseconds) {
  ULONGLONG deadline = milliseconds == INFINITE ? 0 : NowMs() + milliseconds;
  for (;;) {
    int wait = -1;
    if (milliseconds != INFINITE) {
      ULONGLONG now = NowMs();
      // The remainder is worked out anew each round, so signals do not prolong the wait: 500 ms
      // interrupted after 200 continues with 300.
      wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, wait);
    // A hang-up or socket error also counts as ready, so true does not promise data.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // let the caller's read report it
  }
}

// After false the buffer may already hold part of the data.
bool ReadFully(int fd, void* buffer, std::size_t size) { return win::host::RecvFull(fd, buffer, size) == size; }

}  // namespace win::ipc::detail
