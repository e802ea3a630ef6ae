// The home pane's health ratings.
// Not built yet: every operation does nothing and reports no work started.
#include "App.h"

void CApp::UpdateOptimizationHealth() {}

void CApp::UpdateRegistryHealth() {}

void CApp::UpdateFreeSpaceHealth() {}

void CApp::UpdateTracesHealth() {}

void CApp::UpdateAllHealth() {}
