// The console session (see win/wtsapi.h): its state file, the session
// token of the user logged on there, environment blocks and starting a
// program as that user.
//
// The state file "<prefix>/session/console" is a few "name=value" lines.
// It decides who gets the console user's rights, so it is believed only
// when the administrator or the prefix's owner wrote it; it is replaced
// whole (a new file renamed over it) so that a reader never sees half.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/HostCalls.h"
#include "platform/svc/ServiceInternal.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/prefix.h"
#include "win/profile.h"
#include "win/sharedfolder.h"
#include "win/text.h"
#include "win/time.h"
#include "win/wtsapi.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;

stdfs::path StateFolder() { return win::PrefixPath("session"); }
stdfs::path StateFile() { return StateFolder() / "console"; }

// The session folder `name` in `parent` as it must be: a folder (not a
// link) of `uid`, closed to every other account. Root makes it so.
bool SessionFolderReady(const stdfs::path& parent, const std::string& name, uid_t uid) {
  const int folder = win::host::RetryAfterSignal(
      [&] { return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (folder < 0) return false;
  auto ready = [&] {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 077) == 0;
  };
  bool ok = ready();
  if (!ok && ::geteuid() == 0 && win::FreeSharedName(parent / name) && ::mkdirat(folder, name.c_str(), 0700) == 0) {
    // Made by root, then given: nobody else can have put anything in it.
    (void)!::fchownat(folder, name.c_str(), uid, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW);
    ok = ready();
  }
  ::close(folder);
  return ok;
}

// The accounts whose state file is believed.
bool TrustedWriter(uid_t uid) {
  if (uid == 0 || uid == ::geteuid()) return true;
  struct stat root {};
  return ::stat(win::PrefixRoot().c_str(), &root) == 0 && root.st_uid == uid;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::shared_ptr<win::CLogonToken> TokenOf(HANDLE token) { return win::LookupHandleAs<win::CLogonToken>(token); }

std::string Encode(const win::session::ConsoleState& state) {
  return "user=" + win::ToUtf8(state.user) + "\nscreensaver=" + (state.screen_saver ? "1" : "0") +
         "\nlastinput=" + std::to_string(state.last_input) + "\nmonitor=" + (state.monitor_on ? "1" : "0") + "\n";
}

void Decode(const std::string& text, win::session::ConsoleState* state) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    if (name == "user") state->user = win::FromUtf8(value);
    if (name == "screensaver") state->screen_saver = value == "1";
    if (name == "lastinput") state->last_input = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    if (name == "monitor") state->monitor_on = value != "0";
  }
}

