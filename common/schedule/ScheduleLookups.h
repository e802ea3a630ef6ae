// Look-ups of the schedules the agent holds, for the agent's imports that
// compare what they read with what is there. They read through the
// agent's scheduler object, which the caller obtains and passes in: any
// type with the scheduler interface's accessors (get_count, get_name,
// get_owner, get_Type, get_data, get_Disabled, get_ItemPeriod,
// get_ItemMaxDuration, get_ItemFlags, get_ItemStart). Each look-up returns
// the first failing call's HRESULT; to the imports any failure means that
// the schedule or item does not exist. The main program reads its own
// schedules' definitions with them too.
#pragma once

#include <string>

#include "win/atl.h"
#include "win/core.h"
#include "win/oleauto.h"
#include "win/time.h"

struct ScheduleState {
  LONG kind = 0;
  std::u16string data;
  bool disabled = false;
  LONG owner = 0;
};

struct ItemState {
  LONG period = 0;
  LONG maxDuration = 0;
  LONG flags = 0;
  DATE start = 0;
};

struct ExistingSchedule {
  std::u16string data;
  LONG period = 0;
  LONG maxDuration = 0;
  DATE start = 0;
  bool disabled = false;
};

struct ExistingAutoUpdate {
  LONG period = 0;
  DATE start = 0;
  bool disabled = false;
};

inline constexpr char16_t kAutoUpdateSchedule[] = u"AutoUpdate";
inline constexpr char16_t kAutoUpdateItem[] = u"AutoUpdate";

// The index of the schedule named exactly `name`; E_INVALIDARG when no
// schedule has that name.
template <class Scheduler>
HRESULT FindScheduleIndex(Scheduler* scheduler, const std::u16string& name, LONG& index) {
  LONG count = 0;
  HRESULT hr = scheduler->get_count(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    win::atl::CComBSTR found;
    hr = scheduler->get_name(i, &found);
    if (FAILED(hr)) return hr;
    if (found.str() == name) {
      index = i;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

template <class Scheduler>
HRESULT ReadScheduleState(Scheduler* scheduler, const std::u16string& name, ScheduleState& state) {
  LONG index = 0;
  HRESULT hr = FindScheduleIndex(scheduler, name, index);
  if (FAILED(hr)) return hr;
  win::atl::CComBSTR schedule(name);
  if (FAILED(hr = scheduler->get_owner(index, &state.owner))) return hr;
  VARIANT_BOOL disabled = VARIANT_FALSE;
  if (FAILED(hr = scheduler->get_Disabled(schedule, &disabled))) return hr;
  state.disabled = disabled == VARIANT_TRUE;
  win::atl::CComBSTR data;
  if (FAILED(hr = scheduler->get_data(schedule, &data))) return hr;
  state.data = data.str();
  return scheduler->get_Type(index, &state.kind);
}

template <class Scheduler>
HRESULT ReadItemState(Scheduler* scheduler, const std::u16string& name, const std::u16string& item_name,
                      ItemState& state) {
  win::atl::CComBSTR schedule(name);
  win::atl::CComBSTR item(item_name);
  HRESULT hr = scheduler->get_ItemPeriod(schedule, item, &state.period);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = scheduler->get_ItemMaxDuration(schedule, item, &state.maxDuration))) return hr;
  if (FAILED(hr = scheduler->get_ItemFlags(schedule, item, &state.flags))) return hr;
  return scheduler->get_ItemStart(schedule, item, &state.start);
}

template <class Scheduler>
HRESULT ReadExistingSchedule(Scheduler* scheduler, const std::u16string& name, const std::u16string& item_name,
                             ExistingSchedule& existing) {
  ScheduleState schedule;
  HRESULT hr = ReadScheduleState(scheduler, name, schedule);
  if (FAILED(hr)) return hr;
  ItemState item;
  if (FAILED(hr = ReadItemState(scheduler, name, item_name, item))) return hr;
  existing = {schedule.data, item.period, item.maxDuration, item.start, schedule.disabled};
  return S_OK;
}

template <class Scheduler>
HRESULT ReadExistingAutoUpdate(Scheduler* scheduler, ExistingAutoUpdate& existing) {
  ItemState item;
  HRESULT hr = ReadItemState(scheduler, kAutoUpdateSchedule, kAutoUpdateItem, item);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL disabled = VARIANT_FALSE;
  win::atl::CComBSTR schedule(kAutoUpdateSchedule);
  if (FAILED(hr = scheduler->get_Disabled(schedule, &disabled))) return hr;
  existing = {item.period, item.start, disabled == VARIANT_TRUE};
  return S_OK;
}
