// Locale facts and date and time texts for the locales of the table, the
// user's overrides in the registry, and the buffer rules of the calls.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/locale.h"
#include "win/registry.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace {

// Checks the wide locale, date and time calls against a registry set up anew for each test. The
// fixture's helpers Date, Time and Info call with a fixed buffer and return the text without its
// NUL, so most checks come down to comparing strings, many of them in tables of cases. SetUser
// writes the user's settings under this key, and the tests expect the very next call to see them.
// The prefix must exist and the registry be initialised before a test writes anything, which SetUp
// takes care of.
const std::u16string kIntl = u"Control Panel\\International";

// The prefix sits in an optional because it is built with an argument in SetUp and destroyed in
// TearDown, not with the fixture object itself.
class LocaleTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps googletest from running the test body, so no test goes on with a
  // registry that was not initialised.
  void SetUp() override {
    test_prefix_.emplace("locale");
    prefix_ = test_prefix_->path();
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
  }
  void TearDown() override { test_prefix_.reset(); }
  // An ASSERT returns from the function it stands in, so a failed write is reported but the
  // calling test goes on.
  static void SetUser(const std::u16string& name, const std::u16string& value) {
    ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, kIntl, name, value), ERROR_SUCCESS);
  }
  // The call's result counts the NUL, hence n - 1. A failure is reported with its error code, and
  // the "<failed>" text then makes the caller's comparison fail too. With a null `format` the
  // locale's own picture is used, as `flags` select it.
  static std::u16string Date(LCID lcid, DWORD flags, const SYSTEMTIME& t, const char16_t* format = nullptr) {
    WCHAR buffer[64];
    const int n = GetDateFormatW(lcid, flags, &t, format, buffer, 64);
    EXPECT_GT(n, 0) << "error " << GetLastError();
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n - 1)) : u"<failed>";
  }
  static std::u16string Time(LCID lcid, DWORD flags, const SYSTEMTIME& t, const char16_t* format = nullptr) {
    WCHAR buffer[64];
    const int n = GetTimeFormatW(lcid, flags, &t, format, buffer, 64);
    EXPECT_GT(n, 0) << "error " << GetLastError();
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n - 1)) : u"<failed>";
  }
  // Meant for text results: with LOCALE_RETURN_NUMBER the call gives 2 and a raw DWORD, which this
  // would cut to a single unit.
  static std::u16string Info(LCID lcid, LCTYPE type) {
    WCHAR buffer[80];
    const int n = GetLocaleInfoW(lcid, type, buffer, 80);
    EXPECT_GT(n, 0) << "error " << GetLastError();
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n - 1)) : u"<failed>";
  }
  std::optional<TestPrefix> test_prefix_;
  std::filesystem::path prefix_;
};

// 2026-03-07 was a Saturday; the caller's day of week is wrong on purpose.
const SYSTEMTIME kMorning = {2026, 3, 2, 7, 9, 5, 4, 0};
// The third field is the day of week, here 0 for Sunday, though the date is a Monday; the tests
// expect "Mon", so the name must come from the date.
const SYSTEMTIME kAfternoon = {2026, 11, 0, 23, 14, 5, 9, 500};
// Hour 0 and year 2000 are the edge values: "12 AM" on a 12-hour clock, "00" on a 24-hour one and
// for a two-digit year.
const SYSTEMTIME kMidnight = {2000, 1, 6, 1, 0, 0, 0, 0};

