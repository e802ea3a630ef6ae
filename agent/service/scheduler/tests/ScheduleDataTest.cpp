// Schedule definition texts: the field coding, the task options of the
// three option classes and their tails, and drive selections.
#include <gtest/gtest.h>

#include "DriveSelection.h"
#include "FormFields.h"
#include "ScheduleOptions.h"

namespace {

const std::u16string kFullExample =
    u"etbrowsers=3&eton=1&etoptions=1&fson=1&fsoptions=3&fsvolumes=ALLDRIVES&odmethod=analyze&odmethod=defrag"
    u"&odon=1&odvolumes=C%3a%3bD%3a&rcon=1&rcoptions=7";

CNqScheduleBase FullExample() {
  CNqScheduleBase options;
  options.rcon = 1;
  options.rcoptions = 7;
  options.fson = 1;
  options.fsoptions = 3;
  options.eton = 1;
  options.etbrowsers = 3;
  options.etoptions = 1;
  options.odon = 1;
  options.odvolumes.kind = DriveSelection::kListedDrives;
  options.odvolumes.drives = {u"C:", u"D:"};
  options.odmethod = ScheduleMethod_Analyze | ScheduleMethod_Defrag;
  return options;
}

void ExpectSameOptions(const CNqScheduleBase& a, const CNqScheduleBase& b) {
  EXPECT_EQ(a.rcon, b.rcon);
  EXPECT_EQ(a.rcoptions, b.rcoptions);
  EXPECT_EQ(a.fson, b.fson);
  EXPECT_EQ(a.fsvolumes.kind, b.fsvolumes.kind);
  EXPECT_EQ(a.fsvolumes.drives, b.fsvolumes.drives);
  EXPECT_EQ(a.fsoptions, b.fsoptions);
  EXPECT_EQ(a.eton, b.eton);
  EXPECT_EQ(a.etbrowsers, b.etbrowsers);
  EXPECT_EQ(a.etoptions, b.etoptions);
  EXPECT_EQ(a.odon, b.odon);
  EXPECT_EQ(a.odvolumes.kind, b.odvolumes.kind);
  EXPECT_EQ(a.odvolumes.drives, b.odvolumes.drives);
  EXPECT_EQ(a.odmethod, b.odmethod);
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

TEST(ScheduleText, WritesTheExamplesInKeyOrderAndReadsThemBack) {
  std::u16string text;
  CNqScheduleBase().ToDataText(text);
  EXPECT_EQ(text, u"eton=0&fson=0&odon=0&rcon=0");

  const CNqScheduleBase full = FullExample();
  full.ToDataText(text);
  EXPECT_EQ(text, kFullExample);
  CNqScheduleBase read;
  ASSERT_EQ(read.FromDataText(text), S_OK);
  ExpectSameOptions(read, full);

  // Another field order, doubled separators and line breaks read the same.
  ASSERT_EQ(read.FromDataText(u"\r\nrcoptions=7&&rcon=1\nodvolumes=C%3A%3bD%3a&odon=1&odmethod=defrag&odmethod=analyze"
                              u"&\r\n&fsvolumes=ALLDRIVES&fsoptions=3&fson=1&etoptions=1&eton=1&etbrowsers==3&"),
            S_OK);
  ExpectSameOptions(read, full);
}

TEST(ScheduleText, TailsOfTheScreenSaverAndQuietWatchKinds) {
  CNqScreenSaverScheduleBase screen_saver;
  std::u16string text;
  screen_saver.ToDataText(text);
  EXPECT_EQ(text, u"eton=0&fson=0&odon=0&rcon=0&interval=5");
  screen_saver.interval = 9;
  ASSERT_EQ(screen_saver.FromDataText(u"rcon=0&fson=0&eton=0&odon=0&interval=0"), S_OK);
  EXPECT_EQ(screen_saver.interval, 0) << "an interval of 0 is accepted";
  EXPECT_EQ(screen_saver.FromDataText(u"rcon=0&fson=0&eton=0&odon=0"), E_INVALIDARG);

  CNqFullAutoScheduleBase quiet;
  quiet.processes = {u"a.exe", u"b.exe"};
  quiet.ToDataText(text);
  EXPECT_EQ(text, u"eton=0&fson=0&odon=0&rcon=0&interval=5&timeout=5&processes=a.exe;b.exe");
  CNqFullAutoScheduleBase read;
  ASSERT_EQ(read.FromDataText(text), S_OK);
  EXPECT_EQ(read.processes, quiet.processes);
  EXPECT_EQ(read.timeout, 5);
  EXPECT_EQ(read.interval, 5);

  ASSERT_EQ(read.FromDataText(u"rcon=0&fson=0&eton=0&odon=0&interval=5&timeout=3"), S_OK);
  EXPECT_TRUE(read.processes.empty()) << "no processes key empties the list";
  EXPECT_EQ(read.FromDataText(u"rcon=0&fson=0&eton=0&odon=0&interval=5&timeout=0"), E_INVALIDARG);
  EXPECT_EQ(read.FromDataText(u"rcon=0&fson=0&eton=0&odon=0&interval=5&timeout=5&processes"), E_INVALIDARG);

  // The tail is not escaped: a plus sign reads back as a blank.
  quiet.processes = {u"c++.exe"};
  quiet.ToDataText(text);
  ASSERT_EQ(read.FromDataText(text), S_OK);
  EXPECT_EQ(read.processes, std::vector<std::u16string>{u"c  .exe"});
}

TEST(ScheduleText, ReadingRulesAndFailures) {
  struct Case {
    const char16_t* text;
    HRESULT result;
    DWORD odmethod;
  };
  for (const Case& c : {
           Case{u"rcon&fson=0&eton=0&odon=0", S_OK, 1},            // a bare key is an empty value, 0
           Case{u"rcon=1=2&fson=0&eton=0&odon=0", E_INVALIDARG, 1},  // ignored piece: rcon missing
           Case{u"rcon=0&fson=0&eton=0&odon=1&odvolumes=ALLDRIVES&odmethod=defrag,sp", S_OK, 12},
           Case{u"rcon=0&fson=0&eton=0&odon=1&odvolumes=alldrives&odmethod=sp&odmethod=cfs", S_OK, 24},
           Case{u"rcon=0&fson=0&eton=0&odon=1&odvolumes=C:&odmethod=SP", E_INVALIDARG, 0},
           Case{u"rcon=0&fson=0&eton=0&odon=1&odvolumes=%3b&odmethod=sp", E_INVALIDARG, 1},
           Case{u"rcon=0&fson=0&eton=0", E_INVALIDARG, 1},
       }) {
    CNqScheduleBase options;
    EXPECT_EQ(options.FromDataText(c.text), c.result) << Narrow(c.text);
    EXPECT_EQ(options.odmethod, c.odmethod) << Narrow(c.text);
  }

  CNqScheduleBase options;
  ASSERT_EQ(options.FromDataText(u"rcon=0&rcoptions=9&fson=0&eton=0&odon=0"), S_OK);
  EXPECT_EQ(options.rcoptions, 0) << "rcoptions is read only when rcon is on";
  ASSERT_EQ(options.FromDataText(u"rcon=+-12x&rcoptions=4&fson=0&eton=0&odon=0"), S_OK);
  EXPECT_EQ(options.rcon, -12) << "the leading number after blanks";
  EXPECT_EQ(options.rcoptions, 4);
}

TEST(ScheduleText, FieldCoding) {
  std::u16string out;
  FormFields::EscapeText(u"a b+%&=\x01\u00e9\u0100~!'()*-._\x7f", out);
  EXPECT_EQ(out, u"a+b%2b%25%26%3d%01%e9\u0100%7e!'()*-._\x7f");
  FormFields::UnescapeText(u"%41+%2b%2B%zz%4", out);
  EXPECT_EQ(out, u"A ++%zz%4") << "an incomplete escape stays as it is";

  FormFields form;
  form.Add(u"b", u"2");
  form.Add(u"a", u"");
  form.Add(u"b", u"1");
  form.Encode(out);
  EXPECT_EQ(out, u"a&b=2&b=1") << "equal keys keep their order; an empty value is the bare key";
  for (const char16_t* more : {u"3", u"4", u"5", u"6", u"7"}) form.Add(u"b", more);
  ASSERT_NE(form.Find(u"b"), nullptr);
  EXPECT_EQ(*form.Find(u"b"), u"2") << "the first of equal keys";
  EXPECT_EQ(form.Find(u"c"), nullptr);
  form.Decode(u"=&x=1&y==2&z=1=2&&");
  ASSERT_EQ(form.fields.size(), 2u);
  EXPECT_EQ(*form.Find(u"x"), u"1");
  EXPECT_EQ(*form.Find(u"y"), u"2");

  CNqScheduleBase options;
  options.odon = 1;
  options.odvolumes.kind = DriveSelection::kListedDrives;
  options.odvolumes.drives = {u"My Drive"};
  options.ToDataText(out);
  EXPECT_NE(out.find(u"odvolumes=My+Drive"), std::u16string::npos) << Narrow(out);
}

TEST(ScheduleText, DriveSelections) {
  DriveSelection drives;
  ASSERT_EQ(drives.Parse(u"C:;;D:,"), S_OK);
  EXPECT_EQ(drives.kind, DriveSelection::kListedDrives);
  EXPECT_EQ(drives.drives, (std::vector<std::u16string>{u"C:", u"D:"}));
  EXPECT_EQ(drives.Parse(u";"), E_INVALIDARG);
  EXPECT_EQ(drives.drives.size(), 2u) << "a failed parse changes nothing";
  std::u16string text;
  drives.ToString(text);
  EXPECT_EQ(text, u"C:;D:");
  ASSERT_EQ(drives.Parse(u"AllDrives"), S_OK);
  EXPECT_EQ(drives.kind, DriveSelection::kAllDrives);
  EXPECT_TRUE(drives.drives.empty());
  drives.ToString(text);
  EXPECT_EQ(text, u"ALLDRIVES");
}
