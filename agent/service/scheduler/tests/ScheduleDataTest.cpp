// Schedule definition texts: the field coding, the task options of the
// three option classes and their tails, and drive selections.
#include <gtest/gtest.h>

#include "common/schedule/FormFields.h"
#include "common/schedule/ScheduleOptions.h"
#include "common/schedule/VolumeSelection.h"

namespace {

// Checks that schedule options survive the trip to a form-style text and back, and that incomplete
// or malformed texts are refused. ToDataText writes the task fields in key order, and the
// screen-saver and full-auto classes add their own tail after them; FromDataText needs the four
// task switches and reads a task's details when its switch is not 0. FormFields does the splitting
// and escaping below this, and CVolumeSelection the drive lists. The helpers build option sets
// whose texts are known in full, so the tests can compare both directions.
const std::u16string kFullExample =
    u"etbrowsers=3&eton=1&etoptions=1&fson=1&fsoptions=3&fsvolumes=ALLDRIVES&odmethod=analyze&odmethod=defrag"
    u"&odon=1&odvolumes=C%3a%3bD%3a&rcon=1&rcoptions=7";

// The object form of kFullExample. The free-space volumes are left at their default, which is
// written as fsvolumes=ALLDRIVES.
CNqScheduleBase FullExample() {
  CNqScheduleBase options;
  options.regCleaner.on = 1;
  options.regCleaner.options = 7;
  options.freeSpace.on = 1;
  options.freeSpace.options = 3;
  options.eraseTraces.on = 1;
  options.eraseTraces.browsers = 3;
  options.eraseTraces.options = 1;
  options.optimize.on = 1;
  options.optimize.volumes.mode = CVolumeSelection::kListedDrives;
  options.optimize.volumes.names = {u"C:", u"D:"};
  options.optimize.method = ScheduleMethod_Analyze | ScheduleMethod_Defrag;
  return options;
}

// Compares field by field, so that a failure names the field that differs.
void ExpectSameOptions(const CNqScheduleBase& a, const CNqScheduleBase& b) {
  EXPECT_EQ(a.regCleaner.on, b.regCleaner.on);
  EXPECT_EQ(a.regCleaner.options, b.regCleaner.options);
  EXPECT_EQ(a.freeSpace.on, b.freeSpace.on);
  EXPECT_EQ(a.freeSpace.volumes.mode, b.freeSpace.volumes.mode);
  EXPECT_EQ(a.freeSpace.volumes.names, b.freeSpace.volumes.names);
  EXPECT_EQ(a.freeSpace.options, b.freeSpace.options);
  EXPECT_EQ(a.eraseTraces.on, b.eraseTraces.on);
  EXPECT_EQ(a.eraseTraces.browsers, b.eraseTraces.browsers);
  EXPECT_EQ(a.eraseTraces.options, b.eraseTraces.options);
  EXPECT_EQ(a.optimize.on, b.optimize.on);
  EXPECT_EQ(a.optimize.volumes.mode, b.optimize.volumes.mode);
  EXPECT_EQ(a.optimize.volumes.names, b.optimize.volumes.names);
  EXPECT_EQ(a.optimize.method, b.optimize.method);
}

// Cuts each UTF-16 unit to one char, which is enough for the ASCII texts shown in failure
// messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

TEST(ScheduleText, WritesTheExamplesInKeyOrderAndReadsThemBack) {
  std::u16string text;
  // A task that is off writes its switch and none of its details.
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
  // The two odmethod words came in reverse, but they are combined as bits, so their order is lost.
  // Hex digits of either case and the doubled = are accepted as well.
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
  // The interval may be 0, but its key may not be missing.
  EXPECT_EQ(screen_saver.FromDataText(u"rcon=0&fson=0&eton=0&odon=0"), E_INVALIDARG);

  CNqFullAutoScheduleBase quiet;
  quiet.processNames = {u"a.exe", u"b.exe"};
  quiet.ToDataText(text);
  EXPECT_EQ(text, u"eton=0&fson=0&odon=0&rcon=0&interval=5&timeout=5&processes=a.exe;b.exe");
  CNqFullAutoScheduleBase read;
  ASSERT_EQ(read.FromDataText(text), S_OK);
  EXPECT_EQ(read.processNames, quiet.processNames);
  EXPECT_EQ(read.timeout, 5);
  EXPECT_EQ(read.interval, 5);

  // The object still holds a.exe and b.exe from the read before, so an empty list shows that the
  // reader clears it.
  ASSERT_EQ(read.FromDataText(u"rcon=0&fson=0&eton=0&odon=0&interval=5&timeout=3"), S_OK);
  EXPECT_TRUE(read.processNames.empty()) << "no processes key empties the list";
  EXPECT_EQ(read.FromDataText(u"rcon=0&fson=0&eton=0&odon=0&interval=5&timeout=0"), E_INVALIDARG);
  // A missing processes key means no names, but the bare key is an error.
  EXPECT_EQ(read.FromDataText(u"rcon=0&fson=0&eton=0&odon=0&interval=5&timeout=5&processes"), E_INVALIDARG);

  // Process names are escaped as the reader unescapes them, so the
  // characters of the coding come back as they were.
  quiet.processNames = {u"c++.exe", u"a&b=c%41.exe", u"Mon Prog.exe"};
  // Each name is escaped by itself and the names are then joined with a plain semicolon. The
  // percent sign in c%41.exe becomes %25, without which the name would come back as cA.exe.
  quiet.ToDataText(text);
  EXPECT_EQ(text.substr(text.find(u"&processes=")), u"&processes=c%2b%2b.exe;a%26b%3dc%2541.exe;Mon+Prog.exe");
  ASSERT_EQ(read.FromDataText(text), S_OK);
  EXPECT_EQ(read.processNames, quiet.processNames);
  // A name the reader would cut or drop is refused, and nothing is written.
  for (const char16_t* name : {u"a;b.exe", u"a,b.exe", u""}) {
    // The valid first name shows that one bad name refuses the whole text, and the old content
    // shows that the output is cleared.
    quiet.processNames = {u"ok.exe", name};
    text = u"old";
    EXPECT_EQ(quiet.ToDataText(text), E_INVALIDARG);
    EXPECT_TRUE(text.empty());
  }
}

TEST(ScheduleText, ReadingRulesAndFailures) {
  struct Case {
    const char16_t* text;
    HRESULT result;
    // The method left after the read. It shows how far the reader came: 1 is the default, still
    // there when optimisation is off or its drive list fails first, and 0 means the methods were
    // reset and then an unknown word was met.
    DWORD method;
  };
  // Words add up as bits, whether joined by a comma or given as repeated keys: defrag 4 and sp 8
  // give 12, sp 8 and cfs 16 give 24. Method words are matched with case, ALLDRIVES without.
  for (const Case& c : {
           Case{u"rcon&fson=0&eton=0&odon=0", S_OK, 1},              // a bare key is an empty value, 0
           Case{u"rcon=1=2&fson=0&eton=0&odon=0", E_INVALIDARG, 1},  // ignored piece: rcon missing
           Case{u"rcon=0&fson=0&eton=0&odon=1&odvolumes=ALLDRIVES&odmethod=defrag,sp", S_OK, 12},
           Case{u"rcon=0&fson=0&eton=0&odon=1&odvolumes=alldrives&odmethod=sp&odmethod=cfs", S_OK, 24},
           Case{u"rcon=0&fson=0&eton=0&odon=1&odvolumes=C:&odmethod=SP", E_INVALIDARG, 0},
           Case{u"rcon=0&fson=0&eton=0&odon=1&odvolumes=%3b&odmethod=sp", E_INVALIDARG, 1},
           Case{u"rcon=0&fson=0&eton=0", E_INVALIDARG, 1},
       }) {
    CNqScheduleBase options;
    EXPECT_EQ(options.FromDataText(c.text), c.result) << Narrow(c.text);
    EXPECT_EQ(options.optimize.method, c.method) << Narrow(c.text);
  }

  CNqScheduleBase options;
  ASSERT_EQ(options.FromDataText(u"rcon=0&rcoptions=9&fson=0&eton=0&odon=0"), S_OK);
  EXPECT_EQ(options.regCleaner.options, 0) << "rcoptions is read only when rcon is on";
  // The plus sign decodes to a blank, the number is -12 and reading stops at x. A negative switch
  // still counts as on, so rcoptions is read.
  ASSERT_EQ(options.FromDataText(u"rcon=+-12x&rcoptions=4&fson=0&eton=0&odon=0"), S_OK);
  EXPECT_EQ(options.regCleaner.on, -12) << "the leading number after blanks";
  EXPECT_EQ(options.regCleaner.options, 4);
}

TEST(ScheduleText, FieldCoding) {
  std::u16string out;
  // Escapes have two hex digits, so U+00E9 becomes %e9 while U+0100 does not fit and is copied as
  // it is. 0x7f is copied too, although 0x01 is escaped.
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
  // Seven values now share the key b, so a lookup that stopped anywhere in the run of equal keys
  // would return something other than the first.
  for (const char16_t* more : {u"3", u"4", u"5", u"6", u"7"}) form.Add(u"b", more);
  ASSERT_NE(form.Find(u"b"), nullptr);
  EXPECT_EQ(*form.Find(u"b"), u"2") << "the first of equal keys";
  EXPECT_EQ(form.Find(u"c"), nullptr);
  // Decoding replaces the earlier fields. The piece with no key and the empty pieces are dropped,
  // y==2 reads as y=2, and z=1=2 is ignored, which leaves two fields.
  form.Decode(u"=&x=1&y==2&z=1=2&&");
  ASSERT_EQ(form.fields.size(), 2u);
  EXPECT_EQ(*form.Find(u"x"), u"1");
  EXPECT_EQ(*form.Find(u"y"), u"2");

  CNqScheduleBase options;
  options.optimize.on = 1;
  options.optimize.volumes.mode = CVolumeSelection::kListedDrives;
  options.optimize.volumes.names = {u"My Drive"};
  options.ToDataText(out);
  EXPECT_NE(out.find(u"odvolumes=My+Drive"), std::u16string::npos) << Narrow(out);
}

TEST(ScheduleText, DriveSelections) {
  CVolumeSelection drives;
  // Semicolons and commas both separate, and empty pieces are skipped. A text of separators alone
  // yields no drive and fails.
  ASSERT_EQ(drives.Parse(u"C:;;D:,"), S_OK);
  EXPECT_EQ(drives.mode, CVolumeSelection::kListedDrives);
  EXPECT_EQ(drives.names, (std::vector<std::u16string>{u"C:", u"D:"}));
  EXPECT_EQ(drives.Parse(u";"), E_INVALIDARG);
  EXPECT_EQ(drives.names.size(), 2u) << "a failed parse changes nothing";
  std::u16string text;
  drives.ToText(text);
  EXPECT_EQ(text, u"C:;D:");
  ASSERT_EQ(drives.Parse(u"AllDrives"), S_OK);
  EXPECT_EQ(drives.mode, CVolumeSelection::kAllDrives);
  EXPECT_TRUE(drives.names.empty());
  drives.ToText(text);
  EXPECT_EQ(text, u"ALLDRIVES");
}

namespace {

// Free space on C:\ and D:\, optimisation of all drives by analysis and
// consolidation, the other tasks off.
template <class Definition>
Definition DiskTasks() {
  // The task members belong to the base class, so one body serves all three kinds; each caller
  // sets the tail of its own kind. The optimisation volumes stay at their default, all drives.
  Definition tasks;
  tasks.freeSpace.on = 1;
  tasks.freeSpace.volumes.mode = CVolumeSelection::kListedDrives;
  tasks.freeSpace.volumes.names = {u"C:\\", u"D:\\"};
  tasks.freeSpace.options = 3;
  tasks.optimize.on = 1;
  tasks.optimize.method = ScheduleMethod_Analyze | ScheduleMethod_ConsolidateFreeSpace;
  return tasks;
}

}  // namespace

TEST(ScheduleText, TheProgramsTaskSetsWriteByteForByteAndReadBack) {
  // The drive list is escaped as one value, so its separator becomes %3b and the backslash %5c. In
  // the processes tail below, the separators stay plain.
  const std::u16string disk_pairs =
      u"eton=0&fson=1&fsoptions=3&fsvolumes=C%3a%5c%3bD%3a%5c&odmethod=analyze&odmethod=cfs&odon=1"
      u"&odvolumes=ALLDRIVES&rcon=0";
  std::u16string text;
  const auto timed = DiskTasks<CNqScheduleBase>();
  ASSERT_EQ(timed.ToDataText(text), S_OK);
  EXPECT_EQ(text, disk_pairs);
  CNqScheduleBase read_timed;
  ASSERT_EQ(read_timed.FromDataText(text), S_OK);
  EXPECT_EQ(read_timed, timed);

  auto screen_saver = DiskTasks<CNqScreenSaverScheduleBase>();
  screen_saver.interval = 0;
  ASSERT_EQ(screen_saver.ToDataText(text), S_OK);
  EXPECT_EQ(text, disk_pairs + u"&interval=0");
  CNqScreenSaverScheduleBase read_screen_saver;
  ASSERT_EQ(read_screen_saver.FromDataText(text), S_OK);
  EXPECT_EQ(read_screen_saver, screen_saver);

  auto automatic = DiskTasks<CNqFullAutoScheduleBase>();
  automatic.interval = 3;
  automatic.timeout = 5;
  automatic.processNames = {u"A", u"B"};
  ASSERT_EQ(automatic.ToDataText(text), S_OK);
  EXPECT_EQ(text, disk_pairs + u"&interval=3&timeout=5&processes=A;B");
  CNqFullAutoScheduleBase read_automatic;
  ASSERT_EQ(read_automatic.FromDataText(text), S_OK);
  EXPECT_EQ(read_automatic, automatic);

  // The drive model's roots select the volumes the runs work on.
  EXPECT_TRUE(read_timed.freeSpace.volumes.Contains(u"c:"));
  EXPECT_TRUE(read_timed.freeSpace.volumes.Contains(u"D:\\"));
  EXPECT_FALSE(read_timed.freeSpace.volumes.Contains(u"E:\\"));
}

TEST(ScheduleText, MasksAreUnsignedAndStratifyHasTwoWords) {
  CNqScheduleBase all;
  all.regCleaner = {1, 0xFFFFFFFFu};
  // The switch is signed but the masks are not: -2 is written as -2, while 0x80000000 has to
  // appear as 2147483648 and not as a negative number.
  all.eraseTraces = {-2, 0x80000000u, 0x80000001u};
  std::u16string text;
  all.ToDataText(text);
  EXPECT_NE(text.find(u"rcoptions=4294967295"), std::u16string::npos) << Narrow(text);
  EXPECT_NE(text.find(u"etbrowsers=2147483648"), std::u16string::npos) << Narrow(text);
  EXPECT_NE(text.find(u"eton=-2"), std::u16string::npos) << Narrow(text);
  CNqScheduleBase read;
  ASSERT_EQ(read.FromDataText(text), S_OK);
  EXPECT_EQ(read, all);
  ASSERT_EQ(read.FromDataText(u"rcon=1&rcoptions=-1&fson=0&eton=0&odon=0"), S_OK);
  EXPECT_EQ(read.regCleaner.options, 0xFFFFFFFFu) << "a mask written signed keeps its bits";

  CNqScheduleBase stratify;
  stratify.optimize.on = 1;
  // The added 0x40 belongs to no method word, so it is missing from the text and would be lost on
  // reading back.
  stratify.optimize.method = ScheduleMethod_Analyze | ScheduleMethod_Offline | ScheduleMethod_Stratify | 0x40;
  stratify.ToDataText(text);
  EXPECT_EQ(text, u"eton=0&fson=0&odmethod=analyze&odmethod=offline&odmethod=sp&odon=1&odvolumes=ALLDRIVES&rcon=0")
      << "bits above 16 are not written";
  // The writer uses sp for this method; the reader takes st for the same bit.
  ASSERT_EQ(read.FromDataText(u"rcon=0&fson=0&eton=0&odon=1&odvolumes=ALLDRIVES&odmethod=st"), S_OK);
  EXPECT_EQ(read.optimize.method, DWORD{ScheduleMethod_Stratify});
}

TEST(ScheduleText, TextsTheWriterMakesButTheReaderRefuses) {
  std::u16string text;
  CNqScheduleBase no_drives;
  no_drives.optimize.on = 1;
  no_drives.optimize.volumes.mode = CVolumeSelection::kListedDrives;
  // The writer does not refuse an empty drive list. It leaves a key without a value, which the
  // reader then rejects as an invalid argument.
  no_drives.ToDataText(text);
  EXPECT_NE(text.find(u"&odvolumes"), std::u16string::npos) << "the bare key";
  EXPECT_EQ(CNqScheduleBase().FromDataText(text), HRESULT(0x80070057));

  CNqScheduleBase no_method;
  no_method.optimize.on = 1;
  // Neither 0 nor 0x20 contains a bit that has a word, so no odmethod field is written and the
  // reader finds no method for a task that is on.
  for (DWORD method : {0u, 0x20u}) {
    no_method.optimize.method = method;
    no_method.ToDataText(text);
    EXPECT_EQ(text.find(u"odmethod"), std::u16string::npos);
    EXPECT_EQ(CNqScheduleBase().FromDataText(text), HRESULT(0x80070057));
  }

  CNqFullAutoScheduleBase no_timeout;
  no_timeout.timeout = 0;
  no_timeout.ToDataText(text);
  EXPECT_NE(text.find(u"&timeout=0"), std::u16string::npos);
  EXPECT_EQ(CNqFullAutoScheduleBase().FromDataText(text), HRESULT(0x80070057));
}

TEST(ScheduleText, AssigningTheBaseCopiesTheTasksOnly) {
  CNqFullAutoScheduleBase target;
  target.interval = 9;
  target.timeout = 7;
  target.processNames = {u"keep.exe"};
  // The cast selects the base class assignment, which replaces the four tasks and cannot reach the
  // interval, timeout and process names of the derived object.
  static_cast<CNqScheduleBase&>(target) = DiskTasks<CNqScheduleBase>();
  EXPECT_TRUE(target.SameTasks(DiskTasks<CNqScheduleBase>()));
  EXPECT_EQ(target.interval, 9);
  EXPECT_EQ(target.timeout, 7);
  EXPECT_EQ(target.processNames, std::vector<std::u16string>{u"keep.exe"});
}
