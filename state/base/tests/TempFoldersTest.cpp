// The temporary folders of two users and the system, the recycle folders
// of a drive, the folders the duplicate finder avoids, and links along
// paths, cycles included.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "state/base/PathUtilities.h"
#include "state/base/TempFolders.h"
#include "state/base/tests/SpaceProfileFixture.h"
#include "state/base/tests/SpaceTestMachine.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

// Checks the folder lists by exact content and order, and link resolution by its result or, for
// cycles, by its ending at all. The tests build what they need on the shared drive C:, and one
// attaches a drive of its own for a volume without a readable file system. The visitor's profile
// has to be made before the temporary folders below it.
TEST(TempFoldersTest, RecycleFoldersFollowTheFileSystem) {
  EXPECT_EQ(BuildRecycleFolderList(u"c:\\"), (std::vector<std::u16string>{u"c:\\RECYCLER\\", u"c:\\$Recycle.Bin\\"}));
  // A drive whose volume cannot be asked.
  const auto image = SpaceTestPrefix().root() / "unknown.img";
  { std::ofstream(image) << "not a volume"; }
  ASSERT_EQ(win::fs::AttachDrive('E', image), 0u);
  EXPECT_TRUE(BuildRecycleFolderList(u"e:\\").empty());
  // Detached again so that later tests do not meet a drive E: that cannot be read.
  win::fs::DetachDrive('E');
}

TEST(TempFoldersTest, DefaultTempFoldersOfBothUsersAndTheSystem) {
  const std::u16string visitor = VisitorSid();
  if (visitor.empty()) GTEST_SKIP() << "another account's profile needs the administrator and the account nobody";
  MakeFolders(u"C:\\Users\\nobody\\AppData\\Local\\Temp");
  MakeFolders(u"C:\\Users\\Default\\AppData\\Local\\Temp");
  const std::vector<std::u16string> expected = {
      u"C:\\Users\\nobody\\AppData\\Local\\Temp",
      ShortPathIfExists(u"C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local\\Temp"),
      u"C:\\Users\\Default\\AppData\\Local\\Temp",
      u"C:\\Windows\\Temp",
  };
  // Pins the computed entry: ShortPathIfExists returns an empty string for a missing folder, which
  // would otherwise slip into the expected list.
  EXPECT_EQ(expected[1], u"C:\\Windows\\system32\\config\\SYSTEM~1\\AppData\\Local\\Temp");
  EXPECT_EQ(GetDefaultTempFolders(), expected);
  win::UniqueKey key;
  EXPECT_NE(key.Open(HKEY_USERS, visitor.c_str(), KEY_READ), 0) << "the visitor's hive is unloaded again";

  const auto excluded = BuildExcludedFolders({u"C:\\"});
  // The expected order is two fixed folders, the four temporary ones, then five for the drive
  // given, eleven in all. The comparison is exact, so letter case and the last two trailing
  // separators matter.
  std::vector<std::u16string> wanted = {u"C:\\WINDOWS", u"C:\\Program Files"};
  wanted.insert(wanted.end(), expected.begin(), expected.end());
  for (const char16_t* last :
       {u"C:\\RECYCLER", u"C:\\$Recycle.Bin", u"C:\\RECYCLED", u"C:\\$ISR\\", u"C:\\System Volume Information\\"})
    wanted.push_back(last);
  EXPECT_EQ(excluded, wanted);
}

TEST(TempFoldersTest, LinksAlongAPathResolveAndCyclesEnd) {
  MakeFolders(u"C:\\Users\\Public\\Documents");
  MakeJunction(u"C:\\Documents and Settings", u"C:\\Users");
  // Only the linked part is replaced: C:\Documents and Settings becomes C:\Users and the rest of
  // the path is kept.
  EXPECT_EQ(ResolveLinksInPath(u"C:\\Documents and Settings\\Public\\Documents"), u"C:\\Users\\Public\\Documents");
  EXPECT_EQ(ResolveLinksInPath(u"C:\\Documents and Settings\\"), u"C:\\Users\\");
  EXPECT_EQ(ResolveLinksInPath(u"C:\\Users\\Public"), u"C:\\Users\\Public");
  EXPECT_EQ(ResolveLinksInPath(u"C:"), u"C:");

  MakeJunction(u"C:\\Self", u"C:\\Self");
  MakeJunction(u"C:\\Ping", u"C:\\Pong");
  MakeJunction(u"C:\\Pong", u"C:\\Ping");
  // This link never returns to a path seen before: C:\Grow\x becomes C:\Grow\more\x, then
  // C:\Grow\more\more\x. Remembering visited paths would not end it; some limit must.
  MakeJunction(u"C:\\Grow", u"C:\\Grow\\more");
  for (const char16_t* path : {u"C:\\Self\\x", u"C:\\Ping\\x", u"C:\\Pong\\", u"C:\\Grow\\x"}) {
    SCOPED_TRACE(win::ToUtf8(path));
    const std::u16string resolved = ResolveLinksInPath(path);  // ends
    // Which path a cycle ends on is left open; it just may not be empty.
    EXPECT_FALSE(resolved.empty());
  }

  std::vector<std::u16string> list = {u"C:\\Windows\\Temp", u"C:\\No\\Such", u"", u"C:\\Users\\"};
  RemoveMissingFolders(list);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"C:\\Windows\\Temp", u"C:\\Users\\"}));
  EXPECT_TRUE(IsOnDrives(u"c:\\x", {u"D:\\", u"C:\\"}));
  // An unexpanded variable names no drive, so the path is on none of them.
  EXPECT_FALSE(IsOnDrives(u"%SystemRoot%\\TEMP", {u"C:\\"}));
}
