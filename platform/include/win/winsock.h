// Winsock names over the host's BSD sockets. Implemented by the `ipc`
// module.
//
// Winsock shares most of its names with the C library's socket API, so this
// header works with both in one translation unit:
//
// - The host's socket headers are included here first. Their structures are
//   the ones Winsock code uses (sockaddr, sockaddr_in, in_addr, hostent,
//   addrinfo, servent, timeval): the field names match, so Winsock code
//   compiles unchanged. (in_addr has s_addr but not the S_un union.)
// - A SOCKET is the host's socket descriptor. Functions whose Winsock form
//   takes a SOCKET (bind, listen, accept, connect, send, recv, sendto,
//   recvfrom, shutdown, setsockopt, getsockopt, getsockname, getpeername)
//   are C++ overloads in the global namespace that take part only when the
//   first argument is a SOCKET; a call with an `int` descriptor still
//   reaches the C library. select is an overload on Winsock's fd_set.
// - Functions whose Winsock form has the C library's own parameters but
//   must behave as Winsock does (socket: Winsock's address families and
//   errors; gethostname and gethostbyname: the prefix's computer name;
//   getaddrinfo: the computer name and Winsock's errors; getservbyname:
//   names without case) are function-like macros naming the Winsock
//   functions below. Platform code that needs the C library's function in a
//   file that includes this header writes (::socket)(…).
// - htons, htonl, ntohs, ntohl, inet_addr, inet_ntoa and freeaddrinfo are
//   the C library's: they behave as Winsock's.
// - Constants whose numbers differ between the two (SOL_SOCKET, the SO_
//   options, AF_INET6, MSG_WAITALL, FIONBIO, FIONREAD, FD_SETSIZE, the EAI_
//   codes) carry Winsock's numbers after this header.
// - Errors are Winsock's numbers (WSAEWOULDBLOCK …), kept per thread as the
//   last error: WSAGetLastError() is GetLastError().
//
// A select() whose three sets are all null is ambiguous here; pass an empty
// set instead.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <concepts>

#include "win/types.h"

using SOCKET = UINT_PTR;
inline constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
inline constexpr int SOCKET_ERROR = -1;

using SOCKADDR = sockaddr;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;
using SOCKADDR_IN = sockaddr_in;
using PSOCKADDR_IN = sockaddr_in*;
using LPSOCKADDR_IN = sockaddr_in*;
using SOCKADDR_STORAGE = sockaddr_storage;
using IN_ADDR = in_addr;
using HOSTENT = hostent;
using PHOSTENT = hostent*;
using LPHOSTENT = hostent*;
using SERVENT = servent;
using ADDRINFOA = addrinfo;
using PADDRINFOA = addrinfo*;
using TIMEVAL = timeval;
using LINGER = linger;

// WSAStartup.
inline constexpr int WSADESCRIPTION_LEN = 256;
inline constexpr int WSASYS_STATUS_LEN = 128;
// The 64-bit layout (the vendor pointer after the two counts).
struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using WSADATA = WSAData;
using LPWSADATA = WSAData*;

// Winsock error numbers.
inline constexpr int WSABASEERR = 10000;
inline constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr int WSA_INVALID_PARAMETER = 87;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAEDISCON = 10101;
inline constexpr int WSATYPE_NOT_FOUND = 10109;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// Constants with Winsock's numbers where the host's differ.
#undef SOL_SOCKET
#define SOL_SOCKET 0xffff
#undef SO_DEBUG
#define SO_DEBUG 0x0001
#undef SO_ACCEPTCONN
#define SO_ACCEPTCONN 0x0002
#undef SO_REUSEADDR
#define SO_REUSEADDR 0x0004
#undef SO_KEEPALIVE
#define SO_KEEPALIVE 0x0008
#undef SO_DONTROUTE
#define SO_DONTROUTE 0x0010
#undef SO_BROADCAST
#define SO_BROADCAST 0x0020
#undef SO_LINGER
#define SO_LINGER 0x0080
#undef SO_OOBINLINE
#define SO_OOBINLINE 0x0100
#undef SO_SNDBUF
#define SO_SNDBUF 0x1001
#undef SO_RCVBUF
#define SO_RCVBUF 0x1002
#undef SO_SNDLOWAT
#define SO_SNDLOWAT 0x1003
#undef SO_RCVLOWAT
#define SO_RCVLOWAT 0x1004
#undef SO_SNDTIMEO
#define SO_SNDTIMEO 0x1005
#undef SO_RCVTIMEO
#define SO_RCVTIMEO 0x1006
#undef SO_ERROR
#define SO_ERROR 0x1007
#undef SO_TYPE
#define SO_TYPE 0x1008
#define SO_EXCLUSIVEADDRUSE (~SO_REUSEADDR)
#undef AF_INET6
#define AF_INET6 23
#undef PF_INET6
#define PF_INET6 23
#undef MSG_WAITALL
#define MSG_WAITALL 0x8
#undef FIONBIO
#define FIONBIO static_cast<long>(0x8004667Eu)
#undef FIONREAD
#define FIONREAD static_cast<long>(0x4004667Fu)
#undef EAI_AGAIN
#define EAI_AGAIN WSATRY_AGAIN
#undef EAI_BADFLAGS
#define EAI_BADFLAGS WSAEINVAL
#undef EAI_FAIL
#define EAI_FAIL WSANO_RECOVERY
#undef EAI_FAMILY
#define EAI_FAMILY WSAEAFNOSUPPORT
#undef EAI_MEMORY
#define EAI_MEMORY WSA_NOT_ENOUGH_MEMORY
#undef EAI_NONAME
#define EAI_NONAME WSAHOST_NOT_FOUND
#undef EAI_NODATA
#define EAI_NODATA WSAHOST_NOT_FOUND
#undef EAI_SERVICE
#define EAI_SERVICE WSATYPE_NOT_FOUND
#undef EAI_SOCKTYPE
#define EAI_SOCKTYPE WSAESOCKTNOSUPPORT

inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

// Winsock's fd_set: a count and an array of sockets.
#undef FD_SETSIZE
#define FD_SETSIZE 64
struct WinsockFdSet {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
};
#define fd_set WinsockFdSet
using FD_SET_TYPE = WinsockFdSet;
using PFD_SET = WinsockFdSet*;
using LPFD_SET = WinsockFdSet*;

extern "C" {
CALVORIX_EXPORT int WSAStartup(WORD version_requested, LPWSADATA data);
CALVORIX_EXPORT int WSACleanup();
CALVORIX_EXPORT int WSAGetLastError();
CALVORIX_EXPORT void WSASetLastError(int error);
CALVORIX_EXPORT int closesocket(SOCKET s);
CALVORIX_EXPORT int ioctlsocket(SOCKET s, long command, u_long* argument);
CALVORIX_EXPORT int __WSAFDIsSet(SOCKET s, WinsockFdSet* set);
}

inline void WinsockFdAdd(SOCKET s, WinsockFdSet* set) {
  for (u_int i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return;
  if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}
inline void WinsockFdRemove(SOCKET s, WinsockFdSet* set) {
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] != s) continue;
    for (u_int j = i + 1; j < set->fd_count; ++j) set->fd_array[j - 1] = set->fd_array[j];
    --set->fd_count;
    return;
  }
}
#undef FD_ZERO
#define FD_ZERO(set) (static_cast<WinsockFdSet*>(set)->fd_count = 0)
#undef FD_SET
#define FD_SET(s, set) WinsockFdAdd(static_cast<SOCKET>(s), (set))
#undef FD_CLR
#define FD_CLR(s, set) WinsockFdRemove(static_cast<SOCKET>(s), (set))
#undef FD_ISSET
#define FD_ISSET(s, set) __WSAFDIsSet(static_cast<SOCKET>(s), (set))

// The Winsock functions with Winsock's exact signatures.
namespace win::winsock {
CALVORIX_EXPORT SOCKET Socket(int family, int type, int protocol);
CALVORIX_EXPORT int Bind(SOCKET s, const sockaddr* name, int name_length);
CALVORIX_EXPORT int Listen(SOCKET s, int backlog);
CALVORIX_EXPORT SOCKET Accept(SOCKET s, sockaddr* address, int* address_length);
CALVORIX_EXPORT int Connect(SOCKET s, const sockaddr* name, int name_length);
CALVORIX_EXPORT int Send(SOCKET s, const char* buffer, int length, int flags);
CALVORIX_EXPORT int Recv(SOCKET s, char* buffer, int length, int flags);
CALVORIX_EXPORT int SendTo(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int to_length);
CALVORIX_EXPORT int RecvFrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* from_length);
CALVORIX_EXPORT int Shutdown(SOCKET s, int how);
CALVORIX_EXPORT int SetSockOpt(SOCKET s, int level, int name, const char* value, int length);
CALVORIX_EXPORT int GetSockOpt(SOCKET s, int level, int name, char* value, int* length);
CALVORIX_EXPORT int GetSockName(SOCKET s, sockaddr* name, int* name_length);
CALVORIX_EXPORT int GetPeerName(SOCKET s, sockaddr* name, int* name_length);
CALVORIX_EXPORT int Select(int count, WinsockFdSet* read, WinsockFdSet* write, WinsockFdSet* except,
                           const timeval* timeout);
