// The program's schedules in the agent's scheduler (see AgentSchedules.h).
#include "gui/clients/AgentSchedules.h"

#include "common/schedule/ScheduleLookups.h"
#include "gui/foundation/OleDate.h"
#include "win/atl.h"
#include "win/oleauto.h"
#include "win/time.h"

using win::atl::CComBSTR;

// Translates between the program's schedule values and the agent scheduler's calls: definitions
// travel as text, times as OLE dates and periods as seconds. The analysis, Helmsway and update
// schedules are written in one order, namely Create, the disabled flag, then the item if there is
// one, stopping at the first failure without undoing earlier steps. When the Helmsway schedule is
// read, its kind selects the class that parses the text. Methods returning bool drop the
// scheduler's HRESULT, so callers needing the reason must use those that return it.
std::u16string BuildAnalyzeScheduleData(std::uint32_t browsers) {
  CNqScheduleBase definition;
  definition.regCleaner.on = 1;
  definition.regCleaner.options = 511;
  definition.freeSpace.on = 1;
  definition.freeSpace.volumes.mode = CVolumeSelection::kAllDrives;
  definition.freeSpace.options = 3;
  definition.eraseTraces.on = 1;
  definition.eraseTraces.browsers = browsers;
  definition.eraseTraces.options = 31;
  definition.optimize.on = 1;
  definition.optimize.volumes.mode = CVolumeSelection::kAllDrives;
  definition.optimize.method = ScheduleMethod_Analyze;
  std::u16string text;
  definition.ToDataText(text);
  return text;
}

// Local time as an OLE date: whole days since 30 December 1899, with the time of day as the
// fraction, so 1.5 is noon on 31 December 1899.
DATE CurrentLocalDate() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  double date = 0;
  SystemTimeToVariantTime(&now, &date);
  return date;
}

// The outputs are filled as the calls succeed, so after false some may be new and others old; use
// them only after true.
bool CAgentSchedules::GetAnalyzeScheduleState(bool& disabled, QDateTime& last_run, QDateTime& next_run,
                                              int& period_days) {
  const CComBSTR schedule(kAnalyzeSchedule), item(kAnalyzeItem);
  VARIANT_BOOL disabled_value = VARIANT_FALSE;
  if (FAILED(m_scheduler->get_Disabled(schedule, &disabled_value))) return false;
  disabled = disabled_value == VARIANT_TRUE;
  DATE date = 0;
  if (FAILED(m_scheduler->get_ItemLastRun(schedule, item, &date))) return false;
  // A zero date is taken as no run yet, and last_run keeps what the caller put there.
  if (date != 0) last_run = VariantTimeToDateTime(date);
  if (FAILED(m_scheduler->get_ItemNextRun(schedule, item, &date))) return false;
  next_run = VariantTimeToDateTime(date);
  LONG seconds = 0;
  if (FAILED(m_scheduler->get_ItemPeriod(schedule, item, &seconds))) return false;
  period_days = SecondsToDays(seconds);
  return true;
}

bool CAgentSchedules::CreateAnalyzeSchedule(std::uint32_t browsers, bool disabled, const QDateTime& start,
                                            int period_days) {
  const CComBSTR schedule(kAnalyzeSchedule), item(kAnalyzeItem), text(BuildAnalyzeScheduleData(browsers));
  // Create goes first because the later calls address the schedule by its name. The && chain stops
  // at the first failure, which may leave a schedule without its item.
  return SUCCEEDED(m_scheduler->Create(schedule, kProgramOwner, kAnalyzeKind, text)) &&
         SUCCEEDED(m_scheduler->put_Disabled(schedule, disabled ? VARIANT_TRUE : VARIANT_FALSE)) &&
         SUCCEEDED(
             m_scheduler->AddItem(schedule, item, DateTimeToVariantTime(start), DaysToSeconds(period_days), 0, 0));
}

HRESULT CAgentSchedules::HasSchedule(const std::u16string& name, bool& exists) {
  LONG index = 0;
  const HRESULT hr = FindScheduleIndex(m_scheduler, name, index);
  exists = SUCCEEDED(hr);
  // E_INVALIDARG from the lookup is taken as "no such schedule", an ordinary answer: S_OK with
  // exists false. Other failures also set exists to false but return their code, so check the
  // HRESULT before trusting exists.
  return hr == E_INVALIDARG ? S_OK : hr;
}

bool CAgentSchedules::RunSchedule(const std::u16string& name) { return SUCCEEDED(m_scheduler->RunNow(CComBSTR(name))); }

bool CAgentSchedules::CancelSchedule(const std::u16string& name) {
  return SUCCEEDED(m_scheduler->CancelNow(CComBSTR(name)));
}

