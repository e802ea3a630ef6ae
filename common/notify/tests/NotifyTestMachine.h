// The one fresh machine of the notification tests (a prefix with the
// standard registry), made before the first test and removed after the
// last.
#pragma once

#include <string>

// This machine's computer name, as GetComputerNameW gives it.
std::u16string TestComputerName();
