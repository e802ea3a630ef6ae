// The option panes' discovery: two accounts (one logged on, one known only
// by its profile's hive file), their order and the hive given back; the
// default folder lists per drive; links with a cycle or an empty print
// name; the existence test of drive roots.
#include <gtest/gtest.h>

#include <algorithm>

#include "state/base/DefaultFolderLists.h"
#include "state/base/tests/SpaceProfileFixture.h"
#include "state/base/tests/SpaceTestMachine.h"
#include "win/errors.h"
#include "win/ioctl.h"
#include "win/littleendian.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// Checks profile discovery, the default folder lists, link resolution and the reading of reparse
// data. The first two tests need a second account whose hive is not loaded and skip when
// VisitorSid is empty; HiveUnderUsers then shows that discovery left that hive unloaded. The
// existence and junction tests create the folders and links they ask about, while the last test
// builds its bytes in memory with ReparseData and needs no link on disk.
bool HiveUnderUsers(const std::u16string& sid) {
  win::UniqueKey key;
  return key.Open(HKEY_USERS, sid.c_str(), KEY_READ) == ERROR_SUCCESS;
}

std::vector<std::u16string> SidsOf(const std::vector<UserProfileFolders>& profiles) {
  std::vector<std::u16string> sids;
  for (const auto& profile : profiles) sids.push_back(profile.key);
  return sids;
}

bool Contains(const std::vector<std::u16string>& list, const std::u16string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

}  // namespace

TEST(DefaultFolderListsTest, ProfilesOfLoggedOnUsersComeFirstAndNoHiveStaysLoaded) {
  const std::u16string visitor = VisitorSid();
  if (visitor.empty()) GTEST_SKIP() << "another account's profile needs the administrator and the account nobody";
  // The visitor's hive must be absent at the start, or the later checks could not tell that
  // discovery gave it back.
  ASSERT_FALSE(HiveUnderUsers(visitor));
  const auto profiles = GetAllUserProfileFolders();
  const auto sids = SidsOf(profiles);
  // An assertion, not an expectation, because back() below is undefined on an empty list. Two is
  // the least that fits: the system account S-1-5-18 and the visitor.
  ASSERT_GE(sids.size(), 2u);
  EXPECT_TRUE(Contains(sids, u"S-1-5-18"));
  EXPECT_EQ(sids.back(), visitor) << "the user who is not logged on comes after every logged-on one";
  EXPECT_EQ(std::count(sids.begin(), sids.end(), visitor), 1);
  EXPECT_EQ(profiles.back().profile_folder, u"C:\\Users\\nobody");
  EXPECT_EQ(profiles.back().app_data, u"C:\\Users\\nobody\\AppData\\Roaming");
  EXPECT_FALSE(HiveUnderUsers(visitor));
  // The disk-space tools ask for the same discovery the other way round.
  EXPECT_EQ(SidsOf(EnumerateProfilesLoggedOnLast({})).front(), visitor);
  EXPECT_FALSE(Contains(SidsOf(GetUnloadedUserProfileFolders({visitor})), visitor));
  EXPECT_FALSE(HiveUnderUsers(visitor));
}

TEST(DefaultFolderListsTest, DefaultTempFoldersKeepTheProfileOrderAndLoadNoHive) {
  const std::u16string visitor = VisitorSid();
  if (visitor.empty()) GTEST_SKIP() << "another account's profile needs the administrator and the account nobody";
  MakeFolders(u"C:\\Users\\nobody\\Temp");
  const auto profiles = GetAllUserProfileFolders();
  const DriveList drives = {u"C:\\"};
  const auto folders = GetDefaultTempFolders(drives, profiles);
  // The visitor's block, from its profile folder (its "TEMP" value lives in
  // the hive file, which this discovery does not load), after the system
  // account's and before the system's own.
  const auto visitor_temp = std::find(folders.begin(), folders.end(), u"C:\\Users\\nobody\\Temp");
  const auto system_profile_temp =
      std::find(folders.begin(), folders.end(), u"C:\\Windows\\system32\\config\\SYSTEM~1\\AppData\\Local\\Temp");
  const auto windows_temp = std::find(folders.begin(), folders.end(), u"C:\\Windows\\Temp");
  // These stop the test on a missing folder: the order checks compare iterator positions, and
  // end() would count as later than any entry.
  ASSERT_NE(visitor_temp, folders.end());
  ASSERT_NE(system_profile_temp, folders.end());
  ASSERT_NE(windows_temp, folders.end());
  EXPECT_LT(system_profile_temp, visitor_temp);
  EXPECT_LT(visitor_temp, windows_temp);
  EXPECT_FALSE(Contains(folders, u"C:\\Users\\nobody\\AppData\\Local\\Temp"));
  EXPECT_FALSE(HiveUnderUsers(visitor));
  // A drive that holds none of them gives none.
  EXPECT_TRUE(GetDefaultTempFolders({u"Q:\\"}, profiles).empty());
  EXPECT_TRUE(GetLongPathOrEmpty(u"C:\\Windows\\system32\\config\\SYSTEM~1").ends_with(u"systemprofile"));
  EXPECT_EQ(GetShortPathOrEmpty(u"C:\\No\\Such"), u"");
}