bool CAgentSchedules::SetHelmswayDisabled(bool disabled) {
  // The program's own schedule writes 1 for disabled; the agent takes any
  // non-zero value and answers -1.
  return SUCCEEDED(m_scheduler->put_Disabled(CComBSTR(kHelmswaySchedule), disabled ? 1 : 0));
}

HRESULT CAgentSchedules::DeleteSchedule(const std::u16string& name) { return m_scheduler->Delete(CComBSTR(name)); }

bool CAgentSchedules::SaveHelmswaySchedule(const CScheduleInfo& info) {
  // An empty value has no definition: it is saved as a default one rather
  // than read through a missing pointer.
  const CNqScheduleBase fallback;
  const CNqScheduleBase& definition = info.Definition() ? *info.Definition() : fallback;
  std::u16string text;
  // Done before any scheduler call, so a definition that cannot be turned into text leaves the
  // agent's schedule untouched.
  if (FAILED(definition.ToDataText(text))) return false;
  const CComBSTR schedule(kHelmswaySchedule), data(text);
  if (FAILED(m_scheduler->Create(schedule, kProgramOwner, info.Kind(), data))) return false;
  if (FAILED(m_scheduler->put_Disabled(schedule, info.IsEnabled() ? 0 : 1))) return false;
  // Only timed kinds have an item with a start and a period; for the others the schedule is
  // complete here.
  if (!CScheduleKind::IsTimed(info.Kind())) return true;
  return SUCCEEDED(m_scheduler->AddItem(schedule, CComBSTR(kHelmswayItem), DateTimeToVariantTime(info.StartTime()),
                                        DaysToSeconds(info.Period()), 0, info.Flags()));
}

bool CAgentSchedules::ReadHelmswaySchedule(CScheduleInfo& info) {
  LONG owner = 0, kind = 0;
  std::u16string text;
  bool disabled = false;
  // When the definition cannot be read, info keeps what the caller passed and the answer is still
  // true. True therefore does not prove that the schedule exists.
  if (FAILED(ReadScheduleDefinition(kHelmswaySchedule, owner, kind, text, disabled))) return true;
  return FillScheduleInfo(kind, disabled, text, info);
}

HRESULT CAgentSchedules::ReadScheduleDefinition(const std::u16string& name, LONG& owner, LONG& kind,
                                                std::u16string& text, bool& disabled) {
  // After a failed read, kind is 0 and text is empty, but owner and disabled keep the caller's
  // values.
  kind = 0;
  text.clear();
  ScheduleState state;
  if (HRESULT hr = ReadScheduleState(m_scheduler, name, state); FAILED(hr)) return hr;
  owner = state.owner;
  kind = state.kind;
  text = state.data;
  disabled = state.disabled;
  return S_OK;
}

// Parses into a local definition and touches info only once that has succeeded, so false leaves
// info unchanged. An unknown kind is refused in the same way.
bool CAgentSchedules::FillScheduleInfo(LONG kind, bool disabled, const std::u16string& text, CScheduleInfo& info) {
  if (CScheduleKind::IsTimed(kind)) {
    QDateTime start;
    int days = 0, flags = 0;
    // The text and kind do not hold the timing; it is fetched from the schedule's item with
    // further scheduler calls.
    if (!ReadItemTiming(kHelmswaySchedule, kHelmswayItem, start, days, flags)) return false;
    CNqScheduleBase definition;
    if (FAILED(definition.FromDataText(text))) return false;
    info.SetTimed(kind, definition);
    info.SetTiming(start, days, flags);
  } else if (kind == CScheduleKind::ScreenSaver) {
    CNqScreenSaverScheduleBase definition;
    if (FAILED(definition.FromDataText(text))) return false;
    info.SetScreenSaver(definition);
  } else if (kind == CScheduleKind::Automatic) {
    CNqFullAutoScheduleBase definition;
    if (FAILED(definition.FromDataText(text))) return false;
    info.SetAutomatic(definition);
  } else {
    return false;
  }
  info.SetEnabled(!disabled);
  return true;
}

bool CAgentSchedules::ReadItemTiming(const std::u16string& schedule, const std::u16string& item, QDateTime& start,
                                     int& period_days, int& flags) {
  const CComBSTR schedule_name(schedule), item_name(item);
  DATE next_run = 0;
  if (FAILED(m_scheduler->get_ItemNextRun(schedule_name, item_name, &next_run))) return false;
  // The item's next run serves as the start. If it is zero, start stays as passed, which from
  // FillScheduleInfo is a null QDateTime.
  if (next_run != 0) start = VariantTimeToDateTime(next_run);
  LONG seconds = 0, item_flags = 0;
  if (FAILED(m_scheduler->get_ItemPeriod(schedule_name, item_name, &seconds))) return false;
  period_days = SecondsToDays(seconds);
  if (FAILED(m_scheduler->get_ItemFlags(schedule_name, item_name, &item_flags))) return false;
  flags = item_flags;
  return true;
}

