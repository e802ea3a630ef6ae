// One fresh prefix for a whole COM test program: the runtime's endpoint
// and the servers it starts live in the prefix's run/ folder for the life
// of the process, so the prefix cannot change between tests.
#pragma once

#include <filesystem>
#include <string>

namespace comtest {

const std::filesystem::path& TestPrefix();
// A program or library built beside the tests (CALVORIX_BIN_DIR).
std::string BinPath(const std::string& name);

}  // namespace comtest
