// The update launcher.
// Not built yet: every operation does nothing and reports no work started.
#include "App.h"

void CApp::CheckForUpdates() {}
