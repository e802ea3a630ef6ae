// CServiceModule: the running schedules and the subscribers of the agent's
// notifications (see ServiceModule.h).
#include "agent/service/ServiceModule.h"
#include "common/access/CallerAccess.h"
#include "common/bytes/ByteWriter.h"
#include "win/atl.h"

namespace {

// A COM server lock for the length of one operation.
class CModuleHold {
 public:
  CModuleHold() { win::atl::Module().Lock(); }
  ~CModuleHold() { win::atl::Module().Unlock(); }
  // A copy would unlock a second time for a single Lock and upset the module's count.
  CModuleHold(const CModuleHold&) = delete;
  CModuleHold& operator=(const CModuleHold&) = delete;
};

}  // namespace

// The insert is both the test and the mark: under one lock, only one of two threads starting the
// same schedule gets true. Whoever gets true must call EndScheduleRun later, or the schedule
// counts as running from then on.
bool CServiceModule::BeginScheduleRun(const std::u16string& schedule) {
  CModuleHold hold;
  {
    std::lock_guard<std::mutex> guard(m_moduleLock);
    if (!m_runningSchedules.insert(schedule).second) return false;
  }
  // Sent after the guard's scope has ended, so a slow broadcast does not keep other threads from
  // the set of running schedules.
  NotifySubscribers(schedule, kScheduleStarted);
  return true;
}

bool CServiceModule::EndScheduleRun(const std::u16string& schedule) {
  CModuleHold hold;
  {
    std::lock_guard<std::mutex> guard(m_moduleLock);
    // The erase count tells whether a run was marked, so a second end of the same run sends
    // nothing.
    if (m_runningSchedules.erase(schedule) == 0) return false;
  }
  NotifySubscribers(schedule, kScheduleFinished);
  return true;
}

void CServiceModule::NotifySubscribers(const std::u16string& schedule, AgentNotificationType type) {
  CModuleHold hold;
  m_subscribers.Broadcast(ScheduleRunNotification{schedule, type}.Encode());
}

HRESULT CServiceModule::Subscribe(const std::u16string& computer_name, const std::u16string& connection_id) {
  CModuleHold hold;
  return m_subscribers.Subscribe(computer_name, connection_id, CallerAccount());
}

HRESULT CServiceModule::UnSubscribe(const std::u16string& computer_name, const std::u16string& connection_id) {
  CModuleHold hold;
  return m_subscribers.UnSubscribe(computer_name, connection_id, CallerAccount());
}
