// Opera's cleaner: the installation from the Uninstall keys, the profile
// and cache folders of both layouts (operadef6.ini, operaprefs.ini), and
// its history, cache and cookie files.
#include <gtest/gtest.h>

#include "state/privacy/browsers/OperaBrowserClean.h"
#include "state/privacy/tests/PrivacyTestMachine.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// These tests run COperaBrowserClean against a machine they build themselves: Uninstall entries in
// the registry, ini files and browser files on drive C:. Each test makes its own user, points the
// cleaner at it and calls the folder lookups or the analyze and delete operations, then compares
// the returned codes, counts and remaining files. The registry entries are machine-wide and shared
// between tests, so the fixture removes them after each one; the test without an installation
// depends on that.
constexpr char16_t kNative[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char16_t kWow[] = u"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class OperaCleanerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // An entry name that a new test passes to Install must be listed here too, or it stays behind
    // for the tests that run later.
    for (const char16_t* key : {kNative, kWow})
      for (const char16_t* entry : {u"\\Opera 12.16", u"\\Opera 11", u"\\Other"})
        win::registry::DeleteTree(HKEY_LOCAL_MACHINE, key + std::u16string(entry));
  }
  void Install(const char16_t* uninstall, const char16_t* entry, const std::u16string& display,
               const std::u16string& location) {
    const std::u16string key = uninstall + std::u16string(u"\\") + entry;
    // A failed ASSERT here ends only this helper; the calling test goes on without the entry.
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"DisplayName", display), 0);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"InstallLocation", location), 0);
  }
};

