// Short and long forms, links and their targets, the Program Files name,
// multi-strings that come back as they were written, numbers as text and
// the text-and-value record.
#include <gtest/gtest.h>

#include <cstring>

#include "state/base/PathUtilities.h"
#include "state/base/SpaceRegistry.h"
#include "state/base/TextValueNotification.h"
#include "state/base/tests/SpaceTestMachine.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

// Exercises the path, registry and formatting helpers on the shared test machine, whose drive C:
// and registry are set up before the first test runs. Tests that need folders, links or a key make
// them first, then compare returned codes and results exactly, while the purely textual helpers
// run from literals. Nothing is cleaned up afterwards, so the short names expected here hold only
// while no earlier folder on C: has claimed the same 8.3 name.
TEST(PathUtilitiesTest, ShortAndLongFormsTolerateMissingPaths) {
  const std::u16string folder = FreshFolder(u"Long Folder Name");
  MakeFile(folder + u"\\A long file name.txt", 3);
  const std::u16string short_form = ShortPathIfExists(folder + u"\\A long file name.txt");
  EXPECT_EQ(short_form, u"C:\\LONGFO~1\\ALONGF~1.TXT");
  EXPECT_EQ(LongPathIfExists(short_form), u"C:\\Long Folder Name\\A long file name.txt");
  EXPECT_EQ(ShortPathIfExists(u"C:\\Long Folder Name\\missing.txt"), u"");
  EXPECT_EQ(LongPathIfExists(u"C:\\NOSUCH~1"), u"");
  EXPECT_EQ(ShortPathIfExists(u"C:\\Windows"), u"C:\\Windows");
}

