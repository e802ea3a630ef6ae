// The Helmsway schedule: run, stop, enable, save and delete, and the optimiser wizard.
// Not built yet: every operation does nothing and reports no work started.
#include "App.h"

void CApp::ShowOptimizerWizard() {}

void CApp::RunScheduleNow() {}

void CApp::StopSchedule() {}

void CApp::SetHelmswayEnabled(bool enabled) { (void)enabled; }

void CApp::SaveHelmswayRegistryOptions(const CRegistryTask& task) { (void)task; }

void CApp::SaveHelmswayTiming(const CScheduleTrigger& trigger) { (void)trigger; }

void CApp::SaveHelmswaySchedule(const CScheduleInfo& info) { (void)info; }

void CApp::DeleteHelmswaySchedule() {}

void CApp::RefreshScheduleState() {}

void CApp::BroadcastScheduleChanged() { Broadcast(&IView::ScheduleChanged); }

void CApp::OnScheduleStarted(std::u16string name) {
  (void)name;
  m_modelSet.Schedule().SetRunning(true);
  BroadcastScheduleChanged();
}

void CApp::OnScheduleStopped(std::u16string name) {
  (void)name;
  m_modelSet.Schedule().SetRunning(false);
  RefreshScheduleState();
  BroadcastScheduleChanged();
}
