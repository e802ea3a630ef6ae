// User profiles, their hives and shell folders (see UserProfiles.h).
#include "state/base/UserProfiles.h"

#include "state/base/PathUtilities.h"
#include "state/base/SpaceRegistry.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/uniquehandle.h"

namespace {

// Lists user profiles and reads each one's folders from the registry. A user's settings are
// readable only while the hive is under HKEY_USERS, so UserHive loads it from ntuser.dat where
// needed and unloads it in its destructor. EnumerateAllProfiles reads the hives already there and
// passes every name it met to EnumerateUserProfiles, which takes the rest of the ProfileList one
// hive at a time. Registry calls return 0 on success, so a bare call in a condition tests for
// failure.
constexpr char16_t kUserShellFolders[] =
    u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr char16_t kShellFolders[] = u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The two shell-folder keys of one user and the profile folder.
// Released in reverse order of declaration: the User Shell Folders key last.
struct ShellFolderKeys {
  win::UniqueKey user_shell_folders;
  win::UniqueKey shell_folders;
  std::u16string profile;
};

}  // namespace

// Loading a hive needs both the restore and the backup privilege, so they are taken on the process
// token before Load runs. A hive that cannot be reached shows only in Available() being false.
UserHive::UserHive(const std::u16string& sid) : m_sid(sid) {
  SetLastError(0);
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &m_token) || GetLastError() == 0) {
    m_restore = std::make_unique<ScopedPrivilege>(m_token, SE_RESTORE_NAME);
    m_backup = std::make_unique<ScopedPrivilege>(m_token, SE_BACKUP_NAME);
  }
  Load();
}

void UserHive::Load() {
  if (m_loadedHere) {
    m_loadedHere = false;
    m_available = false;
    RegUnLoadKeyW(HKEY_USERS, m_sid.c_str());
  }
  win::UniqueKey key;
  const LSTATUS status = key.Open(HKEY_USERS, m_sid.c_str(), KEY_READ);
  if (status == ERROR_SUCCESS) {
    m_available = true;
    return;
  }
  // Only a missing key means the hive is not loaded. After any other failure, such as access
  // denied, the key may well be there, so no load is tried and m_available stays false.
  if (status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) return;
  std::u16string profile;
  if (GetProfileImagePath(m_sid, profile) != 0) return;
  const std::u16string hive_file = profile + u"\\ntuser.dat";
  bool present = false;
  if (ProbePathExists(hive_file, present) != ERROR_SUCCESS || !present) return;
  if (RegLoadKeyW(HKEY_USERS, m_sid.c_str(), hive_file.c_str()) != ERROR_SUCCESS) return;
  m_available = true;
  // Marks the hive as this object's to unload. One found by the Open above stays unmarked, so the
  // destructor leaves a logged-on user's hive in place.
  m_loadedHere = true;
}

UserHive::~UserHive() {
  // The unload comes first because it needs the privileges still held. The privilege objects were
  // built on m_token, so its handle is closed after them.
  if (m_loadedHere) {
    m_loadedHere = false;
    m_available = false;
    RegUnLoadKeyW(HKEY_USERS, m_sid.c_str());
  }
  m_restore.reset();
  m_backup.reset();
  if (m_token) CloseHandle(m_token);
}

DWORD GetProfileImagePath(const std::u16string& sid, std::u16string& result) {
  win::UniqueKey key;
  const std::u16string path = std::u16string(kProfileListKey) + u"\\" + sid;
  if (const LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ)) return status;
  std::u16string stored;
  if (const LSTATUS error = win::registry::ReadString(key.Get(), u"ProfileImagePath", stored))
    return static_cast<DWORD>(error);
  return ExpandEnvironmentText(stored, result);
}

