// Registry cleaning: the controller's operations and the cleaner client's notifications.
// Not built yet: every operation does nothing and reports no work started.
#include "App.h"

bool CApp::CleanRegistry() { return false; }

bool CApp::FixRegistryAdvice() { return false; }

void CApp::AnalyzeAllRegistry() {}

void CApp::AnalyzeRegistry() {}

void CApp::RollBackRegistry() {}

void CApp::StopRegistryCleaner() {}

void CApp::SetRegistryOptions(uint32_t options) { (void)options; }

void CApp::ResetRegistryOptions() {}

void CApp::AnalyzeRegistryAreas(uint32_t options) { (void)options; }

void CApp::EnableRegistryFix(bool enable) { Broadcast(&IView::EnableRegistryFix, enable); }

void CApp::GetRegistryCleanerTotals(int& com, int& startup, int& shared_dlls, int& fonts, int& app_info,
                                    int& file_extensions, int& shared_folders, int& help, int& mru_keys) {
  com = startup = shared_dlls = fonts = app_info = file_extensions = shared_folders = help = mru_keys = -1;
}

void CApp::LoadRegistryState() {}

void CApp::ConnectCleanerSignals() {}

void CApp::OnUpdateCleanProgress(uint state, double percent) {
  (void)state;
  (void)percent;
}

void CApp::OnCleanCompleted() {}

void CApp::OnCleanStarted() {}
