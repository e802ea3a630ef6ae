// The option panes' profile discovery (see ProfileDiscovery.h).
#include "state/base/ProfileDiscovery.h"

#include "state/base/TempFolders.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/security.h"

// Forwards the panes' calls to the shared path and profile helpers, fixing the options'
// logged-on-first choice, and keeps no state between calls.
std::u16string GetLongPathOrEmpty(const std::u16string& path) { return LongPathIfExists(path); }

std::u16string GetShortPathOrEmpty(const std::u16string& path) { return ShortPathIfExists(path); }

// On success the caller owns the handle and must close it. GetLastError is read straight after the
// failed call, before another call can overwrite it.
DWORD OpenProcessTokenForAdjust(HANDLE& token) {
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return ERROR_SUCCESS;
  return GetLastError();
}

bool ReadUserProfileFolders(const std::u16string& sid, UserProfileFolders& folders) {
  return GetUserShellFolders(sid, folders);
}

std::vector<UserProfileFolders> GetAllUserProfileFolders() {
  return EnumerateAllProfiles({}, kOptionsDiscovery.logged_on_first);
}

std::vector<UserProfileFolders> GetUnloadedUserProfileFolders(const std::set<std::u16string>& skip) {
  std::vector<UserProfileFolders> profiles;
  EnumerateUserProfiles(profiles, skip);
  return profiles;
}
