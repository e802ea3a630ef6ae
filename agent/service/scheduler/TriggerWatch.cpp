// The screen-saver and QuietWatch threads (see TriggerWatch.h).
#include "TriggerWatch.h"

#include "SchedulerServices.h"
#include "win/errors.h"
#include "win/sync.h"

void CTriggerWatch::Run() {
  int reason = IdleReason_None;
  std::u16string process;
  bool active = Trigger(reason, process);
  std::unique_ptr<CResumableOptimization> run;
  // The schedule the run was built from: a new name or an edited definition
  // (the main program saves edits under the same name) builds it again.
  std::u16string current, currentData;
  CScheduleList list;
  for (unsigned counter = 0;; ) {
    if (WaitForSingleObject(StopEvent(), 1000) == WAIT_OBJECT_0) break;
    if (counter % 10 == 0 && FAILED(list.Load())) continue;
    ++counter;
    const CSchedule* schedule = nullptr;
    for (const auto& [name, candidate] : list.schedules)
      if (candidate.disabled == 0 && candidate.kind == m_kind) {
        schedule = &candidate;
        break;
      }
    if (!schedule) continue;
    if (!run || schedule->name != current || schedule->data != currentData) {
      if (run) run->Suspend(reason, process);
      current.clear();
      currentData.clear();
      std::unique_ptr<CNqScheduleBase> options;
      std::int32_t interval = 0;
      if (FAILED(ReadDefinition(*schedule, options, interval))) continue;
      run = std::make_unique<CResumableOptimization>(*options, interval, TranslateSchedulerText(m_runName));
      if (FAILED(run->Prepare())) continue;
      current = schedule->name;
      currentData = schedule->data;
    }
    Follow(*schedule);
    const bool now = Trigger(reason, process);
    if (!active && now)
      run->StartNext();
    else if (active && !now)
      run->Suspend(reason, process);
    else if (active && now)
      run->Continue();
    active = now;
  }
  if (run) run->Suspend(reason, process);
}

HRESULT CScreenSaverWatch::ReadDefinition(const CSchedule& schedule, std::unique_ptr<CNqScheduleBase>& options,
                                          std::int32_t& interval) {
  auto data = std::make_unique<CNqScreenSaverScheduleBase>();
  if (HRESULT hr = data->FromDataText(schedule.data); FAILED(hr)) return hr;
  interval = data->interval;
  options = std::move(data);
  return S_OK;
}

bool CScreenSaverWatch::Trigger(int& reason, std::u16string& process) {
  reason = IdleReason_UserActivity;  // the screen saver ends with the user's return
  process.clear();
  bool running = false;
  return m_query && m_query(running) && running;
}
