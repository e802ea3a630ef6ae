// The one fresh machine of the engine module tests (a prefix with the
// standard registry and drive C:), made before the first test and removed
// after the last: the COM runtime and the registry keep their prefix for
// the life of the process.
#pragma once

#include <string>

#include "ConnectionId.h"
#include "win/types.h"

// This machine's computer name, as GetComputerNameW gives it.
std::u16string TestComputerName();
