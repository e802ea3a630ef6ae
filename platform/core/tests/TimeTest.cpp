// SYSTEMTIME, FILETIME and OLE DATE conversions, time zones and clocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "win/time.h"

namespace {

SYSTEMTIME Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

void ExpectFields(const SYSTEMTIME& st, int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  EXPECT_EQ(st.wYear, y);
  EXPECT_EQ(st.wMonth, mo);
  EXPECT_EQ(st.wDay, d);
  EXPECT_EQ(st.wHour, h);
  EXPECT_EQ(st.wMinute, mi);
  EXPECT_EQ(st.wSecond, s);
  EXPECT_EQ(st.wMilliseconds, ms);
}

uint64_t Ticks(const FILETIME& ft) { return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }
FILETIME Ft(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// Sets TZ for one test and restores the previous value.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) had_ = true, old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTz() {
    had_ ? setenv("TZ", old_.c_str(), 1) : unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace

TEST(OleDate, KnownPairsConvertBothWays) {
  struct Case {
    double date;
    SYSTEMTIME st;
    int day_of_week;
  } cases[] = {
      {0.0, Make(1899, 12, 30), 6},
      {2.5, Make(1900, 1, 1, 12), 1},
      {-1.25, Make(1899, 12, 29, 6), 5},
      {-1.0, Make(1899, 12, 29), 5},
      {34000.0, Make(1993, 1, 31), 0},
      {25569.0, Make(1970, 1, 1), 4},
      {949998.0, Make(4501, 1, 1), 6},  // the "no date" value
      {-657434.0, Make(100, 1, 1), 5},
      {2958465.0 + 86399.0 / 86400.0, Make(9999, 12, 31, 23, 59, 59), 5},
      {45351.0 + (13 * 3600 + 45 * 60 + 30) / 86400.0, Make(2024, 2, 29, 13, 45, 30), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    SYSTEMTIME st = c.st;
    double date = -99;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
    EXPECT_DOUBLE_EQ(date, c.date);
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
    ExpectFields(back, c.st.wYear, c.st.wMonth, c.st.wDay, c.st.wHour, c.st.wMinute, c.st.wSecond);
    EXPECT_EQ(back.wDayOfWeek, c.day_of_week);
  }
}

TEST(OleDate, WholeSecondsNoZoneAndRange) {
  SYSTEMTIME st = Make(2001, 6, 15, 10, 20, 30, 999);  // milliseconds are ignored
  double date = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
  SYSTEMTIME back{};
  ASSERT_TRUE(VariantTimeToSystemTime(date, &back));
  ExpectFields(back, 2001, 6, 15, 10, 20, 30, 0);
  // Half a second rounds to the nearest second, even across midnight.
  ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 0.4 / 86400.0, &back));
  ExpectFields(back, 1899, 12, 31, 0, 0, 0);
  // -0.5 is noon of day 0: the fraction counts forward from the day.
  ASSERT_TRUE(VariantTimeToSystemTime(-0.5, &back));
  ExpectFields(back, 1899, 12, 30, 12, 0, 0);

  EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &back));
  EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &back));
  st = Make(99, 12, 31);
  EXPECT_FALSE(SystemTimeToVariantTime(&st, &date));
  st = Make(2001, 2, 29);  // rolls into March
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
  ASSERT_TRUE(VariantTimeToSystemTime(date, &back));
  ExpectFields(back, 2001, 3, 1, 0, 0, 0);
  st = Make(2001, 2, 0);  // the last day of January
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
  ASSERT_TRUE(VariantTimeToSystemTime(date, &back));
  ExpectFields(back, 2001, 1, 31, 0, 0, 0);
  st = Make(2001, 4, 32);
  EXPECT_FALSE(SystemTimeToVariantTime(&st, &date));
  st = Make(2001, 4, 10, 24);
  EXPECT_FALSE(SystemTimeToVariantTime(&st, &date));
  st = Make(2001, 13, 1);
  EXPECT_FALSE(SystemTimeToVariantTime(&st, &date));
}

