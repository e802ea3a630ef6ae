// The user profiles of the machine and their shell folders: every profile
// the system lists, each user's hive made reachable under HKEY_USERS for the
// time it is needed (loaded from the profile's ntuser.dat, with the backup
// and restore privileges, when the user is not logged on), and the profile
// folder and six shell folders of each.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/registry/TokenPrivileges.h"
#include "state/base/ProfileFolders.h"
#include "win/types.h"

// The variable a user's shell folders may hold for the profile folder.
inline constexpr char16_t kUserProfileVariable[] = u"%USERPROFILE%";

inline constexpr char16_t kProfileListKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// One user's hive under HKEY_USERS\<SID> for the holder's life: present
// already (the user is logged on) or loaded here from the profile's
// ntuser.dat and unloaded when the holder goes.
class UserHive {
 public:
  explicit UserHive(const std::u16string& sid);
  ~UserHive();
  UserHive(const UserHive&) = delete;
  UserHive& operator=(const UserHive&) = delete;

  bool Available() const { return m_available; }
  bool LoadedHere() const { return m_loadedHere; }

 private:
  void Load();

  std::u16string m_sid;
  bool m_available = false;
  bool m_loadedHere = false;
  HANDLE m_token = nullptr;
  std::unique_ptr<ScopedPrivilege> m_restore;
  std::unique_ptr<ScopedPrivilege> m_backup;
};

// The profiles of the ProfileList in enumeration order, SIDs in `left_out`
// (exact comparison) untouched; a profile whose hive, folder or shell
// folders cannot be had is left out.
void EnumerateUserProfiles(std::vector<ProfileFolders>& profiles, const std::set<std::u16string>& left_out,
                           const std::function<bool(const std::u16string&)>& may_open = {});
// The profile folder and the six shell folders of a user whose hive is under
// HKEY_USERS; a leading "%USERPROFILE%" becomes the profile folder, one
// anywhere else stays as it is. False when any of them cannot be read.
bool GetUserShellFolders(const std::u16string& sid, ProfileFolders& folders);
// Every profile: the users whose hives are under HKEY_USERS (in enumeration
// order) and the others of the ProfileList (their hives loaded while they
// are read), the logged-on ones first or last; SIDs in `left_out` (exact
// comparison) neither.
std::vector<ProfileFolders> EnumerateAllProfiles(const std::set<std::u16string>& left_out, bool logged_on_first,
                                                 const std::function<bool(const std::u16string&)>& may_open = {});
// The profiles of the users who are not logged on (the ProfileList, their
// hives loaded while they are read) followed by those of the users whose
// hives are under HKEY_USERS, in enumeration order; SIDs in `left_out`
// (exact comparison) neither.
std::vector<ProfileFolders> EnumerateProfilesLoggedOnLast(const std::set<std::u16string>& left_out);
// The same for a caller who may see only some users: a user for whom
// `may_open` (its SID) is false is left out before its hive or keys are
// opened, so that listing for one account reads nothing of another's.
std::vector<ProfileFolders> EnumerateProfilesLoggedOnLast(const std::set<std::u16string>& left_out,
                                                          const std::function<bool(const std::u16string&)>& may_open);
// ProfileImagePath of the SID's ProfileList entry, expanded: 0 or the error.
DWORD GetProfileImagePath(const std::u16string& sid, std::u16string& result);
