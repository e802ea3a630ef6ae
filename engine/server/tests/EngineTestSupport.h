// What the engine's settings, statistics and relay tests share: a fresh
// machine prefix with the product key, a way to make the machine another
// Windows version or edition, and independent views of what the code wrote
// (the registry through the prefix tool's .reg export, the local database
// through the sqlite3 tool).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/include/TestSupport.h"
#include "win/registry.h"

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the machine the given version and product type (1 workstation,
  // 3 server).
  static void SetWindows(int major, int minor, int product_type);
  // The prefix tool's .reg export of a key under HKEY_LOCAL_MACHINE, as
  // UTF-8 text ("" when the export failed).
  static std::string ExportMachineKey(const std::string& path);
  // Runs the sqlite3 tool on a host database file; its output (rows as
  // "a|b|c" lines).
  static std::string Sqlite(const std::string& database, const std::string& sql);
  // The host path of a Windows path of the prefix.
  static std::string HostPath(const std::u16string& path);

  std::unique_ptr<TestPrefix> m_prefix;
};
