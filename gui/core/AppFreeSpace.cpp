// Temporary files and the recycle bin; the space explorer's start and end.
// Not built yet: every operation does nothing and reports no work started.
#include "App.h"

void CApp::SaveHelmswayFreeSpaceOptions(const CFreeSpaceTask& task) { (void)task; }

bool CApp::AnalyzeAllFreeSpace() { return false; }

bool CApp::AnalyzeFreeSpace() { return false; }

bool CApp::CleanFreeSpaceNow() { return false; }

bool CApp::CleanFreeSpace() { return false; }

void CApp::StopFreeSpace() {}

void CApp::SetFreeSpaceSection(int section) { (void)section; }

void CApp::SpaceExplorerStarted() {}

void CApp::SpaceExplorerStopped() {}

void CApp::SpaceExplorerCompleted() {}

void CApp::EnableFreeSpaceFix() {}

void CApp::DisableFreeSpaceFix() {}

void CApp::SetFreeSpaceOptions(uint32_t options) { (void)options; }

void CApp::SelectFreeSpaceDrive(const std::u16string& root) { (void)root; }

void CApp::DeselectFreeSpaceDrive(const std::u16string& root) { (void)root; }

void CApp::ResetFreeSpaceOptions() {}

void CApp::ClearFreeSpaceOptions() {}

void CApp::SelectAllFreeSpaceOptions() {}

void CApp::RefreshFreeSpaceDrives() {}

bool CApp::AnalyzeFreeSpaceWith(uint32_t options) {
  (void)options;
  return false;
}

void CApp::GetFreeSpaceTotals(double& total_size, double& free_space, double& recycle_bin, double& temp_files) {
  total_size = free_space = recycle_bin = temp_files = -1.0;
}

void CApp::SelectFreeSpaceDrives(const std::list<std::u16string>& roots) { (void)roots; }

void CApp::ClearFreeSpaceSelection() {}

void CApp::RefreshFreeSpaceState() {}

void CApp::LoadFreeSpaceState() {}

void CApp::ConnectTempRecycleCleanerSignals() {}

void CApp::OnUpdateFreeSpaceProgress(QString text, int percent) {
  (void)text;
  (void)percent;
}

void CApp::OnFreeSpaceCompleted() {}

void CApp::OnFreeSpaceStarted() {}