TEST(PathUtilitiesTest, LinksResolveToTheirTargets) {
  const std::u16string data = FreshFolder(u"Data");
  MakeFolders(data + u"\\Target");
  MakeJunction(data + u"\\Junction", u"C:\\Data\\Target");
  ASSERT_TRUE(CreateSymbolicLinkW((data + u"\\Link").c_str(), u"Target", SYMBOLIC_LINK_FLAG_DIRECTORY));
  ASSERT_TRUE(CreateSymbolicLinkW((data + u"\\Absolute").c_str(), u"C:\\Data\\Target", SYMBOLIC_LINK_FLAG_DIRECTORY));

  std::u16string result;
  // An ordinary folder is reported as an error, yet the result still receives the path that was
  // asked for.
  EXPECT_EQ(ResolveReparseTarget(data + u"\\Target", result), DWORD{ERROR_FILE_NOT_FOUND});
  EXPECT_EQ(result, data + u"\\Target");
  EXPECT_FALSE(IsMicrosoftReparsePoint(data + u"\\Target"));

  // The trailing separator in the second case must not make the call look through the junction at
  // its target. The third link stores only the relative text "Target", which has to be joined to
  // the link's own folder, C:\Data.
  const struct {
    std::u16string link, target;
  } cases[] = {
      {data + u"\\Junction", u"C:\\Data\\Target"},
      {data + u"\\Junction\\", u"C:\\Data\\Target"},
      {data + u"\\Link", u"C:\\Data\\Target"},
      {data + u"\\Absolute", u"C:\\Data\\Target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.link));
    EXPECT_TRUE(IsMicrosoftReparsePoint(c.link));
    EXPECT_EQ(ResolveReparseTarget(c.link, result), 0u);
    EXPECT_EQ(result, c.target);
  }
}

TEST(PathUtilitiesTest, ProgramFilesNameAndNumbers) {
  EXPECT_EQ(GetProgramFilesFolderName(), u"Program Files");
  // 255 is ff in base 16, and the width of 4 is filled up with zeros in front.
  EXPECT_EQ(FormatInteger(ULONGLONG{255}, 4, u'0', 16), u"00ff");
  EXPECT_EQ(FormatInteger(ULONGLONG{18446744073709551615ull}), u"18446744073709551615");
  // The sign counts towards the width: "-5" takes two of the four places, so two blanks precede
  // it.
  EXPECT_EQ(FormatInteger(LONG{-5}, 4), u"  -5");
  EXPECT_EQ(FormatInteger(LONG{8}, -1, u' ', 8), u"10");
  // Base 7 is not honoured: it would give "11", but the number comes out in decimal.
  EXPECT_EQ(FormatInteger(LONG{8}, -1, u' ', 7), u"8");
}

TEST(PathUtilitiesTest, FolderPrefixesStopAtSeparators) {
  // A prefix matches only where a whole folder name ends, so C:\Temporary is not below C:\Temp.
  // Letter case is ignored, and an empty prefix contains nothing.
  const struct {
    std::u16string path, prefix;
    bool below;
  } cases[] = {
      {u"C:\\Temp", u"C:\\Temp", true},         {u"C:\\temp\\x", u"C:\\Temp", true},
      {u"C:\\Temporary", u"C:\\Temp", false},   {u"C:\\Temp\\x", u"C:\\Temp\\", true},
      {u"C:\\Temporary", u"C:\\Temp\\", false}, {u"C:\\Anything", u"C:\\", true},
      {u"C:\\Te", u"C:\\Temp", false},          {u"C:\\Temp", u"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPathAtOrBelow(c.path, c.prefix), c.below) << win::ToUtf8(c.path);
}

TEST(PathUtilitiesTest, MultiStringsComeBackAsWritten) {
  win::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\SpaceTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.Put(), nullptr),
            0);
  ASSERT_EQ(WriteRegistryMultiString(key.Get(), u"Pair", {u"a", u"b"}), 0u);
  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_EQ(win::registry::GetRaw(HKEY_CURRENT_USER, u"Software\\SpaceTest", u"Pair", &type, &bytes), 0);
  EXPECT_EQ(type, DWORD{REG_MULTI_SZ});
  // Ten bytes: two for each letter, two for the NUL after each string, and two for the NUL that
  // closes the list.
  EXPECT_EQ(bytes, (std::vector<BYTE>{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));

  // Empty strings are real entries here. A reader that stopped at the first empty string would cut
  // the third list down to "a" and could not tell the empty list from a list of one empty string.
  const std::vector<std::vector<std::u16string>> lists = {{},         {u""},      {u"a", u"", u"b"}, {u".txt", u".doc"},
                                                          {u"", u""}, {u"x", u""}};
  for (const auto& list : lists) {
    ASSERT_EQ(WriteRegistryMultiString(key.Get(), u"List", list), 0u);
    // The old entry shows that reading replaces the vector's contents instead of adding to them.
    std::vector<std::u16string> read = {u"stale"};
    ASSERT_EQ(ReadRegistryMultiString(key.Get(), u"List", read), 0u);
    EXPECT_EQ(read, list) << list.size();
  }
  // Written by another tool without the list's closing NUL, or of another type.
  ASSERT_EQ(win::registry::SetBinary(HKEY_CURRENT_USER, u"Software\\SpaceTest", u"Short", u"a\0b", 6, REG_MULTI_SZ), 0);
  std::vector<std::u16string> read;
  ASSERT_EQ(ReadRegistryMultiString(key.Get(), u"Short", read), 0u);
  // The six bytes hold a, NUL and b with no terminator at all, and the last string still counts.
  EXPECT_EQ(read, (std::vector<std::u16string>{u"a", u"b"}));
  ASSERT_EQ(win::registry::SetBinary(HKEY_CURRENT_USER, u"Software\\SpaceTest", u"Odd", "abc", 3, REG_MULTI_SZ), 0);
  EXPECT_EQ(ReadRegistryMultiString(key.Get(), u"Odd", read), DWORD{ERROR_INVALID_DATA});
  // Three bytes cannot be whole UTF-16 units. The vector still held a and b from the read before,
  // so the failed call must have emptied it.
  EXPECT_TRUE(read.empty());
}

TEST(PathUtilitiesTest, TextValueRecordLayout) {
  const auto record = SerializeTextValueNotification({2001, u"Done ", 100.0});
  // Type and length take 4 bytes each and the number 8, plus five UTF-16 units without a NUL: 26
  // bytes.
  ASSERT_EQ(record.size(), 16u + 2 * 5);
  DWORD type = 0, units = 0;
  double value = 0;
  std::memcpy(&type, record.data(), 4);
  std::memcpy(&units, record.data() + 4, 4);
  // The number follows the text directly at offset 18, which is not aligned for a double, hence
  // the copy by bytes.
  std::memcpy(&value, record.data() + 8 + 10, 8);
  EXPECT_EQ(type, 2001u);
  EXPECT_EQ(units, 5u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record.data() + 8), 5), u"Done ");
  EXPECT_EQ(value, 100.0);
}
