// The timer thread (see ScheduleTimerThread.h).
#include "agent/service/scheduler/ScheduleTimerThread.h"

#include <cstdint>
#include <string>

#include "agent/service/scheduler/NextRunsDatabase.h"
#include "agent/service/scheduler/ScheduleList.h"
#include "agent/service/scheduler/ScheduleRuns.h"
#include "agent/service/scheduler/SchedulerServices.h"
#include "common/settings/AgentSettingsRecord.h"
#include "common/translation/FormatArg.h"
#include "win/errors.h"
#include "win/sync.h"
#include "win/time.h"

namespace {

constexpr int kMissedEvent = 0x4000003a;
constexpr int kNextRunEvent = 0x4000003e;
constexpr std::uint32_t kRunMissedSchedules = 1;
constexpr std::uint32_t kWakeForSchedules = 2;
constexpr double kTimerWindow = 1.0 / 48;  // 30 minutes

// Schedules that answer false are left out of both the missed scan and the timer.
bool TakesPart(const CSchedule& schedule) {
  return schedule.disabled == 0 && schedule.kind != ScheduleKind_ScreenSaver &&
         schedule.kind != ScheduleKind_QuietWatch;
}

// SchedulesFlag, false when the settings cannot be read.
bool ReadSchedulesFlag(std::uint32_t& flag) {
  AgentSettingsRecord record;
  if (FAILED(record.Load())) return false;
  flag = record.GetSchedulesFlag();
  return true;
}

void Log(int type, int event_id, const char* source, std::initializer_list<std::u16string> arguments) {
  CFormatText text(TranslateSchedulerText(source));
  for (const std::u16string& argument : arguments) text = FormatArg(text, argument);
  LogSchedulerEvent(type, event_id, text.Text());
}

// After the item's next run was computed and saved: the start message, the
// next run, the run itself and its status.
void RunDueItem(const std::u16string& schedule, const CScheduleItem& item, const char* start_text) {
  Log(kSchedulerEventInformation, kMissedEvent, start_text, {schedule, item.name});
  // A nextRun of 0 means no further occurrence, so there is nothing to announce or list.
  if (item.nextRun != 0) {
    Log(kSchedulerEventInformation, kNextRunEvent, "Schedule (%1)(%2) set to run on %3.",
        {schedule, item.name, FormatScheduleTime(item.nextRun)});
    UpdateNextRunsInDatabase();
  }
  LogExecutionStatus(schedule, item.name, RunScheduleItem(schedule, item.name, true, false));
}

}  // namespace

// The date goes through SYSTEMTIME to FILETIME, where the zone shift is done, and back. At two
// hours ahead of UTC, 45000.5 (noon) gives about 45000.4167 (10:00). The result is 0 when a
// conversion fails.
double LocalDateToUtc(double local_date) {
  SYSTEMTIME local{};
  FILETIME local_file{}, utc_file{};
  SYSTEMTIME utc{};
  double result = 0;
  if (!VariantTimeToSystemTime(local_date, &local) || !SystemTimeToFileTime(&local, &local_file) ||
      !LocalFileTimeToFileTime(&local_file, &utc_file) || !FileTimeToSystemTime(&utc_file, &utc) ||
      !SystemTimeToVariantTime(&utc, &result))
    return 0;
  return result;
}

