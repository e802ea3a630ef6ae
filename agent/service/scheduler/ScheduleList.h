// CScheduleList: a copy of every schedule of the computer and of the run
// history, loaded from and saved to HKLM
// "Software\Ostrel\Calvorix\2.0\SchedulerSettings" (one REG_BINARY value per
// schedule, named by it, and the value "Runs" with the history).
//
// Every thread of the agent and every call of the scheduler object works on
// a copy of its own; ChangeStore runs a whole load-change-save under one
// process-wide lock, so that two changes never undo each other.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/service/scheduler/Schedule.h"
#include "common/policy/Lockable.h"
#include "win/registry.h"

class CScheduleList {
 public:
  using RunKey = std::pair<std::u16string, std::u16string>;  // schedule name, item name

  // By schedule name (the value's name), ordinal order.
  std::map<std::u16string, CSchedule> schedules;
  // Run start times of each item, oldest first, at most
  // MaxRunsPerItem() of them.
  std::map<RunKey, std::vector<double>> runs;

  // Replaces both maps with the registry's content. A missing key gives
  // 0x80070002 and an empty list; a damaged "Runs" value ends the load with
  // E_FAIL (or the failing text's error). A schedule value that cannot be
  // read is left out of the list but kept in the registry by Save.
  HRESULT Load();
  // Writes every schedule and the history, then removes the values of
  // schedules no longer in the list. A failure part-way leaves every value
  // that was there before (some of them possibly already rewritten).
  HRESULT Save();

  // Exact (case-sensitive) look-ups; null when absent.
  CSchedule* FindSchedule(const std::u16string& schedule);
  CScheduleItem* FindItem(const std::u16string& schedule, const std::u16string& item);

  // "Runs" in any letter case: the history's value, never a schedule.
  static bool IsReservedName(const std::u16string& name);
  // Edits of the scheduler object, E_INVALIDARG for a missing schedule or
  // item. Deleting removes the run history filed under exactly that
  // schedule (and item), never another schedule's whose name differs in
  // case. A rename replaces a schedule of exactly the new name (and drops
  // that one's history); a rename onto "Runs", or onto a name that differs
  // only in case from another schedule's (the registry could not keep both
  // apart), is refused. The renamed schedule's history stays under the old
  // name.
  HRESULT DeleteSchedule(const std::u16string& schedule);
  HRESULT DeleteItem(const std::u16string& schedule, const std::u16string& item);
  HRESULT RenameSchedule(const std::u16string& from, const std::u16string& to);

  // Appends now to the history of (the schedule's name, the item) in this
  // copy and in the store.
  void RecordRunStart(const CSchedule& schedule, const std::u16string& item);
  // Makes the item's ".online-part" companion of a timed optimisation due
  // now with the due-run flag, in this copy and in the store, when the
  // definition holds the boot-time pass and an online method: S_FALSE for
  // another kind or without a companion, E_INVALIDARG for a method without
  // both.
  HRESULT ArmOnlinePart(const CSchedule& schedule, const std::u16string& item);

  // Appends a run time to an item's history, dropping the oldest beyond
  // the cap.
  void AddRun(const std::u16string& schedule, const std::u16string& item, double when);
  static std::size_t MaxRunsPerItem();

  // Loads a list, hands it to `change` and saves it when `change` returns
  // S_OK (S_FALSE: nothing to save; a failure is returned unsaved), all
  // under the store's lock. A missing key is an empty list (the save makes
  // the key); any other failure of the load is returned before `change`.
  static HRESULT ChangeStore(const std::function<HRESULT(CScheduleList&)>& change);
  // The store's process-wide lock, for callers that must hold it across
  // more than one step; Load, Save and ChangeStore take it themselves.
  static CLockable& StoreLock();

 private:
  // Writes one value unless it holds the bytes last loaded or saved.
  HRESULT Store(HKEY key, const std::u16string& name, IStream* stream);

  // Values that were there at the last load but did not parse: Save keeps
  // them instead of dropping them.
  std::set<std::u16string> m_unreadable;
  // The bytes of each value as last loaded or saved, by exact name.
  std::map<std::u16string, std::vector<BYTE>> m_loaded;
};
