// The scheduler's plain functions (see SchedulerServices.h).
#include "agent/service/scheduler/SchedulerServices.h"

#include "agent/service/scheduler/AgentEventLog.h"
#include "common/text/SystemTimeTexts.h"
#include "common/translation/Translatable.h"
#include "win/errors.h"
#include "win/time.h"

#include <atomic>

namespace {

// Null until a scheduler registers; the pointer owns nothing.
std::atomic<ISchedulerControl*> g_process{nullptr};

}  // namespace

bool RegisterProcessScheduler(ISchedulerControl* scheduler) {
  // The exchange writes scheduler only over null, so the first one stays and a later call answers
  // false. It needs a variable to compare with, as a failed exchange stores the current value
  // there.
  ISchedulerControl* none = nullptr;
  return g_process.compare_exchange_strong(none, scheduler);
}

void UnregisterProcessScheduler(ISchedulerControl* scheduler) {
  // Clears the pointer only if it still holds this scheduler; another one's registration stays.
  ISchedulerControl* self = scheduler;
  g_process.compare_exchange_strong(self, nullptr);
}

ISchedulerControl* ProcessScheduler() { return g_process.load(); }

void NotifyScheduleListChanged() {
  if (ISchedulerControl* scheduler = ProcessScheduler()) scheduler->RequestReload();
}

HRESULT QueueScheduleRun(const std::u16string& schedule) {
  ISchedulerControl* scheduler = ProcessScheduler();
  return scheduler ? scheduler->QueueRunNow(schedule) : E_UNEXPECTED;
}

HRESULT RequestScheduleCancel(const std::u16string& schedule) {
  // Without a scheduler the request is dropped, yet the answer is S_OK.
  if (ISchedulerControl* scheduler = ProcessScheduler()) scheduler->RequestCancel(schedule);
  return S_OK;
}

bool ConsumeScheduleCancel(const std::u16string& schedule) {
  ISchedulerControl* scheduler = ProcessScheduler();
  // Without a scheduler no cancel is pending, so the waits end by their work, a failure or the
  // deadline.
  return scheduler && scheduler->ConsumeCancelRequest(schedule);
}

bool SchedulerStopping() {
  const ISchedulerControl* scheduler = ProcessScheduler();
  return scheduler && scheduler->Stopping();
}

bool MarkScheduleRunning(const std::u16string& schedule) {
  ISchedulerControl* scheduler = ProcessScheduler();
  // Without a scheduler there is no running set to ask, so the run is let through.
  return !scheduler || scheduler->MarkScheduleRunning(schedule);
}

void ClearScheduleRunning(const std::u16string& schedule) {
  if (ISchedulerControl* scheduler = ProcessScheduler()) scheduler->ClearScheduleRunning(schedule);
}

DWORD RunCommandInUserSession(const std::u16string& command_line, DWORD& reply) {
  ISchedulerControl* scheduler = ProcessScheduler();
  // reply is left untouched when there is no scheduler.
  return scheduler ? scheduler->RunCommandInSession(command_line, reply) : ERROR_NOT_SUPPORTED;
}

std::u16string TranslateSchedulerText(std::string_view source) {
  // Built on the first call and shared by later ones; C++ makes that initialization thread-safe.
  static const CTranslatable agent("Nq2Agent");
  return agent.Translate(source);
}

void LogSchedulerEvent(int event_type, int event_id, const std::u16string& text) {
  LogAgentEvent(event_type, event_id, text);
}

std::u16string FormatScheduleTime(double local_date) {
  SYSTEMTIME time{};
  std::u16string date_text, time_text;
  // When the date cannot be converted both texts stay empty and the result is just the separator.
  if (VariantTimeToSystemTime(local_date, &time)) FormatSystemTimeTexts(time, date_text, time_text);
  return date_text + u", " + time_text;
}
