// The next-run times of the schedules, published into the local database
// for the computer and its volumes.
#pragma once

#include "win/types.h"

// Refreshes the next-run dates kept in the local database from the current
// schedule list.
HRESULT UpdateNextRunsInDatabase();