// The reload event is manual-reset, so a reload that wakes ArmAndWait stays set and is seen again
// by Run, which alone resets it. The timer is auto-reset: the wait it satisfies clears it.
CScheduleTimerThread::CScheduleTimerThread()
    : m_reload(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_timer(CreateWaitableTimerW(nullptr, FALSE, nullptr)) {}

HRESULT CScheduleTimerThread::Start() {
  if (Running()) return S_OK;
  if (!m_reload.Get() || !m_timer.Get()) return E_OUTOFMEMORY;
  SetEvent(m_reload.Get());
  return CSchedulerThread::Start();
}

void CScheduleTimerThread::Stop() {
  // The thread goes first, since it could otherwise arm the timer again after the cancel.
  CSchedulerThread::Stop();
  CancelWaitableTimer(m_timer.Get());
}

// Setting an event already set changes nothing, so several requests before the next pass merge
// into one.
void CScheduleTimerThread::RequestReload() { SetEvent(m_reload.Get()); }

void CScheduleTimerThread::Run() {
  // The lowest signaled index wins, so the stop goes before a pending reload.
  const HANDLE events[] = {StopEvent(), m_reload.Get()};
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) return;
    if (woken != WAIT_OBJECT_0 + 1) continue;
    // Reset before loading: a change made during the load sets the event again and brings another
    // pass. Reset afterwards, that change would be lost.
    ResetEvent(m_reload.Get());
    CScheduleList list;
    if (FAILED(list.Load())) continue;
    ScanMissed(list);
    if (StopRequested()) return;
    ArmAndWait(list);
  }
}

// Each round picks the earliest missed occurrence that must be run, stores its next time, runs it
// and loads the list again; missed items that must not run only get a new time. The scan ends with
// the first round that finds nothing to run.
void CScheduleTimerThread::ScanMissed(CScheduleList& list) {
  std::uint32_t flag = 0;
  if (!ReadSchedulesFlag(flag)) return;
  const bool run_missed = (flag & kRunMissedSchedules) != 0;
  while (!StopRequested()) {
    const double now = GetLocalNow();
    // Falls from now to the earliest candidate. At 10:00, candidates due 9:00 and 8:00 lower it to
    // 8:00, and the 9:00 one waits for the next round.
    double limit = now;
    std::u16string candidate_schedule, candidate_item;
    // Items only rescheduled or cleared are changed under the store's lock
    // on the stored list, so that no change made meanwhile is undone.
    for (auto& [schedule_name, schedule] : list.schedules) {
      if (!TakesPart(schedule)) continue;
      for (auto& [item_name, item] : schedule.items) {
        if (item.nextRun == 0) continue;
        // An item with kDueRunFlag is run late even when the settings do not ask for missed runs.
        if (run_missed || (item.flags & CScheduleItem::kDueRunFlag)) {
          if (item.nextRun < limit) {
            limit = item.nextRun;
            candidate_schedule = schedule_name;
            candidate_item = item_name;
          }
          continue;
        }
        // An item due at or after the current candidate is left for a later round; a round without
        // candidates keeps limit at now and so reaches the remaining missed ones.
        if (item.nextRun >= limit) continue;
        const double missed = item.nextRun;
        item.ComputeNextRun(0, now);
        const double next = item.nextRun;
        // Named references: clang 14 lets no lambda capture a structured binding.
        const std::u16string& this_schedule = schedule_name;
        const std::u16string& this_item = item_name;
        const HRESULT saved = CScheduleList::ChangeStore([&](CScheduleList& stored) -> HRESULT {
          CScheduleItem* found = stored.FindItem(this_schedule, this_item);
          if (!found) return S_FALSE;
          // Only this field is written, so other edits to the stored item survive.
          found->nextRun = next;
          return S_OK;
        });
        if (saved != S_OK) continue;
        if (item.period == 0)
          Log(kSchedulerEventWarning, kMissedEvent,
              "Missed One Time schedule (%1)(%2) due at (%3). Schedule %4 will not be rescheduled.",
              {schedule_name, item.name, FormatScheduleTime(missed), schedule_name});
        else
          Log(kSchedulerEventInformation, kMissedEvent, "Missed schedule (%1)(%2) due at (%3)  rescheduled to (%4).",
              {schedule_name, item.name, FormatScheduleTime(missed), FormatScheduleTime(next)});
      }
    }
    if (candidate_schedule.empty()) return;
    CScheduleItem* candidate = list.FindItem(candidate_schedule, candidate_item);
    candidate->ComputeNextRun(0, now);
    const double next = candidate->nextRun;
    // Stored before the run: otherwise the list loaded for the next round would still hold the
    // past time and offer the same occurrence again.
    const HRESULT saved = CScheduleList::ChangeStore([&](CScheduleList& stored) -> HRESULT {
      CScheduleItem* found = stored.FindItem(candidate_schedule, candidate_item);
      if (!found) return S_FALSE;
      found->nextRun = next;
      return S_OK;
    });
    if (saved == S_OK) {
      const CScheduleItem ran = *candidate;
      RunDueItem(candidate_schedule, ran,
                 (ran.flags & CScheduleItem::kDueRunFlag) ? "Schedule (%1)(%2) started on time."
                                                          : "Missed schedule (%1)(%2) started.");
      SetEvent(m_reload.Get());
    } else if (saved == S_FALSE) {
      candidate->nextRun = 0;  // gone from the store meanwhile: not offered again in this scan
    }
    // The run recorded its start through a list of its own: go on with
    // the stored list, not this stale copy.
    CScheduleList fresh;
    if (FAILED(fresh.Load())) return;
    list = std::move(fresh);
  }
}