TEST_F(LocaleTest, EachLocaleFormatsDatesAndTimesItsOwnWay) {
  struct Case {
    LCID lcid;
    // `order` is the text expected for the date order types: "0" month first, "1" day first, "2"
    // year first.
    const char16_t *short_date, *long_date, *time_morning, *time_afternoon, *order;
  };
  // The two Spanish ids, 0x040A and 0x0C0A, must give equal texts. Padding follows the picture: h
  // or H gives "9:05:04", HH gives "09:05:04".
  const Case cases[] = {
      {0x0409, u"3/7/2026", u"Saturday, March 7, 2026", u"9:05:04 AM", u"2:05:09 PM", u"0"},
      {0x0407, u"07.03.2026", u"Samstag, 7. M\u00E4rz 2026", u"09:05:04", u"14:05:09", u"1"},
      {0x040C, u"07/03/2026", u"samedi 7 mars 2026", u"09:05:04", u"14:05:09", u"1"},
      {0x0411, u"2026/03/07", u"2026\u5E743\u67087\u65E5", u"9:05:04", u"14:05:09", u"2"},
      {0x0804, u"2026/3/7", u"2026\u5E743\u67087\u65E5", u"9:05:04", u"14:05:09", u"2"},
      {0x040A, u"07/03/2026", u"s\u00E1bado, 07 de marzo de 2026", u"9:05:04", u"14:05:09", u"1"},
      {0x0C0A, u"07/03/2026", u"s\u00E1bado, 07 de marzo de 2026", u"9:05:04", u"14:05:09", u"1"},
      {0x0412, u"2026-03-07", u"2026\uB144 3\uC6D4 7\uC77C \uD1A0\uC694\uC77C", u"\uC624\uC804 9:05:04",
       u"\uC624\uD6C4 2:05:09", u"2"},
      {0x041D, u"2026-03-07", u"den 7 mars 2026", u"09:05:04", u"14:05:09", u"2"},
  };
  for (const Case& c : cases) {
    // Adds the row's id in hex to a failure message, since the checks below are the same lines for
    // every locale.
    SCOPED_TRACE(testing::Message() << std::hex << c.lcid);
    EXPECT_EQ(Date(c.lcid, DATE_SHORTDATE, kMorning), c.short_date);
    // Without a flag the short date is the default.
    EXPECT_EQ(Date(c.lcid, 0, kMorning), c.short_date);
    EXPECT_EQ(Date(c.lcid, DATE_LONGDATE, kMorning), c.long_date);
    EXPECT_EQ(Time(c.lcid, 0, kMorning), c.time_morning);
    EXPECT_EQ(Time(c.lcid, 0, kAfternoon), c.time_afternoon);
    // Both order types must agree, although one is named for the long date; NumberOf answers them
    // with the same DateOrder call.
    EXPECT_EQ(Info(c.lcid, LOCALE_ILDATE), c.order);
    EXPECT_EQ(Info(c.lcid, LOCALE_IDATE), c.order);
  }
}

TEST_F(LocaleTest, PicturesExpandEveryLetter) {
  struct Case {
    const char16_t* picture;
    // A pointer, so that each row can pick the moment that shows its edge case.
    const SYSTEMTIME* time;
    const char16_t* date;
  };
  // One y or two give the year's last two digits, padded only for two: 2026 gives "26" for y, and
  // 2000 gives "00" for yy. Inside quotes a doubled quote stands for one apostrophe, so 'o''clock'
  // gives o'clock.
  const Case dates[] = {
      {u"M/d/yyyy", &kMorning, u"3/7/2026"},
      {u"dd.MM.yyyy", &kMorning, u"07.03.2026"},
      {u"MM-dd-yy", &kMidnight, u"01-01-00"},
      {u"y", &kMorning, u"26"},
      {u"ddd MMM d", &kAfternoon, u"Mon Nov 23"},
      {u"dddd, MMMM dd", &kMidnight, u"Saturday, January 01"},
      {u"'Today is' d 'o''clock' yyyy", &kMorning, u"Today is 7 o'clock 2026"},
      {u"yyyyMMdd", &kAfternoon, u"20261123"},
  };
  for (const Case& c : dates) EXPECT_EQ(Date(0x409, 0, *c.time, c.picture), c.date) << win::ToUtf8(c.picture);

  // Hour 14 is "02" for hh, "2" for h and "14" for H. A single t takes just the first letter of
  // the marker, and minutes and seconds are padded only when doubled.
  const Case times[] = {
      {u"h:mm:ss tt", &kMorning, u"9:05:04 AM"},
      {u"hh:mm:ss tt", &kAfternoon, u"02:05:09 PM"},
      {u"HH:mm", &kMorning, u"09:05"},
      {u"H:m:s t", &kAfternoon, u"14:5:9 P"},
      {u"h tt", &kMidnight, u"12 AM"},
      {u"HH:mm:ss", &kMidnight, u"00:00:00"},
      {u"'at' h 'o''clock'", &kAfternoon, u"at 2 o'clock"},
  };
  for (const Case& c : times) EXPECT_EQ(Time(0x409, 0, *c.time, c.picture), c.date) << win::ToUtf8(c.picture);
  // Names follow the locale asked for.
  EXPECT_EQ(Date(0x407, 0, kAfternoon, u"dddd d. MMMM"), u"Montag 23. November");
}

