// The next-run rule: once and periodic items, the 30-minute window after a
// timer-started run, the stepping examples of the scheduler object, and
// the arithmetic step count against plain stepping, to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "agent/service/scheduler/ScheduleItem.h"

namespace {

constexpr double kHour = 1.0 / 24;
constexpr double kJan1 = 46023.0;  // 1 January 2026, an OLE date

// The rule as plain stepping, one addition at a time.
double Stepped(double from, DWORD period, double now, bool strictly_after) {
  const double step = period / 86400.0;
  double d = from;
  while (strictly_after ? d <= now : d < now) d = d + step;
  return d;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

CScheduleItem Item(double start, DWORD period, double next_run = 0) {
  CScheduleItem item;
  item.start = start;
  item.period = period;
  item.nextRun = next_run;
  return item;
}

}  // namespace

TEST(NextRun, OnceAndPeriodicItems) {
  const double now = kJan1 + 10 + 12 * kHour;
  struct Case {
    const char* what;
    double start;
    DWORD period;
    double expected;
  };
  for (const Case& c : {
           Case{"once, past", now - 1, 0, 0},
           Case{"once, ahead", now + 1, 0, now + 1},
           Case{"once, exactly now", now, 0, 0},
           Case{"periodic, ahead", now + 0.25, 3600, now + 0.25},
           Case{"periodic, exactly now", now, 86400, now + 1},
       }) {
    CScheduleItem item = Item(c.start, c.period);
    item.ComputeNextRun(0, now);
    EXPECT_EQ(item.nextRun, c.expected) << c.what;
  }
}

TEST(NextRun, WindowSkipsARepeatedDailyButNotAnHourlyOccurrence) {
  const double start = kJan1 + 22 * kHour;                  // 1 January 22:00
  const double now = kJan1 + 9 + 21 * kHour + 50.0 / 1440;  // 10 January 21:50
  const double window = 1.0 / 48;

  CScheduleItem daily = Item(start, 86400);
  daily.nextRun = Stepped(start, 86400, now, true);  // 10 January 22:00, as the last computation left it
  ASSERT_NEAR(daily.nextRun, kJan1 + 9 + 22 * kHour, 1e-9);
  const double fired = daily.nextRun;
  daily.ComputeNextRun(window, now);
  EXPECT_EQ(daily.nextRun, fired + 1.0) << "11 January 22:00";

  CScheduleItem hourly = Item(start, 3600);
  hourly.nextRun = Stepped(start, 3600, now, true);
  const double kept = hourly.nextRun;
  ASSERT_NEAR(kept, kJan1 + 9 + 22 * kHour, 1e-9);
  hourly.ComputeNextRun(window, now);
  EXPECT_EQ(hourly.nextRun, kept);

  CScheduleItem without_window = Item(start, 86400, fired);
  without_window.ComputeNextRun(0, now);
  EXPECT_EQ(without_window.nextRun, fired);
}

// The scheduler object reports a stored next run two days old moved on by
// whole periods to the first time not before now.
TEST(NextRun, StepsByWholePeriodsFromAnOldNextRun) {
  const double now = kJan1 + 20 + 13 * kHour + 17.0 / 1440;
  const double stored = now - 2 - 5.0 / 1440;
  struct Case {
    DWORD period;
    double days;
  };
  for (const Case& c : {Case{3600, 1.0 / 24}, Case{36 * 3600, 1.5}, Case{7 * 86400, 7.0}}) {
    const double next = StepPastNow(stored, c.period, now, false);
    EXPECT_TRUE(SameBits(next, Stepped(stored, c.period, now, false))) << c.period;
    EXPECT_GE(next, now);
    EXPECT_LT(next - c.days, now);
    const double steps = (next - stored) / c.days;
    EXPECT_NEAR(steps, std::round(steps), 1e-6) << "a whole number of periods after the stored run";
  }
  EXPECT_EQ(StepPastNow(stored, 0, now, false), 0) << "a period of 0 never steps";
}

TEST(NextRun, ArithmeticStepCountMatchesSteppingToTheBit) {
  std::mt19937_64 random(20261214);
  const DWORD periods[] = {1, 7, 60, 61, 300, 3600, 3601, 36 * 3600, 86400, 86399, 604800, 1209600, 4000000000u};
  // Starts across powers of two of the date (16384, 32768, 65536) and
  // below 0, where the grid of doubles changes.
  const double starts[] = {-20000.5, -1.25, 0, 100.0 / 3, 16380.7, 32760.1, 46023.3, 65530.9, 2958465.0};
  int compared = 0;
  for (DWORD period : periods) {
    for (double start : starts) {
      const double step = period / 86400.0;
      for (int trial = 0; trial < 6; ++trial) {
        // At most about 200,000 plain steps each.
        const double span = step * std::uniform_real_distribution<double>(0, 200000)(random);
        const double now = std::floor((start + span) * 86400) / 86400;
        for (bool strictly : {true, false}) {
          const double expected = Stepped(start, period, now, strictly);
          const double got = StepPastNow(start, period, now, strictly);
          ASSERT_TRUE(SameBits(got, expected)) << "period " << period << " start " << start << " now " << now << ": "
                                               << got << " instead of " << expected;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST(NextRun, UnreachableOccurrencesGiveNoNextRun) {
  EXPECT_EQ(StepPastNow(-INFINITY, 3600, kJan1, true), 0);
  EXPECT_EQ(StepPastNow(NAN, 3600, kJan1, true), 0);
  EXPECT_EQ(StepPastNow(-1e300, 1, kJan1, true), 0) << "a step lost in rounding would never end";
  // A minute's period a year back is found without half a million steps'
  // worth of drift from stepping.
  const double start = kJan1 - 365 + 0.3;
  EXPECT_TRUE(SameBits(StepPastNow(start, 60, kJan1, true), Stepped(start, 60, kJan1, true)));
  // A second's period a century back: three billion additions by stepping,
  // a handful here.
  const double next = StepPastNow(kJan1 - 36524, 1, kJan1, true);
  EXPECT_GT(next, kJan1);
  EXPECT_LE(next, kJan1 + 1.5 / 86400);
}
