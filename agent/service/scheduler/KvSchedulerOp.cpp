// The scheduler object (see KvSchedulerOp.h).
#include "agent/service/scheduler/KvSchedulerOp.h"

#include <iterator>

#include "agent/service/scheduler/NextRunsDatabase.h"
#include "agent/service/scheduler/ScheduleList.h"
#include "agent/service/scheduler/SchedulerServices.h"
#include "common/access/AgentAccess.h"
#include "common/translation/FormatArg.h"
#include "win/errors.h"
#include "win/oleauto.h"
#include "win/sysinfo.h"

namespace {

// Event ids of the scheduler object's log entries.
constexpr int kCreatedEvent = 0x40000030;
constexpr int kDeletedEvent = 0x40000031;
constexpr int kDisabledEvent = 0x40000032;
constexpr int kEnabledEvent = 0x40000033;
constexpr int kItemAddedEvent = 0x40000034;
constexpr int kItemDeletedEvent = 0x40000035;
constexpr int kRenamedEvent = 0x40000036;
constexpr int kDataChangedEvent = 0x40000037;
constexpr int kRunRequestedEvent = 0x40000038;
constexpr int kCancelRequestedEvent = 0x40000039;
constexpr int kNextRunEvent = 0x4000003e;

// A null BSTR is the empty text.

void Log(int event_id, const char* source, std::initializer_list<std::u16string> arguments) {
  // The text is translated before the arguments go in, so names never take part in the lookup. The
  // arguments are applied in list order and must follow the numbering of the placeholders.
  CFormatText text(TranslateSchedulerText(source));
  for (const std::u16string& argument : arguments) text = FormatArg(text, argument);
  LogSchedulerEvent(kSchedulerEventInformation, event_id, text.Text());
}

// After a saved change: the timer thread reloads, the log tells.
HRESULT Changed(HRESULT saved, int event_id, const char* source, std::initializer_list<std::u16string> arguments) {
  // Anything but S_OK goes back to the caller as it is, without a wake-up or a log entry; this
  // covers failures and also the S_FALSE with which put_Disabled reports that nothing changed.
  if (saved != S_OK) return saved;
  // Must come after the save: the timer thread reads the store again, and an earlier wake-up could
  // make it load the old list.
  NotifyScheduleListChanged();
  Log(event_id, source, arguments);
  return S_OK;
}

// An empty text still gives an allocated, empty BSTR, so a null result can only mean that memory
// ran out. The caller of the COM method owns the string and frees it.
HRESULT NewBstr(const std::u16string& text, BSTR* result) {
  *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *result ? S_OK : E_OUTOFMEMORY;
}

// Domain controllers report a product type of their own, so both values count as a server. If the
// version cannot be read the answer is false, and Create then does not refuse a screen saver
// schedule on this ground.
bool IsServerEdition() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return false;
  return version.wProductType == VER_NT_DOMAIN_CONTROLLER || version.wProductType == VER_NT_SERVER;
}

}  // namespace

// For a once item the start decides, not the next run, because AddItem leaves a passed start in
// nextRun. With start 45000.5 the answer is true at now 45000.25 and false at 45000.75, though
// nextRun is 45000.5 both times. A periodic item with a next run counts whatever `now` is.
bool IsItemScheduled(const CSchedule& schedule, const CScheduleItem& item, double now) {
  if (schedule.disabled != 0 || item.nextRun == 0) return false;
  return item.period != 0 || item.start > now;
}

// There is nothing to set up: the object has no state besides its lock.
HRESULT CKvSchedulerOp::FinalConstruct() {
  const CLockable::Guard lock(m_lock);
  return S_OK;
}

void CKvSchedulerOp::FinalRelease() { const CLockable::Guard lock(m_lock); }