void CScheduleTimerThread::ArmAndWait(CScheduleList& list) {
  const double now = GetLocalNow();
  std::u16string schedule_name, item_name;
  double best = 0;
  for (const auto& [name, schedule] : list.schedules) {
    if (!TakesPart(schedule)) continue;
    for (const auto& [key, item] : schedule.items) {
      // Past times belong to ScanMissed and would make the timer fire at once.
      if (item.nextRun == 0 || item.nextRun <= now) continue;
      if (schedule_name.empty() || item.nextRun < best) {
        best = item.nextRun;
        schedule_name = name;
        item_name = key;
      }
    }
  }
  // With nothing ahead no timer is armed, and Run sleeps until a reload.
  if (schedule_name.empty()) return;
  std::uint32_t flag = 0;
  if (!ReadSchedulesFlag(flag)) return;
  // The due time as an absolute UTC file time.
  SYSTEMTIME utc{};
  FILETIME due_file{};
  if (!VariantTimeToSystemTime(LocalDateToUtc(best), &utc) || !SystemTimeToFileTime(&utc, &due_file)) return;
  LARGE_INTEGER due{};
  // A positive due time is absolute to SetWaitableTimer, a negative one relative. The halves join
  // as high * 2^32 + low: 1 and 5 give 4294967301.
  due.QuadPart =
      static_cast<LONGLONG>((static_cast<ULONGLONG>(due_file.dwHighDateTime) << 32) | due_file.dwLowDateTime);
  if (!SetWaitableTimer(m_timer.Get(), &due, 0, nullptr, nullptr, (flag & kWakeForSchedules) ? TRUE : FALSE)) return;

  // Should reload and timer be signaled together, reload wins; the occurrence, then past, goes to
  // the next ScanMissed.
  const HANDLE events[] = {StopEvent(), m_reload.Get(), m_timer.Get()};
  const DWORD woken = WaitForMultipleObjects(3, events, FALSE, INFINITE);
  if (woken == WAIT_OBJECT_0 || woken == WAIT_OBJECT_0 + 1) {
    CancelWaitableTimer(m_timer.Get());
    return;
  }
  if (woken != WAIT_OBJECT_0 + 2) return;
  CScheduleItem* item = list.FindItem(schedule_name, item_name);
  item->ComputeNextRun(kTimerWindow);
  const double next = item->nextRun;
  const HRESULT saved = CScheduleList::ChangeStore([&](CScheduleList& stored) -> HRESULT {
    CScheduleItem* found = stored.FindItem(schedule_name, item_name);
    if (!found) return S_FALSE;
    found->nextRun = next;
    return S_OK;
  });
  if (saved != S_OK) return;
  RunDueItem(schedule_name, *item, "Schedule (%1)(%2) started on time.");
  // The timer fired once and has no period, so a new pass is needed to arm the next occurrence.
  SetEvent(m_reload.Get());
}