// "NAME=value" entries as one UTF-16 block, each NUL-ended, then a NUL.
std::u16string Block(const std::vector<std::string>& entries) {
  std::u16string block;
  for (const auto& entry : entries) {
    block += win::FromUtf8(entry);
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

// What the programs of an account logged on at the console need of the
// prefix that only the administrator (or the prefix's owner) can make: the
// run folders every account shares, and a folder of the account's own for
// its named objects (Local\ names of its session), made ready for it.
void PrepareForAccount(const std::u16string& user) {
  win::session::PrepareSharedFolders();
  win::UserIdentity account;
  if (!win::AccountOfName(user, &account)) return;
  const stdfs::path objects = win::PrefixPath("run") / "objects" / std::to_string(account.uid);
  struct stat st {};
  if (::lstat(objects.c_str(), &st) != 0) {
    if (::mkdir(objects.c_str(), 0700) != 0) return;
    if (::lstat(objects.c_str(), &st) != 0) return;
  }
  if (S_ISDIR(st.st_mode) && st.st_uid != account.uid)
    (void)!::lchown(objects.c_str(), account.uid, static_cast<gid_t>(-1));
  // The console session's pipes (the per-session programs' servers).
  SessionFolderReady(win::PrefixPath("run") / "pipe", "session-" + std::to_string(win::session::kConsoleSession),
                     account.uid);
}

}  // namespace

namespace win::session {

void PrepareSharedFolders() {
  for (const char* kind : {"pipe", "mailslot", "ui", "com", "objects"})
    win::MakeSharedFolder(win::PrefixPath("run") / kind);
}

ConsoleState ReadConsoleState() {
  ConsoleState state;
  const int fd = ::open(StateFile().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return state;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !TrustedWriter(st.st_uid) || (st.st_mode & 022) != 0) {
    ::close(fd);
    return state;
  }
  char buffer[4096];
  const std::size_t got = win::host::ReadFull(fd, buffer, sizeof buffer);
  ::close(fd);
  Decode(std::string(buffer, got), &state);
  return state;
}

DWORD WriteConsoleState(const ConsoleState& state) {
  if (!state.user.empty()) {
    UserIdentity account;
    if (!AccountOfName(state.user, &account)) return ERROR_NONE_MAPPED;
  }
  std::error_code ec;
  stdfs::create_directories(StateFolder(), ec);
  ::chmod(StateFolder().c_str(), 0755);
  if (!state.user.empty()) PrepareForAccount(state.user);
  return win::host::ReplaceFileContents(StateFile(), Encode(state), 0644);
}

DWORD LogoffConsoleUser() {
  ConsoleState state = ReadConsoleState();
  if (state.user.empty()) return ERROR_SUCCESS;
  // Nobody is at the console any more, whatever the hives say: the
  // account's programs may not start again as the console's user.
  const std::u16string user = state.user;
  state.user.clear();
  if (DWORD error = WriteConsoleState(state); error != ERROR_SUCCESS) return error;
  return UnloadUserProfileHives(user);
}

DWORD LogonConsoleUser(const std::u16string& user) {
  UserIdentity account;
  if (!AccountOfName(user, &account)) return ERROR_NONE_MAPPED;
  ConsoleState state = ReadConsoleState();
  UserIdentity previous;
  if (!state.user.empty() && !(AccountOfName(state.user, &previous) && previous.uid == account.uid))
    if (DWORD error = LogoffConsoleUser(); error != ERROR_SUCCESS) return error;
  if (DWORD error = LoadUserProfileHives(user); error != ERROR_SUCCESS) return error;
  state = ReadConsoleState();
  state.user = user;
  state.last_input = GetTickCount();
  return WriteConsoleState(state);
}

std::filesystem::path SessionFolder(const std::filesystem::path& parent, DWORD session) {
  if (session != kConsoleSession) return {};
  const ConsoleState state = ReadConsoleState();
  UserIdentity account;
  if (state.user.empty() || !AccountOfName(state.user, &account)) return {};
  win::MakeSharedFolder(parent);
  const std::string name = "session-" + std::to_string(session);
  return SessionFolderReady(parent, name, account.uid) ? parent / name : std::filesystem::path();
}

bool TokenAccountUid(HANDLE token, unsigned* uid) {
  auto object = TokenOf(token);
  if (!object) return false;
  if (uid) *uid = object->Account().uid;
  return true;
}

}  // namespace win::session

extern "C" {

DWORD WTSGetActiveConsoleSessionId() { return win::session::kConsoleSession; }

BOOL WTSQueryUserToken(ULONG session_id, PHANDLE token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  if (!win::CurrentUser().is_administrator) return Fail(ERROR_PRIVILEGE_NOT_HELD);
  if (session_id != win::session::kConsoleSession) return Fail(ERROR_NO_TOKEN);
  const win::session::ConsoleState state = win::session::ReadConsoleState();
  win::UserIdentity account;
  if (state.user.empty() || !win::AccountOfName(state.user, &account)) return Fail(ERROR_NO_TOKEN);
  *token = win::InsertHandle(std::make_shared<win::CLogonToken>(account, win::session::kConsoleSession));
  return TRUE;
}

BOOL DuplicateTokenEx(HANDLE token, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE,
                      PHANDLE new_token) {
  if (!new_token) return Fail(ERROR_INVALID_PARAMETER);
  *new_token = nullptr;
  auto object = TokenOf(token);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  *new_token = win::InsertHandle(std::make_shared<win::CLogonToken>(object->Account(), object->Session()));
  return TRUE;
}

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
  if (!environment) return Fail(ERROR_INVALID_PARAMETER);
  *environment = nullptr;
  std::vector<std::string> entries;
  if (inherit) {
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
  } else {
    // What the host needs to run a program at all, whoever it runs as.
    for (const char* name : {"PATH", "LANG", "TZ", "LD_LIBRARY_PATH"})
      if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
  }
  if (token) {
    auto object = TokenOf(token);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    const std::string name = win::ToUtf8(object->Account().name);
    const std::string profile = "C:\\Users\\" + name;
    entries.push_back("USERNAME=" + name);
    entries.push_back("USERPROFILE=" + profile);
    entries.push_back("TEMP=" + profile + "\\AppData\\Local\\Temp");
    entries.push_back("TMP=" + profile + "\\AppData\\Local\\Temp");
    entries.push_back("SystemRoot=C:\\Windows");
  }
  const std::u16string block = Block(entries);
  auto* copy = static_cast<char16_t*>(std::malloc(block.size() * sizeof(char16_t)));
  if (!copy) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(copy, block.data(), block.size() * sizeof(char16_t));
  *environment = copy;
  return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
  std::free(environment);
  return TRUE;
}

BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR application_name, LPWSTR command_line,
                          LPSECURITY_ATTRIBUTES process_attributes, LPSECURITY_ATTRIBUTES thread_attributes,
                          BOOL inherit_handles, DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                          LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION information) {
  auto object = TokenOf(token);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  const unsigned uid = object->Account().uid;
  if (uid != win::CurrentUser().uid && !win::CurrentUser().is_administrator) return Fail(ERROR_PRIVILEGE_NOT_HELD);
  win::process::LaunchRequest account;
  account.as_account = uid != win::CurrentUser().uid;
  account.account_uid = uid;
  account.session = object->Session();
  return win::process::internal::CreateProcessFor(account, application_name, command_line, process_attributes,
                                                  thread_attributes, inherit_handles, creation_flags, environment,
                                                  current_directory, startup_info, information);
}

}  // extern "C"
