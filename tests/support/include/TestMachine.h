// One fresh machine for a whole test program: a prefix with the standard
// registry and drive C:, and COM for the main thread, made before the first
// test and removed after the last (the COM runtime and the registry keep
// their prefix for the life of the process). A test program gets it by
// linking calvorix_test_machine.
#pragma once

#include <string>

// This machine's computer name, as GetComputerNameW gives it.
std::u16string TestComputerName();
