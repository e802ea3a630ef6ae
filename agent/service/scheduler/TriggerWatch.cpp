// The screen-saver and QuietWatch threads (see TriggerWatch.h).
#include "agent/service/scheduler/TriggerWatch.h"

#include "agent/service/scheduler/SchedulerServices.h"
#include "common/settings/ProductKey.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

const CSchedule* EnabledOfKind(const CScheduleList& list, std::int32_t kind) {
  for (const auto& [name, candidate] : list.schedules)
    if (candidate.disabled == 0 && candidate.kind == kind) return &candidate;
  return nullptr;
}

}  // namespace

bool CTriggerWatch::SleepWhileNoSchedule(CScheduleList& list, HKEY product, HANDLE changed) {
  // Asked before the list is read again, so that no change falls between;
  // one-shot, so asked again only once it has fired.
  if (!m_watching)
    m_watching = product && changed &&
                 RegNotifyChangeKeyValue(product, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, changed,
                                         TRUE) == ERROR_SUCCESS;
  if (!m_watching) return false;
  if (SUCCEEDED(list.Load()) && EnabledOfKind(list, m_kind)) return false;
  const HANDLE events[] = {StopEvent(), changed};
  const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
  if (woken == WAIT_OBJECT_0 + 1) m_watching = false;
  return woken == WAIT_OBJECT_0;
}

void CTriggerWatch::Run() {
  int reason = IdleReason_None;
  std::u16string process;
  bool active = Trigger(reason, process);
  std::unique_ptr<CResumableOptimization> run;
  // The schedule the run was built from: a new name or an edited definition
  // (the main program saves edits under the same name) builds it again.
  std::u16string current, currentData;
  CScheduleList list;
  // Without a schedule of this kind there is no trigger to read: the thread
  // sleeps until the product's settings change instead of every second.
  win::UniqueKey product;
  product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_NOTIFY);
  win::UniqueHandle changed(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  for (unsigned counter = 0;;) {
    if (WaitForSingleObject(StopEvent(), 1000) == WAIT_OBJECT_0) break;
    // A list that cannot be read (none written yet) holds no schedule.
    const CSchedule* schedule = nullptr;
    if (counter % 10 != 0 || SUCCEEDED(list.Load())) {
      ++counter;
      schedule = EnabledOfKind(list, m_kind);
    }
    if (!schedule) {
      if (SleepWhileNoSchedule(list, product.Get(), changed.Get())) break;
      counter = 0;
      continue;
    }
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
