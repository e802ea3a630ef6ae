// Publishing the next-run times (see NextRunsDatabase.h).
#include "NextRunsDatabase.h"

#include "win/errors.h"

HRESULT UpdateNextRunsInDatabase() { return E_NOTIMPL; }
