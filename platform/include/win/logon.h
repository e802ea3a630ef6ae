// Logging an account on with its password, and shutting the machine down.
//
// The machine's accounts are the host's users (win/prefix.h). Windows keeps
// their passwords; here the prefix does, as salted PBKDF2-SHA256 hashes under
// HKLM "SAM\Calvorix\Accounts\<name>" (value "Password", REG_BINARY: 16
// bytes of salt then 32 bytes of hash), set with win::SetAccountPassword.
// An account without a stored password cannot log on, and neither can SYSTEM.
// The SAM hive is root's alone (win/registry.h), so only a process of the
// administrator can check a password. After three failed logons of an
// account, each further failure closes it for 30 s, doubling up to an
// hour (values "FailedLogons" and "LockedUntil" beside the password);
// a logon then fails with ERROR_ACCOUNT_LOCKED_OUT, and a new password or a
// successful logon clears the count.
//
// InitiateSystemShutdownExW never stops the host: it appends the request to
// "<prefix>/log/shutdown.log", one line per request, which the prefix tool
// and tests read as "the machine was asked to shut down". Implemented by the
// `svc` module.
#pragma once

#include <string>
#include <vector>

#include "win/prefix.h"
#include "win/types.h"

inline constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
inline constexpr DWORD LOGON32_LOGON_NETWORK = 3;
inline constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

inline constexpr DWORD SHTDN_REASON_MINOR_DISK = 0x00000007;

extern "C" {
// Domain null, empty, "." or this computer's name. A wrong name or password
// fails with ERROR_LOGON_FAILURE; the token names the account and is closed
// with CloseHandle.
CALVORIX_EXPORT BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logon_type, DWORD provider,
                                PHANDLE token);
// Only the local machine (null or this computer's name; else
// ERROR_BAD_NETPATH), and only by a process of the administrator (else
// ERROR_PRIVILEGE_NOT_HELD).
CALVORIX_EXPORT BOOL InitiateSystemShutdownExW(LPWSTR machine, LPWSTR message, DWORD timeout_seconds, BOOL force,
                                               BOOL reboot, DWORD reason);
// Overwrites `size` bytes so that the compiler cannot drop the writes.
CALVORIX_EXPORT void SecureZeroMemory(void* memory, SIZE_T size);
}

namespace win {

// Stores the account's password (an empty password removes it). A Win32
// error code; ERROR_NONE_MAPPED for a name that is no account here.
DWORD SetAccountPassword(const std::u16string& name, const std::u16string& password);
// The account a logon token names; false for a handle that is no token.
bool AccountOfToken(HANDLE token, UserIdentity* account);
// The shutdown requests recorded so far, one text per request:
// "<account>|<timeout>|<force>|<reboot>|<reason>|<message>".
std::vector<std::string> RecordedShutdownRequests();

}  // namespace win
