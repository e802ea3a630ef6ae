/*
 * Starts the test machine and then puts the program files, SQLite and the driver in place,
 * stopping at the first failing step and returning its name, with an empty text for success. The
 * folder is already set when a later step fails.
 */
#include "gui/support/tests/SupportInstallation.h"

#include <cstdlib>
#include <vector>

#include "gui/testsupport/GuiTestMachine.h"
#include "tests/support/include/ProgramMachine.h"
#include "win/fs.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kInstalledFiles = {
    "Nq2AutoUpd.exe", "Nq2Agent.exe", "Nq2Engine.exe", "Nq2Utils.dll",           "Nq2Cleaner.dll",
    "Nq2Db.dll",      "Nq2State.dll", "Calvorix.exe",  "Nq2ElevationWorker.exe", "Nq2ElevationWorker.exe.manifest"};
// The SQLite library the installation ships is the system's here.
const char kSqlite[] = "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0";

}  // namespace

std::string InstallSuiteForSupport(CGuiTestMachine& machine, fs::path* folder) {
  if (std::string failed = machine.Start(); !failed.empty()) return failed;
  const char* programs = std::getenv("CALVORIX_BIN_DIR");
  if (!programs) return "CALVORIX_BIN_DIR is not set";
  *folder = InstallProgramFiles(programs, kSupportInstallFolder, kInstalledFiles);
  if (folder->empty()) return "the program files";
  std::error_code ec;
  if (!fs::copy_file(kSqlite, *folder / "sqlite3.dll", fs::copy_options::overwrite_existing, ec)) return "sqlite3.dll";
  fs::path drivers;
  if (win::fs::HostPathOf(u"C:\\Windows\\System32\\drivers", &drivers) != 0) return "the drivers folder";
  fs::create_directories(drivers, ec);
  // A hard link can't be made over an existing name, so a driver left from an earlier run goes
  // first. Each call here overwrites ec, so the final test sees the link's outcome; a missing
  // folder shows up there too.
  fs::remove(drivers / "TrevFS.sys", ec);
  fs::create_hard_link(fs::path(programs) / "Trevfs.sys", drivers / "TrevFS.sys", ec);
  return ec ? "the support driver's file" : "";
}
