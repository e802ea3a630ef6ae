// The Helmsway schedule: the area controller's operations, which run,
// stop, enable, save and delete it in the agent's scheduler, and the
// agent's notices of its runs. The model set keeps a copy of the schedule
// that changes only by reading it again from the agent; the operations here
// save a changed copy and read back.
#include "gui/core/ScheduleController.h"

#include <QMessageBox>

#include "common/translation/Translatable.h"
#include "gui/clients/AgentSchedules.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "gui/core/ModelSet.h"
#include "gui/schedule/ScheduleInfo.h"

namespace {

bool RunsOnItsOwn(const CScheduleInfo& info) {
  return info.Kind() == CScheduleKind::ScreenSaver || info.Kind() == CScheduleKind::Automatic;
}

}  // namespace

CScheduleController::CScheduleController(IScheduleHost& host) : m_host(host) {}

// The boxes of this area: no parent, one OK button, no default button.
void CScheduleController::Warn(const char* title, const char* text) const {
  QMessageBox::warning(nullptr, QString::fromStdU16String(TranslateString(m_host.Translator(), title)),
                       QString::fromStdU16String(TranslateString(m_host.Translator(), text)), QMessageBox::Ok,
                       QMessageBox::NoButton);
}

void CScheduleController::RunScheduleNow() {
  const ScheduleHolder& schedule = m_host.ModelSet().Schedule();
  if (schedule.Info().IsEmpty()) {
    Warn("Cannot run a non scheduled schedule", "Cannot run a non scheduled schedule");
    return;
  }
  if (RunsOnItsOwn(schedule.Info())) {
    Warn("Cannot run now for screen saver or full auto schedules", "Cannot run a non scheduled schedule");
    return;
  }
  if (schedule.IsRunning()) {
    Warn("Cannot start a already  running schedule", "Cannot start  a already running schedule");
    return;
  }
  if (m_host.IsAgentInitialized()) m_host.Agent().RunHelmswayNow();
}

void CScheduleController::StopSchedule() {
  const ScheduleHolder& schedule = m_host.ModelSet().Schedule();
  if (schedule.Info().IsEmpty()) {
    Warn("Cannot stop a non scheduled schedule", "Cannot stop a non scheduled schedule");
    return;
  }
  if (RunsOnItsOwn(schedule.Info())) {
    Warn("Cannot stop for screen saver or full auto schedules", "Cannot stop a non scheduled schedule");
    return;
  }
  if (!schedule.IsRunning()) {
    Warn("Cannot stop a non running schedule", "Cannot stop a non running schedule");
    return;
  }
  if (m_host.IsAgentInitialized()) m_host.Agent().CancelHelmswayNow();
}

void CScheduleController::SetHelmswayEnabled(bool enabled) {
  if (!m_host.IsAgentInitialized() || !m_host.Agent().SetHelmswayDisabled(!enabled)) return;
  RefreshScheduleState();
  BroadcastScheduleChanged();
}

// With no schedule defined yet there is no task set to change: the copy
// starts as a single run with the default tasks, not enabled, so that
// saving one task never runs anything the user did not set up.
CScheduleInfo CScheduleController::EditableHelmswaySchedule() {
  CScheduleInfo copy = m_host.ModelSet().Schedule().Info();
  if (copy.IsEmpty() || copy.Definition() == nullptr) {
    copy.SetTimed(CScheduleKind::Once, CNqScheduleBase());
    copy.SetEnabled(false);
  }
  return copy;
}

bool CScheduleController::SaveHelmswayRegistryOptions(const CRegistryTask& task) {
  CScheduleInfo copy = EditableHelmswaySchedule();
  copy.Definition()->regCleaner = task;
  return SaveHelmswaySchedule(copy);
}

bool CScheduleController::SaveHelmswayFreeSpaceOptions(const CFreeSpaceTask& task) {
  CScheduleInfo copy = EditableHelmswaySchedule();
  copy.Definition()->freeSpace = task;
  return SaveHelmswaySchedule(copy);
}

// Without a schedule yet the task goes into a new one rather than being
// dropped while an empty schedule is stored.
bool CScheduleController::SaveHelmswayEraseTracesOptions(const CEraseTracesTask& task) {
  CScheduleInfo copy = EditableHelmswaySchedule();
  copy.Definition()->eraseTraces = task;
  return SaveHelmswaySchedule(copy);
}

bool CScheduleController::SaveHelmswayOptimizeOptions(const COptimizeTask& task) {
  CScheduleInfo copy = EditableHelmswaySchedule();
  copy.Definition()->optimize = task;
  return SaveHelmswaySchedule(copy);
}

void CScheduleController::SaveHelmswayTiming(const CScheduleTrigger& trigger) {
  CScheduleInfo copy = EditableHelmswaySchedule();
  copy.FromTrigger(trigger);
  SaveHelmswaySchedule(copy);
}

bool CScheduleController::SaveHelmswaySchedule(const CScheduleInfo& info) {
  if (!m_host.IsAgentInitialized() || !m_host.Agent().SaveHelmswaySchedule(info)) return false;
  RefreshScheduleState();
  BroadcastScheduleChanged();
  return true;
}

void CScheduleController::DeleteHelmswaySchedule() {
  if (m_host.IsAgentInitialized()) m_host.Agent().DeleteHelmswaySchedule(kHelmswaySchedule);
  RefreshScheduleState();
  BroadcastScheduleChanged();
}

// Without an initialised agent client (the engine was not there at start)
// no schedule is read: the program shows none for the whole run.
void CScheduleController::RefreshScheduleState() {
  CScheduleInfo& info = m_host.ModelSet().Schedule().Info();
  info = CScheduleInfo();
  if (m_host.IsAgentInitialized()) m_host.Agent().ReadHelmswaySchedule(info);
}

void CScheduleController::ConnectAgentSignals() {
  connect(&m_host.Agent(), &CNq2AgentInterface::ScheduleStarted, this, &CScheduleController::OnScheduleStarted);
  connect(&m_host.Agent(), &CNq2AgentInterface::ScheduleStopped, this, &CScheduleController::OnScheduleStopped);
}

void CScheduleController::BroadcastScheduleChanged() { m_host.Broadcast(&IView::ScheduleChanged); }

// Only the program's own schedule marks it running: the agent reports the
// runs of its other schedules (the periodic analysis, updates) too.
void CScheduleController::OnScheduleStarted(std::u16string name) {
  if (name != kHelmswaySchedule) return;
  m_host.ModelSet().Schedule().SetRunning(true);
  BroadcastScheduleChanged();
}

void CScheduleController::OnScheduleStopped(std::u16string name) {
  if (name != kHelmswaySchedule) return;
  m_host.ModelSet().Schedule().SetRunning(false);
  RefreshScheduleState();
  BroadcastScheduleChanged();
}
