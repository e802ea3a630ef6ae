// What the mailslot, pipe and socket files of the ipc module share: the
// run folders and socket names, binding and connecting Unix sockets whatever
// the length of the prefix path, the local computer name, the peer policy
// and the mapping of host errors to Win32 codes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/HostCalls.h"
#include "win/errors.h"
#include "win/types.h"

namespace win::ipc::detail {

// <prefix>/run/<kind>, created open to every account (sticky, like /tmp):
// servers of any account put their sockets there and check who connects
// from the peer's credentials.
std::filesystem::path RunFolder(const char* kind);

// A short, case-insensitive key for an object name (16 hex digits), so that
// socket paths stay well inside the limit of a Unix socket address.
std::string NameKey(std::u16string_view name);
// The name as stored beside a socket to tell keys that collide apart.
std::string FoldedName(std::u16string_view name);
// A second, independent hash of the folded name: what a slot's lock file
// keeps to tell its own name from another whose key collides, without
// holding the name itself (another account must learn no name from it).
std::string NameCheck(std::u16string_view name);

// bind()/connect() of a Unix socket to `path`; long paths go through the
// folder's descriptor. Return 0 or -1 with errno, as the calls themselves.
int BindUnix(int fd, const std::filesystem::path& path);
int ConnectUnix(int fd, const std::filesystem::path& path);

// Splits "\\<server>\<kind>\<name>" (kind "mailslot" or "pipe", any case,
// '/' accepted as a separator). The server must be ".", "*" (mailslots) or
// the local computer name, compared without case: any other server is
// another computer and gives ERROR_BAD_NETPATH. An empty name or another
// form gives ERROR_INVALID_NAME. The name comes back with '\' separators.
DWORD SplitObjectPath(std::u16string_view path, std::u16string_view kind, std::u16string* name);

// The computer name of the machine (GetComputerNameW).
std::u16string LocalComputerName();

// Whether a peer of account `uid` may use an object made by `owner_uid`.
// Without a security descriptor: the same account and root (LocalSystem).
// With one that holds a DACL: whom its entries grant read or write access
// (the peer's account with Everyone, Authenticated Users and Users, or
// Administrators for root), and the creator. With any other descriptor:
// anyone.
struct PeerPolicy {
  unsigned owner_uid = 0;
  bool everyone = false;
  std::shared_ptr<const std::vector<BYTE>> descriptor;  // self-relative; checked per peer when set
  bool Allows(unsigned uid) const;
};
// `dacl_per_peer` false: any descriptor admits everyone (a mailslot's
// writers learn its policy from the slot's facts file, which holds no
// descriptor).
PeerPolicy PolicyFromSecurity(const SECURITY_ATTRIBUTES* security, bool dacl_per_peer = true);

// The host mapping, refined for sockets: a refused connection is a missing
// pipe or mailslot, a closed peer is ERROR_NO_DATA.
DWORD ErrorFromErrno(int error);

// Milliseconds of a monotonic clock.
ULONGLONG NowMs();
// Waits until `fd` is readable (or hung up); false on time-out.
// INFINITE waits for ever.
bool WaitReadable(int fd, DWORD milliseconds);

// Whether a process id names a live process (core's host layer).
using win::host::ProcessAlive;

// Reads exactly `size` bytes from a blocking stream socket; false on end of
// stream or error (errno kept; 0 at end of stream).
bool ReadFully(int fd, void* buffer, std::size_t size);

}  // namespace win::ipc::detail

namespace win::ipc {

// What CreateFileW's openers call: a mailslot writer's handle ("\\.\",
// "\\*\" or "\\<this computer>\" forms) and a pipe client's handle.
HANDLE OpenMailslotWriter(const std::u16string& path, DWORD access);
HANDLE OpenPipeClient(const std::u16string& path, DWORD access);

}  // namespace win::ipc
