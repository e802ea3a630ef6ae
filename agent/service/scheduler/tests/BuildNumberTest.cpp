// The build number from the product key, and its failures.
#include <gtest/gtest.h>

#include "agent/service/scheduler/BuildNumber.h"
#include "tests/support/include/TestSupport.h"
#include "win/registry.h"

// Walks one registry value through four states, from missing through two texts to a DWORD, and
// checks the HRESULT GetBuildNumber gives for each and that a failure leaves 0 in the output.
TEST(BuildNumber, ReadsTheDwordAndReportsEachFailure) {
  const TestPrefix prefix("agent-build");
  ASSERT_EQ(win::registry::InitializeMachine(), 0);
  const std::u16string key = u"Software\\Ostrel\\Calvorix\\2.0";

  // 77 is no expected result, so reading 0 later proves that the call wrote the output.
  DWORD build = 77;
  EXPECT_EQ(GetBuildNumber(&build), static_cast<HRESULT>(0x80070002)) << "no product key";
  EXPECT_EQ(build, 0u);

  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"Build", u"7"), 0);
  build = 77;
  EXPECT_EQ(GetBuildNumber(&build), static_cast<HRESULT>(0x8007000D)) << "a text that fits";
  EXPECT_EQ(build, 0u);

  // Four UTF-16 characters take at least 8 bytes, more than the 4 of a DWORD.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"Build", u"1234"), 0);
  build = 77;
  EXPECT_EQ(GetBuildNumber(&build), static_cast<HRESULT>(0x800700EA)) << "a longer text";
  EXPECT_EQ(build, 0u);

  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Build", 4711), 0);
  EXPECT_EQ(GetBuildNumber(&build), S_OK);
  EXPECT_EQ(build, 4711u);
}
