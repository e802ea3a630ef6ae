// The elevation worker as the main program starts it: from an installation
// folder of a fresh machine, with identifiers as its arguments. Its results
// file is compared byte for byte (cmp) with what each command line must
// leave there; every run starts over a longer file of an earlier run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/include/ProgramMachine.h"
#include "tests/support/include/ServiceControl.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;

const char16_t kInstallFolder[] = u"C:\\Program Files\\Ostrel\\Calvorix";
// Its 75 bytes outlast the shortest result, the three bytes of "0\n\n", so a worker that wrote
// over the file without truncating it would leave a tail for cmp to report.
const std::string kStale = std::string(40, 'x') + "\nstale 2 3\nlines of an earlier run\n";

const std::string kDriverInstalled = "Installing TrevFS.sys driver...\nInstallation SUCCEEDED\n\n";
const std::string kDriverNotCreated =
    "Installing TrevFS.sys driver...\n"
    "Can not create driver using the Service Control Manager. Installation FAILED\n\n";

// A results file opens with 1 if a successful repair asked for a restart and 0 otherwise, then a
// line of the failed entries' identifiers, empty when there are none, then the log. So "1\n3\n"
// followed by two log parts means that entry 3 failed once and a restart is still due.
struct WorkerCase {
  const char* label;
  std::vector<std::string> arguments;
  std::string expected;  // the whole results file
};

class ElevationWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(win::registry::InitializeMachine(), 0u);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    m_folder = InstallProgramFiles(std::getenv("CALVORIX_BIN_DIR"), kInstallFolder,
                                   {"Nq2ElevationWorker.exe", "Nq2ElevationWorker.exe.manifest"});
    ASSERT_FALSE(m_folder.empty());
  }

  fs::path Results() const { return m_folder / "Nq2ElevationWorkerResults.txt"; }

  void WriteFile(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a worker or cmp opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  int RunWorker(const std::vector<std::string>& arguments) {
    return RunProgram((m_folder / "Nq2ElevationWorker.exe").string(), arguments);
  }

  TestPrefix m_prefix{"elevation-worker"};
  fs::path m_folder;
};

// In the case "07", "3x", entry 7 fails and adds nothing to the restart flag, then entry 3
// succeeds and raises it, which gives "1\n7\n" and both logs in command-line order.
TEST_F(ElevationWorkerTest, WritesTheResultsOfItsCommandLine) {
  const WorkerCase cases[] = {
      {"nothing that names an entry", {"abc", "99", "-1"}, "0\n\n"},
      {"the files entry has no repair", {"2"}, "0\n2\n"},
      {"07 and 3x name 7 and 3; a failed registration asks no restart",
       {"07", "3x"},
       "1\n7\nRegistering NQ2State COM server...\nRegistration FAILED\n\n" + kDriverInstalled},
      {"an entry twice runs twice; the second creation fails",
       {"3", "3"},
       "1\n3\n" + kDriverInstalled + kDriverNotCreated},
      {"a failure first does not hide a later restart",
       {"8", "3"},
       "1\n8\nRegistering NQ2Cleaner COM dll...\nRegistration FAILED\n\n" + kDriverInstalled},
  };
  for (const WorkerCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Entry 3 creates this service, and creating it while it exists fails, as the case "3", "3"
    // shows; a service left by the case before would change the expected text.
    DeleteTestService(u"TrevFS");
    WriteFile(Results(), kStale);
    ASSERT_EQ(RunWorker(c.arguments), 0);
    const fs::path expected = m_prefix.root() / "expected.txt";
    WriteFile(expected, c.expected);
    // cmp ends with 0 only for identical files; a difference or an unreadable file gives another
    // code.
    EXPECT_EQ(RunProgram("/usr/bin/cmp", {expected.string(), Results().string()}), 0);
  }
}

TEST_F(ElevationWorkerTest, WithoutArgumentsItLeavesTheResultsAlone) {
  WriteFile(Results(), kStale);
  ASSERT_EQ(RunWorker({}), 0);
  const fs::path expected = m_prefix.root() / "expected.txt";
  WriteFile(expected, kStale);
  EXPECT_EQ(RunProgram("/usr/bin/cmp", {expected.string(), Results().string()}), 0);

  // The first half shows that an existing file is left as it was; with the file gone, this half
  // shows that none is created.
  fs::remove(Results());
  ASSERT_EQ(RunWorker({}), 0);
  EXPECT_FALSE(fs::exists(Results()));
}

// The log is written in UTF-8, whatever the translation holds; a user whose
// language is any English reads no translation file.
TEST_F(ElevationWorkerTest, WritesTheTranslatedLogInUtf8) {
  // Only the first log text has a translation here, so the second stays English in the expected
  // log. The file holds a backslash and an n where the log must show a line break.
  const std::u16string file =
      u"\uFEFF#KVHOME_TRANSLATION_FILE\r\n"
      u"\"Installing TrevFS.sys driver...\\n\"\t\"Installation du pilote TrevFS.sys\u2026\\n\"\t"
      u"\"Calvorix\"\r\n";
  std::ofstream(m_folder / "Nq2ElevationWorker.translation", std::ios::binary)
      << std::string(reinterpret_cast<const char*>(file.data()), file.size() * sizeof(char16_t));
  // 0x040C & 0x3F is 0x0C, not the 9 of English, so the translation is loaded and U+2026 comes out
  // as the bytes E2 80 A6. 0x0809 & 0x3F is 9, so the same file is passed over.
  const struct {
    const char16_t* locale;
    std::string expected;
  } cases[] = {
      {u"0000040C", "1\n\nInstallation du pilote TrevFS.sys\xE2\x80\xA6\nInstallation SUCCEEDED\n\n"},
      {u"00000809", "1\n\n" + kDriverInstalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.locale));
    DeleteTestService(u"TrevFS");
    ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, u"Control Panel\\International", u"Locale", c.locale), 0);
    ASSERT_EQ(RunWorker({"3"}), 0);
    const fs::path expected = m_prefix.root() / "expected.txt";
    WriteFile(expected, c.expected);
    EXPECT_EQ(RunProgram("/usr/bin/cmp", {expected.string(), Results().string()}), 0);
  }
}

// Reads the service's registry key back, because the results file tells only that the creation
// succeeded, not with which values.
TEST_F(ElevationWorkerTest, TheDriverServiceItCreatesIsComplete) {
  DeleteTestService(u"TrevFS");
  ASSERT_EQ(RunWorker({"3"}), 0);
  DWORD type = 0, start = 0;
  std::u16string image, group;
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";
  ASSERT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, key, u"Type", &type), 0);
  ASSERT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, key, u"Start", &start), 0);
  ASSERT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, key, u"ImagePath", &image), 0);
  ASSERT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, key, u"Group", &group), 0);
  EXPECT_EQ(type, SERVICE_FILE_SYSTEM_DRIVER);
  EXPECT_EQ(start, SERVICE_AUTO_START);
  EXPECT_EQ(image, u"System32\\drivers\\TrevFS.sys");
  EXPECT_EQ(group, u"file system");
}

}  // namespace
