// The scan utilities: splitting, names, user hives, value readers and the
// forms in which a judged key becomes an issue.
#include <gtest/gtest.h>

#include <filesystem>

#include "cleaner/RegistryAccess.h"
#include "cleaner/ScanUtilities.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/uniquehandle.h"

namespace {

using Texts = std::vector<std::u16string>;
const std::u16string kTestKey = u"SOFTWARE\\CleanerScanUtilitiesTest";

// The list starts with an entry already in it, so each expectation built on this helper also shows
// that SplitText replaces what the list held instead of adding to it.
Texts Split(const std::u16string& text, const std::u16string& delimiters) {
  Texts list = {u"stale"};
  SplitText(text, delimiters, list);
  return list;
}

TEST(ScanUtilitiesTest, SplitsIntoNonEmptyPieces) {
  EXPECT_EQ(Split(u"\\A\\\\B\\", u"\\"), (Texts{u"A", u"B"}));
  EXPECT_EQ(Split(u"", u"\\"), Texts{});
  EXPECT_EQ(Split(u"a|b", u"|"), (Texts{u"a", u"b"}));
  // Two line ends in a row and one at the end of the text would each leave an empty piece; neither
  // may reach the list.
  EXPECT_EQ(Split(u"one\r\n\r\ntwo\r\n", u"\r\n"), (Texts{u"one", u"two"}));
  Texts list;
  SplitToList(u"\\A\\\\B\\", u"\\", list);
  EXPECT_EQ(list, (Texts{u"A", u"B"}));
}

TEST(ScanUtilitiesTest, NameTests) {
  std::u16string sid = u"stale";
  // The suffix matches in any letter case, and the SID comes back without it.
  EXPECT_TRUE(IsClassesHiveName(u"S-1-5-21-1-2-3-1001_CLASSES", sid));
  EXPECT_EQ(sid, u"S-1-5-21-1-2-3-1001");
  // A failed match must also clear the SID that the call before left in the variable, or a caller
  // could go on with another user's.
  EXPECT_FALSE(IsClassesHiveName(u"S-1_x_Classes", sid));
  EXPECT_EQ(sid, u"");
  EXPECT_FALSE(IsClassesHiveName(u"S-1-5-18", sid));

  EXPECT_TRUE(IsExtensionName(u".txt"));
  EXPECT_FALSE(IsExtensionName(u"."));
  // A second dot disqualifies the name, so only a single dot followed by text counts as an
  // extension.
  EXPECT_FALSE(IsExtensionName(u".tar.gz"));
  EXPECT_FALSE(IsExtensionName(u"txt"));
  // The form decides, not the digits: 36 characters between braces, 38 in all, pass even when they
  // are not hexadecimal. The last of the three cases has 37 characters and no closing brace, and
  // fails.
  EXPECT_TRUE(IsGuidText(u"{not a guid but thirty-six characters}"));
  EXPECT_TRUE(IsGuidText(u"{00000000-0000-0000-0000-000000000000}"));
  EXPECT_FALSE(IsGuidText(u"{00000000-0000-0000-0000-000000000000"));
  EXPECT_TRUE(IsUncPath(u"\\\\server\\share"));
  EXPECT_FALSE(IsUncPath(u"\\x"));
  // Only spaces are cut. The last space goes, then the tab stops the trimming, so the tab and the
  // space before it stay.
  EXPECT_EQ(TrimSpaces(u"  a b \t "), u"a b \t");
  EXPECT_EQ(TrimSpaces(u"   "), u"");

  // Only A to Z fold: other letters compare by their code.
  EXPECT_TRUE(SameName(u"ABC", u"abc"));
  EXPECT_FALSE(SameName(u"Ä", u"ä"));
  // The set orders and compares names without regard to case: "a" is a duplicate of "A" and is
  // dropped, so the spelling inserted first is the one kept.
  NameSet names = {u"b", u"A", u"a", u"C"};
  EXPECT_EQ(Texts(names.begin(), names.end()), (Texts{u"A", u"b", u"C"}));
}

TEST(ScanUtilitiesTest, FolderState) {
  const std::u16string windows = u"C:\\Windows";
  EXPECT_EQ(GetFolderState(windows), 0u);
  // A path that exists but names a file is reported with the same error as a missing path, so a
  // result of 0 means a folder.
  EXPECT_EQ(GetFolderState(u"C:\\Windows\\regedit.exe"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  const DWORD missing = GetFolderState(u"C:\\No\\Such\\Folder");
  EXPECT_TRUE(missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) << missing;
  EXPECT_FALSE(GetProgramFilesFolder().empty());
}

TEST(ScanUtilitiesTest, ListsLoadedUserHivesWithoutDefaultAndClasses) {
  const std::filesystem::path folder = std::filesystem::path(getenv("CALVORIX_PREFIX")) / "hives";
  std::filesystem::create_directories(folder);
  const std::u16string user = u"S-1-5-21-100-200-300-1001";
  ASSERT_EQ(win::registry::CreateHiveFile(folder / "user.dat", 0), 0);
  ASSERT_EQ(win::registry::CreateHiveFile(folder / "classes.dat", 0), 0);
  win::UniqueHandle token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put()));
  {
    // Loading a hive needs both privileges. The block ends them before the listing, which
    // therefore has to work without them.
    ScopedPrivilege backup(token.Get(), SE_BACKUP_NAME);
    ScopedPrivilege restore(token.Get(), SE_RESTORE_NAME);
    ASSERT_EQ(win::registry::LoadHiveFile(user, folder / "user.dat"), 0);
    ASSERT_EQ(win::registry::LoadHiveFile(user + u"_Classes", folder / "classes.dat"), 0);
  }
  Texts hives;
  // From here on the checks are EXPECT, not ASSERT: a failed ASSERT would leave the test at once
  // and the two hives would stay loaded.
  EXPECT_EQ(ListUserHives(hives), 0u);
  {
    ScopedPrivilege backup(token.Get(), SE_BACKUP_NAME);
    ScopedPrivilege restore(token.Get(), SE_RESTORE_NAME);
    EXPECT_EQ(win::registry::UnloadHiveFile(user + u"_Classes"), 0);
    EXPECT_EQ(win::registry::UnloadHiveFile(user), 0);
  }
  // The loaded user must be listed, and so must the system account; the loop then makes sure that
  // neither the default hive nor a classes hive came along.
  EXPECT_NE(std::find(hives.begin(), hives.end(), user), hives.end());
  EXPECT_NE(std::find(hives.begin(), hives.end(), u"S-1-5-18"), hives.end());
  for (const std::u16string& hive : hives) {
    EXPECT_FALSE(SameName(hive, u".DEFAULT"));
    EXPECT_EQ(hive.find(u"_Classes"), std::u16string::npos) << std::string(hive.begin(), hive.end());
  }
}

TEST(ScanUtilitiesTest, EmitsIssuesInTheirForms) {
  RegistryIssueList list;
  // Actions without flags ask for nothing, so neither call may add an issue.
  IssueActions none;
  EmitMachineIssue(u"SOFTWARE\\X", none, list);
  EmitUserIssue(u"S-1-5-18", u"Software\\X", none, list);
  EXPECT_TRUE(list.empty());

  IssueActions values;
  values.flags = kDeleteValues;
  values.value_names = {u"v"};
  EmitMachineIssue(u"SOFTWARE\\X", values, list);
  EmitUserIssue(u"S-1-5-18", u"Software\\Run", values, list);
  EmitUserIssue(u"S-1-5-21-9-9-9-9999", u"Software\\Run", values, list);
  // The map sorts its keys by name without regard to case, so "A" comes before "b" although "b"
  // was added first. The entry "c" has no actions and yields no issue.
  NameMap<IssueActions> map;
  map[u"b"] = values;
  map[u"A"] = values;
  map[u"c"] = none;
  EmitMapIssues(u"SOFTWARE\\Classes\\CLSID", map, list);
  EmitMapIssues(u"", map, list);

  // Three direct issues, then two from each pass over the map: 3 + 2 + 2 = 7.
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0], (RegistryIssue{3, u"SOFTWARE\\X", u"", values}));
  EXPECT_EQ(list[1].root, 4u);
  EXPECT_EQ(list[1].key_path, u"S-1-5-18\\Software\\Run");
  EXPECT_EQ(list[1].account, u"NT AUTHORITY\\SYSTEM");
  // A SID that resolves to no account still gives an issue, only with an empty account name.
  EXPECT_EQ(list[2].account, u"");  // no such account
  EXPECT_EQ(list[3].key_path, u"SOFTWARE\\Classes\\CLSID\\A");
  EXPECT_EQ(list[4].key_path, u"SOFTWARE\\Classes\\CLSID\\b");
  // With an empty parent path the key name stands alone, without a leading backslash.
  EXPECT_EQ(list[5].key_path, u"A");
  EXPECT_EQ(list[6].key_path, u"b");
}

}  // namespace
