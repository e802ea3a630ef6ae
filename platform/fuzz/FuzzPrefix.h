// A private machine prefix for a fuzz target's process, made on first use
// and removed at exit.
#pragma once

#include <filesystem>

const std::filesystem::path& FuzzPrefix();
// The prefix with its registry and drives made, once per process; false
// when they could not be.
bool FuzzMachine();
