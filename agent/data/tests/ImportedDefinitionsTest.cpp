// Definition texts of imported schedules.
#include <gtest/gtest.h>

#include "agent/data/ImportedDefinitions.h"

namespace {

TEST(ImportedDefinitionsTest, OptimisationTextsOrderTheirKeys) {
  // All drives, in parallel (series 0), a boot-time pass over directories
  // and the page file, online defragmentation only (strategy 1).
  ImportedOptimizeData data;
  data.DriveOrder = DriveOrderFromSeries(0);
  data.Methods = MethodsFrom(1, 1, 1);
  data.BootTimeParts = BootTimePartsFrom(1, 0, 1);
  std::u16string text;
  data.ToDataText(text);
  // Keys come out in alphabetical order, and a key with two values is repeated: the boot-time pass
  // gives method=offline ahead of method=defrag from the online pass.
  EXPECT_EQ(text, u"flags=dp&method=offline&method=defrag&option=parallel&volumes=ALLDRIVES");

  struct Case {
    std::int32_t series, online, boot_time, strategy, directories, system_files, page_file;
    std::u16string expected;
  };
  // Each row fills the fields in the order series, online, boot_time, strategy, directories,
  // system_files, page_file. In the second row strategy 2 gives method=cfs and series 2 gives
  // option=auto, while flags=s appears although boot_time is 0, so the flags do not depend on the
  // offline method.
  const Case cases[] = {
      {1, 1, 0, 0, 0, 0, 0, u"method=qz&volumes=ALLDRIVES"},
      {2, 1, 0, 2, 0, 1, 0, u"flags=s&method=cfs&option=auto&volumes=ALLDRIVES"},
      {0, 0, 1, 0, 1, 1, 1, u"flags=dsp&method=offline&option=parallel&volumes=ALLDRIVES"},
      {1, 1, 0, 3, 0, 0, 0, u"volumes=ALLDRIVES"},  // strategy 3: no method
      {1, 2, 2, 1, 2, 2, 2, u"volumes=ALLDRIVES"},  // only the value 1 counts
  };
  for (const auto& c : cases) {
    ImportedOptimizeData row;
    row.DriveOrder = DriveOrderFromSeries(c.series);
    row.Methods = MethodsFrom(c.online, c.boot_time, c.strategy);
    row.BootTimeParts = BootTimePartsFrom(c.directories, c.system_files, c.page_file);
    std::u16string row_text;
    row.ToDataText(row_text);
    EXPECT_EQ(row_text, c.expected);
  }
}

TEST(ImportedDefinitionsTest, VariantsAppendTheirFieldsUnescaped) {
  ImportedScreenSaverData saver;
  ASSERT_EQ(saver.Drives.Parse(u"C:\\;D:\\"), S_OK);
  std::u16string text;
  saver.ToDataText(text);
  // The volume list is escaped, so C:\; becomes C%3a%5c%3b, while interval is added behind
  // volumes, outside the alphabetical order. The 5 is the value an untouched object holds.
  EXPECT_EQ(text, u"method=qz&volumes=C%3a%5c%3bD%3a%5c&interval=5");

  ImportedIdleData idle;
  idle.Interval = 10;
  idle.Timeout = 30;
  text.clear();
  idle.ToDataText(text);
  EXPECT_EQ(text, u"method=qz&volumes=ALLDRIVES&interval=10&timeout=30");
  idle.Processes = {u"game.exe", u"video player.exe"};
  text.clear();
  idle.ToDataText(text);
  // The process names are joined with a bare semicolon and keep their spaces, unlike the
  // separators inside volumes.
  EXPECT_EQ(text, u"method=qz&volumes=ALLDRIVES&interval=10&timeout=30&processes=game.exe;video player.exe");

  ImportedAnalyzeData analysis;
  text.clear();
  analysis.ToDataText(text);
  EXPECT_EQ(text, u"volumes=ALLDRIVES");
}

TEST(ImportedDefinitionsTest, AppendNumberWritesDecimal) {
  EXPECT_EQ(AppendNumber(u"GP Schedule ", 3), u"GP Schedule 3");
  EXPECT_EQ(AppendNumber(u"Schedule", 12), u"Schedule12");
  // Series 1 maps to 0, the order for which the texts above carry no option key.
  EXPECT_EQ(DriveOrderFromSeries(1), 0);
  EXPECT_EQ(DriveOrderFromSeries(2), 2);
}

}  // namespace
