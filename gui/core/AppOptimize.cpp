// Drive optimisation: the controller's operations and the engine client's notifications.
// Not built yet: every operation does nothing and reports no work started.
#include "App.h"

void CApp::SaveHelmswayEraseTracesOptions(const CEraseTracesTask& task) { (void)task; }

void CApp::SaveHelmswayOptimizeOptions(const COptimizeTask& task) { (void)task; }

// The casts to void mark parameters as unused on purpose, so the signatures can stay complete
// without compiler warnings.
void CApp::SetSelectedDrives(const std::list<std::u16string>& volumes) { (void)volumes; }

void CApp::OptimizeStart(OptimizeMode mode) { (void)mode; }

void CApp::OptimizeMultiStart() {}

void CApp::OptimizeStop() {}

void CApp::ShowDriveProperties() {}

void CApp::RefreshCurrentDriveMap() {}

void CApp::SetFoundFile(const std::u16string& volume, const std::vector<uint32_t>& extents, const std::u16string& file) {
  (void)volume;
  (void)extents;
  (void)file;
}

void CApp::RefreshOptimizeDrives() {}

// Both outputs are written on each call, so a caller never reads leftovers. -1.0 is the mark for
// "no figure" that GetFreeSpaceTotals also uses, while 0.0 would read as a drive without
// fragmentation. ComputeOptimizationStatus passes the pair to RateOptimization unchanged.
void CApp::GetOptimizationHistory(double& file_fragmentation, double& free_space_fragmentation) {
  file_fragmentation = -1.0;
  free_space_fragmentation = -1.0;
}

void CApp::LoadOptimizeDrives() {}

// No signal is connected here, so the notification slots below are not reached by this route.
void CApp::ConnectEngineSignals() {}

// This slot and those after it take the volume first, which keeps the notices of several drives
// apart.
void CApp::OnOptimizeStarted(std::u16string volume) { (void)volume; }

void CApp::OnOptimizeStatusChanged(std::u16string volume, uint activity, double percent, double estimated_end) {
  (void)volume;
  (void)activity;
  (void)percent;
  (void)estimated_end;
}

void CApp::OnOptimizeWorkingMessageChanged(std::u16string volume, double percent, std::u16string text) {
  (void)volume;
  (void)percent;
  (void)text;
}

void CApp::OnOptimizeBitmapUpdated(std::u16string volume, uint kind, uint first, uint count) {
  (void)volume;
  (void)kind;
  (void)first;
  (void)count;
}

void CApp::OnOptimizeFTNotExceeded(std::u16string volume) { (void)volume; }

void CApp::OnOptimizeInsufficientFreeSpace(std::u16string volume) { (void)volume; }

void CApp::OnOptimizeStatisticsUpdated(std::u16string volume) { (void)volume; }

void CApp::OnOptimizeCompleted(std::u16string volume) { (void)volume; }

void CApp::OnFragmentationChanged(std::u16string volume, double fragmentation) {
  (void)volume;
  (void)fragmentation;
}

void CApp::UpdateVolumeStats(std::u16string volume) { (void)volume; }

void CApp::ClearLocalVolumeStats(std::u16string volume) { (void)volume; }
