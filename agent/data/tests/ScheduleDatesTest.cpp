// Dates and day lists of imported schedules, checked against the
// platform's own SYSTEMTIME conversions.
#include <gtest/gtest.h>

#include <limits>

#include "agent/data/ScheduleDates.h"

namespace {

// Builds the expected dates through the platform, so the parser is not checked against its own
// arithmetic. Seconds stay zero, and a failed conversion marks the test as failed but still
// returns.
DATE Automation(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  DATE date = 0;
  EXPECT_TRUE(SystemTimeToVariantTime(&time, &date));
  return date;
}

TEST(ScheduleDatesTest, ParseDateTimeReadsMonthDayYearAndHourMinute) {
  struct Case {
    std::u16string date, time;
    HRESULT result;
    DATE expected;
  };
  // Carrying works from the first of the period: 2/30/2009 lies two days past the 28 days of
  // February and gives March 2, and 24:90 adds one day, one hour and thirty minutes. A zero month,
  // day or year is refused instead of being carried backwards, while a zero hour or minute is
  // valid.
  const Case cases[] = {
      {u"12/31/2009", u"23:30", S_OK, Automation(2009, 12, 31, 23, 30)},
      {u"/12//31/2009/", u":23::30:", S_OK, Automation(2009, 12, 31, 23, 30)},  // empty pieces dropped
      {u"1/2/2010", u"7:00", S_OK, Automation(2010, 1, 2, 7, 0)},
      {u"12x/31y/2009z", u"23h:30m", S_OK, Automation(2009, 12, 31, 23, 30)},  // leading digits
      {u"2/29/2012", u"0:0", S_OK, Automation(2012, 2, 29)},
      // Values beyond their range carry over.
      {u"13/1/2009", u"0:00", S_OK, Automation(2010, 1, 1)},
      {u"2/30/2009", u"0:00", S_OK, Automation(2009, 3, 2)},
      {u"12/31/2009", u"24:90", S_OK, Automation(2010, 1, 1, 1, 30)},
      {u"2009-12-31", u"23:30", E_INVALIDARG, 0},
      {u"12/0/2009", u"23:30", E_INVALIDARG, 0},
      {u"0/31/2009", u"23:30", E_INVALIDARG, 0},
      {u"12/31/0", u"23:30", E_INVALIDARG, 0},
      {u"12/31/x", u"23:30", E_INVALIDARG, 0},
      {u"12/31/2009/1", u"23:30", E_INVALIDARG, 0},
      {u"12/31/2009", u"23", E_INVALIDARG, 0},
      {u"12/31/2009", u"23:30:15", E_INVALIDARG, 0},
      {u"", u"", E_INVALIDARG, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date.begin(), c.date.end()) + " " + std::string(c.time.begin(), c.time.end()));
    DATE date = -1;
    ASSERT_EQ(ParseDateTime(c.date, c.time, date), c.result);
    if (c.result == S_OK) {
      // The tolerance is in days, so 1e-9 is less than a tenth of a millisecond; it absorbs
      // floating-point rounding without hiding a wrong minute.
      EXPECT_NEAR(date, c.expected, 1e-9);
    }
  }
  // Runs of digits far beyond any calendar give some date, not an overflow.
  DATE date = 0;
  // Only the result is checked, because the date such digits produce is not part of the contract.
  EXPECT_EQ(ParseDateTime(u"99999999999999/99999999999/99999999999", u"99999999999:99999999999", date), S_OK);
}

TEST(ScheduleDatesTest, TodayTextParsesBackToToday) {
  const std::u16string today = TodayText();
  EXPECT_EQ(today.find(u"/0"), std::u16string::npos) << "no leading zeros";
  DATE date = 0;
  ASSERT_EQ(ParseDateTime(today, u"0:00", date), S_OK);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  if (now.wHour == 23 && now.wMinute == 59) GTEST_SKIP() << "at midnight the day may have turned";
  EXPECT_EQ(date, Automation(now.wYear, now.wMonth, now.wDay));
}

