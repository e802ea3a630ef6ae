// CDateTime: OLE dates, FILETIMEs and the clocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "kvdb/DateTime.h"

using kvdb::CDateTime;

namespace {

// Checks CDateTime's conversions between OLE dates, FILETIMEs and SYSTEMTIMEs, and its two clocks.
// Expected times are compared field by field through this helper, which also demands zero
// milliseconds. The clock test changes the process's time zone and puts it back at the end.
void ExpectTime(const SYSTEMTIME& t, int year, int month, int day, int hour, int minute, int second) {
  EXPECT_EQ(t.wYear, year);
  EXPECT_EQ(t.wMonth, month);
  EXPECT_EQ(t.wDay, day);
  EXPECT_EQ(t.wHour, hour);
  EXPECT_EQ(t.wMinute, minute);
  EXPECT_EQ(t.wSecond, second);
  EXPECT_EQ(t.wMilliseconds, 0);
}

}  // namespace

TEST(DateTime, ConvertsOleDates) {
  ExpectTime(CDateTime(2.5).AsSystemtime(), 1900, 1, 1, 12, 0, 0);
  EXPECT_EQ(CDateTime(2.5).AsOledate(), 2.5);
  ExpectTime(CDateTime(0.0).AsSystemtime(), 1899, 12, 30, 0, 0, 0);
  ExpectTime(CDateTime(34000.0).AsSystemtime(), 1993, 1, 31, 0, 0, 0);
  EXPECT_EQ(CDateTime(34000.0).AsOledate(), 34000.0);

  // A default date has zero in its fields, unlike OLE date 0.0, which is 30 December 1899.
  const SYSTEMTIME zero = CDateTime().AsSystemtime();
  EXPECT_EQ(zero.wYear, 0);
  EXPECT_EQ(zero.wMonth, 0);
  EXPECT_EQ(zero.wDay, 0);
}

TEST(DateTime, ConvertsFileTimesAndCopies) {
  // The third field is the day of the week, left 0; the day is 13.
  SYSTEMTIME time{2026, 12, 0, 13, 19, 5, 7, 0};
  const CDateTime date(time);
  const FILETIME file_time = date.AsFiletime();
  ExpectTime(CDateTime(file_time).AsSystemtime(), 2026, 12, 13, 19, 5, 7);
  CDateTime copy(date);
  CDateTime assigned;
  assigned = copy;
  assigned = assigned;
  ExpectTime(assigned.AsSystemtime(), 2026, 12, 13, 19, 5, 7);
  EXPECT_EQ(CDateTime(date.AsOledate()).AsOledate(), date.AsOledate());
}

TEST(DateTime, LocalClockDiffersFromUtcByTheZoneOffset) {
  const char* old_tz = std::getenv("TZ");
  // Copied, because setenv may invalidate the pointer from getenv.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  const double before = CDateTime::GetGurrentUtc().AsOledate();
  const double local = CDateTime::GetGurrentLocal().AsOledate();
  const double after = CDateTime::GetGurrentUtc().AsOledate();
  const double second = 1.0 / 86400.0;
  // EST5 is five hours behind UTC, 5/24 of a day; one second allows for rounding.
  EXPECT_GE(local, before - 5.0 / 24.0 - second);
  EXPECT_LE(local, after - 5.0 / 24.0 + second);
  if (old_tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