bool GetUserShellFolders(const std::u16string& sid, ProfileFolders& folders) {
  folders.key = sid;
  ShellFolderKeys keys;
  if (keys.user_shell_folders.Open(HKEY_USERS, (sid + kUserShellFolders).c_str(), KEY_READ) ||
      keys.shell_folders.Open(HKEY_USERS, (sid + kShellFolders).c_str(), KEY_READ) ||
      GetProfileImagePath(sid, keys.profile))
    return false;
  folders.profile_folder = keys.profile;
  const struct {
    const char16_t* name;
    std::u16string ProfileFolders::*field;
  } kValues[] = {
      {u"AppData", &ProfileFolders::app_data},
      {u"Cache", &ProfileFolders::cache},
      {u"Cookies", &ProfileFolders::cookies},
      {u"History", &ProfileFolders::history},
      {u"Local AppData", &ProfileFolders::local_app_data},
      {u"Recent", &ProfileFolders::recent},
  };
  for (const auto& value : kValues) {
    std::u16string text;
    // Shell Folders is asked only when User Shell Folders gives no readable value; one value
    // missing from both rejects the whole profile.
    if (win::registry::ReadString(keys.user_shell_folders.Get(), value.name, text) &&
        win::registry::ReadString(keys.shell_folders.Get(), value.name, text))
      return false;
    // Only a leading "%USERPROFILE%" names the profile; elsewhere in a
    // text it is no variable this reader expands.
    const std::size_t length = std::char_traits<char16_t>::length(kUserProfileVariable);
    // The comparison is case-sensitive, and a text shorter than the variable's 13 units simply
    // does not match. With the profile C:\Users\nobody, %USERPROFILE%\AppData\Roaming becomes
    // C:\Users\nobody\AppData\Roaming.
    if (text.compare(0, length, kUserProfileVariable) == 0) text.replace(0, length, keys.profile);
    folders.*value.field = text;
  }
  return true;
}

void EnumerateUserProfiles(std::vector<ProfileFolders>& profiles, const std::set<std::u16string>& left_out,
                           const std::function<bool(const std::u16string&)>& may_open) {
  profiles.clear();
  win::UniqueKey list;
  if (list.Open(HKEY_LOCAL_MACHINE, kProfileListKey, KEY_READ)) return;
  std::vector<std::u16string> sids;
  HKEY handle = list.Get();
  EnumSubKeyNames(&handle, sids);
  for (const auto& sid : sids) {
    if (left_out.count(sid) || (may_open && !may_open(sid))) continue;
    // Lives for one turn of the loop, so at most one hive is held loaded here at a time.
    // GetUserShellFolders closes its keys on return; one left open would make the unload fail.
    UserHive hive(sid);
    if (!hive.Available()) continue;
    ProfileFolders folders;
    if (GetUserShellFolders(sid, folders)) profiles.push_back(std::move(folders));
  }
}

std::vector<ProfileFolders> EnumerateAllProfiles(const std::set<std::u16string>& left_out, bool logged_on_first,
                                                 const std::function<bool(const std::u16string&)>& may_open) {
  std::vector<ProfileFolders> logged_on;
  std::set<std::u16string> seen = left_out;
  win::UniqueKey users;
  if (!users.Open(HKEY_USERS, nullptr, KEY_READ)) {
    std::vector<std::u16string> names;
    HKEY handle = users.Get();
    EnumSubKeyNames(&handle, names);
    for (const auto& name : names) {
      // Entered before the filter and whatever the outcome, so a user refused or unreadable here
      // is not tried again through the ProfileList, and none is listed twice.
      seen.insert(name);
      if (left_out.count(name) || (may_open && !may_open(name))) continue;
      // The default user's key and the class-registration keys are not
      // profiles and fail here.
      ProfileFolders folders;
      if (GetUserShellFolders(name, folders)) logged_on.push_back(std::move(folders));
    }
  }
  std::vector<ProfileFolders> others;
  EnumerateUserProfiles(others, seen, may_open);
  std::vector<ProfileFolders>& first = logged_on_first ? logged_on : others;
  std::vector<ProfileFolders>& second = logged_on_first ? others : logged_on;
  // With others {A} and logged_on {B, C}, logged_on_first false gives A, B, C and true gives B, C,
  // A.
  first.insert(first.end(), second.begin(), second.end());
  return std::move(first);
}

std::vector<ProfileFolders> EnumerateProfilesLoggedOnLast(const std::set<std::u16string>& left_out) {
  return EnumerateAllProfiles(left_out, false);
}

std::vector<ProfileFolders> EnumerateProfilesLoggedOnLast(const std::set<std::u16string>& left_out,
                                                          const std::function<bool(const std::u16string&)>& may_open) {
  return EnumerateAllProfiles(left_out, false, may_open);
}
