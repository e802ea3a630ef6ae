// The fuzz targets' private prefix (see FuzzPrefix.h).
#include "platform/fuzz/FuzzPrefix.h"

#include <cstdlib>

#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"

namespace {
TestPrefix* g_prefix = nullptr;

void RemovePrefix() {
  delete g_prefix;
  g_prefix = nullptr;
}
}  // namespace

const std::filesystem::path& FuzzPrefix() {
  if (g_prefix == nullptr) {
    g_prefix = new TestPrefix("fuzz");
    // Registered in the branch that creates the prefix, so one handler goes with one prefix, and
    // an ordinary exit deletes it.
    std::atexit(RemovePrefix);
  }
  return g_prefix->path();
}

bool FuzzMachine() {
  static const bool ready = [] {
    FuzzPrefix();
    // The drives are set up only if the registry succeeded, and later calls return that first
    // result.
    return win::registry::InitializeMachine() == ERROR_SUCCESS && win::fs::InitializeDrives() == ERROR_SUCCESS;
  }();
  return ready;
}
