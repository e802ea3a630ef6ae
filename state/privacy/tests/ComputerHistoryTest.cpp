// The Recent shortcuts and Run history of a user, the byte-size text, the
// volume look-up in the local database, and the small path routines with
// the recycle-bin sum.
#include <gtest/gtest.h>

#include "common/toolframe/ToolServices.h"
#include "kvdb/LocalSchema.h"
#include "state/privacy/ComputerHistory.h"
#include "state/privacy/FileRoutines.h"
#include "state/privacy/browsers/BrowserSupport.h"
#include "state/privacy/tests/PrivacyTestMachine.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

namespace stdfs = std::filesystem;

// Exercises the privacy routines against files, registry values and a local database that each
// test sets up itself, then checks both the reported result and what is left behind. Counting and
// deleting are tested as pairs: a count fixes the starting state, the deletion runs, and a second
// count shows what the deletion passes over. Out parameters are often preset to odd values such as
// -1, -3, 7 or "stale", so a check can tell a value that was written from one left alone. The
// later tests cover path splitting, INI reading, recycle-bin totals and the fence that keeps
// browser paths inside a profile.
TEST(ComputerHistoryTest, RecentShortcutsAreCountedAndDeleted) {
  const std::u16string recent = FreshFolder("recent");
  for (const char16_t* name : {u"\\a.lnk", u"\\b.LNK", u"\\c.lnk", u"\\keep.txt"}) WriteHostFile(recent + name, "x");
  stdfs::create_directories(HostOf(recent + u"\\folder.lnk"));
  int count = -1;
  // The four are a.lnk, b.LNK, c.lnk and the folder folder.lnk, so the extension is matched
  // without regard to case and keep.txt is left out.
  ASSERT_EQ(CountRecentShortcuts(recent, count), S_OK);
  EXPECT_EQ(count, 4) << "files and folders alike";
  // A trailing backslash must not change the count.
  ASSERT_EQ(CountRecentShortcuts(recent + u"\\", count), S_OK);
  EXPECT_EQ(count, 4);
  ASSERT_EQ(DeleteRecentShortcuts(recent), S_OK);
  ASSERT_EQ(CountRecentShortcuts(recent, count), S_OK);
  EXPECT_EQ(count, 1) << "the folder stays";
  EXPECT_TRUE(Exists(recent + u"\\keep.txt"));
  // An empty path is refused, yet the count is still overwritten with 0, unlike the Run history
  // count below, which a failure leaves untouched.
  EXPECT_EQ(CountRecentShortcuts(u"", count), E_INVALIDARG);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(DeleteRecentShortcuts(u""), E_INVALIDARG);
  // A folder that does not exist is no error: it holds no shortcuts, so the call succeeds with 0.
  ASSERT_EQ(CountRecentShortcuts(recent + u"\\missing", count), S_OK);
  EXPECT_EQ(count, 0);

  WriteHostFile(recent + u"\\d.lnk", "x");
  // The deletion does not clear the read-only attribute for the caller; it reports the refusal as
  // a failure.
  ASSERT_TRUE(SetFileAttributesW((recent + u"\\d.lnk").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(DeleteRecentShortcuts(recent), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

TEST(ComputerHistoryTest, ARecentFolderSwappedForALinkAfterItsCheckIsNotEmptied) {
  // The caller checked the folder; another account then swaps it for a
  // link to a folder of shortcuts elsewhere.
  const std::u16string profile = FreshFolder("recent-swap");
  const std::u16string recent = profile + u"\\Recent";
  const std::u16string outside = FreshFolder("recent-outside");
  for (const char16_t* name : {u"\\a.lnk", u"\\b.lnk"}) {
    WriteHostFile(recent + name, "x");
    WriteHostFile(outside + name, "precious");
  }
  // This passes while Recent is still a real folder. The swap follows it, so only a check made by
  // DeleteRecentShortcuts itself can protect the outside files.
  ASSERT_TRUE(win::fs::LiesWithinWithoutLinks(profile, recent));
  stdfs::rename(HostOf(recent), HostOf(profile + u"\\Recent.old"));
  ASSERT_TRUE(CreateSymbolicLinkW(recent.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
  // Meeting a link in place of the folder counts as success with nothing deleted, not as an error.
  EXPECT_EQ(DeleteRecentShortcuts(recent), S_OK);
  EXPECT_TRUE(Exists(outside + u"\\a.lnk"));
  EXPECT_TRUE(Exists(outside + u"\\b.lnk"));
  // A link in the folder named like a shortcut is no shortcut either.
  stdfs::remove(HostOf(recent));
  // The real folder returns with a.lnk and b.lnk still in it, so the next deletion has true
  // shortcuts to remove beside the link.
  stdfs::rename(HostOf(profile + u"\\Recent.old"), HostOf(recent));
  // Flag 0 makes a link to a file, where the earlier one was a link to a directory.
  ASSERT_TRUE(CreateSymbolicLinkW((recent + u"\\c.lnk").c_str(), (outside + u"\\a.lnk").c_str(), 0));
  EXPECT_EQ(DeleteRecentShortcuts(recent), S_OK);
  EXPECT_FALSE(Exists(recent + u"\\a.lnk"));
  EXPECT_TRUE(Exists(outside + u"\\a.lnk"));
}

TEST(ComputerHistoryTest, RunHistoryCountsWellFormedLetterValues) {
  // A user whose hive is not loaded has no key; "" is the calling user.
  const std::u16string absent = u"S-1-5-21-77-77-77-1001";
  int count = -3;
  // The Run history routines return plain Win32 codes, not HRESULTs, and a failed count leaves the
  // variable as it was.
  EXPECT_EQ(CountRunHistory(absent, count), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(count, -3);
  // Clearing a key that does not exist succeeds, since there is nothing to remove.
  EXPECT_EQ(ClearRunHistory(absent), 0);
  const std::u16string user;
  const std::u16string key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU";

  // The names mix upper and lower case and the types mix REG_SZ with REG_EXPAND_SZ, so neither
  // difference may keep a value from being found.
  ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, key, u"A", u"cmd\\1"), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, key, u"b", u"notepad\\1", REG_EXPAND_SZ), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, key, u"MRUList", u"ab"), 0);
  const BYTE binary[] = {1, 2};
  ASSERT_EQ(win::registry::SetBinary(HKEY_CURRENT_USER, key, u"c", binary, sizeof binary), 0);
  // These two bytes are the single UTF-16 unit "x" with no terminating null, a form the registry
  // accepts for REG_SZ because it does not check string data.
  const BYTE unterminated[] = {'x', 0};
  ASSERT_EQ(win::registry::SetBinary(HKEY_CURRENT_USER, key, u"d", unterminated, sizeof unterminated, REG_SZ), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, key, u"other", u"kept"), 0);
  ASSERT_EQ(CountRunHistory(user, count), 0);
  // Six values were set and three count. The value "other" is not among them, because the count is
  // 0 after the clearing while it can still be read.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ClearRunHistory(user), 0);
  ASSERT_EQ(CountRunHistory(user, count), 0);
  EXPECT_EQ(count, 0);
  std::u16string other;
  EXPECT_EQ(win::registry::GetString(HKEY_CURRENT_USER, key, u"other", &other), 0);
}

TEST(ComputerHistoryTest, ByteSizesUseStrictThresholds) {
  // A larger unit starts only above its threshold: 1048576 bytes is still 1024.0 KB and one byte
  // more is 1.0 MB. Values are rounded to one decimal, so 52 / 1024 = 0.051 gives 0.1 and 1023 /
  // 1024 = 0.999 gives 1.0. Negative sizes stay in KB: -5000 / 1024 = -4.88 gives -4.9.
  const std::pair<LONGLONG, const char16_t*> cases[] = {
      {0, u"0.0 KB"},
      {52, u"0.1 KB"},
      {1023, u"1.0 KB"},
      {1048576, u"1024.0 KB"},
      {1048577, u"1.0 MB"},
      {1073741824, u"1024.0 MB"},
      {1073741825, u"1.0 GB"},
      {5LL << 30, u"5.0 GB"},
      {1LL << 40, u"1024.0 GB"},
      {(1LL << 40) + 1, u"1.0 TB"},
      {-5000, u"-4.9 KB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

TEST(ComputerHistoryTest, VolumeIdsOfThisComputerAreFoundWithoutRegardToCase) {
  const std::u16string connection = LocalDbConnectionString();
  // The prefix is seven characters long, which is why substr(7) below yields the bare database
  // path.
  ASSERT_EQ(connection.rfind(u"SQLITE:", 0), 0u);
  const std::u16string database = connection.substr(7);
  // The parent folder has to exist before the schema is created, because SQLite creates a database
  // file but not its folders.
  stdfs::create_directories(HostOf(database).parent_path());
  kvdb::EnsureLocalSchema(database);
  // Two rows belong to this computer, written in different letter case, and one belongs to
  // another. The doubled quote is SQL's escape, so the stored name is Q's.
  ASSERT_EQ(ExecuteLocalSql(u"INSERT INTO Volumes (VolumeId, ComputerId, VolumeName) VALUES "
                            u"('v-c', 'LOCALHOST', 'C:'), ('v-d', 'other-pc', 'D:'), ('v-q', 'localhost', 'Q''s');"),
            S_OK);
  std::u16string id = u"stale";
  EXPECT_EQ(LookupVolumeId(u"c:", id), S_OK);
  EXPECT_EQ(id, u"v-c");
  // The D: row exists but belongs to other-pc, so it is not found, and the id from the previous
  // look-up is cleared rather than left behind.
  EXPECT_EQ(LookupVolumeId(u"D:", id), E_INVALIDARG);
  EXPECT_EQ(id, u"");
  EXPECT_EQ(LookupVolumeId(u"q's", id), S_OK) << "a quote in the name stays inside the text";
  EXPECT_EQ(id, u"v-q");
}

TEST(FileRoutinesTest, PathsTextsAndVolumes) {
  // The separator stays with the folder part, so joining the two parts gives the input back.
  // Without a separator the folder part is empty.
  EXPECT_EQ(SplitPathAtLast(u"C:\\dir\\file.txt", u'\\'),
            std::make_pair(std::u16string(u"C:\\dir\\"), std::u16string(u"file.txt")));
  EXPECT_EQ(SplitPathAtLast(u"file.txt", u'\\'), std::make_pair(std::u16string(), std::u16string(u"file.txt")));
  EXPECT_EQ(IntToWString(-42), u"-42");
  const std::u16string ini = FreshFolder("ini") + u"\\a.ini";
  WriteHostFile(ini, "[Sec]\r\nKey=value\r\n");
  // Section and key are matched without regard to case: the file has Sec and Key.
  EXPECT_EQ(ReadIniString(ini, u"sec", u"KEY"), u"value");
  EXPECT_EQ(ReadIniString(ini, u"sec", u"missing", u"fallback"), u"fallback");
  WCHAR name[64] = {};
  // The expected kind is worked out from the name the volume itself reports, so the test does not
  // depend on how C: is formatted.
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, nullptr, nullptr, name, 64));
  const std::u16string fs = name;
  EXPECT_EQ(GetFileSystemKind(u"C:\\"), fs == u"NTFS"                             ? kFileSystemNtfs
                                        : fs.find(u"FAT") != std::u16string::npos ? kFileSystemFat
                                                                                  : kFileSystemOther);
  EXPECT_EQ(GetFileSystemKind(u"Q:\\"), kFileSystemOther) << "a volume that cannot be asked";
}

TEST(FileRoutinesTest, SumPathSizesAddsTheRecycledItemsOfEveryRootInTurn) {
  const std::u16string bin = u"C:\\$Recycle.Bin\\S-1-5-21-4-4-4-1000\\";
  WriteHostFile(bin + u"$IDOC.txt", std::string(544, 'i'));  // index files are not recycled items
  WriteHostFile(bin + u"$RDOC.txt", std::string(1000, 'd'));
  WriteHostFile(bin + u"$RPIC.png", std::string(234, 'p'));
  WriteHostFile(bin + u"desktop.ini", std::string(100, 'x'));  // the bin's own file

  ULONGLONG files = 7, bytes = 7;
  // Only the two $R files count: 1000 + 234 = 1234 bytes. The 544-byte index file and desktop.ini
  // are passed over, and the preset 7s must not be added in.
  ASSERT_EQ(SumPathSizes(files, bytes, {u"C:\\"}), S_OK);
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(bytes, 1234u);

  // Both totals start again at 0; a root without a known file system adds
  // nothing; the same root twice counts twice.
  ASSERT_EQ(SumPathSizes(files, bytes, {u"C:\\", u"Q:\\", u"c:\\"}), S_OK);
  // C: is given twice in different case and Q: adds nothing, so the totals are 2 x 2 files and 2 x
  // 1234 bytes.
  EXPECT_EQ(files, 4u);
  EXPECT_EQ(bytes, 2468u);

  ASSERT_EQ(SumPathSizes(files, bytes, {}), S_OK);
  EXPECT_EQ(files, 0u);
  EXPECT_EQ(bytes, 0u);
}

TEST(BrowserSupportTest, ProbesRelativePathsAndTheProfileFence) {
  const ProfileFolders user = MakeUser("fence");
  bool present = false;
  WriteHostFile(user.app_data + u"\\file.txt", "x");
  EXPECT_EQ(ProbePath(user.app_data + u"\\file.txt", present), 0u);
  EXPECT_TRUE(present);
  EXPECT_EQ(ProbePath(user.app_data, present), 0u);
  EXPECT_TRUE(present) << "a folder is present (access denied)";
  // A missing path is also a successful probe; only the out parameter tells the two answers apart.
  EXPECT_EQ(ProbePath(user.app_data + u"\\none\\x", present), 0u);
  EXPECT_FALSE(present);

  for (const char16_t* good : {u"Profiles/abc.default", u"x", u"a\\b.c"}) EXPECT_TRUE(IsPlainRelativePath(good));
  // The refused forms are the empty path, dot segments, a leading separator and a drive letter,
  // including C:x, which is relative to the current folder of that drive.
  for (const char16_t* bad : {u"", u"..", u"a/../b", u"C:\\x", u"\\x", u"/x", u"./a", u"C:x"})
    EXPECT_FALSE(IsPlainRelativePath(bad)) << win::ToUtf8(bad);

  // The path need not exist to be judged inside the profile.
  EXPECT_TRUE(LiesInsideProfile(user, user.app_data + u"\\Mozilla\\not\\there\\"));
  EXPECT_FALSE(LiesInsideProfile(user, user.profile_folder + u"\\..\\elsewhere"));
  // This sibling folder starts with the same characters as the profile folder, so a bare prefix
  // comparison without a separator check would let it through.
  EXPECT_FALSE(LiesInsideProfile(user, user.profile_folder + u"X\\AppData"));
  EXPECT_FALSE(LiesInsideProfile(user, u"C:\\Windows"));
  const std::u16string outside = FreshFolder("fence-outside");
  ASSERT_TRUE(CreateSymbolicLinkW((user.app_data + u"\\link").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
  // The text of this path lies inside the profile, but it passes through a link that leads out.
  EXPECT_FALSE(LiesInsideProfile(user, user.app_data + u"\\link\\Cache"));
  ProfileFolders nobody = user;
  // An empty profile folder must enclose nothing, although an empty string is a prefix of every
  // path.
  nobody.profile_folder.clear();
  EXPECT_FALSE(LiesInsideProfile(nobody, user.app_data));
}

}  // namespace
