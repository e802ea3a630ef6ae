// The Helmsway schedule: run, stop, enable, save and delete it in the
// agent's scheduler, and the optimiser wizard. The model set keeps a copy
// of the schedule that changes only by reading it again from the agent;
// the operations here save a changed copy and read back.
#include <QMessageBox>

#include "AgentSchedules.h"
#include "App.h"
#include "ScheduleInfo.h"

namespace {

// The boxes of this area: no parent, one OK button, no default button.
void Warn(const CApp& app, const char* title, const char* text) {
  QMessageBox::warning(nullptr, QString::fromStdU16String(TranslateString(app, title)),
                       QString::fromStdU16String(TranslateString(app, text)), QMessageBox::Ok, QMessageBox::NoButton);
}

bool RunsOnItsOwn(const CScheduleInfo& info) {
  return info.Kind() == CScheduleKind::ScreenSaver || info.Kind() == CScheduleKind::Automatic;
}

}  // namespace

void CApp::ShowOptimizerWizard() {
  // The wizard lives with the pages; without it installed nothing opens.
  RunOptimizerWizard(0);
}

void CApp::RunScheduleNow() {
  const ScheduleHolder& schedule = m_modelSet.Schedule();
  if (schedule.Info().IsEmpty()) {
    Warn(*this, "Cannot run a non scheduled schedule", "Cannot run a non scheduled schedule");
    return;
  }
  if (RunsOnItsOwn(schedule.Info())) {
    Warn(*this, "Cannot run now for screen saver or full auto schedules", "Cannot run a non scheduled schedule");
    return;
  }
  if (schedule.IsRunning()) {
    Warn(*this, "Cannot start a already  running schedule", "Cannot start  a already running schedule");
    return;
  }
  if (m_agentInitialized) m_agent.RunHelmswayNow();
}

void CApp::StopSchedule() {
  const ScheduleHolder& schedule = m_modelSet.Schedule();
  if (schedule.Info().IsEmpty()) {
    Warn(*this, "Cannot stop a non scheduled schedule", "Cannot stop a non scheduled schedule");
    return;
  }
  if (RunsOnItsOwn(schedule.Info())) {
    Warn(*this, "Cannot stop for screen saver or full auto schedules", "Cannot stop a non scheduled schedule");
    return;
  }
  if (!schedule.IsRunning()) {
    Warn(*this, "Cannot stop a non running schedule", "Cannot stop a non running schedule");
    return;
  }
  if (m_agentInitialized) m_agent.CancelHelmswayNow();
}

void CApp::SetHelmswayEnabled(bool enabled) {
  if (!m_agentInitialized || !m_agent.SetHelmswayDisabled(!enabled)) return;
  RefreshScheduleState();
  BroadcastScheduleChanged();
}

// With no schedule defined yet there is no task set to change: the copy
// starts as a single run with the default tasks, not enabled, so that
// saving one task never runs anything the user did not set up.
CScheduleInfo CApp::EditableHelmswaySchedule() {
  CScheduleInfo copy = m_modelSet.Schedule().Info();
  if (copy.IsEmpty() || copy.Definition() == nullptr) {
    copy.SetTimed(CScheduleKind::Once, CNqScheduleBase());
    copy.SetEnabled(false);
  }
  return copy;
}

bool CApp::SaveHelmswayRegistryOptions(const CRegistryTask& task) {
  CScheduleInfo copy = EditableHelmswaySchedule();
  copy.Definition()->regCleaner = task;
  return SaveHelmswaySchedule(copy);
}

// Without a schedule yet the task goes into a new one rather than being
// dropped while an empty schedule is stored.
bool CApp::SaveHelmswayEraseTracesOptions(const CEraseTracesTask& task) {
  CScheduleInfo copy = EditableHelmswaySchedule();
  copy.Definition()->eraseTraces = task;
  return SaveHelmswaySchedule(copy);
}

bool CApp::SaveHelmswayOptimizeOptions(const COptimizeTask& task) {
  CScheduleInfo copy = EditableHelmswaySchedule();
  copy.Definition()->optimize = task;
  return SaveHelmswaySchedule(copy);
}

void CApp::SaveHelmswayTiming(const CScheduleTrigger& trigger) {
  CScheduleInfo copy = EditableHelmswaySchedule();
  copy.FromTrigger(trigger);
  SaveHelmswaySchedule(copy);
}

bool CApp::SaveHelmswaySchedule(const CScheduleInfo& info) {
  if (!m_agentInitialized || !m_agent.SaveHelmswaySchedule(info)) return false;
  RefreshScheduleState();
  BroadcastScheduleChanged();
  return true;
}

void CApp::DeleteHelmswaySchedule() {
  if (m_agentInitialized) m_agent.DeleteHelmswaySchedule(kHelmswaySchedule);
  RefreshScheduleState();
  BroadcastScheduleChanged();
}

// Without an initialised agent client (the engine was not there at start)
// no schedule is read: the program shows none for the whole run.
void CApp::RefreshScheduleState() {
  CScheduleInfo& info = m_modelSet.Schedule().Info();
  info = CScheduleInfo();
  if (m_agentInitialized) m_agent.ReadHelmswaySchedule(info);
}

void CApp::BroadcastScheduleChanged() { Broadcast(&IView::ScheduleChanged); }

// Only the program's own schedule marks it running: the agent reports the
// runs of its other schedules (the periodic analysis, updates) too.
void CApp::OnScheduleStarted(std::u16string name) {
  if (name != kHelmswaySchedule) return;
  m_modelSet.Schedule().SetRunning(true);
  BroadcastScheduleChanged();
}

void CApp::OnScheduleStopped(std::u16string name) {
  if (name != kHelmswaySchedule) return;
  m_modelSet.Schedule().SetRunning(false);
  RefreshScheduleState();
  BroadcastScheduleChanged();
}
