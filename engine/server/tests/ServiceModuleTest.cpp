// The service module's own small parts: the switch scan's separator search
// and the support driver's start type through the service manager.
#include <gtest/gtest.h>

#include "EngineTestMachine.h"
#include "ServiceModule.h"
#include "win/registry.h"

namespace {

TEST(ServiceModuleTest, FindOneOfGivesThePositionAfterTheFirstSeparator) {
  const WCHAR line[] = u"C:\\Engine.exe -x /RegServer";
  EXPECT_EQ(FindOneOf(line, u"-/"), line + 15);
  EXPECT_EQ(FindOneOf(line + 15, u"-/"), line + 18);
  EXPECT_EQ(FindOneOf(line + 18, u"-/"), nullptr);
  EXPECT_EQ(FindOneOf(u"", u"-/"), nullptr);
  EXPECT_EQ(FindOneOf(nullptr, u"-/"), nullptr);
  const WCHAR trailing[] = u"x /";
  EXPECT_EQ(FindOneOf(trailing, u"-/"), trailing + 3);  // the end: an empty switch
}

TEST(ServiceModuleTest, DriverStartTypeFollowsTheRequests) {
  const std::u16string key = kSupportDriverKey;
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Type", SERVICE_FILE_SYSTEM_DRIVER), 0);
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Start", SERVICE_DEMAND_START), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"ImagePath", u"System32\\drivers\\Trevfs.sys"), 0);
  CServiceModule module;
  DWORD start = 99;
  EXPECT_EQ(module.SetDriverAutoStart(), 0u);
  ASSERT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, key, u"Start", &start), 0);
  EXPECT_EQ(start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(module.SetDriverBootStart(), 0u);
  ASSERT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, key, u"Start", &start), 0);
  EXPECT_EQ(start, static_cast<DWORD>(SERVICE_BOOT_START));
  EXPECT_EQ(module.GetLockCount(), 0);  // each request held the module only while it ran
  ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, key), 0);
  EXPECT_NE(module.SetDriverAutoStart(), 0u);  // no such service: its error
}

}  // namespace
