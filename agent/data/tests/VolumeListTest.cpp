// Volume-list normalisation of imported schedules.
#include <gtest/gtest.h>

#include "agent/data/VolumeList.h"
#include "common/schedule/VolumeSelection.h"
#include "win/strings.h"

namespace {

TEST(VolumeListTest, ShortItemsBecomeDriveRootsAndLongerOnesStay) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"c", u"C:\\"},
      {u"C", u"C:\\"},
      {u"c:", u"C:\\"},
      {u"C:", u"C:\\"},
      {u"a?", u"A:\\"},
      {u"5", u"5:\\"},
      {u" c", u" :\\"},
      {u"\u00e9", u"\u00e9:\\"},  // only a to z change case
      {u"\u0444x", u"\u0444:\\"},
      {u"c:\\", u"c:\\"},
      {u"ALLDRIVES", u"ALLDRIVES"},
      {u"\\\\?\\Volume{0}\\", u"\\\\?\\Volume{0}\\"},
      {u"", u""},
  };
  NormalizeVolumeItem normalize;
  for (const auto& [item, expected] : cases) EXPECT_EQ(normalize(item), expected);
}

TEST(VolumeListTest, ListsLoseEmptyItemsAndKeepTheOrder) {
  // Blanks are not trimmed: in "c, d" the second item is a blank and d, so the blank becomes the
  // drive letter and d is lost.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"c,d,e", u"C:\\,D:\\,E:\\"},
      {u",,e,,c:,,", u"E:\\,C:\\"},
      {u"ALLDRIVES", u"ALLDRIVES"},
      {u"c, d", u"C:\\, :\\"},
      {u"", u""},
      {u",,,", u""},
  };
  for (const auto& [list, expected] : cases) EXPECT_EQ(NormalizeVolumeList(list), expected);
}

TEST(VolumeListTest, TheThreeSpellingsOfADriveSelectOneVolume) {
  for (const std::u16string spelling : {u"c", u"C:", u"c:\\"}) {
    CVolumeSelection drives;
    ASSERT_EQ(drives.Parse(NormalizeVolumeList(spelling)), S_OK);
    ASSERT_EQ(drives.names.size(), 1u);
    EXPECT_EQ(_wcsicmp(drives.names[0].c_str(), u"C:\\"), 0);
  }
  CVolumeSelection drives;
  // No item is left after normalisation, and Parse refuses such a list.
  EXPECT_EQ(drives.Parse(NormalizeVolumeList(u",,")), E_INVALIDARG);
}

}  // namespace
