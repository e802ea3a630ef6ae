// The kinds of the program's own maintenance schedule and its timing
// alone: CScheduleTrigger is what the trigger editor shows and returns and
// what the summaries and next-run displays read.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <string>
#include <vector>

// The schedule kinds, as the agent stores them.
struct CScheduleKind {
  enum : std::int32_t {
    Once = 501,         // at the start time
    EveryDays = 502,    // at the start time, then every `period` days
    EveryWeeks = 503,   // the same, the period shown as weeks (days = weeks * 7)
    ScreenSaver = 504,  // while the screen saver runs, at least `interval` days apart
    Automatic = 505,    // when the computer is idle (`timeout` minutes), at least `interval` days apart
  };
  static bool IsTimed(std::int32_t kind) { return kind >= Once && kind <= EveryWeeks; }
  static bool IsKnown(std::int32_t kind) { return kind >= Once && kind <= Automatic; }
};

// Bits of the after-run flags.
struct CScheduleAfterRun {
  enum : std::int32_t {
    Reboot = 1,
    ShutDown = 4,
  };
};

class CScheduleTrigger {
 public:
  CScheduleTrigger() = default;
  CScheduleTrigger(const CScheduleTrigger&) = default;
  CScheduleTrigger& operator=(const CScheduleTrigger&) = default;
  ~CScheduleTrigger() = default;

  std::int32_t Kind() const { return kind; }
  QDateTime StartTime() const { return start; }
  // 0 for a single run, whatever was stored.
  std::int32_t Period() const { return kind == CScheduleKind::Once ? 0 : period; }
  std::int32_t Flags() const { return flags; }
  std::int32_t Interval() const { return interval; }
  std::int32_t Timeout() const { return timeout; }
  const std::vector<std::u16string>& ProcessNames() const { return processNames; }

  // Empties every field but the kind.
  void Reset();
  // A timed kind (501 to 503); the period of 501 is 0 whatever is passed.
  void SetTimed(std::int32_t kind, const QDateTime& start, std::int32_t period, std::int32_t flags);
  void SetScreenSaver(std::int32_t interval);
  void SetAutomatic(std::int32_t interval, std::int32_t timeout, const std::vector<std::u16string>& processNames);

  bool operator==(const CScheduleTrigger&) const = default;

  std::int32_t kind = CScheduleKind::Once;
  QDateTime start;
  std::int32_t period = 7;  // days
  std::int32_t flags = 0;   // CScheduleAfterRun bits
  std::int32_t interval = 0;
  std::int32_t timeout = 0;
  std::vector<std::u16string> processNames;
};