TEST_F(LocaleTest, TimeFlagsDropFieldsWithTheirSeparators) {
  // From "h:mm:ss tt" the seconds go with the colon before them, while the space and marker stay.
  // Without minutes too, "2 PM" is left.
  EXPECT_EQ(Time(0x409, TIME_NOSECONDS, kAfternoon), u"2:05 PM");
  EXPECT_EQ(Time(0x409, TIME_NOMINUTESORSECONDS, kAfternoon), u"2 PM");
  EXPECT_EQ(Time(0x409, TIME_NOTIMEMARKER, kAfternoon), u"2:05:09");
  // Forcing 24 hours also removes the marker, though the picture has one.
  EXPECT_EQ(Time(0x409, TIME_FORCE24HOURFORMAT, kAfternoon), u"14:05:09");
  // The hour keeps the width of its picture: a single h gives "9", while the German HH on the next
  // line gives "09".
  EXPECT_EQ(Time(0x409, TIME_FORCE24HOURFORMAT | TIME_NOSECONDS, kMorning), u"9:05");
  EXPECT_EQ(Time(0x407, TIME_NOSECONDS, kMorning), u"09:05");
  // A leading marker takes the text after it.
  EXPECT_EQ(Time(0x412, TIME_NOTIMEMARKER, kAfternoon), u"2:05:09");
  // The flags work on a picture passed in as well as on the locale's own.
  EXPECT_EQ(Time(0x409, TIME_NOSECONDS, kAfternoon, u"hh:mm:ss tt"), u"02:05 PM");
}

TEST_F(LocaleTest, DefaultLocalesFollowTheRegistry) {
  // Nothing has been written yet, so both defaults are expected to be US English.
  EXPECT_EQ(Date(LOCALE_USER_DEFAULT, DATE_SHORTDATE, kMorning), u"3/7/2026");
  EXPECT_EQ(Date(LOCALE_SYSTEM_DEFAULT, 0, kMorning), u"3/7/2026");
  EXPECT_EQ(Time(LOCALE_SYSTEM_DEFAULT, 0, kMorning), u"9:05:04 AM");

  // The user's locale is stored as eight hex digits and the system's, further down, as four. No
  // reset follows the write, so the calls have to read the registry anew.
  SetUser(u"Locale", u"00000407");
  EXPECT_EQ(Date(LOCALE_USER_DEFAULT, DATE_SHORTDATE, kMorning), u"07.03.2026");
  EXPECT_EQ(Time(LOCALE_USER_DEFAULT, 0, kMorning), u"09:05:04");
  EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE), u"German");
  // The system default has its own setting and must not move with the user's.
  EXPECT_EQ(Date(LOCALE_SYSTEM_DEFAULT, 0, kMorning), u"3/7/2026");

  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language",
                                     u"Default", u"0411"),
            ERROR_SUCCESS);
  EXPECT_EQ(Date(LOCALE_SYSTEM_DEFAULT, 0, kMorning), u"2026/03/07");
}

