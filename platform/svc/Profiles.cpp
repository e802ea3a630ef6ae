// User profiles and the names of accounts: RegLoadKeyW and RegUnLoadKeyW
// (a profile's hive file under HKEY_USERS), LookupAccountSidW, and making
// an account's profile (see win/profile.h).
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/core/HostCalls.h"
#include "platform/security/Sid.h"
#include "platform/security/Token.h"
#include "platform/svc/ServiceInternal.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace win {
namespace {

// Creates, loads and unloads user profiles, mounts hive files under HKEY_USERS, and turns a SID
// into account and domain names. CreateUserProfile makes the host folder, then the ntuser.dat hive
// inside it, then the registry entry that points to the folder; LoadUserProfileHives runs it first
// when the hive file is missing. Both build the folder from the account's name under C:\Users, so
// they must keep agreeing on that path. The profile and registry functions return Win32 error
// codes, while LookupAccountSidW returns FALSE and sets the last error.
constexpr char16_t kProfileList[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";

// Compares just the low 32 bits, so the predefined key matches whether its value was sign-extended
// or zero-extended to pointer width.
bool IsUsersRoot(HKEY key) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key)) ==
         static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(HKEY_USERS));
}

bool HoldsLoadPrivileges() {
  return security::PrivilegeEnabled(security::kSeBackup) && security::PrivilegeEnabled(security::kSeRestore);
}

// Copies a name into a caller's buffer of `size` units (terminator
// included); a short one gets ERROR_INSUFFICIENT_BUFFER and the units needed.
bool CopyOut(const std::u16string& text, LPWSTR buffer, LPDWORD size) {
  // On success the size returned leaves out the terminator; on failure it includes it. For "Anna",
  // a null buffer gives 5 and a buffer of 5 units gives 4.
  if (!buffer || *size < text.size() + 1) {
    *size = static_cast<DWORD>(text.size() + 1);
    return false;
  }
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  *size = static_cast<DWORD>(text.size());
  return true;
}

}  // namespace

