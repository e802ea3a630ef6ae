// The fresh machine the install tests put the suite on with the machine's
// installer program: the build's programs and packages as drive T:, a
// service start as slow as a loaded machine needs, and every
// installation's log kept in the Windows folder's Temp. At the end the
// suite's services are stopped and, after a failure, the logs printed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/include/TestSupport.h"
#include "win/core.h"

class InstallMachineTest : public ::testing::Test {
 protected:
  explicit InstallMachineTest(const char* label) : m_prefix(label) {}
  void SetUp() override;
  void TearDown() override;

  // The machine's msiexec with `arguments` and no user interface; its exit
  // code.
  DWORD Msiexec(const std::u16string& arguments) const;
  // A copy of `package` as F:\Calvorix_x64.msi with one more step, after
  // the services' start, that ends the installation where `condition`
  // holds (always, when empty), as a failing last step would.
  bool FailingPackage(const std::filesystem::path& package, const std::string& condition) const;

  TestPrefix m_prefix;
  std::u16string m_system;  // the machine's system folder
};

// The installed products' codes.
std::vector<std::u16string> InstalledProducts();
// The installations' logs, each under its file name.
std::string InstallLogs();
