// The accounts' profiles: each account of the machine has a folder on
// drive C: ("C:\Users\<name>", named in HKLM "SOFTWARE\Microsoft\Windows
// NT\CurrentVersion\ProfileList\<SID>" as ProfileImagePath) holding its
// registry hive "ntuser.dat", a real Windows hive file. The hive of an
// account that is not logged on is reached by loading that file under
// HKEY_USERS (RegLoadKeyW, win/registry.h). Implemented by the `svc` module.
#pragma once

#include <string>

#include "win/types.h"

namespace win {

// Makes the profile of the host account `name`: its folder (the account's
// own, mode 0700), an empty ntuser.dat when there is none, and its
// ProfileList entry. Only the administrator may (ERROR_ACCESS_DENIED);
// ERROR_NONE_MAPPED for a name that is no ordinary account.
DWORD CreateUserProfile(const std::u16string& name);

// An account's logon loads its own hives (win::registry::LoadProfileHives:
// its HKEY_CURRENT_USER and its classes), making its profile first when it
// has none, as Windows does at a first logon; its logoff writes them back
// into the profile and unloads them. Root's work; ERROR_NONE_MAPPED for a
// name that is no ordinary account.
DWORD LoadUserProfileHives(const std::u16string& name);
DWORD UnloadUserProfileHives(const std::u16string& name);

}  // namespace win
