// The scheduler's plain functions (see SchedulerServices.h).
#include "SchedulerServices.h"

#include "EngineEventLog.h"
#include "Scheduler.h"
#include "SystemTimeTexts.h"
#include "Translatable.h"
#include "win/errors.h"
#include "win/time.h"

void NotifyScheduleListChanged() {
  if (CScheduler* scheduler = CScheduler::Process()) scheduler->RequestReload();
}

HRESULT QueueScheduleRun(const std::u16string& schedule) {
  CScheduler* scheduler = CScheduler::Process();
  return scheduler ? scheduler->QueueRunNow(schedule) : E_UNEXPECTED;
}

HRESULT RequestScheduleCancel(const std::u16string& schedule) {
  if (CScheduler* scheduler = CScheduler::Process()) scheduler->RequestCancel(schedule);
  return S_OK;
}

bool ConsumeScheduleCancel(const std::u16string& schedule) {
  CScheduler* scheduler = CScheduler::Process();
  return scheduler && scheduler->ConsumeCancelRequest(schedule);
}

DWORD RunCommandInUserSession(const std::u16string& command_line, DWORD& reply) {
  CScheduler* scheduler = CScheduler::Process();
  return scheduler ? scheduler->RunCommandInSession(command_line, reply) : ERROR_NOT_SUPPORTED;
}

std::u16string TranslateSchedulerText(std::string_view source) {
  static const CTranslatable agent("Nq2Agent");
  return agent.Translate(source);
}

void LogSchedulerEvent(int event_type, int event_id, const std::u16string& text) {
  LogProgramEvent(u"Nq2Agent", event_type, event_id, text);
}

std::u16string FormatScheduleTime(double local_date) {
  SYSTEMTIME time{};
  std::u16string date_text, time_text;
  if (VariantTimeToSystemTime(local_date, &time)) FormatSystemTimeTexts(time, date_text, time_text);
  return date_text + u", " + time_text;
}
