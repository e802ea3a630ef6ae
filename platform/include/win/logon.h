// Logging an account on with its password, and shutting the machine down.
//
// The machine's accounts are the host's users (win/prefix.h). Windows keeps
// their passwords; here the prefix does, as salted PBKDF2-SHA256 hashes under
// HKLM "SAM\Calvorix\Accounts\<name>" (value "Password", REG_BINARY: 16
// bytes of salt then 32 bytes of hash), set with win::SetAccountPassword.
// An account without a stored password cannot log on, and neither can SYSTEM.
// The SAM hive is root's alone (win/registry.h), so only a process of the
// administrator can check a password. Failed logons slow down the caller
// that made them, never the account for everyone: after three failed
// logons of an account by one caller, each further failure closes the
// account to that caller for 30 s, doubling up to an hour (values
// "FailedLogons" and "LockedUntil" under "Callers\<uid>" below the
// account's key); that caller's logons then fail with
// ERROR_ACCOUNT_LOCKED_OUT while every other caller's go on. A successful
// logon clears its caller's count, a new password every caller's. The
// caller is the account a server names with CLogonCaller while it checks a
// password for a client, else this process's account.
//
// InitiateSystemShutdownExW never stops the host: it appends the request to
// "<prefix>/log/shutdown.log", one line per request, which the prefix tool
// and tests read as "the machine was asked to shut down". Implemented by the
// `svc` module.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
// While one lives, LogonUserW on this thread counts failures against the
// account `uid` (the client a server checks a password for).
class CLogonCaller {
 public:
  explicit CLogonCaller(unsigned uid);
  ~CLogonCaller();
  CLogonCaller(const CLogonCaller&) = delete;
  CLogonCaller& operator=(const CLogonCaller&) = delete;

 private:
  std::optional<unsigned> saved_;
};
// The account a logon token names; false for a handle that is no token.
bool AccountOfToken(HANDLE token, UserIdentity* account);
// Records one request to shut the machine down or restart it, as
// InitiateSystemShutdownExW and ExitWindowsEx make them, for the calling
// account: ERROR_SUCCESS or the error of the write.
DWORD RecordShutdownRequest(DWORD timeout_seconds, bool force, bool reboot, DWORD reason, std::u16string_view message);
// The shutdown requests recorded so far, one text per request:
// "<account>|<timeout>|<force>|<reboot>|<reason>|<message>".
std::vector<std::string> RecordedShutdownRequests();

}  // namespace win