TEST_F(OperaCleanerTest, PerUserInstallationOfTheOlderLayout) {
  const ProfileFolders user = MakeUser("opera-old");
  const std::u16string install = FreshFolder("Opera") + u"\\";
  // "Operator tools" begins with the same five letters as Opera, yet its location must not be the
  // one returned.
  Install(kNative, u"Other", u"Operator tools", u"C:\\nowhere\\");
  Install(kNative, u"Opera 11", u"Opera 11.50", u"C:\\native\\Opera\\");
  Install(kWow, u"Opera 12.16", u"Opera 12.16", install);
  WriteHostFile(install + u"operadef6.ini", "[System]\r\nMulti user=1\r\n");
  COperaBrowserClean opera(user);
  std::u16string folder;
  ASSERT_EQ(opera.FindInstallLocation(folder), S_OK);
  EXPECT_EQ(folder, install) << "the 32-bit view wins";
  ASSERT_EQ(opera.GetProfileFolder(folder), S_OK);
  // The search starts before the closing backslash to find the one in front of the last folder
  // name. For "C:\t\Opera-5\" of 13 characters it starts at index 11, stops at 4 and yields
  // "\Opera-5\", so the profile lies in "\Opera\Opera-5\profile\" under the roaming folder.
  const std::u16string tail = install.substr(install.rfind(u'\\', install.size() - 2));
  const std::u16string profile = user.app_data + u"\\Opera" + tail + u"profile\\";
  EXPECT_EQ(folder, profile);
  ASSERT_EQ(opera.GetCacheFolder(folder), S_OK);
  EXPECT_EQ(folder, profile + u"cache4\\");

  WriteHostFile(profile + u"global.dat", "history");
  WriteHostFile(profile + u"vlink4.dat", "visited");
  WriteHostFile(profile + u"cookies4.dat", "cookies");
  // Share mode 0 refuses other opens for data while this handle lives, so the count below shows
  // that analysis still reports a file in use.
  win::UniqueHandle running(
      CreateFileW((profile + u"vlink4.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(running);
  int count = -1;
  ASSERT_EQ(opera.AnalyzeHistory(count), S_OK);
  EXPECT_EQ(count, 2) << "global.dat and the locked vlink4.dat";
  // The handle must go first, because it shares no delete access with DeleteHistory.
  running.Reset();
  ASSERT_EQ(opera.DeleteHistory(), S_OK);
  ASSERT_EQ(opera.AnalyzeHistory(count), S_OK);
  EXPECT_EQ(count, 0);

  bool present = false;
  ASSERT_EQ(opera.HasCookieFile(present), S_OK);
  EXPECT_TRUE(present);
  ASSERT_EQ(opera.DeleteCookieFile(), S_OK);
  ASSERT_EQ(opera.HasCookieFile(present), S_OK);
  EXPECT_FALSE(present);

  WriteHostFile(profile + u"cache4\\dcache4.url", "index");
  // This makes opr0A.tmp to opr0J.tmp, ten files; with dcache4.url the count is 11, and other.bin
  // is not part of it.
  for (int i = 0; i < 10; ++i) WriteHostFile(profile + u"cache4\\opr0" + std::u16string(1, u'A' + i) + u".tmp", "x");
  WriteHostFile(profile + u"cache4\\other.bin", "kept");
  ASSERT_EQ(opera.AnalyzeCache(count), S_OK);
  EXPECT_EQ(count, 11);
  ASSERT_EQ(opera.DeleteCache(nullptr), S_OK);
  // The result here is the plain value 2, not S_OK, and count is still set to 0.
  EXPECT_EQ(opera.AnalyzeCache(count), 2) << "nothing left to find";
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(Exists(profile + u"cache4\\other.bin"));

  // The same cleaner object must notice the changed file: with the value 0 the profile sits beside
  // the program, no longer under the user's roaming folder.
  WriteHostFile(install + u"operadef6.ini", "[System]\r\nMulti user=0\r\n");
  ASSERT_EQ(opera.GetProfileFolder(folder), S_OK);
  EXPECT_EQ(folder, install + u"profile\\");
}

TEST_F(OperaCleanerTest, NewerLayoutFromOperaprefs) {
  const ProfileFolders user = MakeUser("opera-new");
  // The location is empty, so the profile can be found only through the user's own operaprefs.ini,
  // which does not exist until later in this test.
  Install(kNative, u"Opera 12.16", u"Opera 12.16", u"");
  COperaBrowserClean opera(user);
  std::u16string folder;
  EXPECT_EQ(opera.GetProfileFolder(folder), E_FAIL) << "no layout at all";

  const std::u16string prefs = user.app_data + u"\\Opera\\Opera\\operaprefs.ini";
  WriteHostFile(prefs, "[User Prefs]\r\nPreferences Version=3\r\n");
  bool newer = false;
  ASSERT_EQ(opera.GetProfileFolder(folder, &newer), S_OK);
  EXPECT_EQ(folder, user.app_data + u"\\Opera\\Opera\\");
  EXPECT_TRUE(newer);
  // Without a Cache Directory4 line the cache falls back to "cache" under the local folder, though
  // the profile is in the roaming one.
  ASSERT_EQ(opera.GetCacheFolder(folder), S_OK);
  EXPECT_EQ(folder, user.local_app_data + u"\\Opera\\Opera\\cache\\");
  // {SmallPrefs} stands for the local Opera folder, so the value resolves to "cache5" there.
  WriteHostFile(prefs, "[User Prefs]\r\nPreferences Version=3\r\nCache Directory4={SmallPrefs}cache5\r\n");
  ASSERT_EQ(opera.GetCacheFolder(folder), S_OK);
  EXPECT_EQ(folder, user.local_app_data + u"\\Opera\\Opera\\cache5\\");

  // The user's file cannot aim the deletion outside the profile folder.
  const std::u16string outside = FreshFolder("not-a-cache");
  // The name starts with "opr" like the cache files of the older layout, so a deletion by that
  // prefix would hit it if the folder were accepted.
  WriteHostFile(outside + u"\\opr-precious.doc", "precious");
  WriteHostFile(prefs, "[User Prefs]\r\nPreferences Version=3\r\nCache Directory4=" + win::ToUtf8(outside) + "\r\n");
  ASSERT_EQ(opera.GetCacheFolder(folder), S_OK);
  // A refused folder is reported as success with an empty path, and DeleteCache then succeeds
  // without deleting anything.
  EXPECT_EQ(folder, u"");
  EXPECT_EQ(opera.DeleteCache(nullptr), S_OK);
  EXPECT_EQ(ReadHostFile(outside + u"\\opr-precious.doc"), "precious");
}

TEST_F(OperaCleanerTest, WithoutAnInstallationEveryOperationSaysSo) {
  COperaBrowserClean opera(MakeUser("no-opera"));
  // The odd starting value shows at the end that failing calls leave the caller's count untouched.
  int count = -7;
  bool present = true;
  const HRESULT not_installed = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(opera.AnalyzeHistory(count), not_installed);
  EXPECT_EQ(opera.AnalyzeCache(count), not_installed);
  EXPECT_EQ(opera.DeleteHistory(), not_installed);
  EXPECT_EQ(opera.DeleteCache(nullptr), not_installed);
  EXPECT_EQ(opera.HasCookieFile(present), not_installed);
  EXPECT_EQ(count, -7);
  EXPECT_EQ(opera.GetBrowserType(), 4);
}

}  // namespace
