// What the console's report delivers once: the statistics rows and the
// schedule run times a console (the target computer, its name compared
// through SQL UPPER) has not yet received, with their bookings in the
// tables DeliveredRows and DeliveredScheduleRuns.
//
// A report reads what is undelivered, is sent, and only then books what it
// carried, so a report that never reached its console is offered again.
// Reports to one console are serialised from the first read to the
// booking (CDeliveryTargetLock), so two at once never carry the same rows.
// Each row or run time is booked on its own: a booking that fails ends the
// list, and those booked before it stay (one commit for the list, for
// speed).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/data/AgentRows.h"
#include "win/types.h"

// Each appends the table's rows not yet delivered to the target, and
// their identities to `ids`.
HRESULT ReadUndeliveredAnalyzeRows(const std::u16string& target, std::vector<StatsAnalyzeRow>& rows,
                                   std::vector<std::u16string>& ids);
HRESULT ReadUndeliveredDefragOnlineRows(const std::u16string& target, std::vector<StatsDefragOnlineRow>& rows,
                                        std::vector<std::u16string>& ids);
HRESULT ReadUndeliveredDefragOfflineRows(const std::u16string& target, std::vector<StatsDefragOfflineRow>& rows,
                                         std::vector<std::u16string>& ids);

// Every schedule and item of the agent's list, and per item the run times
// of its history not yet delivered to the target (an item whose booked
// times cannot be read is left out of the runs).
HRESULT CollectScheduleReport(const std::u16string& target, std::vector<ConsoleSchedule>& schedules,
                              std::vector<ConsoleScheduleItem>& items, std::vector<ConsoleScheduleRuns>& runs);
// The run times of one item already booked for the target.
HRESULT ReadDeliveredRunTimes(const std::u16string& target, const std::u16string& schedule, const std::u16string& item,
                              std::set<double>& times);

// Bookings in list order; a failure keeps what was booked before it.
HRESULT MarkRowsDelivered(const std::u16string& target, const std::vector<std::u16string>& ids);
HRESULT MarkScheduleRunsDelivered(const std::u16string& target, const std::vector<ConsoleScheduleRuns>& runs);

// Held by the one report of a target computer that is between its first
// read and its booking; a second report of the same target (in any ASCII
// letter case) waits for it.
class CDeliveryTargetLock {
 public:
  explicit CDeliveryTargetLock(const std::u16string& target);
  CDeliveryTargetLock(const CDeliveryTargetLock&) = delete;
  CDeliveryTargetLock& operator=(const CDeliveryTargetLock&) = delete;

 private:
  std::shared_ptr<std::mutex> m_mutex;
  std::unique_lock<std::mutex> m_hold;
};

// What one report carried, to be booked once it has been sent.
struct PendingDelivery {
  std::u16string target;
  std::vector<std::u16string> rowIds;
  std::vector<ConsoleScheduleRuns> runs;
  std::unique_ptr<CDeliveryTargetLock> lock;
  // The rows, then the runs; the first failure is returned.
  HRESULT Book() const;
};
