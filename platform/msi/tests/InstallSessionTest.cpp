// Sessions, records and messages of the custom-action interface, and a real
// library's actions run in a session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/msi.h"
#include "win/text.h"

namespace {

// Exercises sessions through the public calls: the sizes a property read reports, the text
// messages leave in the log, and actions run from a real library. Each test opens its own session
// and closes it at the end. The log is checked both in memory and, for its first line, in the
// file.
TEST(InstallSessionTest, PropertyReadsFollowTheInstallersSizeRules) {
  win::msi::SessionOptions options;
  options.properties[u"INSTALLDIR"] = u"C:\\Program Files\\X\\";
  MSIHANDLE install = win::msi::OpenInstallSession(options);
  ASSERT_NE(install, 0u);

  WCHAR buffer[260];
  DWORD size = 260;
  EXPECT_EQ(MsiGetPropertyW(install, u"INSTALLDIR", buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Program Files\\X\\");
  EXPECT_EQ(size, 19u);

  // Exactly as long as the buffer: no room for the terminator.
  WCHAR small[19];
  size = 19;
  EXPECT_EQ(MsiGetPropertyW(install, u"INSTALLDIR", small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 19u);

  size = 260;
  EXPECT_EQ(MsiGetPropertyW(install, u"installdir", buffer, &size), ERROR_SUCCESS) << "names are exact";
  EXPECT_EQ(size, 0u);
  // Handles are given out in sequence, so a number this far ahead has not been issued.
  EXPECT_EQ(MsiGetPropertyW(install + 1000, u"INSTALLDIR", buffer, &size), ERROR_INVALID_HANDLE);
  MsiCloseHandle(install);
}

TEST(InstallSessionTest, MessagesFormatTheirFieldsIntoTheLog) {
  const TestPrefix prefix("msi");
  win::msi::SessionOptions options;
  options.log_file = prefix.root() / "install.log";
  MSIHANDLE install = win::msi::OpenInstallSession(options);

  struct Case {
    INSTALLMESSAGE type;
    std::u16string pattern, first, second, line;
  } cases[] = {
      {INSTALLMESSAGE_INFO, u"Function [2] failed with errorcode [1]", u"1060", u"StartTrevFS : StartService",
       u"Function StartTrevFS : StartService failed with errorcode 1060"},
      {INSTALLMESSAGE_INFO, u"[2] = [1].", u"61", u"Build", u"Build = 61."},
      {INSTALLMESSAGE_USER | MB_OK | MB_ICONINFORMATION, u"Could not start [9] [x]", u"", u"",
       u"User message: Could not start  [x]"},
  };
  // Each record has fields 0 to 2. In the last case "[9]" lies beyond them and vanishes, leaving
  // two spaces, while "[x]" is no number and stays.
  for (const Case& c : cases) {
    MSIHANDLE record = MsiCreateRecord(2);
    ASSERT_NE(record, 0u);
    MsiRecordSetStringW(record, 0, c.pattern.c_str());
    MsiRecordSetStringW(record, 1, c.first.c_str());
    MsiRecordSetStringW(record, 2, c.second.c_str());
    // A silent session shows nothing.
    EXPECT_NE(MsiProcessMessage(install, c.type, record), -1);
    EXPECT_EQ(MsiCloseHandle(record), ERROR_SUCCESS);
    // The first close took the record out of the table, so the same number is now unknown.
    EXPECT_EQ(MsiCloseHandle(record), ERROR_INVALID_HANDLE);
  }
  auto log = win::msi::SessionLog(install);
  // One line for each case, the user message included: it is logged even though no dialog is
  // shown.
  ASSERT_EQ(log.size(), std::size(cases));
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i], cases[i].line);

  std::ifstream in(options.log_file);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, win::ToUtf8(cases[0].line));
  MsiCloseHandle(install);
}

TEST(InstallSessionTest, RunsALibrarysActionsByName) {
  const TestPrefix prefix("msi-run");
  win::msi::SessionOptions options;
  options.properties[u"ECHO"] = u"hello";
  MSIHANDLE install = win::msi::OpenInstallSession(options);
  // A bare name: found in the program's folder, as the installer finds its
  // package's libraries beside itself.
  const std::u16string library = u"CvxMsiTestActions.dll";

  // A value the action does not return, so the 0 checked below must have been written by the call.
  UINT result = 99;
  EXPECT_EQ(win::msi::RunCustomAction(install, library, "EchoProperty", &result), ERROR_SUCCESS);
  EXPECT_EQ(result, 0u);
  // The 5 is the length MsiGetPropertyW reported for "hello", passed back through an integer
  // field.
  EXPECT_EQ(win::msi::SessionLog(install).back(), u"echo hello (5)");
  EXPECT_EQ(win::msi::RunCustomAction(install, library, "Fail", &result), ERROR_SUCCESS);
  // An action that fails has still been run: the call succeeds and the failure shows only in
  // `result`. A missing entry, next, fails the call itself.
  EXPECT_EQ(result, ERROR_INSTALL_FAILURE);
  EXPECT_NE(win::msi::RunCustomAction(install, library, "Missing", &result), ERROR_SUCCESS);
  MsiCloseHandle(install);
}

}  // namespace
