// CScheduleInfo: the main program's value of its own optimisation schedule
// (kind 501 once, 502 every N days, 503 every N weeks, 504 screen saver,
// 505 fully automatic), with the definition of the kind's class, the
// timing and the after-run flags (1 restart the computer, 4 shut it down).
// A default value is empty: no kind and no definition.
#pragma once

#include <QDateTime>
#include <memory>

#include "ScheduleOptions.h"

class CScheduleInfo {
 public:
  static constexpr int kOnce = 501;
  static constexpr int kEveryDays = 502;
  static constexpr int kEveryWeeks = 503;
  static constexpr int kScreenSaver = 504;
  static constexpr int kFullAuto = 505;
  static constexpr int kRestartAfterRun = 1;
  static constexpr int kShutDownAfterRun = 4;

  CScheduleInfo() = default;
  CScheduleInfo(int kind, const CNqScheduleBase& definition) { SetDefinition(kind, definition); }
  explicit CScheduleInfo(const CNqScreenSaverScheduleBase& definition) { SetDefinition(definition); }
  explicit CScheduleInfo(const CNqFullAutoScheduleBase& definition) { SetDefinition(definition); }
  CScheduleInfo(const CScheduleInfo& other);
  CScheduleInfo& operator=(const CScheduleInfo& other);

  // A timed kind (501-503) and its definition; the timing stays.
  void SetDefinition(int kind, const CNqScheduleBase& definition);
  // Kinds 504 and 505; the timing is reset.
  void SetDefinition(const CNqScreenSaverScheduleBase& definition);
  void SetDefinition(const CNqFullAutoScheduleBase& definition);

  bool IsEmpty() const { return m_empty; }
  int Kind() const { return m_kind; }
  bool IsEnabled() const { return m_enabled; }
  // Null for an empty value.
  const CNqScheduleBase* Definition() const { return m_definition.get(); }
  QDateTime StartTime() const { return m_start; }
  int Period() const { return m_period; }
  int Flags() const { return m_flags; }

  void SetEnabled(bool enabled) { m_enabled = enabled; }
  void SetTiming(const QDateTime& start, int period_days, int flags);

 private:
  void ResetTiming() { SetTiming(QDateTime(), 0, 0); }

  bool m_empty = true;
  int m_kind = 0;
  bool m_enabled = true;
  std::unique_ptr<CNqScheduleBase> m_definition;
  QDateTime m_start;
  int m_period = 0;
  int m_flags = 0;
};
