// The console session and starting a program as its user: the terminal
// services' session calls, primary tokens, environment blocks and
// CreateProcessAsUserW. Implemented by the `svc` module.
//
// The machine has one console session, session 1 (services run in session
// 0). Who is logged on at it is a host account that the prefix tool names
// (`cvxprefix console-logon USER`, `console-logoff`); the tool also sets
// what the session's user does: input (the last-input tick), the screen
// saver and the monitor's power. They are kept in "<prefix>/session/console",
// written by the administrator (or the prefix's owner) alone and read by
// every process.
//
// CreateProcessAsUserW with the console user's token starts the program as
// that host account: the administrator's child takes the account's groups,
// group and user before the program runs, so the program truly has that
// user's rights; it is recorded in the token's session.
#pragma once

#include <filesystem>

#include <string>

#include "win/process.h"
#include "win/security.h"
#include "win/types.h"

inline constexpr DWORD WTS_CURRENT_SESSION = 0xFFFFFFFFu;

enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous = 0,
  SecurityIdentification = 1,
  SecurityImpersonation = 2,
  SecurityDelegation = 3
};
enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation = 2 };

extern "C" {
// The console session's id (1), whether or not anyone is logged on.
CALVORIX_EXPORT DWORD WTSGetActiveConsoleSessionId();
// The token of the user logged on at the session: only LocalSystem (root)
// may ask (else ERROR_PRIVILEGE_NOT_HELD); nobody logged on, or a session
// other than the console's, gives ERROR_NO_TOKEN. Close with CloseHandle.
CALVORIX_EXPORT BOOL WTSQueryUserToken(ULONG session_id, PHANDLE token);
// A copy of a logon or session token (the access, level and type asked for
// are taken as given).
CALVORIX_EXPORT BOOL DuplicateTokenEx(HANDLE token, DWORD access, LPSECURITY_ATTRIBUTES attributes,
                                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE new_token);
// A UTF-16 environment block for the token's user (USERNAME, USERPROFILE,
// HOME, TEMP, TMP, SystemRoot and the host's PATH, LANG and TZ; with
// `inherit` this process's variables first). Free with
// DestroyEnvironmentBlock.
CALVORIX_EXPORT BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
CALVORIX_EXPORT BOOL DestroyEnvironmentBlock(LPVOID environment);
// CreateProcessW as the token's account. Another account than the
// caller's needs the administrator (else ERROR_PRIVILEGE_NOT_HELD).
CALVORIX_EXPORT BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR application_name, LPWSTR command_line,
                                          LPSECURITY_ATTRIBUTES process_attributes,
                                          LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                          DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                                          LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information);
}

namespace win::session {

inline constexpr DWORD kConsoleSession = 1;

// The console session as the prefix tool set it.
struct ConsoleState {
  std::u16string user;  // the host account logged on; empty: nobody
  bool screen_saver = false;
  DWORD last_input = 0;  // GetTickCount() of the user's last input; 0: none yet
  bool monitor_on = true;
};

// The state now (all defaults when nothing was set, or when the file is
// not the administrator's or the prefix owner's).
ConsoleState ReadConsoleState();
// Replaces the state (a new file renamed over the old one); a Win32 error.
// A user that is no host account (or root) gives ERROR_NONE_MAPPED.
DWORD WriteConsoleState(const ConsoleState& state);
// Logs the host account `user` on at the console (`cvxprefix
// console-logon`): its hives are loaded (LoadUserProfileHives, win/profile.h;
// an account logged on there before is logged off first), then the state
// names it. Logging off writes the hives back into the profile and leaves
// nobody at the console. A Win32 error; on a failed logon nobody new is
// logged on.
DWORD LogonConsoleUser(const std::u16string& user);
DWORD LogoffConsoleUser();

// The host account a token names; false for a handle that is no logon or
// session token.
bool TokenAccountUid(HANDLE token, unsigned* uid);

// Makes the folders under run/ that every account of the machine shares
// (pipes, mailslots, broadcasts, COM, the accounts' named objects); the
// prefix tool's `init` and a console logon call it.
void PrepareSharedFolders();

// The folder of one session's objects below the shared folder `parent`:
// "<parent>/session-<n>", the session user's own (mode 0700), so that only
// that user and root make names there. Root makes it, or takes the name
// back from whatever another account put there; anyone else only uses it
// when it is as it must be. Empty when the session has no user or the
// folder cannot be had.
std::filesystem::path SessionFolder(const std::filesystem::path& parent, DWORD session);

}  // namespace win::session