TEST_F(LocaleTest, UserOverridesApplyToTheUsersOwnLocaleOnly) {
  // The new values differ from the US row, so a text from the table can be told from one the user
  // set.
  SetUser(u"sShortDate", u"dd-MMM-yy");
  SetUser(u"sTimeFormat", u"HH.mm");
  SetUser(u"iDate", u"1");
  SetUser(u"sDecimal", u",");
  SetUser(u"s2359", u"pm");
  EXPECT_EQ(Date(LOCALE_USER_DEFAULT, DATE_SHORTDATE, kMorning), u"07-Mar-26");
  // Naming 0x409 outright counts as the user's own locale as well, because Lookup compares
  // resolved ids.
  EXPECT_EQ(Date(0x409, 0, kMorning), u"07-Mar-26");
  EXPECT_EQ(Time(LOCALE_USER_DEFAULT, 0, kAfternoon), u"14.05");
  // The marker text comes from the overrides even when the caller brings the picture.
  EXPECT_EQ(Time(LOCALE_USER_DEFAULT, 0, kAfternoon, u"h tt"), u"2 pm");
  EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_ILDATE), u"1");
  EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE), u"dd-MMM-yy");
  EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT), u"HH.mm");
  EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL), u",");
  // Asked not to, or for another locale, the table's values hold.
  EXPECT_EQ(Date(LOCALE_USER_DEFAULT, DATE_SHORTDATE | LOCALE_NOUSEROVERRIDE, kMorning), u"3/7/2026");
  // The flag is combined with the type here, and GetLocaleInfoW must separate the two before it
  // can recognise the type.
  EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE | LOCALE_NOUSEROVERRIDE), u"M/d/yyyy");
  EXPECT_EQ(Date(0x407, 0, kMorning), u"07.03.2026");
  EXPECT_EQ(Info(0x407, LOCALE_SDECIMAL), u",");

  // An order outside 0-2 is ignored and the short date decides it; an
  // empty picture would blank every date, so it is ignored too.
  SetUser(u"iDate", u"7");
  SetUser(u"sShortDate", u"");
  // With both values ignored, the table's "M/d/yyyy" decides, and its leading M gives 0.
  EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_ILDATE), u"0");
  EXPECT_EQ(Date(LOCALE_USER_DEFAULT, 0, kMorning), u"3/7/2026");
  SetUser(u"sShortDate", u"yyyy.MM.dd");
  // iDate still holds the ignored "7", so this 2 comes from the y that starts the new picture.
  EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_IDATE), u"2");
}