// Adds a schedule without items, or replaces the one of exactly the same name. The caller's rights
// are checked first, so a refused caller learns nothing about names or kinds.
HRESULT CKvSchedulerOp::Create(BSTR name, LONG owner, LONG type, BSTR data) {
  const CLockable::Guard lock(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  const std::u16string schedule_name = win::TextOf(name);
  if (CScheduleList::IsReservedName(schedule_name)) return E_INVALIDARG;
  // The checks run inside the change so that they judge the same list that is then saved; made
  // beforehand, they could pass on a list that another caller alters in between.
  const HRESULT saved = CScheduleList::ChangeStore([&](CScheduleList& list) -> HRESULT {
    for (const auto& [other, schedule] : list.schedules) {
      // The schedule being replaced is no rival to itself: without this skip, creating the screen
      // saver schedule again under its own name would be refused as a second one.
      if (other == schedule_name) continue;
      // At most one schedule of this kind may exist, and the same goes for the quiet watch kind
      // below.
      if (type == ScheduleKind_ScreenSaver && schedule.kind == ScheduleKind_ScreenSaver) return E_INVALIDARG;
      if (type == ScheduleKind_QuietWatch && schedule.kind == ScheduleKind_QuietWatch) return E_INVALIDARG;
      // The registry keeps value names without regard to case: a second
      // schedule whose name differs only in case would overwrite this one.
      if (_wcsicmp(other.c_str(), schedule_name.c_str()) == 0) return E_INVALIDARG;
    }
    if (type == ScheduleKind_ScreenSaver && IsServerEdition()) return COMADMIN_E_REQUIRES_DIFFERENT_PLATFORM;
    CSchedule created;
    created.name = schedule_name;
    created.owner = owner;
    created.kind = type;
    created.data = win::TextOf(data);
    // The whole entry is overwritten, so items of an earlier schedule of this name go with it.
    list.schedules[schedule_name] = std::move(created);
    return S_OK;
  });
  return Changed(saved, kCreatedEvent, "Schedule (%1) created.", {schedule_name});
}

// Builds the item and its next run before the store is opened, then saves it, and last logs the
// planned time and updates the next-run database. An item of the same name is replaced.
HRESULT CKvSchedulerOp::AddItem(BSTR schedule_name, BSTR item_name, DATE start_local, LONG period, LONG max_duration,
                                LONG flags) {
  const CLockable::Guard lock(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  // The period is unsigned in the store; a console sends it signed.
  if (period < 0) return E_INVALIDARG;
  const std::u16string schedule = win::TextOf(schedule_name);
  CScheduleItem item;
  item.name = win::TextOf(item_name);
  item.start = start_local;
  item.period = static_cast<DWORD>(period);
  // The signed value is kept bit for bit, and get_ItemMaxDuration casts it back: -1 is stored as
  // 0xFFFFFFFF and read as -1 again.
  item.maxDuration = static_cast<DWORD>(max_duration);
  item.flags = static_cast<DWORD>(flags);
  item.ComputeNextRun(0);
  // A once item whose start has passed keeps its start as next run.
  if (item.period == 0 && item.nextRun == 0) item.nextRun = item.start;
  // Carried out of the change because the list is gone by the time the next-run entry picks its
  // wording.
  bool disabled = false;
  const HRESULT saved = CScheduleList::ChangeStore([&](CScheduleList& list) -> HRESULT {
    CSchedule* found = list.FindSchedule(schedule);
    // Schedules of these two kinds take no items; the caller gets the same code as for an unknown
    // schedule.
    if (!found || found->kind == ScheduleKind_ScreenSaver || found->kind == ScheduleKind_QuietWatch)
      return E_INVALIDARG;
    disabled = found->disabled != 0;
    found->items[item.name] = item;
    return S_OK;
  });
  const HRESULT hr = Changed(saved, kItemAddedEvent, "Added item (%1)(%2).", {schedule, item.name});
  // The item is saved by now. Without a next run there is no time to announce and nothing to send
  // to the database, so the call ends here with S_OK.
  if (hr != S_OK || item.nextRun == 0) return hr;
  const std::u16string when = FormatScheduleTime(item.nextRun);
  if (disabled)
    Log(kNextRunEvent, "Schedule (%1)(%2) set to run on %3.(disabled)", {schedule, item.name, when});
  else
    Log(kNextRunEvent, "Schedule (%1)(%2) set to run on %3.", {schedule, item.name, when});
  // Runs only after the item is in the store, and its outcome does not alter the result of the
  // call.
  UpdateNextRunsInDatabase();
  return S_OK;
}

HRESULT CKvSchedulerOp::Delete(BSTR name) {
  const CLockable::Guard lock(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  const std::u16string schedule = win::TextOf(name);
  // The list's own result decides: unless it is S_OK, Changed neither wakes the timer thread nor
  // logs a deletion.
  const HRESULT saved = CScheduleList::ChangeStore([&](CScheduleList& list) { return list.DeleteSchedule(schedule); });
  return Changed(saved, kDeletedEvent, "Schedule (%1) deleted.", {schedule});
}

HRESULT CKvSchedulerOp::DeleteItem(BSTR schedule_name, BSTR item_name) {
  const CLockable::Guard lock(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  const std::u16string schedule = win::TextOf(schedule_name);
  const std::u16string item = win::TextOf(item_name);
  const HRESULT saved =
      CScheduleList::ChangeStore([&](CScheduleList& list) { return list.DeleteItem(schedule, item); });
  return Changed(saved, kItemDeletedEvent, "Schedule (%1)(%2) deleted.", {schedule, item});
}

// Both names are copied out first, as the change and the log entry each need the old and the new
// one.
HRESULT CKvSchedulerOp::Rename(BSTR old_schedule_name, BSTR new_schedule_name) {
  const CLockable::Guard lock(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  const std::u16string from = win::TextOf(old_schedule_name);
  const std::u16string to = win::TextOf(new_schedule_name);
  const HRESULT saved = CScheduleList::ChangeStore([&](CScheduleList& list) { return list.RenameSchedule(from, to); });
  return Changed(saved, kRenamedEvent, "Schedule (%1) renamed to (%2).", {from, to});
}

HRESULT CKvSchedulerOp::get_count(LONG* count) {
  const CLockable::Guard lock(m_lock);
  if (!count) return E_POINTER;
  // The count holds for this load only. A console that counts and then reads by index may find the
  // list changed between the calls.
  CScheduleList list;
  if (HRESULT hr = list.Load(); FAILED(hr)) return hr;
  *count = static_cast<LONG>(list.schedules.size());
  return S_OK;
}

// The index is a position in the order of the loaded list, so a schedule created or deleted
// between two calls can shift it. With three schedules 0 to 2 are valid; -1 and 3 give
// E_INVALIDARG.
template <typename Read>
HRESULT CKvSchedulerOp::ReadScheduleAt(LONG index, Read read) {
  const CLockable::Guard lock(m_lock);
  CScheduleList list;
  if (HRESULT hr = list.Load(); FAILED(hr)) return hr;
  if (index < 0 || static_cast<unsigned long>(index) >= list.schedules.size()) return E_INVALIDARG;
  const auto found = std::next(list.schedules.begin(), index);
  // `read` gets references into the local list, which ends with this call, so it must copy out
  // whatever the caller is to keep.
  return read(found->first, found->second);
}

// Takes the object lock itself, so the getters built on it do not lock first. `read` decides the
// result once the schedule is found.
template <typename Read>
HRESULT CKvSchedulerOp::ReadSchedule(BSTR schedule_name, Read read) {
  const CLockable::Guard lock(m_lock);
  CScheduleList list;
  if (HRESULT hr = list.Load(); FAILED(hr)) return hr;
  const CSchedule* found = list.FindSchedule(win::TextOf(schedule_name));
  if (!found) return E_INVALIDARG;
  return read(*found);
}

// Here `read` returns nothing: once the item is found the result is S_OK. An unknown schedule and
// an unknown item both give E_INVALIDARG, so the caller cannot tell them apart.
template <typename Read>
HRESULT CKvSchedulerOp::ReadItem(BSTR schedule_name, BSTR item_name, Read read) {
  return ReadSchedule(schedule_name, [&](const CSchedule& schedule) {
    const auto item = schedule.items.find(win::TextOf(item_name));
    if (item == schedule.items.end()) return E_INVALIDARG;
    read(item->second);
    return S_OK;
  });
}

// The result is nulled before the load, so after a failure the caller holds no stray pointer to
// free.
HRESULT CKvSchedulerOp::get_name(LONG index, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  return ReadScheduleAt(index, [&](const std::u16string& key, const CSchedule&) { return NewBstr(key, name); });
}

// `owner` is written only on success; after a failure it keeps the caller's value.
HRESULT CKvSchedulerOp::get_owner(LONG index, LONG* owner) {
  if (!owner) return E_POINTER;
  return ReadScheduleAt(index, [&](const std::u16string&, const CSchedule& schedule) {
    *owner = schedule.owner;
    return S_OK;
  });
}

HRESULT CKvSchedulerOp::get_Type(LONG index, LONG* type) {
  if (!type) return E_POINTER;
  return ReadScheduleAt(index, [&](const std::u16string&, const CSchedule& schedule) {
    *type = schedule.kind;
    return S_OK;
  });
}

HRESULT CKvSchedulerOp::get_data(BSTR schedule_name, BSTR* data) {
  if (!data) return E_POINTER;
  *data = nullptr;
  return ReadSchedule(schedule_name, [&](const CSchedule& schedule) { return NewBstr(schedule.data, data); });
}

// The new text is not compared with the old one: setting the same data again still saves, wakes
// the timer thread and logs, unlike put_Disabled.
HRESULT CKvSchedulerOp::put_data(BSTR schedule_name, BSTR data) {
  const CLockable::Guard lock(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  const std::u16string schedule = win::TextOf(schedule_name);
  const HRESULT saved = CScheduleList::ChangeStore([&](CScheduleList& list) -> HRESULT {
    CSchedule* found = list.FindSchedule(schedule);
    if (!found) return E_INVALIDARG;
    found->data = win::TextOf(data);
    return S_OK;
  });
  return Changed(saved, kDataChangedEvent, "Changed Data of the Schedule (%1).", {schedule});
}

HRESULT CKvSchedulerOp::get_ItemCount(BSTR schedule_name, LONG* count) {
  if (!count) return E_POINTER;
  return ReadSchedule(schedule_name, [&](const CSchedule& schedule) {
    *count = static_cast<LONG>(schedule.items.size());
    return S_OK;
  });
}

HRESULT CKvSchedulerOp::get_ItemName(BSTR schedule_name, LONG index, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  return ReadSchedule(schedule_name, [&](const CSchedule& schedule) {
    // Items are numbered by their order in the schedule as loaded now; the bound is checked first
    // because stepping past the end would be undefined.
    if (index < 0 || static_cast<unsigned long>(index) >= schedule.items.size()) return E_INVALIDARG;
    return NewBstr(std::next(schedule.items.begin(), index)->second.name, name);
  });
}

HRESULT CKvSchedulerOp::get_ItemStart(BSTR schedule_name, BSTR item_name, DATE* start) {
  if (!start) return E_POINTER;
  return ReadItem(schedule_name, item_name, [&](const CScheduleItem& item) { *start = item.start; });
}

HRESULT CKvSchedulerOp::get_ItemPeriod(BSTR schedule_name, BSTR item_name, LONG* period) {
  if (!period) return E_POINTER;
  // AddItem refuses negative periods, so a period it stored fits the signed result unchanged.
  return ReadItem(schedule_name, item_name,
                  [&](const CScheduleItem& item) { *period = static_cast<LONG>(item.period); });
}

HRESULT CKvSchedulerOp::get_ItemMaxDuration(BSTR schedule_name, BSTR item_name, LONG* max_duration) {
  if (!max_duration) return E_POINTER;
  return ReadItem(schedule_name, item_name,
                  [&](const CScheduleItem& item) { *max_duration = static_cast<LONG>(item.maxDuration); });
}

HRESULT CKvSchedulerOp::get_ItemFlags(BSTR schedule_name, BSTR item_name, LONG* flags) {
  if (!flags) return E_POINTER;
  return ReadItem(schedule_name, item_name, [&](const CScheduleItem& item) { *flags = static_cast<LONG>(item.flags); });
}

HRESULT CKvSchedulerOp::get_Disabled(BSTR schedule_name, VARIANT_BOOL* disabled) {
  if (!disabled) return E_POINTER;
  return ReadSchedule(schedule_name, [&](const CSchedule& schedule) {
    *disabled = schedule.disabled != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT CKvSchedulerOp::put_Disabled(BSTR schedule_name, VARIANT_BOOL disabled) {
  const CLockable::Guard lock(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  const std::u16string schedule = win::TextOf(schedule_name);
  // Any value other than VARIANT_FALSE disables, so a caller that passes 1 instead of VARIANT_TRUE
  // (-1) is understood too.
  const bool disable = disabled != VARIANT_FALSE;
  const HRESULT saved = CScheduleList::ChangeStore([&](CScheduleList& list) -> HRESULT {
    CSchedule* found = list.FindSchedule(schedule);
    if (!found) return E_INVALIDARG;
    // Both sides are compared as truth values, since the stored field may hold any non-zero number
    // for disabled.
    if ((found->disabled != 0) == disable) return S_FALSE;  // already so: nothing saved
    found->disabled = disable ? -1 : 0;
    return S_OK;
  });
  if (disable) return Changed(saved, kDisabledEvent, "Schedule (%1) disabled.", {schedule});
  return Changed(saved, kEnabledEvent, "Schedule (%1) enabled.", {schedule});
}

// Only queues the run: S_OK means that the request was accepted, not that the schedule has run.
// The store is untouched, so there is no reload to ask for.
HRESULT CKvSchedulerOp::RunNow(BSTR schedule_name) {
  const CLockable::Guard lock(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  const std::u16string schedule = win::TextOf(schedule_name);
  // Queued before the entry is logged, so a refused request leaves no "started" entry behind.
  if (HRESULT hr = QueueScheduleRun(schedule); FAILED(hr)) return hr;
  Log(kRunRequestedEvent, "Schedule (%1) started by request.", {schedule});
  return S_OK;
}

// The name is not looked up here and the request gives no result to check, so S_OK and the log
// entry say that a cancel was asked for, not that a run was stopped.
HRESULT CKvSchedulerOp::CancelNow(BSTR schedule_name) {
  const CLockable::Guard lock(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  const std::u16string schedule = win::TextOf(schedule_name);
  RequestScheduleCancel(schedule);
  Log(kCancelRequestedEvent, "Schedule (%1) cancelled by request.", {schedule});
  return S_OK;
}

// Looks in the recorded runs, not among the schedules. A name that does not exist therefore
// answers like an item that never ran: S_FALSE with 0.
HRESULT CKvSchedulerOp::get_ItemLastRun(BSTR schedule_name, BSTR item_name, DATE* last_run) {
  const CLockable::Guard lock(m_lock);
  if (!last_run) return E_POINTER;
  *last_run = 0;
  CScheduleList list;
  if (HRESULT hr = list.Load(); FAILED(hr)) return hr;
  const auto found = list.runs.find(CScheduleList::RunKey(win::TextOf(schedule_name), win::TextOf(item_name)));
  // An empty record counts as no run; without this test, taking its last entry would be undefined.
  if (found == list.runs.end() || found->second.empty()) return S_FALSE;
  *last_run = found->second.back();
  return S_OK;
}

// A once item answers its stored time even when that has passed, and a disabled schedule's items
// answer as well; whether a run is really due is for get_IsItemScheduled to say.
HRESULT CKvSchedulerOp::get_ItemNextRun(BSTR schedule_name, BSTR item_name, DATE* next_run) {
  if (!next_run) return E_POINTER;
  return ReadItem(schedule_name, item_name, [&](const CScheduleItem& item) {
    *next_run = item.nextRun;
    // A periodic item always answers a time that is not before now.
    if (item.period != 0) {
      const double now = GetLocalNow();
      // The stepped time goes only to the caller and the store keeps the old one. A next run
      // exactly equal to `now` is returned as it is.
      if (now > item.nextRun) *next_run = StepPastNow(item.nextRun, item.period, now, false);
    }
  });
}

HRESULT CKvSchedulerOp::get_IsScheduled(BSTR schedule_name, VARIANT_BOOL* scheduled) {
  if (!scheduled) return E_POINTER;
  return ReadSchedule(schedule_name, [&](const CSchedule& schedule) {
    // Every item judged on the one list loaded here.
    const double now = GetLocalNow();
    *scheduled = VARIANT_FALSE;
    // One item still to run is enough, and later items cannot take the answer back; a schedule
    // without items stays at VARIANT_FALSE.
    for (const auto& [name, item] : schedule.items)
      if (IsItemScheduled(schedule, item, now)) *scheduled = VARIANT_TRUE;
    return S_OK;
  });
}

// The disabled test comes before the item lookup, so an unknown item gives S_OK and VARIANT_FALSE
// in a disabled schedule but E_INVALIDARG in an enabled one. An unknown schedule is E_INVALIDARG
// either way.
HRESULT CKvSchedulerOp::get_IsItemScheduled(BSTR schedule_name, BSTR item_name, VARIANT_BOOL* scheduled) {
  if (!scheduled) return E_POINTER;
  return ReadSchedule(schedule_name, [&](const CSchedule& schedule) {
    *scheduled = VARIANT_FALSE;
    if (schedule.disabled != 0) return S_OK;  // whatever the item
    const auto item = schedule.items.find(win::TextOf(item_name));
    if (item == schedule.items.end()) return E_INVALIDARG;
    if (IsItemScheduled(schedule, item->second, GetLocalNow())) *scheduled = VARIANT_TRUE;
    return S_OK;
  });
}

// The interface id asked for must match the pointer's type, as the cast to void** hides a mismatch
// from the compiler. On success the caller owns one reference and releases it.
HRESULT CreateSchedulerOp(INQ2SchedulerOp** scheduler_op) {
  if (!scheduler_op) return E_POINTER;
  *scheduler_op = nullptr;
  return win::atl::CComObject<CKvSchedulerOp>::CreateInstance(IID_INQ2SchedulerOp,
                                                              reinterpret_cast<void**>(scheduler_op));
}