TEST(DefaultFolderListsTest, FoldersPerDrive) {
  // One root ends with a backslash and one does not; D: must still yield D:\RECYCLER with its
  // separator. The lists are compared whole, so their order, drive by drive, counts too.
  const DriveList drives = {u"C:\\", u"D:"};
  EXPECT_EQ(GetRecycleBinFolders(drives),
            (std::vector<std::u16string>{u"C:\\RECYCLER", u"C:\\$Recycle.Bin", u"C:\\RECYCLED", u"D:\\RECYCLER",
                                         u"D:\\$Recycle.Bin", u"D:\\RECYCLED"}));
  EXPECT_EQ(GetWindowsFolders(drives), (std::vector<std::u16string>{u"C:\\WINDOWS"}));
  EXPECT_EQ(GetProgramFilesFolders(drives), (std::vector<std::u16string>{u"C:\\Program Files"}));
  EXPECT_TRUE(IsOnListedDrive(u"d:\\x", drives));
  EXPECT_FALSE(IsOnListedDrive(u"%USERPROFILE%\\Temp", drives));
  EXPECT_FALSE(IsOnListedDrive(u"C:", drives));
}

TEST(DefaultFolderListsTest, ExistenceOfPathsAndDriveRoots) {
  MakeFolders(u"C:\\Probe\\Here");
  // Extra or forward slashes at the end make no difference to the answer, but an empty path or a
  // lone backslash counts as not existing.
  const struct {
    const char16_t* path;
    bool exists;
  } kCases[] = {
      {u"C:\\", true},
      {u"C:\\\\/", true},
      {u"C:\\Probe\\Here\\", true},
      {u"C:\\Probe/Here//", true},
      {u"C:\\Probe\\Gone\\", false},
      {u"Q:\\", false},
      {u"", false},
      {u"\\", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(win::ToUtf8(c.path));
    EXPECT_EQ(IsExistingPath(c.path), c.exists);
  }
  // Starts out true so that the probe has to write false itself. Absence is an answer, not an
  // error: the call returns 0 both times and only present differs.
  bool present = true;
  EXPECT_EQ(ProbePathExists(u"C:\\Probe\\Gone", present), 0u);
  EXPECT_FALSE(present);
  EXPECT_EQ(ProbePathExists(u"C:\\Probe\\Here", present), 0u);
  EXPECT_TRUE(present);
}

TEST(DefaultFolderListsTest, ATwoJunctionCycleResolvesToTheSmallestVisitedPath) {
  // The two junctions point at each other, so following them never reaches a real folder. From
  // C:\Tock\x the paths met are C:\Tock\x and C:\Tick\x; the second is smaller because i sorts
  // before o, so both starting points agree on it.
  MakeJunction(u"C:\\Tick", u"C:\\Tock");
  MakeJunction(u"C:\\Tock", u"C:\\Tick");
  EXPECT_EQ(ResolvePathLinks(u"C:\\Tock\\x", false), u"C:\\Tick\\x");
  EXPECT_EQ(ResolvePathLinks(u"C:\\Tick\\x", false), u"C:\\Tick\\x");
  EXPECT_EQ(ResolvePathLinks(u"C:\\Tock\\", true), u"C:\\Tick\\");
  EXPECT_EQ(ResolvePathList({u"C:\\Tock\\x", u"C:\\Probe"}),
            (std::vector<std::u16string>{u"C:\\Tick\\x", u"C:\\Probe"}));
}

namespace {

// Reparse data as a file system returns it: the tag, the two names at the
// offsets given (in bytes from the path buffer), a symbolic link's flags.
std::vector<BYTE> ReparseData(DWORD tag, const std::u16string& substitute, const std::u16string& print, DWORD flags = 0,
                              int print_offset_shift = 0) {
  // A symbolic link has a 4-byte flags field before the path buffer and a junction has none, hence
  // 20 or 16.
  const DWORD buffer_at = tag == IO_REPARSE_TAG_SYMLINK ? 20 : 16;
  std::vector<BYTE> b(buffer_at + (substitute.size() + print.size() + 2) * 2, 0);
  win::Put32(b.data(), tag);
  win::Put16(b.data() + 4, static_cast<std::uint16_t>(b.size() - 8));
  win::Put16(b.data() + 10, static_cast<std::uint16_t>(substitute.size() * 2));
  win::Put16(b.data() + 12, static_cast<std::uint16_t>((substitute.size() + 1) * 2 + print_offset_shift));
  win::Put16(b.data() + 14, static_cast<std::uint16_t>(print.size() * 2));
  if (tag == IO_REPARSE_TAG_SYMLINK) win::Put32(b.data() + 16, flags);
  for (std::size_t i = 0; i < substitute.size(); ++i) win::Put16(b.data() + buffer_at + 2 * i, substitute[i]);
  for (std::size_t i = 0; i < print.size(); ++i)
    win::Put16(b.data() + buffer_at + (substitute.size() + 1 + i) * 2, print[i]);
  return b;
}

std::vector<BYTE> Truncated(std::vector<BYTE> data, std::size_t size) {
  // Cut to 14 bytes, a junction's data ends just before the print name's length field.
  data.resize(size);
  return data;
}

}  // namespace

TEST(DefaultFolderListsTest, ReparseTargetsAreAbsolutePathsOrRefused) {
  const DWORD kMount = IO_REPARSE_TAG_MOUNT_POINT, kLink = IO_REPARSE_TAG_SYMLINK;
  const struct {
    const char* what;
    std::vector<BYTE> data;
    DWORD result;
    const char16_t* target;
  } kCases[] = {
      {"a junction's print name", ReparseData(kMount, u"\\??\\D:\\Data", u"D:\\Data"), 0, u"D:\\Data"},
      {"no print name: the substitute name as a path", ReparseData(kMount, u"\\??\\D:\\Data", u""), 0, u"D:\\Data"},
      {"a share", ReparseData(kMount, u"\\??\\UNC\\host\\share", u""), 0, u"\\\\host\\share"},
      {"a volume mount point", ReparseData(kMount, u"\\??\\Volume{0f3c2a44-1d2b-4c5e-8f90-123456789abc}\\", u""),
       ERROR_INVALID_PARAMETER, u"C:\\Link"},
      {"both names empty", ReparseData(kMount, u"", u""), ERROR_INVALID_PARAMETER, u"C:\\Link"},
      {"a print name beyond the data", ReparseData(kMount, u"\\??\\D:\\x", u"D:\\x", 0, 4000), 0, u"D:\\x"},
      {"a relative link", ReparseData(kLink, u"..\\Data", u"..\\Data", SYMLINK_FLAG_RELATIVE), 0, u"C:\\..\\Data"},
      {"an absolute link", ReparseData(kLink, u"\\??\\E:\\y", u"E:\\y"), 0, u"E:\\y"},
      {"a link that names a relative path unmarked", ReparseData(kLink, u"Data", u"Data"), ERROR_INVALID_PARAMETER,
       u"C:\\Link"},
      {"cut short", Truncated(ReparseData(kMount, u"\\??\\D:\\Data", u"D:\\Data"), 14), ERROR_INVALID_PARAMETER,
       u"C:\\Link"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Preset to the link's own path, so the refused cases show that a failure leaves target
    // unchanged.
    std::u16string target = u"C:\\Link";
    EXPECT_EQ(ReparseDataTarget(c.data, static_cast<DWORD>(c.data.size()), u"C:\\Link", target), c.result);
    EXPECT_EQ(target, c.target);
  }
}