TEST_F(LocaleTest, LocaleInfoTexts) {
  struct Case {
    LCID lcid;
    LCTYPE type;
    const char16_t* text;
  };
  // Covers the special paths of TextOf: the hex language id, numbers given as decimal text, the
  // day rotation that puts Sunday at offset 6, and December at offset 11. The two Spanish ids must
  // differ in their abbreviated name.
  const Case cases[] = {
      {0x409, LOCALE_SSHORTDATE, u"M/d/yyyy"},
      {0x409, LOCALE_STIMEFORMAT, u"h:mm:ss tt"},
      {0x409, LOCALE_SDATE, u"/"},
      {0x409, LOCALE_STIME, u":"},
      {0x409, LOCALE_SDECIMAL, u"."},
      {0x409, LOCALE_STHOUSAND, u","},
      {0x409, LOCALE_SENGLANGUAGE, u"English"},
      {0x409, LOCALE_SISO639LANGNAME, u"en"},
      {0x409, LOCALE_SISO3166CTRYNAME, u"US"},
      {0x409, LOCALE_ILANGUAGE, u"0409"},
      {0x409, LOCALE_ITIME, u"0"},
      {0x409, LOCALE_S1159, u"AM"},
      {0x409, LOCALE_SDAYNAME1, u"Monday"},
      {0x409, LOCALE_SDAYNAME1 + 6, u"Sunday"},
      {0x409, LOCALE_SMONTHNAME1 + 11, u"December"},
      {0x407, LOCALE_SSHORTDATE, u"dd.MM.yyyy"},
      {0x407, LOCALE_ITIME, u"1"},
      {0x407, LOCALE_SISO639LANGNAME, u"de"},
      {0x40C, LOCALE_SENGLANGUAGE, u"French"},
      {0x411, LOCALE_SISO639LANGNAME, u"ja"},
      {0x411, LOCALE_IDEFAULTANSICODEPAGE, u"932"},
      {0x804, LOCALE_SENGLANGUAGE, u"Chinese"},
      {0x0C0A, LOCALE_SABBREVLANGNAME, u"ESN"},
      {0x040A, LOCALE_SABBREVLANGNAME, u"ESP"},
      {0x412, LOCALE_STIMEFORMAT, u"tt h:mm:ss"},
      {0x41D, LOCALE_SENGLANGUAGE, u"Swedish"},
      {0x41D, LOCALE_SNAME, u"sv-SE"},
      {0x10407, LOCALE_SENGLANGUAGE, u"German"},  // a sort id changes nothing
      {0x809, LOCALE_SENGLANGUAGE, u"English"},   // another country of a known language
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.lcid << " " << c.type);
    EXPECT_EQ(Info(c.lcid, c.type), c.text);
  }
  // Two WCHARs are exactly the room a DWORD needs, and the call reports 2 units, not 4 bytes.
  WCHAR number[2];
  ASSERT_EQ(GetLocaleInfoW(0x407, LOCALE_ILDATE | LOCALE_RETURN_NUMBER, number, 2), 2);
  DWORD value = 0;
  // Copied bytewise because a WCHAR array need not be aligned for a DWORD.
  std::memcpy(&value, number, sizeof value);
  EXPECT_EQ(value, 1u);
}

