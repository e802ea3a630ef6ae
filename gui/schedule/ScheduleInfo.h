// CScheduleInfo: the main program's value of its own maintenance schedule.
// It holds whether there is a schedule at all, its kind, whether it is
// enabled, the task set of the class the kind needs (CNqScheduleBase for
// the timed kinds, CNqScreenSaverScheduleBase for 504,
// CNqFullAutoScheduleBase for 505) and, for the timed kinds, when it runs.
// The value owns its task set: a copy copies it into a new object of the
// same class. An empty value owns none.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <memory>

#include "common/schedule/ScheduleOptions.h"
#include "gui/schedule/ScheduleTrigger.h"

class CScheduleKindInfo {
 public:
  void SetEmpty() { empty = 1; }
  void SetKind(std::int32_t new_kind) {
    empty = 0;
    kind = new_kind;
  }

  std::uint8_t empty = 1;
  std::int32_t kind = 0;  // meaningful only when not empty
};

// A new task set with its defaults, of the class the kind needs; null for
// a kind that is not a schedule kind. The caller owns the result.
CNqScheduleBase* CreateScheduleDefinition(std::int32_t kind);

class CScheduleInfo {
 public:
  CScheduleInfo() = default;
  // The value set from a task set: SetTimed, SetScreenSaver, SetAutomatic.
  CScheduleInfo(std::int32_t kind, const CNqScheduleBase& definition) { SetTimed(kind, definition); }
  explicit CScheduleInfo(const CNqScreenSaverScheduleBase& definition) { SetScreenSaver(definition); }
  explicit CScheduleInfo(const CNqFullAutoScheduleBase& definition) { SetAutomatic(definition); }
  CScheduleInfo(const CScheduleInfo& other) { Assign(other); }
  CScheduleInfo& operator=(const CScheduleInfo& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  ~CScheduleInfo() = default;

  const CScheduleKindInfo& KindInfo() const { return m_kindInfo; }
  bool IsEmpty() const { return m_kindInfo.empty != 0; }
  std::int32_t Kind() const { return m_kindInfo.kind; }
  bool IsEnabled() const { return m_enabled != 0; }
  void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }

  // The task set, null for an empty value. Callers change the tasks of a
  // copy through it; the class never changes this way.
  CNqScheduleBase* Definition() { return m_definition.get(); }
  const CNqScheduleBase* Definition() const { return m_definition.get(); }

  QDateTime StartTime() const { return m_start; }
  std::int32_t Period() const { return m_period; }  // days; 0 runs once
  std::int32_t Flags() const { return m_flags; }    // CScheduleAfterRun bits
  void SetTiming(const QDateTime& start, std::int32_t period, std::int32_t flags);
  void ResetTiming() { SetTiming(QDateTime(), 0, 0); }

  // Empty, not enabled, no task set, no timing.
  void Clear();
  // A timed kind (501 to 503) with a copy of the task set; the timing and
  // the enabled flag stay.
  void SetTimed(std::int32_t kind, const CNqScheduleBase& definition);
  // Kind 504 or 505 with a copy of the task set; the timing is reset, the
  // enabled flag stays.
  void SetScreenSaver(const CNqScreenSaverScheduleBase& definition);
  void SetAutomatic(const CNqFullAutoScheduleBase& definition);

  void Assign(const CScheduleInfo& other);

  // The timing as a trigger. Asked only of a value that is not empty.
  CScheduleTrigger ToTrigger() const;
  // Takes the trigger's kind (a task set of another class when the kind
  // changes, with the four tasks carried over) and its timing. The enabled
  // flag stays. A kind outside 501 to 505 changes nothing.
  void FromTrigger(const CScheduleTrigger& trigger);
  // A task set of the kind's class, with the four tasks of the old one when
  // there was one; the timing is reset, the enabled flag stays. A kind
  // outside 501 to 505 changes nothing.
  void ChangeKind(std::int32_t kind);
  // The trigger's timing into the fields its kind uses.
  void ApplyTiming(const CScheduleTrigger& trigger);

 private:
  CScheduleKindInfo m_kindInfo;
  std::uint8_t m_enabled = 0;
  std::unique_ptr<CNqScheduleBase> m_definition;
  QDateTime m_start;
  std::int32_t m_period = 0;
  std::int32_t m_flags = 0;
};