CALVORIX_EXPORT int GetHostName(char* name, int name_length);
CALVORIX_EXPORT hostent* GetHostByName(const char* name);
CALVORIX_EXPORT int GetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
CALVORIX_EXPORT servent* GetServByName(const char* name, const char* protocol);

// The account of this computer that holds the other end of the connected
// IPv4 or IPv6 TCP socket `s`, as the connection table with its owning
// process and that process's token tell it on Windows; here from the
// kernel, which looks that one socket up (the cost does not grow with the
// sockets the machine holds). FALSE with WSAENOTCONN when the other end is not a socket
// of this computer that its owner still holds open (a remote peer, or one
// that already closed its end).
CALVORIX_EXPORT BOOL GetPeerAccount(SOCKET s, DWORD* uid);

template <typename S>
concept Socket_t = std::same_as<S, SOCKET>;
template <typename N>
concept Length_t = std::integral<N>;
}  // namespace win::winsock

// The overloads Winsock code calls (see above).
template <win::winsock::Socket_t S, win::winsock::Length_t N>
inline int bind(S s, const sockaddr* name, N length) {
  return win::winsock::Bind(s, name, static_cast<int>(length));
}
template <win::winsock::Socket_t S>
inline int listen(S s, int backlog) {
  return win::winsock::Listen(s, backlog);
}
template <win::winsock::Socket_t S>
inline SOCKET accept(S s, sockaddr* address, int* length) {
  return win::winsock::Accept(s, address, length);
}
template <win::winsock::Socket_t S, win::winsock::Length_t N>
inline int connect(S s, const sockaddr* name, N length) {
  return win::winsock::Connect(s, name, static_cast<int>(length));
}
template <win::winsock::Socket_t S, win::winsock::Length_t N>
inline int send(S s, const char* buffer, N length, int flags) {
  return win::winsock::Send(s, buffer, static_cast<int>(length), flags);
}
template <win::winsock::Socket_t S, win::winsock::Length_t N>
inline int recv(S s, char* buffer, N length, int flags) {
  return win::winsock::Recv(s, buffer, static_cast<int>(length), flags);
}
template <win::winsock::Socket_t S, win::winsock::Length_t N, win::winsock::Length_t M>
inline int sendto(S s, const char* buffer, N length, int flags, const sockaddr* to, M to_length) {
  return win::winsock::SendTo(s, buffer, static_cast<int>(length), flags, to, static_cast<int>(to_length));
}
template <win::winsock::Socket_t S, win::winsock::Length_t N>
inline int recvfrom(S s, char* buffer, N length, int flags, sockaddr* from, int* from_length) {
  return win::winsock::RecvFrom(s, buffer, static_cast<int>(length), flags, from, from_length);
}
template <win::winsock::Socket_t S>
inline int shutdown(S s, int how) {
  return win::winsock::Shutdown(s, how);
}
template <win::winsock::Socket_t S, win::winsock::Length_t N>
inline int setsockopt(S s, int level, int name, const char* value, N length) {
  return win::winsock::SetSockOpt(s, level, name, value, static_cast<int>(length));
}
template <win::winsock::Socket_t S>
inline int getsockopt(S s, int level, int name, char* value, int* length) {
  return win::winsock::GetSockOpt(s, level, name, value, length);
}
template <win::winsock::Socket_t S>
inline int getsockname(S s, sockaddr* name, int* length) {
  return win::winsock::GetSockName(s, name, length);
}
template <win::winsock::Socket_t S>
inline int getpeername(S s, sockaddr* name, int* length) {
  return win::winsock::GetPeerName(s, name, length);
}
inline int select(int count, WinsockFdSet* read, WinsockFdSet* write, WinsockFdSet* except, const timeval* timeout) {
  return win::winsock::Select(count, read, write, except, timeout);
}

#define socket(family, type, protocol) ::win::winsock::Socket((family), (type), (protocol))
#define gethostname(name, length) ::win::winsock::GetHostName((name), static_cast<int>(length))
#define gethostbyname(name) ::win::winsock::GetHostByName(name)
#define getaddrinfo(node, service, hints, result) ::win::winsock::GetAddrInfo((node), (service), (hints), (result))
#define getservbyname(name, protocol) ::win::winsock::GetServByName((name), (protocol))
