// The three schedules the main program keeps in the agent's scheduler:
// "nq-analyze" (the periodic analysis), "nq-helmsway" (the program's own
// optimisation schedule) and "AutoUpdate" (the update check). CAgentSchedules
// works on a scheduler the caller obtained; the agent client obtains it
// (with its reconnect-once rule) for every operation.
//
// The agent counts periods in seconds, the program in whole days.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <string>

#include "Nq2Agent.h"
#include "gui/schedule/ScheduleInfo.h"

inline constexpr char16_t kAnalyzeSchedule[] = u"nq-analyze";
inline constexpr char16_t kAnalyzeItem[] = u"nq-analyze.item";
inline constexpr char16_t kHelmswaySchedule[] = u"nq-helmsway";
inline constexpr char16_t kHelmswayItem[] = u"nq-helmsway.item";
inline constexpr char16_t kUpdateSchedule[] = u"AutoUpdate";
inline constexpr char16_t kUpdateItem[] = u"Auto Item 1";

inline constexpr LONG kAnalyzeKind = 401;
inline constexpr LONG kUpdateKind = 301;
inline constexpr LONG kProgramOwner = 1;
// The start an update schedule gets when there is none: 1993-01-31 00:00.
inline constexpr DATE kUpdateStartPreset = 34000.0;

// Whole days, truncated.
inline int SecondsToDays(LONG seconds) { return static_cast<int>(seconds / 86400); }
inline LONG DaysToSeconds(int days) { return static_cast<LONG>(days) * 86400; }

// The definition text of the periodic analysis: registry cleaning, free
// space and erase-traces for the given browsers, and an analysis of all
// drives.
std::u16string BuildAnalyzeScheduleData(std::uint32_t browsers);

// The current local time as an OLE date: the scheduler takes item starts
// in local time.
DATE CurrentLocalDate();

class CAgentSchedules {
 public:
  explicit CAgentSchedules(INQ2SchedulerOp* scheduler) : m_scheduler(scheduler) {}

  // false at the first failing read, with the outputs read so far; a last
  // run stays as passed when the item never ran.
  bool GetAnalyzeScheduleState(bool& disabled, QDateTime& last_run, QDateTime& next_run, int& period_days);
  bool CreateAnalyzeSchedule(std::uint32_t browsers, bool disabled, const QDateTime& start, int period_days);

  // S_OK with `exists` false only when the agent answered and has no
  // schedule of that name; any other failure is returned as it came.
  HRESULT HasSchedule(const std::u16string& name, bool& exists);
  bool RunSchedule(const std::u16string& name);
  bool CancelSchedule(const std::u16string& name);
  bool SetHelmswayDisabled(bool disabled);
  HRESULT DeleteSchedule(const std::u16string& name);
  bool SaveHelmswaySchedule(const CScheduleInfo& info);
  // true with the info as passed when there is no Helmsway schedule.
  bool ReadHelmswaySchedule(CScheduleInfo& info);

  // S_FALSE with the presets (enabled, 34000.0, 1 day) when there is no
  // update schedule.
  HRESULT ReadAutoUpdateSchedule(bool& disabled, DATE& start, int& period_days);
  HRESULT WriteAutoUpdateSchedule(bool disabled, DATE start, int period_days);
  // 0 days for a disabled, missing or unreadable update schedule.
  int GetAutoUpdatePeriod();
  // Keeps the existing start; a new one starts now (local time). 0 days
  // disables the schedule, keeping a period of one day.
  HRESULT SetAutoUpdateSchedule(int days);
  HRESULT GetAutoUpdateLastRun(DATE& last_run);

  HRESULT ReadScheduleDefinition(const std::u16string& name, LONG& owner, LONG& kind, std::u16string& text,
                                 bool& disabled);
  bool FillScheduleInfo(LONG kind, bool disabled, const std::u16string& text, CScheduleInfo& info);
  bool ReadItemTiming(const std::u16string& schedule, const std::u16string& item, QDateTime& start, int& period_days,
                      int& flags);

 private:
  INQ2SchedulerOp* m_scheduler;
};
