// Winsock's host names: gethostname, gethostbyname, getaddrinfo and
// getservbyname. The machine's names are the prefix's computer names
// (NetBIOS and DNS host name, from the svc module), which the host's
// resolver does not know: they and the empty name stand for this computer's
// IPv4 addresses (those of its interfaces, the loopback address last).
// Other names go to the host's resolver.
//
// As in Winsock.cpp, the host's numbers are taken before win/winsock.h
// gives the names Winsock's, and the host's functions are called as (::name).
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
namespace native {
constexpr int kEaiAgain = EAI_AGAIN;
constexpr int kEaiBadFlags = EAI_BADFLAGS;
constexpr int kEaiFail = EAI_FAIL;
constexpr int kEaiFamily = EAI_FAMILY;
constexpr int kEaiMemory = EAI_MEMORY;
constexpr int kEaiNoName = EAI_NONAME;
constexpr int kEaiService = EAI_SERVICE;
constexpr int kEaiSockType = EAI_SOCKTYPE;
}  // namespace native
}  // namespace

#include "platform/ipc/IpcInternal.h"
#include "platform/ipc/WinsockInternal.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace win::winsock {
namespace {

void Fail(int error) { SetLastError(static_cast<DWORD>(error)); }

std::string Ansi(const std::u16string& name) {
  int size = WideCharToMultiByte(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()), ansi.data(), size, nullptr, nullptr);
  return ansi;
}

// The computer's NetBIOS name, in the ANSI code page.
std::string ComputerName() { return Ansi(ipc::detail::LocalComputerName()); }

// Its DNS host name, which gethostname answers.
std::string DnsHostName() {
  WCHAR buffer[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) return ComputerName();
  return Ansi(std::u16string(buffer, size));
}

bool SameNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsThisComputer(const char* name) {
  if (!name || !*name) return true;
  if (SameNoCase(ComputerName(), name) || SameNoCase(DnsHostName(), name)) return true;
  char host_name[256] = {};
  return (::gethostname)(host_name, sizeof host_name - 1) == 0 && SameNoCase(host_name, name);
}

// This computer's IPv4 addresses, network order: the interfaces' first,
// loopback last.
std::vector<in_addr> LocalAddresses() {
  std::vector<in_addr> outside, loopback;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* item = list; item; item = item->ifa_next) {
      if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET || !(item->ifa_flags & IFF_UP)) continue;
      in_addr address = reinterpret_cast<sockaddr_in*>(item->ifa_addr)->sin_addr;
      (item->ifa_flags & IFF_LOOPBACK ? loopback : outside).push_back(address);
    }
    ::freeifaddrs(list);
  }
  if (loopback.empty()) loopback.push_back(in_addr{htonl(INADDR_LOOPBACK)});
  outside.insert(outside.end(), loopback.begin(), loopback.end());
  return outside;
}

// The hostent of a thread, as Winsock keeps one per thread.
struct HostEntry {
  hostent entry{};
  std::string name;
  std::vector<in_addr> addresses;
  std::vector<char*> address_list;
  char* aliases[1] = {nullptr};
};

hostent* Fill(const std::string& name, std::vector<in_addr> addresses) {
  thread_local HostEntry host_entry;
  host_entry.name = name;
  host_entry.addresses = std::move(addresses);
  host_entry.address_list.clear();
  for (auto& address : host_entry.addresses) host_entry.address_list.push_back(reinterpret_cast<char*>(&address));
  host_entry.address_list.push_back(nullptr);
  host_entry.entry.h_name = host_entry.name.data();
  host_entry.entry.h_aliases = host_entry.aliases;
  host_entry.entry.h_addrtype = AF_INET;
  host_entry.entry.h_length = sizeof(in_addr);
  host_entry.entry.h_addr_list = host_entry.address_list.data();
  return &host_entry.entry;
}