HRESULT CAgentSchedules::ReadAutoUpdateSchedule(bool& disabled, DATE& start, int& period_days) {
  // Presets go in first, so early returns still leave usable values.
  disabled = false;
  start = kUpdateStartPreset;
  period_days = 1;
  LONG index = 0;
  // S_FALSE means the schedule was not found and the presets apply. It is a success code, so
  // FAILED() does not catch it and callers must compare with S_OK to tell the cases apart. Any
  // lookup failure ends here, not only a missing name.
  if (FAILED(FindScheduleIndex(m_scheduler, kUpdateSchedule, index))) return S_FALSE;
  LONG kind = 0;
  if (HRESULT hr = m_scheduler->get_Type(index, &kind); FAILED(hr)) return hr;
  if (kind != kUpdateKind) return E_FAIL;
  const CComBSTR schedule(kUpdateSchedule);
  LONG count = 0;
  if (HRESULT hr = m_scheduler->get_ItemCount(schedule, &count); FAILED(hr)) return hr;
  // Exactly one item is expected, which is why index 0 below is enough to find it.
  if (count != 1) return E_INVALIDARG;
  CComBSTR item;
  if (HRESULT hr = m_scheduler->get_ItemName(schedule, 0, &item); FAILED(hr)) return hr;
  DATE item_start = 0;
  if (HRESULT hr = m_scheduler->get_ItemStart(schedule, item, &item_start); FAILED(hr)) return hr;
  LONG seconds = 0;
  if (HRESULT hr = m_scheduler->get_ItemPeriod(schedule, item, &seconds); FAILED(hr)) return hr;
  // Start and period are replaced together, after both were read. If get_Disabled then fails, they
  // hold the agent's values while disabled is still false.
  start = item_start;
  period_days = SecondsToDays(seconds);
  VARIANT_BOOL disabled_value = VARIANT_FALSE;
  if (HRESULT hr = m_scheduler->get_Disabled(schedule, &disabled_value); FAILED(hr)) return hr;
  disabled = disabled_value != 0;
  return S_OK;
}

HRESULT CAgentSchedules::WriteAutoUpdateSchedule(bool disabled, DATE start, int period_days) {
  const CComBSTR schedule(kUpdateSchedule), empty(u"");
  if (HRESULT hr = m_scheduler->Create(schedule, kProgramOwner, kUpdateKind, empty); FAILED(hr)) return hr;
  if (HRESULT hr = m_scheduler->put_Disabled(schedule, disabled ? VARIANT_TRUE : VARIANT_FALSE); FAILED(hr)) return hr;
  return m_scheduler->AddItem(schedule, CComBSTR(kUpdateItem), start, DaysToSeconds(period_days), 0, 0);
}

int CAgentSchedules::GetAutoUpdatePeriod() {
  bool disabled = false;
  DATE start = 0;
  int days = 0;
  // Compared with S_OK rather than tested with FAILED: for an absent schedule the read gives
  // S_FALSE and a preset period of 1, which would otherwise be reported as a daily update.
  if (ReadAutoUpdateSchedule(disabled, start, days) != S_OK || disabled) return 0;
  return days;
}

HRESULT CAgentSchedules::SetAutoUpdateSchedule(int days) {
  bool disabled = false;
  DATE start = 0;
  int period = 0;
  // An existing start is kept, so changing the period does not move the update time. An absent
  // schedule (S_FALSE) supplies the preset start; only a real failure falls back to the current
  // time.
  if (FAILED(ReadAutoUpdateSchedule(disabled, start, period))) start = CurrentLocalDate();
  // Zero days means off and is written as a disabled schedule with period 1, which
  // GetAutoUpdatePeriod reports as 0 again. With 7 the schedule is enabled and runs every seven
  // days.
  return WriteAutoUpdateSchedule(days == 0, start, days == 0 ? 1 : days);
}

// Passes on the raw OLE date, without the check for zero that GetAnalyzeScheduleState makes.
HRESULT CAgentSchedules::GetAutoUpdateLastRun(DATE& last_run) {
  return m_scheduler->get_ItemLastRun(CComBSTR(kUpdateSchedule), CComBSTR(kUpdateItem), &last_run);
}
