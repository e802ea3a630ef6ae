/*
 * Brings a test machine into a known state, runs its installer without dialogs and reads back what
 * the installer left behind. SetUp opens the registry and the drives first, since the later steps
 * write settings and attach folders to them. The tests then drive everything through Msiexec, on
 * the build's package or on the altered copy that FailingPackage makes. InstalledProducts and
 * InstallLogs look at the machine itself, so they also show what a failed or rolled back run left.
 */
#include "install/tests/InstallMachineTest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/support/include/BuildTree.h"
#include "tests/support/include/MachineProgram.h"
#include "tests/support/include/ServiceControl.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/uniquehandle.h"

namespace {

constexpr const char16_t* kUninstall = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace

void InstallMachineTest::SetUp() {
  ASSERT_EQ(win::registry::InitializeMachine(), 0);
  ASSERT_EQ(win::fs::InitializeDrives(), 0u);
  // A loaded machine may take long to start a service.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout",
                                    120000),
            0);
  ASSERT_EQ(win::fs::AttachDrive('T', BuildProgramsDir()), 0u);
  // Msiexec passes no log switch, so this policy is what makes a run write its log. Without it, a
  // test that expects some text to be missing from InstallLogs would pass for no reason.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Microsoft\\Windows\\Installer",
                                     u"Logging", u"voicewarmup"),
            0);
  WCHAR system[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  m_system = system;
}

void InstallMachineTest::TearDown() {
  if (HasFailure()) std::cout << InstallLogs();
  // A test may have removed or rolled back the services, so a stop goes only to one that reports
  // running.
  for (const char16_t* service : {u"Nq2Agent", u"Nq2Engine"})
    if (TestServiceState(service) == SERVICE_RUNNING) ControlTestService(service, false);
}

DWORD InstallMachineTest::Msiexec(const std::u16string& arguments) const {
  return RunMachineProgram(m_system + u"\\msiexec.exe", arguments + u" /qn");
}

bool InstallMachineTest::FailingPackage(const std::filesystem::path& package, const std::string& condition) const {
  const std::filesystem::path media = m_prefix.root() / "media";
  std::filesystem::create_directories(media);
  const std::filesystem::path copy = media / "Calvorix_x64.msi";
  std::filesystem::copy_file(package, copy, std::filesystem::copy_options::overwrite_existing);
  const std::string msibuild = "msibuild '" + copy.string() + "' -q ";
  // A custom action of type 19 ends the installation with its Target as the message; the second
  // insert schedules it at 5200. The backticks are escaped because the shell would run them as
  // commands inside double quotes. The first failing step makes the result false, so F: is
  // attached only once both rows are in.
  return std::system((msibuild + "\"INSERT INTO \\`CustomAction\\` (\\`Action\\`, \\`Type\\`, \\`Source\\`, "
                                 "\\`Target\\`) VALUES ('EndHere', 19, '', 'The last step failed')\"")
                         .c_str()) == 0 &&
         std::system((msibuild +
                      "\"INSERT INTO \\`InstallExecuteSequence\\` (\\`Action\\`, \\`Condition\\`, "
                      "\\`Sequence\\`) VALUES ('EndHere', '" +
                      condition + "', 5200)\"")
                         .c_str()) == 0 &&
         win::fs::AttachDrive('F', media) == 0;
}

std::vector<std::u16string> InstalledProducts() {
  std::vector<std::u16string> codes;
  win::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstall, 0, KEY_READ, key.Put()) != 0) return codes;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD size = 256;
    // The call overwrites size with the name's length, so it is set back to 256 on each round. Any
    // result but 0, such as the end of the list, stops the loop.
    if (RegEnumKeyExW(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
    codes.emplace_back(name, size);
  }
  return codes;
}

std::string InstallLogs() {
  std::filesystem::path temp;
  win::fs::HostPathOf(u"C:\\Windows\\Temp", &temp);
  std::ostringstream logs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    logs << "---- " << entry.path().filename() << "\n" << in.rdbuf() << "\n";
  }
  return logs.str();
}
