// The one-time import of the optional "config.ini" beside a program: run
// when the product key's "UseConfigIni" asks for it and the program's own
// completion value (the engine's, the agent's) is not yet set, then marked
// done whatever came of it, so that the file is imported once.
#pragma once

#include <functional>
#include <string>

#include "win/core.h"

// The folder of this process's program file followed by "config.ini".
std::u16string ProgramConfigIniPath();

// S_OK when nothing was to be done or the import ran and was marked; the
// product key's open or the mark's write failure as an HRESULT (the import
// is then tried again at the next start).
HRESULT RunConfigIniImportOnce(const char16_t* completed_value, const std::function<void()>& import);
