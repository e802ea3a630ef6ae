// The file reference test: how a value naming a program, library or icon
// is read and judged, on drive C: of the test machine and against a set of
// known file names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cleaner/FileReference.h"
#include "cleaner/ScanUtilities.h"
#include "win/core.h"
#include "win/registry.h"

namespace {

namespace fs = std::filesystem;

// Puts small real files on the test prefix's drive C: and checks what IsInvalidFileReference
// answers for a value: 0 when the reference holds or is not judged, 3 when it is invalid. The
// suite's set-up runs once, before the tests, and makes the files and environment variables that
// the cases name. One table is run without and then within a CFileReferencePass, another test
// changes the stored Windows version for a while, and the last calls the helpers directly.
// CALVORIX_PREFIX must be set.
fs::path DriveC() { return fs::path(std::getenv("CALVORIX_PREFIX")) / "drive_c"; }

void TouchOnDriveC(const fs::path& relative) {
  const fs::path file = DriveC() / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

class FileReferenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TouchOnDriveC("Program Files/App/app.exe");
    TouchOnDriveC("Program Files/App/lib.dll");
    TouchOnDriveC("Tools/runner.exe");
    TouchOnDriveC("Tools/helper.dll");
    // Exists so that C:\My.Folder\prog can only be invalid because of the dot in the folder name,
    // which stops the extensions from being tried.
    TouchOnDriveC("My.Folder/prog.exe");
    SetEnvironmentVariableW(u"CVXAPPDIR", u"C:\\Program Files\\App");
    SetEnvironmentVariableW(u"CVXUNC", u"\\\\server\\share");
  }
  const FileNameSet m_names = {u"rundll32.exe", u"NOTEPAD.EXE", u"shell32.dll", u"My App.exe", u"app.exe"};
};

TEST_F(FileReferenceTest, JudgesReferencesAsCommandLinesAndIconLocations) {
  struct Case {
    const char16_t* text;
    DWORD result;
  };
  // A closing quote ends the path, so an existing app.exe after a quoted gone.exe does not help,
  // and a quote left open gives 3 even for an existing file. Of a command line only the first name
  // counts: rundll32 gone.dll,Entry is 0 because rundll32.exe is a known name.
  const Case cases[] = {
      // Not judged.
      {u"", 0},
      {u"%1", 0},
      {u"\"%1\" /x", 0},
      {u"\\\\server\\share\\gone.exe", 0},
      {u"%CVXUNC%\\gone.exe", 0},
      {u"Q:\\gone\\gone.exe", 0},
      // Drive paths: arguments, switches and icon indexes are cut off.
      {u"C:\\Program Files\\App\\app.exe %1", 0},
      {u"C:\\Program Files\\App\\app.exe -s -t", 0},
      {u"C:\\Program Files\\App\\lib.dll,-101", 0},
      {u"\"C:\\Program Files\\App\\app.exe\" -arg", 0},
      {u"  C:\\Program Files\\App\\app.exe  ", 0},
      {u"%CVXAPPDIR%\\app.exe", 0},
      {u"c:\\program files\\app\\APP.EXE", 0},
      {u"\"C:\\Program Files\\App\\gone.exe\" C:\\Program Files\\App\\app.exe", 3},
      {u"\"C:\\Program Files\\App\\app.exe", 3},
      {u"C:\\Program Files\\App\\gone.exe", 3},
      {u"C:\\gone.exe", 3},
      {u"C:\\Windows", 3},
      // No extension: ".exe", then ".dll", unless a dot is anywhere in it.
      {u"C:\\Tools\\runner", 0},
      {u"C:\\Tools\\helper", 0},
      {u"C:\\Tools\\nothing", 3},
      {u"C:\\My.Folder\\prog", 3},
      // Names without a drive, against the known names.
      {u"notepad.exe", 0},
      {u"notepad", 0},
      {u"shell32", 0},
      {u"rundll32.exe shell32.dll,Control_RunDLL", 0},
      {u"rundll32 gone.dll,Entry", 0},
      {u"My App /s /t", 0},
      {u"notepad\\sub", 0},
      {u"tools\\notepad.exe", 3},
      {u"gone.exe", 3},
      {u"   ", 3},
      {u"\"\"", 3},
      {u"\tnotepad.exe", 3},
  };
  const auto judge_all = [&](const char* how) {
    for (const Case& c : cases)
      EXPECT_EQ(IsInvalidFileReference(c.text, m_names), c.result)
          << how << ": " << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  };
  // Comes before the pass object exists, so this round is answered without a memo.
  judge_all("alone");
  // A pass answers the paths cut from a value from what it learnt before:
  // the same answers, the second time from its memo.
  const CFileReferencePass pass;
  judge_all("in a pass");
  judge_all("in a pass again");
}

TEST_F(FileReferenceTest, OnlyA64BitXpLooksInThe32BitProgramFiles) {
  const std::u16string x86 = GetProgramFilesX86Folder();
  ASSERT_FALSE(x86.empty());
  // substr(3) drops the drive letter, colon and backslash, leaving a path relative to drive_c. The
  // file is made in the 32-bit folder, not at the path judged below.
  TouchOnDriveC(fs::path(x86.substr(3)) / "Old" / "old.exe");
  const std::u16string reference = GetProgramFilesFolder() + u"\\Old\\old.exe";
  EXPECT_EQ(IsInvalidFileReference(reference, m_names), 3u);
  EXPECT_FALSE(IsWindowsXp64());

  const std::u16string key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  std::u16string version;
  ASSERT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, key, u"CurrentVersion", &version), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"CurrentVersion", u"5.2"), 0);
  // The answers are only collected while the version reads 5.2. An ASSERT failing at this point
  // would leave the test early, with the changed version still in the registry.
  const bool xp64 = IsWindowsXp64();
  const DWORD result = IsInvalidFileReference(reference, m_names);
  const DWORD missing = IsInvalidFileReference(GetProgramFilesFolder() + u"\\Nowhere\\gone.exe", m_names);
  DWORD in_pass = 3;
  {
    const CFileReferencePass pass;
    in_pass = IsInvalidFileReference(reference, m_names);
  }
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"CurrentVersion", version), 0);
  EXPECT_TRUE(xp64);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(in_pass, 0u);
  EXPECT_EQ(missing, 3u);
}

TEST_F(FileReferenceTest, Helpers) {
  EXPECT_TRUE(IsUnknownDrive(u"Q:\\x"));
  EXPECT_FALSE(IsUnknownDrive(u"C:\\x"));
  EXPECT_FALSE(IsUnknownDrive(u"\\\\x"));
  EXPECT_FALSE(IsUnknownDrive(u"Q"));
  EXPECT_EQ(ExpandEnvironment(u"%CVXNOSUCHVARIABLE%\\x"), u"%CVXNOSUCHVARIABLE%\\x");
  EXPECT_EQ(ExpandEnvironment(u"%CVXAPPDIR%"), u"C:\\Program Files\\App");
  EXPECT_TRUE(FindFileName(m_names, u"Notepad.Exe"));
  // The lookup ignores case but wants the whole name; it is the reference check that accepts
  // notepad, by trying extensions.
  EXPECT_FALSE(FindFileName(m_names, u"notepad"));
  EXPECT_EQ(CheckFilePath(u"C:\\Windows"), 2u);
  EXPECT_EQ(CheckPathWithExtensions(u"C:\\Tools\\runner"), 0u);
}

}  // namespace