DWORD CreateUserProfile(const std::u16string& name) {
  if (!CurrentUser().is_administrator) return ERROR_ACCESS_DENIED;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // Root is refused like an unknown name, so no profile is made for uid 0. A password entry too
  // large for the buffer also ends here, because getpwnam_r then returns an error.
  if (::getpwnam_r(ToUtf8(name).c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found || found->pw_uid == 0)
    return ERROR_NONE_MAPPED;
  const UserIdentity account = IdentityOfUid(found->pw_uid);
  const std::u16string folder = u"C:\\Users\\" + account.name;
  std::filesystem::path host;
  if (DWORD error = fs::HostPathOf(folder, &host); error != ERROR_SUCCESS) return error;
  std::error_code ec;
  // A folder that exists already is no error, so the function can run again on a profile that was
  // left half made.
  std::filesystem::create_directories(host, ec);
  if (ec) return ERROR_PATH_NOT_FOUND;
  // The profile is its account's own; a link in its place is not followed.
  win::host::CHostFd profile(win::host::RetryAfterSignal(
      [&] { return ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  // Owner and mode are set through the open descriptor, so both apply to the directory that was
  // opened even if the path changes meanwhile.
  if (profile.get() < 0 || ::fchown(profile.get(), found->pw_uid, found->pw_gid) != 0 ||
      ::fchmod(profile.get(), 0700) != 0)
    return ERROR_ACCESS_DENIED;
  // A hive that is already there is kept, so running this again does not replace the user's
  // settings.
  if (!std::filesystem::exists(host / "ntuser.dat", ec))
    if (LSTATUS status = registry::CreateProfileHive(host / "ntuser.dat", found->pw_uid, folder);
        status != ERROR_SUCCESS)
      return static_cast<DWORD>(status);
  return static_cast<DWORD>(
      registry::SetString(HKEY_LOCAL_MACHINE, kProfileList + account.sid, u"ProfileImagePath", folder, REG_EXPAND_SZ));
}

namespace {

// The host folder of an account's profile, as CreateUserProfile makes it.
DWORD ProfileFolder(const UserIdentity& account, std::filesystem::path* host) {
  return fs::HostPathOf(u"C:\\Users\\" + account.name, host);
}

}  // namespace

DWORD LoadUserProfileHives(const std::u16string& name) {
  UserIdentity account;
  if (!AccountOfName(name, &account)) return ERROR_NONE_MAPPED;
  std::filesystem::path profile;
  if (DWORD error = ProfileFolder(account, &profile); error != ERROR_SUCCESS) return error;
  std::error_code ec;
  // CreateUserProfile demands an administrator, so for any other caller a missing hive ends in
  // ERROR_ACCESS_DENIED.
  if (!std::filesystem::exists(profile / "ntuser.dat", ec))
    if (DWORD error = CreateUserProfile(account.name); error != ERROR_SUCCESS) return error;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // The password entry supplies the primary group id, which is passed on together with the uid.
  if (::getpwuid_r(account.uid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return ERROR_NONE_MAPPED;
  return static_cast<DWORD>(registry::LoadProfileHives(account.uid, found->pw_gid, profile));
}

DWORD UnloadUserProfileHives(const std::u16string& name) {
  UserIdentity account;
  if (!AccountOfName(name, &account)) return ERROR_NONE_MAPPED;
  return static_cast<DWORD>(registry::UnloadProfileHives(account.uid));
}

}  // namespace win

extern "C" {

LSTATUS RegLoadKeyW(HKEY key, LPCWSTR sub_key, LPCWSTR file) {
  if (!sub_key || !*sub_key || !file || !*file) return ERROR_INVALID_PARAMETER;
  if (!win::IsUsersRoot(key)) return ERROR_INVALID_PARAMETER;  // hives of profiles load under HKEY_USERS
  if (!win::HoldsLoadPrivileges()) return ERROR_PRIVILEGE_NOT_HELD;
  std::filesystem::path host;
  if (DWORD error = win::fs::HostPathOf(file, &host); error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  return win::registry::LoadHiveFile(sub_key, host);
}

LSTATUS RegUnLoadKeyW(HKEY key, LPCWSTR sub_key) {
  if (!sub_key || !*sub_key) return ERROR_INVALID_PARAMETER;
  if (!win::IsUsersRoot(key)) return ERROR_INVALID_PARAMETER;
  return win::registry::UnloadHiveFile(sub_key);
}

BOOL LookupAccountSidW(LPCWSTR system, PSID sid, LPWSTR name, LPDWORD name_size, LPWSTR domain, LPDWORD domain_size,
                       PSID_NAME_USE use) {
  if (!sid || !name_size || !domain_size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD length = GetLengthSid(sid);
  if (length == 0) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  WCHAR computer[64] = {};
  DWORD computer_size = 64;
  GetComputerNameW(computer, &computer_size);
  if (system && *system) {
    // Leading backslashes are dropped, so "\\PC" and "PC" name the same machine. Another machine's
    // name gives ERROR_NONE_MAPPED.
    std::u16string_view wanted(system);
    while (!wanted.empty() && wanted.front() == u'\\') wanted.remove_prefix(1);
    if (_wcsicmp(std::u16string(wanted).c_str(), computer) != 0) {
      SetLastError(ERROR_NONE_MAPPED);
      return FALSE;
    }
  }
  const auto* bytes = static_cast<const BYTE*>(sid);
  std::u16string account_domain, account_name;
  int kind = 0;
  if (!win::security::AccountOfSid(win::security::SidBytes(bytes, bytes + length), &account_domain, &account_name,
                                   &kind)) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  // A user's domain is this computer; other kinds of account keep the domain that AccountOfSid
  // gave.
  if (kind == SidTypeUser) account_domain = computer;
  // Both copies run before either result is tested, so one call with null buffers tells the caller
  // both sizes.
  const bool name_fits = win::CopyOut(account_name, name, name_size);
  const bool domain_fits = win::CopyOut(account_domain, domain, domain_size);
  if (!name_fits || !domain_fits) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (use) *use = static_cast<SID_NAME_USE>(kind);
  return TRUE;
}

}  // extern "C"
