// The next-run rule of a schedule item (see ScheduleItem.h).
#include "agent/service/scheduler/ScheduleItem.h"

#include <cmath>

#include "win/time.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Whether stepping from `d` has passed `now`.
bool Past(double d, double now, bool strictly_after) { return strictly_after ? d > now : d >= now; }

}  // namespace

double GetLocalNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  now.wMilliseconds = 0;
  double date = 0;
  SystemTimeToVariantTime(&now, &date);
  return date;
}

// Adding the step to a date rounds the sum to the grid of doubles where the
// sum lies. Between two powers of two that grid is even, so after one real
// addition (which, for a step exactly halfway between two grid points,
// lands on an even point and stays on even points) every further addition
// adds the same amount: k steps at once are d + k * inc, exact on the grid.
// Only the crossings into the next power of two, and the last steps before
// now, are made one addition at a time.
double StepPastNow(double from, DWORD period, double now, bool strictly_after) {
  if (period == 0 || !std::isfinite(from) || !std::isfinite(now)) return 0;
  const double step = period / kSecondsPerDay;
  double d = from;
  while (!Past(d, now, strictly_after)) {
    const double next = d + step;
    if (next == d) return 0;  // the step is lost in rounding: adding would never end
    d = next;
    if (Past(d, now, strictly_after) || d == 0) continue;
    const double inc = (d + step) - d;
    if (inc <= 0) continue;
    int exponent = 0;
    std::frexp(d, &exponent);
    // The last value with d's grid: below the next power of two for a
    // positive date, up to minus the lower power of two for a negative one.
    const double limit = d > 0 ? std::ldexp(1.0, exponent) : -std::ldexp(1.0, exponent - 1);
    // Keep two steps from the grid's end and one from now; the loop's
    // single additions cover them.
    const double by_limit = std::floor((limit - d) / inc) - 2;
    const double by_now = std::floor((now - d) / inc) - 1;
    const double k = std::fmin(by_limit, by_now);
    if (k >= 1) d += k * inc;
  }
  return d;
}

void CScheduleItem::ComputeNextRun(double window) { ComputeNextRun(window, GetLocalNow()); }

void CScheduleItem::ComputeNextRun(double window, double now) {
  const double old = nextRun;
  if (period == 0) {
    nextRun = start > now ? start : 0;
    return;
  }
  nextRun = StepPastNow(start, period, now, true);
  // Skip an occurrence of a daily or longer item that repeats the one that
  // has just fired.
  if (nextRun != 0 && nextRun == old && nextRun > now && now + window > nextRun && period >= 86400)
    nextRun = nextRun + period / kSecondsPerDay;
}
