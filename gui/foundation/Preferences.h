// Two of the user's preferences: whether the splash picture shows at start
// (HKEY_CURRENT_USER product key, REG_DWORD "ShowSplashScreen", 1 or
// absent: shown) and whether closing the main window ends the program (the
// application's settings, "Preferences/Exit On Close"; on Windows 2000 the
// HKEY_LOCAL_MACHINE REG_DWORD "ExitOnClose").
#pragma once

#include "win/types.h"

class QSettings;

bool IsSplashScreenEnabled();
// S_OK, or the failed registry call's error as an HRESULT. The product key
// must exist under HKEY_CURRENT_USER: it is not created here.
HRESULT SetShowSplashScreen(bool show);

// The application's settings, in its group "2.0"; the application object
// names the organisation and program before the first use.
QSettings& ApplicationSettings();
bool IsExitOnClose();
void SetExitOnClose(bool exit);
