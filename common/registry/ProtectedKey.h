// The subkey "Protected" of a settings key, which only the system and the
// administrators may open: where the suite keeps the secret part of its
// settings (the update password, the proxy's login, the log database's
// password) while every account reads the rest beside it. A reader without
// rights fails to open it and gets the settings without their secrets.
#pragma once

#include "win/types.h"
#include "win/uniquehandle.h"

inline constexpr char16_t kProtectedKeyName[] = u"Protected";

// Creates (or opens) the settings key's protected subkey for reading and
// writing and gives it its protection, also when an earlier version made it
// with looser rights.
LSTATUS CreateProtectedKey(HKEY settings, win::UniqueKey* key);
