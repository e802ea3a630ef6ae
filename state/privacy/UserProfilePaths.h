// The record of one user profile that the browser cleaners are built from:
// the user's key name under HKEY_USERS and seven folders, in this order.
// (The disk-space tools fill it from ProfileList and the user's hive.)
#pragma once

#include <string>

struct UserProfilePaths {
  std::u16string key;             // the user's SID text, the key name under HKEY_USERS ("" for the caller)
  std::u16string profile_folder;  // ProfileImagePath
  std::u16string app_data;
  std::u16string local_app_data;
  std::u16string cache;
  std::u16string cookies;
  std::u16string history;
  std::u16string recent;
};
