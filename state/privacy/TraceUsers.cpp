// The users the trace eraser works on (see TraceUsers.h).
#include "TraceUsers.h"

#include <set>
#include <string>

#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/uniquehandle.h"

namespace {

constexpr char16_t kProfileList[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr char16_t kUserShellFolders[] = u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr char16_t kShellFolders[] = u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char16_t kUserProfileVariable[] = u"%USERPROFILE%";

// Local system, local service, network service: their keys are loaded but
// they are never cleaned.
const char16_t* const kSkippedAccounts[] = {u"S-1-5-18", u"S-1-5-19", u"S-1-5-20"};

bool IsSkippedAccount(const std::u16string& name) {
  for (const char16_t* skipped : kSkippedAccounts)
    if (name == skipped) return true;
  return false;
}

std::vector<std::u16string> SubkeyNames(HKEY root, const char16_t* path) {
  std::vector<std::u16string> names;
  win::UniqueKey key;
  if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS) return names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256] = {};
    DWORD size = 256;
    const LSTATUS status = RegEnumKeyExW(key.Get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;  // no SID is that long
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return names;
}

// A REG_SZ or REG_EXPAND_SZ value as stored (not expanded).
bool ReadText(HKEY key, const char16_t* name, std::u16string* text) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  std::u16string buffer(size / 2 + 1, u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  buffer.resize(size / 2);
  while (!buffer.empty() && buffer.back() == u'\0') buffer.pop_back();
  *text = buffer;
  return true;
}

// ProfileImagePath of the user's ProfileList entry, expanded.
bool ProfileFolderOf(const std::u16string& sid, std::u16string* folder) {
  win::UniqueKey key;
  std::u16string stored;
  if (key.Open(HKEY_LOCAL_MACHINE, (std::u16string(kProfileList) + u"\\" + sid).c_str(), KEY_READ) != ERROR_SUCCESS ||
      !ReadText(key.Get(), u"ProfileImagePath", &stored))
    return false;
  const DWORD needed = ExpandEnvironmentStringsW(stored.c_str(), nullptr, 0);
  if (needed == 0) return false;
  std::u16string expanded(needed, u'\0');
  if (ExpandEnvironmentStringsW(stored.c_str(), expanded.data(), needed) != needed) return false;
  expanded.resize(needed - 1);
  *folder = expanded;
  return true;
}

// The profile folder and six shell folders of a user whose key is under
// HKEY_USERS; false when any cannot be read.
bool GetUserShellFolders(const std::u16string& sid, UserProfilePaths* paths) {
  win::UniqueKey user_shell, shell;
  if (user_shell.Open(HKEY_USERS, (sid + kUserShellFolders).c_str(), KEY_READ) != ERROR_SUCCESS ||
      shell.Open(HKEY_USERS, (sid + kShellFolders).c_str(), KEY_READ) != ERROR_SUCCESS)
    return false;
  UserProfilePaths found;
  found.key = sid;
  if (!ProfileFolderOf(sid, &found.profile_folder)) return false;
  const struct {
    const char16_t* name;
    std::u16string UserProfilePaths::*field;
  } kFolders[] = {
      {u"AppData", &UserProfilePaths::app_data},   {u"Cache", &UserProfilePaths::cache},
      {u"Cookies", &UserProfilePaths::cookies},    {u"History", &UserProfilePaths::history},
      {u"Local AppData", &UserProfilePaths::local_app_data}, {u"Recent", &UserProfilePaths::recent},
  };
  for (const auto& folder : kFolders) {
    std::u16string text;
    if (!ReadText(user_shell.Get(), folder.name, &text) && !ReadText(shell.Get(), folder.name, &text)) return false;
    if (text.rfind(kUserProfileVariable, 0) == 0)
      text.replace(0, std::char_traits<char16_t>::length(kUserProfileVariable), found.profile_folder);
    found.*folder.field = text;
  }
  *paths = found;
  return true;
}

// A user's hive under HKEY_USERS for the holder's life: there already, or
// loaded from the profile's ntuser.dat and unloaded again.
class CUserHive {
 public:
  explicit CUserHive(const std::u16string& sid) : m_sid(sid) {
    EnablePrivileges();
    win::UniqueKey key;
    const LSTATUS status = key.Open(HKEY_USERS, sid.c_str(), KEY_READ);
    if (status == ERROR_SUCCESS) return;
    if (status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) return;
    std::u16string folder;
    if (!ProfileFolderOf(sid, &folder)) return;
    const std::u16string hive = folder + u"\\ntuser.dat";
    const DWORD attributes = GetFileAttributesW(hive.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_SHARING_VIOLATION) return;
    m_loaded = RegLoadKeyW(HKEY_USERS, sid.c_str(), hive.c_str()) == ERROR_SUCCESS;
  }
  ~CUserHive() {
    if (m_loaded) RegUnLoadKeyW(HKEY_USERS, m_sid.c_str());
  }
  CUserHive(const CUserHive&) = delete;
  CUserHive& operator=(const CUserHive&) = delete;

 private:
  static void EnablePrivileges() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    win::UniqueHandle owner(token);
    for (const char16_t* name : {SE_RESTORE_NAME, SE_BACKUP_NAME}) {
      TOKEN_PRIVILEGES privileges{};
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
  }

  std::u16string m_sid;
  bool m_loaded = false;
};

}  // namespace

std::vector<UserProfilePaths> EnumerateTraceUsers() {
  const std::vector<std::u16string> loaded = SubkeyNames(HKEY_USERS, u"");
  std::vector<UserProfilePaths> logged_on;
  for (const std::u16string& name : loaded) {
    if (IsSkippedAccount(name)) continue;
    // The default user's key and the class-registration keys are not
    // profiles and fail here.
    UserProfilePaths paths;
    if (GetUserShellFolders(name, &paths)) logged_on.push_back(paths);
  }
  std::set<std::u16string> seen(loaded.begin(), loaded.end());
  for (const char16_t* skipped : kSkippedAccounts) seen.insert(skipped);

  std::vector<UserProfilePaths> users;
  for (const std::u16string& sid : SubkeyNames(HKEY_LOCAL_MACHINE, kProfileList)) {
    if (seen.count(sid)) continue;
    CUserHive hive(sid);
    UserProfilePaths paths;
    if (GetUserShellFolders(sid, &paths)) users.push_back(paths);
  }
  users.insert(users.end(), logged_on.begin(), logged_on.end());
  return users;
}