TEST(FileTime, KnownPairsConvertBothWays) {
  struct Case {
    uint64_t ticks;
    SYSTEMTIME st;
    int day_of_week;
  } cases[] = {
      {0, Make(1601, 1, 1), 1},
      {116444736000000000ull, Make(1970, 1, 1), 4},
      {125911584000000000ull, Make(2000, 1, 1), 6},
      {133536879301230000ull, Make(2024, 2, 29, 13, 45, 30, 123), 4},
      {2650467743999990000ull, Make(9999, 12, 31, 23, 59, 59, 999), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(Ticks(ft), c.ticks);
    SYSTEMTIME back{};
    const FILETIME in = Ft(c.ticks);
    ASSERT_TRUE(FileTimeToSystemTime(&in, &back));
    ExpectFields(back, c.st.wYear, c.st.wMonth, c.st.wDay, c.st.wHour, c.st.wMinute, c.st.wSecond, c.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.day_of_week);
  }
  // Sub-millisecond ticks are dropped, not rounded.
  const FILETIME odd = Ft(116444736000000000ull + 9999);
  SYSTEMTIME st{};
  ASSERT_TRUE(FileTimeToSystemTime(&odd, &st));
  EXPECT_EQ(st.wMilliseconds, 0);
  const FILETIME negative = Ft(0x8000000000000000ull);
  EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
  const SYSTEMTIME early = Make(1600, 12, 31);
  FILETIME ft;
  EXPECT_FALSE(SystemTimeToFileTime(&early, &ft));
  const FILETIME a = Ft(5), b = Ft(7);
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

TEST(TimeZone, LocalFileTimeUsesTheBiasInForceNowForEveryDate) {
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  TIME_ZONE_INFORMATION info{};
  const DWORD which = GetTimeZoneInformation(&info);
  ASSERT_TRUE(which == TIME_ZONE_ID_STANDARD || which == TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(info.Bias, -60);
  EXPECT_EQ(info.StandardBias, 0);
  EXPECT_EQ(info.DaylightBias, -60);
  EXPECT_EQ(info.DaylightDate.wMonth, 3);
  EXPECT_EQ(info.DaylightDate.wDay, 5);  // last
  EXPECT_EQ(info.DaylightDate.wDayOfWeek, 0);
  EXPECT_EQ(info.DaylightDate.wHour, 2);
  EXPECT_EQ(info.StandardDate.wMonth, 10);
  EXPECT_EQ(info.StandardDate.wHour, 3);
  EXPECT_EQ(info.StandardName[0], u'C');

  const LONG bias_now = info.Bias + (which == TIME_ZONE_ID_DAYLIGHT ? info.DaylightBias : info.StandardBias);
  const int64_t shift = -int64_t{bias_now} * 60 * 10'000'000;
  for (uint64_t t : {125911584000000000ull /* January */, 133536879301230000ull, 133640000000000000ull /* July */}) {
    const FILETIME utc = Ft(t);
    FILETIME local{}, back{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(static_cast<int64_t>(Ticks(local) - t), shift);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Ticks(back), t);
  }

  // The zone's own rules, applied to the date given.
  SYSTEMTIME winter = Make(2023, 1, 15, 12), summer = Make(2023, 7, 15, 12), local{};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&info, &winter, &local));
  EXPECT_EQ(local.wHour, 13);
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&info, &summer, &local));
  EXPECT_EQ(local.wHour, 14);
}

TEST(TimeZone, ZoneWithoutDaylightTime) {
  ScopedTz tz("EST5");
  TIME_ZONE_INFORMATION info{};
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(info.Bias, 300);
  EXPECT_EQ(info.DaylightDate.wMonth, 0);
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  FILETIME a, b;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &a));
  ASSERT_TRUE(SystemTimeToFileTime(&local, &b));
  const int64_t difference = static_cast<int64_t>(Ticks(a) - Ticks(b)) / 10'000'000;
  EXPECT_NEAR(difference, 5 * 3600, 5);
}

TEST(Clocks, TickCountIsTheLowPartOfTheTickCount64) {
  const ULONGLONG before = GetTickCount64();
  const DWORD ticks = GetTickCount();
  const ULONGLONG after = GetTickCount64();
  EXPECT_GE(ticks - static_cast<DWORD>(before), 0u);
  EXPECT_LE(static_cast<DWORD>(ticks - static_cast<DWORD>(before)), static_cast<DWORD>(after - before));
  LARGE_INTEGER f{}, c1{}, c2{};
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 10'000'000);
  ASSERT_TRUE(QueryPerformanceCounter(&c1));
  ASSERT_TRUE(QueryPerformanceCounter(&c2));
  EXPECT_GE(c2.QuadPart, c1.QuadPart);
}
