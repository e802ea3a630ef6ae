// The person at the screen, one of the machine's administrators but no
// root, cleans temporary files and the recycle bin through the agent's
// cleaner, as the main program does, on a test machine whose engine and
// agent run as services. The defaults are that account's own profile's
// temporary folders and the machine's, never another account's (the
// system profile's); its files and its recycle bin go; what it may not
// delete stays, is reported with the reason, and counts as still there in
// the statistics that rate the free space (read with sqlite3).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gui/testsupport/GuiTestMachine.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;

fs::path HostPath(const std::u16string& path) {
  fs::path host;
  EXPECT_EQ(win::fs::HostPathOf(path, &host), 0u) << win::ToUtf8(path);
  return host;
}

void MakeFile(const std::u16string& path, std::size_t size) {
  const fs::path host = HostPath(path);
  fs::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
}

bool Exists(const std::u16string& path) { return fs::exists(HostPath(path)); }

std::string Sqlite(const std::string& database, const std::string& query) {
  std::string out;
  FILE* pipe = ::popen(("sqlite3 -cmd '.timeout 10000' '" + database + "' \"" + query + "\"").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

TEST(ConsoleAccountCleanTest, TheConsoleAdministratorCleansItsOwnFilesAndIsToldWhatStays) {
  const std::optional<OtherAccount> nobody = UnprivilegedAccount();
  if (!nobody) GTEST_SKIP() << "no unprivileged account to play the person at the screen";
  CGuiTestMachine machine("console-clean");
  ASSERT_EQ(machine.Start(), "");
  // An administrator with a profile, logged on at the console.
  const std::string tool = std::string(std::getenv("CALVORIX_BIN_DIR")) + "/cvxprefix";
  ASSERT_EQ(RunProgram(tool, {"user-add", "--administrator", "nobody"}), 0);
  ASSERT_EQ(RunProgram(tool, {"console-logon", "nobody"}), 0);
  const std::u16string sid = win::IdentityOfUid(nobody->uid).sid;

  const std::u16string profile = u"C:\\Users\\nobody";
  const std::u16string temp = profile + u"\\AppData\\Local\\Temp";
  const std::u16string service_temp = u"C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local\\Temp";
  const std::u16string bin = u"C:\\$Recycle.Bin\\" + sid;
  MakeFile(temp + u"\\mine.tmp", 700);
  MakeFile(temp + u"\\Kept\\not-mine.tmp", 300);
  MakeFile(u"C:\\Windows\\Temp\\system.tmp", 50);
  MakeFile(service_temp + u"\\service.tmp", 10);
  MakeFile(bin + u"\\$RCD34EF.txt", 4000);
  MakeFile(bin + u"\\$ICD34EF.txt", 544);
  for (const std::u16string& path : {profile, profile + u"\\AppData", profile + u"\\AppData\\Local", temp,
                                     temp + u"\\mine.tmp", bin, bin + u"\\$RCD34EF.txt", bin + u"\\$ICD34EF.txt"})
    ASSERT_EQ(::chown(HostPath(path).c_str(), nobody->uid, nobody->gid), 0) << win::ToUtf8(path);

  StagedProgram probe(fs::read_symlink("/proc/self/exe").parent_path() / "ConsoleTempCleanProbe");
  const std::string out = StagedOutputAs(*nobody, probe, {"C:\\"});

  auto line = [&](const std::string& text) { return out.find(text + "\n") != std::string::npos; };
  EXPECT_TRUE(line("folder " + win::ToUtf8(temp))) << out;
  EXPECT_TRUE(line("folder C:\\Windows\\Temp")) << out;
  // (Listed in short form: the system profile's folders lie below "config".)
  EXPECT_EQ(out.find("\\config\\"), std::string::npos) << out;
  EXPECT_EQ(out.find("service.tmp"), std::string::npos) << out;
  EXPECT_TRUE(line("file 0 " + win::ToUtf8(temp) + "\\mine.tmp")) << out;
  EXPECT_TRUE(line("file 5 " + win::ToUtf8(temp) + "\\Kept\\not-mine.tmp")) << out;
  EXPECT_TRUE(line("file 5 C:\\Windows\\Temp\\system.tmp")) << out;
  EXPECT_NE(out.find("bin 0x00000000 "), std::string::npos) << out;
  EXPECT_FALSE(Exists(temp + u"\\mine.tmp"));
  EXPECT_FALSE(Exists(bin + u"\\$RCD34EF.txt"));
  EXPECT_TRUE(Exists(temp + u"\\Kept\\not-mine.tmp"));
  EXPECT_TRUE(Exists(service_temp + u"\\service.tmp"));
  // The bytes left stay in the statistics the free-space rating reads,
  // among those found too.
  EXPECT_EQ(Sqlite(machine.DatabasePath(), "SELECT TempFilesBefore, TempFilesAfter FROM StatsFreeSpaceClean"),
            "1050.0|350.0");
}
