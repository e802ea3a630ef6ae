// Schedule runs and run-now (see ScheduleRuns.h).
#include "agent/service/scheduler/ScheduleRuns.h"

#include <memory>
#include <string>

#include "agent/service/scheduler/ScheduleList.h"
#include "agent/service/scheduler/ScheduleTask.h"
#include "agent/service/scheduler/SchedulerServices.h"
#include "common/translation/FormatArg.h"
#include "win/errors.h"

namespace {

// Runs one item of a schedule and keeps the records around that run. RunScheduleItem works on its
// own freshly loaded list, while RunScheduleNow picks the item, calls it with force set, logs the
// result and then arms the online companion. Changes to history and due times are made twice, in
// the caller's copy and through ChangeStore, because the two lists are separate objects. The
// running mark is held just around the task's run.
constexpr int kExecutionStatusEvent = 0x4000003d;
constexpr char16_t kOnlinePartSuffix[] = u".online-part";

}  // namespace

void LogExecutionStatus(const std::u16string& schedule, const std::u16string& item, HRESULT result) {
  CFormatText text(TranslateSchedulerText("Schedule (%1)(%2) execution status is (%3)."));
  text = FormatArg(text, schedule);
  text = FormatArg(text, item);
  // The result goes in as a signed number, so E_INVALIDARG (0x80070057) is passed as -2147024809.
  text = FormatArgNumber(text, static_cast<int>(result));
  LogSchedulerEvent(kSchedulerEventInformation, kExecutionStatusEvent, text.Text());
}

void CScheduleList::RecordRunStart(const CSchedule& schedule, const std::u16string& item) {
  // The clock is read once, so this copy and the store file the same start time.
  const double now = GetLocalNow();
  AddRun(schedule.name, item, now);
  // Into the stored list under the store's lock, so that no other change
  // made since this copy was loaded is undone; a failing save is ignored.
  ChangeStore([&](CScheduleList& stored) {
    stored.AddRun(schedule.name, item, now);
    return S_OK;
  });
}

HRESULT CScheduleList::ArmOnlinePart(const CSchedule& schedule, const std::u16string& item) {
  if (schedule.kind != ScheduleKind_OptimizeOnce && schedule.kind != ScheduleKind_OptimizeDays &&
      schedule.kind != ScheduleKind_OptimizeWeeks)
    return S_FALSE;
  const std::u16string companion = item + kOnlinePartSuffix;
  // Checked before the definition is parsed: a schedule without the companion answers S_FALSE even
  // when its text is damaged.
  if (!schedule.items.count(companion)) return S_FALSE;
  CNqOptimizeOnTimeScheduleData options;
  // A text that does not parse, or one with optimisation switched off, counts as method 0 and so
  // ends in E_INVALIDARG below.
  const DWORD method =
      SUCCEEDED(options.FromDataText(schedule.data)) && options.optimize.on ? options.optimize.method : 0;
  const DWORD online = ScheduleMethod_Defrag | ScheduleMethod_Stratify | ScheduleMethod_ConsolidateFreeSpace;
  // Offline plus Defrag passes; Offline alone or Defrag alone does not.
  if (!(method & ScheduleMethod_Offline) || !(method & online)) return E_INVALIDARG;
  const double now = GetLocalNow();
  auto arm = [&](CScheduleList& list) -> HRESULT {
    CScheduleItem* found = list.FindItem(schedule.name, companion);
    // The stored list may have lost the item since this copy was loaded; S_FALSE then makes
    // ChangeStore save nothing.
    if (!found) return S_FALSE;
    found->nextRun = now;
    found->flags |= CScheduleItem::kDueRunFlag;
    return S_OK;
  };
  // The outcome for this copy is dropped; the store's outcome is the answer.
  arm(*this);
  return ChangeStore(arm);
}

HRESULT RunScheduleItem(const std::u16string& schedule_name, const std::u16string& item_name, bool wait, bool force) {
  CScheduleList list;
  if (HRESULT hr = list.Load(); FAILED(hr)) return hr;
  const CSchedule* schedule = list.FindSchedule(schedule_name);
  if (!schedule) return E_INVALIDARG;
  if (!force && schedule->disabled != 0) return S_FALSE;
  const auto item = schedule->items.find(item_name);
  if (item == schedule->items.end()) return E_INVALIDARG;
  std::unique_ptr<CKvScheduleData> task;
  // Built before the start is recorded, so a kind without a task or an unreadable definition
  // leaves no entry in the history.
  if (HRESULT hr = CreateScheduleTask(schedule, &task); FAILED(hr)) return hr;
  // Copies: recording the start changes the list the pointers point into.
  const CSchedule ran = *schedule;
  const CScheduleItem ran_item = item->second;
  list.RecordRunStart(ran, item_name);
  // A schedule that runs already is not started again; the caller learns
  // it was busy.
  if (!MarkScheduleRunning(schedule_name)) return S_FALSE;
  const HRESULT result = task->Run(list, ran, ran_item, wait);
  ClearScheduleRunning(schedule_name);
  // A task's 1 (stopped early or nothing done) becomes S_OK here, which leaves S_FALSE to mean
  // disabled or busy; RunScheduleNow relies on that.
  return FAILED(result) ? result : S_OK;
}

HRESULT RunScheduleNow(const std::u16string& schedule_name, bool wait) {
  CScheduleList list;
  if (HRESULT hr = list.Load(); FAILED(hr)) return hr;
  const CSchedule* schedule = list.FindSchedule(schedule_name);
  if (!schedule) return E_INVALIDARG;
  const CScheduleItem* chosen = nullptr;
  // The strict comparison keeps the earlier item on a tie: next runs of 5, 0 and 0 choose the
  // second item.
  for (const auto& [name, item] : schedule->items)
    if (!chosen || item.nextRun < chosen->nextRun) chosen = &item;
  if (!chosen) return E_INVALIDARG;
  const std::u16string item_name = chosen->name;
  const HRESULT result = RunScheduleItem(schedule_name, item_name, wait, true);
  LogExecutionStatus(schedule_name, item_name, result);
  if (FAILED(result)) return result;
  if (result == S_FALSE) return S_FALSE;  // busy: nothing ran, nothing is armed
  const HRESULT armed = list.ArmOnlinePart(*schedule, item_name);
  // S_FALSE from arming, meaning no companion, still counts as success, but an arming failure
  // becomes the answer even though the run itself went through.
  return FAILED(armed) ? armed : S_OK;
}