TEST(ScheduleDatesTest, WeekdayOfAgreesWithThePlatformCalendar) {
  // Starting at noon keeps each step half a day away from midnight, so rounding cannot move a date
  // into the neighbouring day. The range includes the leap day of 2000.
  for (DATE date = Automation(1999, 1, 1, 12); date < Automation(2031, 1, 1); date += 1) {
    SYSTEMTIME time{};
    ASSERT_TRUE(VariantTimeToSystemTime(date, &time));
    // SYSTEMTIME counts Sunday as 0, whereas WeekdayOf counts it as 1, so the days here run from 1
    // to 7.
    ASSERT_EQ(WeekdayOf(date), time.wDayOfWeek + 1) << date;
  }
}

// The step goes forward only and is zero when the date already falls on the wanted day. From
// Sunday 12/27/2009, day 7 lies six days on, at 1/2/2010, with 23:30 unchanged across the year's
// end.
TEST(ScheduleDatesTest, StepToWeekdayCountsTheDaysOwnDayAndKeepsTheTime) {
  const DATE sunday = Automation(2009, 12, 27, 23, 30);
  const DATE saturday = Automation(2009, 12, 26, 8, 0);
  EXPECT_EQ(StepToWeekday(sunday, 1), sunday);
  EXPECT_EQ(StepToWeekday(sunday, 2), Automation(2009, 12, 28, 23, 30));
  EXPECT_EQ(StepToWeekday(sunday, 7), Automation(2010, 1, 2, 23, 30));
  EXPECT_EQ(StepToWeekday(saturday, 7), saturday);
  EXPECT_EQ(StepToWeekday(saturday, 1), Automation(2009, 12, 27, 8, 0));
  for (std::int32_t day = 1; day <= 7; ++day) {
    const DATE stepped = StepToWeekday(sunday, day);
    EXPECT_EQ(WeekdayOf(stepped), day);
    // Seven days would mean that the start's own weekday had been skipped.
    EXPECT_LE(stepped - sunday, 6.0);
  }
}

TEST(ScheduleDatesTest, StepToWeekdayReturnsAtOnceForADayOutsideTheWeek) {
  const DATE start = Automation(2009, 12, 27, 3, 0);
  // A policy DayOfWeek of 9, and a config.ini DayOfTheWeek of -8 after the
  // import's ((d + 6) mod 7) + 1 with the remainder signed as the dividend.
  const std::int32_t config_day = ((-8 + 6) % 7) + 1;
  ASSERT_EQ(config_day, -1);
  // No date ever has such a weekday, so stepping day by day until one matched would not end. The
  // values 0 and 8 are the nearest on either side of the valid range, and the two limits cover the
  // extremes of the type.
  for (std::int32_t day :
       {9, config_day, 0, 8, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(StepToWeekday(start, day), start) << day;
  }
}

TEST(ScheduleDatesTest, ParseWeekdaysKeepsDistinctDaysOfTheWeek) {
  EXPECT_EQ(ParseWeekdays(u"1, 3,\t5 9"), (std::set<std::int32_t>{1, 3, 5}));
  EXPECT_EQ(ParseWeekdays(u""), std::set<std::int32_t>{});
  // Spaces, tabs, commas and line breaks all separate, and empty pieces are dropped. The second 7
  // merges with the first, 0, 8 and -1 are out of range, and 3x counts as 3 by its leading digit.
  EXPECT_EQ(ParseWeekdays(u"7\r\n7,,0 8 -1 3x\n"), (std::set<std::int32_t>{3, 7}));
  // A number too large for the type is dropped rather than wrapped into a valid day, and reading
  // goes on with the next piece.
  EXPECT_EQ(ParseWeekdays(u"99999999999999999999 2"), std::set<std::int32_t>{2});
}

}  // namespace
