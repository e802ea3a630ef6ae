// CKvSchedulerOp: the COM face of the agent's schedules (INQ2SchedulerOp,
// extending INQ2Scheduler). Every read of the agent object's SchedulerOp
// hands out a new one; it has no class id of its own. It keeps no schedule
// data: every method loads the schedule list afresh, and every change is
// one load-change-save under the store's lock, followed by a wake-up of the
// timer thread and one entry in the agent's log.
//
// Every account may read; changing, running or cancelling a schedule needs
// the rights of the agent's other changes (AgentAccess.h: an administrator
// unless the agent's settings admit every account), decided from the
// caller's credentials that the platform's COM carries. The object reaches the registry and starts runs
// for its caller, so it claims no safety for scripting with untrusted
// callers or data.
#pragma once

#include "Nq2Agent.h"
#include "common/com/ObjectSafety.h"
#include "common/policy/Lockable.h"
#include "win/atl.h"

class CSchedule;
class CScheduleItem;

class CKvSchedulerOp : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CKvSchedulerOp, INQ2SchedulerOp>,
                                                       win::atl::ISupportErrorInfoImpl<INQ2SchedulerOp>,
                                                       CObjectSafetyImpl<CKvSchedulerOp, kNoSafeOptions>> {
 public:
  HRESULT FinalConstruct();
  void FinalRelease();

  // INQ2Scheduler
  HRESULT STDMETHODCALLTYPE Create(BSTR name, LONG owner, LONG type, BSTR data) override;
  HRESULT STDMETHODCALLTYPE AddItem(BSTR schedule_name, BSTR item_name, DATE start_local, LONG period,
                                    LONG max_duration, LONG flags) override;
  HRESULT STDMETHODCALLTYPE Delete(BSTR name) override;
  HRESULT STDMETHODCALLTYPE DeleteItem(BSTR schedule_name, BSTR item_name) override;
  HRESULT STDMETHODCALLTYPE Rename(BSTR old_schedule_name, BSTR new_schedule_name) override;
  HRESULT STDMETHODCALLTYPE get_count(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_name(LONG index, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_owner(LONG index, LONG* owner) override;
  HRESULT STDMETHODCALLTYPE get_Type(LONG index, LONG* type) override;
  HRESULT STDMETHODCALLTYPE get_data(BSTR schedule_name, BSTR* data) override;
  HRESULT STDMETHODCALLTYPE put_data(BSTR schedule_name, BSTR data) override;
  HRESULT STDMETHODCALLTYPE get_ItemCount(BSTR schedule_name, LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_ItemName(BSTR schedule_name, LONG index, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_ItemStart(BSTR schedule_name, BSTR item_name, DATE* start) override;
  HRESULT STDMETHODCALLTYPE get_ItemPeriod(BSTR schedule_name, BSTR item_name, LONG* period) override;
  HRESULT STDMETHODCALLTYPE get_ItemMaxDuration(BSTR schedule_name, BSTR item_name, LONG* max_duration) override;
  HRESULT STDMETHODCALLTYPE get_ItemFlags(BSTR schedule_name, BSTR item_name, LONG* flags) override;
  HRESULT STDMETHODCALLTYPE get_Disabled(BSTR schedule_name, VARIANT_BOOL* disabled) override;
  HRESULT STDMETHODCALLTYPE put_Disabled(BSTR schedule_name, VARIANT_BOOL disabled) override;
  // INQ2SchedulerOp
  HRESULT STDMETHODCALLTYPE RunNow(BSTR schedule_name) override;
  HRESULT STDMETHODCALLTYPE CancelNow(BSTR schedule_name) override;
  HRESULT STDMETHODCALLTYPE get_ItemLastRun(BSTR schedule_name, BSTR item_name, DATE* last_run) override;
  HRESULT STDMETHODCALLTYPE get_ItemNextRun(BSTR schedule_name, BSTR item_name, DATE* next_run) override;
  HRESULT STDMETHODCALLTYPE get_IsScheduled(BSTR schedule_name, VARIANT_BOOL* scheduled) override;
  HRESULT STDMETHODCALLTYPE get_IsItemScheduled(BSTR schedule_name, BSTR item_name, VARIANT_BOOL* scheduled) override;

 private:
  // Loads the list and hands the schedule at `index` (with its name), the
  // schedule of that exact name, or its item of that exact name, to
  // `read`; E_INVALIDARG when there is none.
  template <typename Read>
  HRESULT ReadScheduleAt(LONG index, Read read);
  template <typename Read>
  HRESULT ReadSchedule(BSTR schedule_name, Read read);
  template <typename Read>
  HRESULT ReadItem(BSTR schedule_name, BSTR item_name, Read read);

  CLockable m_lock;  // the object lock, held for the whole of every method
};

// A new scheduler object, handed out as its IDispatch.
HRESULT CreateSchedulerOp(INQ2SchedulerOp** scheduler_op);

// Whether an item of a schedule will still run: an enabled schedule, an
// item with a next run and either a period or a start after `now`.
bool IsItemScheduled(const CSchedule& schedule, const CScheduleItem& item, double now);