TEST_F(LocaleTest, BuffersAndErrors) {
  // The size query counts the NUL and writes nothing.
  EXPECT_EQ(GetDateFormatW(0x409, DATE_SHORTDATE, &kMorning, nullptr, nullptr, 0), 9);
  // "9:05:04 AM" is 10 units, and the NUL makes 11.
  EXPECT_EQ(GetTimeFormatW(0x409, 0, &kMorning, nullptr, nullptr, 0), 11);
  EXPECT_EQ(GetLocaleInfoW(0x409, LOCALE_SSHORTDATE, nullptr, 0), 9);

  // Exactly the room for "3/7/2026" and its NUL, so size 9 must succeed and size 8 must fail.
  WCHAR small[9];
  EXPECT_EQ(GetDateFormatW(0x409, 0, &kMorning, nullptr, small, 9), 9);
  EXPECT_EQ(std::u16string(small), u"3/7/2026");
  // Cleared before each failing call, so that an error left by an earlier call cannot pass for the
  // one expected.
  SetLastError(0);
  EXPECT_EQ(GetDateFormatW(0x409, 0, &kMorning, nullptr, small, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  SetLastError(0);
  EXPECT_EQ(GetTimeFormatW(0x409, 0, &kMorning, nullptr, small, 9), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  SetLastError(0);
  EXPECT_EQ(GetLocaleInfoW(0x409, LOCALE_SLONGDATE, small, 9), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  WCHAR buffer[64];
  SYSTEMTIME bad_day = kMorning;
  bad_day.wMonth = 2;
  bad_day.wDay = 29;  // 2026 is no leap year
  // Copied after month and day are set, so it differs from bad_day in the year alone: 29 February
  // exists in 2024.
  SYSTEMTIME leap = bad_day;
  leap.wYear = 2024;
  SYSTEMTIME bad_hour = kMorning;
  bad_hour.wHour = 24;
  struct Failure {
    const char* what;
    // Wraps calls to three different functions in one type so that they fit one table. The lambdas
    // capture by reference, so the times and the buffer must be declared before the table and
    // outlive it.
    std::function<int()> call;
    DWORD error;
  };
  // Bad times, sizes and locales are expected to give ERROR_INVALID_PARAMETER; unknown or clashing
  // flags and unknown types give ERROR_INVALID_FLAGS. A date picture together with DATE_SHORTDATE
  // counts as a clash, since both choose the format.
  const Failure failures[] = {
      {"no such day", [&] { return GetDateFormatW(0x409, 0, &bad_day, nullptr, buffer, 64); }, ERROR_INVALID_PARAMETER},
      {"no such hour", [&] { return GetTimeFormatW(0x409, 0, &bad_hour, nullptr, buffer, 64); },
       ERROR_INVALID_PARAMETER},
      {"unknown locale", [&] { return GetDateFormatW(0x0436, 0, &kMorning, nullptr, buffer, 64); },
       ERROR_INVALID_PARAMETER},
      {"short and long",
       [&] { return GetDateFormatW(0x409, DATE_SHORTDATE | DATE_LONGDATE, &kMorning, nullptr, buffer, 64); },
       ERROR_INVALID_FLAGS},
      {"picture and flag", [&] { return GetDateFormatW(0x409, DATE_SHORTDATE, &kMorning, u"d", buffer, 64); },
       ERROR_INVALID_FLAGS},
      {"unknown time flag", [&] { return GetTimeFormatW(0x409, 0x100, &kMorning, nullptr, buffer, 64); },
       ERROR_INVALID_FLAGS},
      {"size without buffer", [&] { return GetDateFormatW(0x409, 0, &kMorning, nullptr, nullptr, 64); },
       ERROR_INVALID_PARAMETER},
      {"negative size", [&] { return GetDateFormatW(0x409, 0, &kMorning, nullptr, buffer, -1); },
       ERROR_INVALID_PARAMETER},
      {"unknown type", [&] { return GetLocaleInfoW(0x409, 0x7777, buffer, 64); }, ERROR_INVALID_FLAGS},
      {"info of unknown locale", [&] { return GetLocaleInfoW(0x0436, LOCALE_SDECIMAL, buffer, 64); },
       ERROR_INVALID_PARAMETER},
  };
  for (const Failure& f : failures) {
    SetLastError(0);
    EXPECT_EQ(f.call(), 0) << f.what;
    EXPECT_EQ(GetLastError(), f.error) << f.what;
  }
  // Shows that the rejection above was due to the year, not to the day as such.
  EXPECT_EQ(Date(0x409, 0, leap), u"2/29/2024");
}

// The stored locale belongs to the thread, not to the fixture, so it outlives this test on the
// thread that runs it; the test ends with the user's default set again.
TEST_F(LocaleTest, ThreadLocaleIsPerThread) {
  EXPECT_EQ(GetThreadLocale(), 0x409u);
  EXPECT_TRUE(SetThreadLocale(0x407));
  EXPECT_EQ(GetThreadLocale(), 0x407u);
  LCID other = 0;
  // The new thread starts with nothing set and so reports the user's default, not the 0x407 of its
  // creator. join() must finish before `other` is read.
  std::thread([&other] { other = GetThreadLocale(); }).join();
  EXPECT_EQ(other, 0x409u);
  SetLastError(0);
  EXPECT_FALSE(SetThreadLocale(0x0436));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The refused id must not have replaced the earlier one.
  EXPECT_EQ(GetThreadLocale(), 0x407u);
  EXPECT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
  EXPECT_EQ(GetThreadLocale(), 0x409u);
  EXPECT_TRUE(IsValidLocale(0x41D, LCID_SUPPORTED));
  EXPECT_FALSE(IsValidLocale(0x0436, LCID_SUPPORTED));
}

}  // namespace
