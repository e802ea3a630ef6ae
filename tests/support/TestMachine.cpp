// One fresh machine for a whole test program (see TestMachine.h).
#include "tests/support/include/TestMachine.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/include/TestSupport.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/sysinfo.h"

namespace {

// Optional, so that the folder is made in SetUp and removed in TearDown, not during static
// construction and destruction.
std::optional<TestPrefix> g_prefix;

class CMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The prefix comes first: its constructor points CALVORIX_PREFIX at the new folder before the
    // registry and the drives are set up.
    g_prefix.emplace("machine");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override { g_prefix.reset(); }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CMachineEnvironment());

}  // namespace

std::u16string TestComputerName() {
  WCHAR name[64] = {};
  DWORD size = 64;
  GetComputerNameW(name, &size);
  // On success `size` holds the length without the terminator.
  return std::u16string(name, size);
}
