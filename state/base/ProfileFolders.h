// The record of one user profile that the temporary-file cleaner and the
// privacy tools are built from (filled by GetUserShellFolders).
#pragma once

#include <string>

// One user profile: the user's key and the profile folder, then the shell
// folders "AppData", "Local AppData", "Cache", "Cookies", "History" and
// "Recent", in this order.
struct ProfileFolders {
  std::u16string key;             // the user's SID text, the key name under HKEY_USERS ("" for the caller)
  std::u16string profile_folder;  // ProfileImagePath, expanded
  std::u16string app_data;
  std::u16string local_app_data;
  std::u16string cache;
  std::u16string cookies;
  std::u16string history;
  std::u16string recent;
};
