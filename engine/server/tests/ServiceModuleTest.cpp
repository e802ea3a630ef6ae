// The service module's own small parts: the switch scan's separator search.
#include <gtest/gtest.h>

#include "engine/server/EngineServiceModule.h"
#include "tests/support/include/TestMachine.h"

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
}  // namespace
