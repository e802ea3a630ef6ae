// The support driver's start type through the service manager.
#include <gtest/gtest.h>

#include "engine/drives/DriverStartType.h"
#include "engine/server/EngineServiceModule.h"
#include "win/registry.h"

namespace {

TEST(DriverStartTypeTest, FollowsTheRequestsAndHoldsTheModuleOnlyWhileEachRuns) {
  const std::u16string key = kSupportDriverKey;
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Type", SERVICE_FILE_SYSTEM_DRIVER), 0);
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Start", SERVICE_DEMAND_START), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"ImagePath", u"System32\\drivers\\Trevfs.sys"), 0);
  CTrevFSManager manager;
  DWORD start = 99;
  EXPECT_EQ(manager.SetDriverAutoStart(), 0u);
  ASSERT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, key, u"Start", &start), 0);
  EXPECT_EQ(start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(manager.SetDriverBootStart(), 0u);
  ASSERT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, key, u"Start", &start), 0);
  EXPECT_EQ(start, static_cast<DWORD>(SERVICE_BOOT_START));
  EXPECT_EQ(_Module.GetLockCount(), 0);  // each request held the module only while it ran
  ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, key), 0);
  EXPECT_NE(manager.SetDriverAutoStart(), 0u);  // no such service: its error
}

}  // namespace