int WsaErrorOfResolver(int error) {
  if (error == native::kEaiAgain) return WSATRY_AGAIN;
  if (error == native::kEaiBadFlags) return WSAEINVAL;
  if (error == native::kEaiFail) return WSANO_RECOVERY;
  if (error == native::kEaiFamily) return WSAEAFNOSUPPORT;
  if (error == native::kEaiMemory) return WSA_NOT_ENOUGH_MEMORY;
  if (error == native::kEaiService) return WSATYPE_NOT_FOUND;
  if (error == native::kEaiSockType) return WSAESOCKTNOSUPPORT;
  (void)native::kEaiNoName;
  return WSAHOST_NOT_FOUND;
}

}  // namespace

int GetHostName(char* name, int name_length) {
  if (!IsStarted()) {
    Fail(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  std::string computer = DnsHostName();
  if (!name || name_length <= 0 || static_cast<std::size_t>(name_length) < computer.size() + 1) {
    Fail(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::memcpy(name, computer.c_str(), computer.size() + 1);
  return 0;
}

hostent* GetHostByName(const char* name) {
  if (!IsStarted()) {
    Fail(WSANOTINITIALISED);
    return nullptr;
  }
  if (IsThisComputer(name)) return Fill(DnsHostName(), LocalAddresses());
  in_addr numeric{};
  if (::inet_aton(name, &numeric)) return Fill(name, {numeric});
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int error = (::getaddrinfo)(name, nullptr, &hints, &found);
  if (error != 0) {
    Fail(WsaErrorOfResolver(error));
    return nullptr;
  }
  std::vector<in_addr> addresses;
  for (addrinfo* item = found; item; item = item->ai_next)
    addresses.push_back(reinterpret_cast<sockaddr_in*>(item->ai_addr)->sin_addr);
  ::freeaddrinfo(found);
  return Fill(name, std::move(addresses));
}

int GetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (!result) {
    Fail(WSAEINVAL);
    return WSAEINVAL;
  }
  *result = nullptr;
  if (!IsStarted()) {
    Fail(WSANOTINITIALISED);
    return WSANOTINITIALISED;
  }
  addrinfo host_hints{};
  if (hints) {
    host_hints.ai_flags = hints->ai_flags;
    host_hints.ai_family = hints->ai_family == AF_INET6 ? HostInet6() : hints->ai_family;
    host_hints.ai_socktype = hints->ai_socktype;
    host_hints.ai_protocol = hints->ai_protocol;
  }
  // This computer's name is answered with its first address.
  std::string local;
  if (node && *node && IsThisComputer(node) && host_hints.ai_family != HostInet6()) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr first = LocalAddresses().front();
    ::inet_ntop(AF_INET, &first, text, sizeof text);
    local = text;
    node = local.c_str();
  }
  int error = (::getaddrinfo)(node, service, hints ? &host_hints : nullptr, result);
  if (error != 0) {
    int wsa = WsaErrorOfResolver(error);
    Fail(wsa);
    return wsa;
  }
  // IPv6 answers carry Winsock's family number.
  for (addrinfo* item = *result; item; item = item->ai_next) {
    if (item->ai_family == HostInet6()) item->ai_family = AF_INET6;
    if (item->ai_addr && item->ai_addr->sa_family == HostInet6()) item->ai_addr->sa_family = AF_INET6;
  }
  return 0;
}

servent* GetServByName(const char* name, const char* protocol) {
  if (!name) {
    Fail(WSAEFAULT);
    return nullptr;
  }
  // Service names are matched without case ("SMTP" is "smtp").
  auto lower = [](const char* text) {
    std::string folded(text ? text : "");
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
  };
  std::string service = lower(name), proto = lower(protocol);
  thread_local servent entry;
  thread_local char storage[1024];
  servent* found = nullptr;
  if (::getservbyname_r(service.c_str(), protocol ? proto.c_str() : nullptr, &entry, storage, sizeof storage, &found) !=
          0 ||
      !found) {
    Fail(WSANO_DATA);
    return nullptr;
  }
  return found;
}

}  // namespace win::winsock
