// Skins.
// Not built yet: every operation does nothing and reports no work started.
#include "App.h"

void CApp::SetSkin(uint32_t skin) { (void)skin; }
