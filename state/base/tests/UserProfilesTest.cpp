// Profiles of two accounts: the running one, whose hive is loaded, and
// another known only by its profile's ntuser.dat hive file, which is
// loaded for the time it is read and unloaded after.
#include <gtest/gtest.h>
#include <unistd.h>

#include "state/base/UserProfiles.h"
#include "state/base/tests/SpaceProfileFixture.h"
#include "state/base/tests/SpaceTestMachine.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

// Checks that a user's hive is loaded only while it is needed, and that profile enumeration fills
// in the folders or leaves the profile out. Whether a hive is loaded is judged from outside, by
// opening the account's key under HKEY_USERS before, during and after. The second test edits the
// registry of the LocalService account and does not restore it, so later tests cannot count on
// that profile being complete.
bool HiveUnderUsers(const std::u16string& sid) {
  win::UniqueKey key;
  return key.Open(HKEY_USERS, sid.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// The pointer leads into the vector, so it is good only until the vector is filled again.
const ProfileFolders* FindProfile(const std::vector<ProfileFolders>& profiles, const std::u16string& sid) {
  for (const auto& p : profiles)
    if (p.key == sid) return &p;
  return nullptr;
}

}  // namespace

TEST(UserProfilesTest, AHiveFileIsLoadedForItsUseAndUnloadedAfter) {
  const std::u16string visitor = VisitorSid();
  if (visitor.empty()) GTEST_SKIP() << "another account's profile needs the administrator and the account nobody";
  // Without this starting point the checks below could not tell a hive loaded by UserHive from one
  // that was there before.
  ASSERT_FALSE(HiveUnderUsers(visitor));
  {
    // The block matters: the hive is unloaded when this object goes, and the check after the block
    // relies on that.
    UserHive hive(visitor);
    EXPECT_TRUE(hive.Available());
    EXPECT_TRUE(hive.LoadedHere());
    EXPECT_TRUE(HiveUnderUsers(visitor));
  }
  EXPECT_FALSE(HiveUnderUsers(visitor));
  {
    // The system account's hive is loaded already, so the object must neither claim it nor unload
    // it on leaving.
    UserHive hive(u"S-1-5-18");
    EXPECT_TRUE(hive.Available());
    EXPECT_FALSE(hive.LoadedHere());
  }
  EXPECT_TRUE(HiveUnderUsers(u"S-1-5-18"));

  std::vector<ProfileFolders> profiles;
  EnumerateUserProfiles(profiles, {});
  const ProfileFolders* loaded = FindProfile(profiles, u"S-1-5-18");
  const ProfileFolders* from_file = FindProfile(profiles, visitor);
  ASSERT_TRUE(loaded && from_file);
  EXPECT_EQ(from_file->profile_folder, u"C:\\Users\\nobody");
  EXPECT_EQ(from_file->app_data, u"C:\\Users\\nobody\\AppData\\Roaming");
  EXPECT_EQ(from_file->local_app_data, u"C:\\Users\\nobody\\AppData\\Local");
  EXPECT_EQ(from_file->cache, u"C:\\Users\\nobody\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files");
  EXPECT_EQ(loaded->profile_folder, u"C:\\Windows\\system32\\config\\systemprofile");
  // Enumeration had to read the visitor's folders from the hive file, and must have unloaded it
  // before returning.
  EXPECT_FALSE(HiveUnderUsers(visitor));

  // Left out: not even loaded.
  EnumerateUserProfiles(profiles, {visitor});
  // The same vector held the visitor a moment ago, so this also shows that enumeration starts from
  // an empty list.
  EXPECT_EQ(FindProfile(profiles, visitor), nullptr);
  EXPECT_NE(FindProfile(profiles, u"S-1-5-18"), nullptr);
}

TEST(UserProfilesTest, ProfilesWithoutAFolderOrAShellFolderAreLeftOut) {
  const std::u16string list = kProfileListKey;
  const std::u16string gone = u"S-1-5-21-9-9-9-1999";
  // An account that is listed with a profile path, but for which no folder is made.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, list + u"\\" + gone, u"ProfileImagePath", u"C:\\Users\\gone",
                                     REG_EXPAND_SZ),
            0);
  // LocalService: a Cache value of its own without %USERPROFILE%, and no Recent.
  const std::u16string user_shell =
      u"S-1-5-19\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  ASSERT_EQ(win::registry::SetString(HKEY_USERS, user_shell, u"Cache", u"D:\\Cache", REG_EXPAND_SZ), 0);
  ProfileFolders folders;
  ASSERT_TRUE(GetUserShellFolders(u"S-1-5-19", folders));
  EXPECT_EQ(folders.cache, u"D:\\Cache");
  // "%USERPROFILE%" is replaced only where the text begins with it.
  ASSERT_EQ(
      win::registry::SetString(HKEY_USERS, user_shell, u"History", u"D:\\Copy%USERPROFILE%\\History", REG_EXPAND_SZ),
      0);
  ASSERT_EQ(win::registry::SetString(HKEY_USERS, user_shell, u"AppData", u"%USERPROFILE%\\Roaming\\%USERPROFILE%",
                                     REG_EXPAND_SZ),
            0);
  ASSERT_TRUE(GetUserShellFolders(u"S-1-5-19", folders));
  EXPECT_EQ(folders.history, u"D:\\Copy%USERPROFILE%\\History");
  // The leading variable is replaced by the profile folder, while the second one stays as plain
  // text.
  EXPECT_EQ(folders.app_data, folders.profile_folder + u"\\Roaming\\%USERPROFILE%");
  // Recent is removed from both keys, User Shell Folders and Shell Folders, before the lookup is
  // expected to fail.
  ASSERT_EQ(win::registry::DeleteValue(HKEY_USERS, user_shell, u"Recent"), 0);
  ASSERT_EQ(
      win::registry::DeleteValue(
          HKEY_USERS, u"S-1-5-19\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", u"Recent"),
      0);
  EXPECT_FALSE(GetUserShellFolders(u"S-1-5-19", folders));

  std::vector<ProfileFolders> profiles;
  EnumerateUserProfiles(profiles, {});
  EXPECT_EQ(FindProfile(profiles, gone), nullptr);
  EXPECT_EQ(FindProfile(profiles, u"S-1-5-19"), nullptr);
  // A complete profile is still listed, so the two absences above do not come from an empty
  // enumeration.
  EXPECT_NE(FindProfile(profiles, u"S-1-5-20"), nullptr);
  // Takes the invented account out again, so that later enumerations do not meet it.
  win::registry::DeleteTree(HKEY_LOCAL_MACHINE, list + u"\\" + gone);
}
