// The duplicate finder's settings: defaults, what is stored and read back at
// the next creation, the avoid lists' defaults, the selected extensions,
// and the local drives and system folders the defaults are made of.
#include <gtest/gtest.h>

#include "common/toolframe/LastRun.h"
#include "state/base/SearchScope.h"
#include "state/base/tests/SpaceTestMachine.h"
#include "state/space/FinderSettings.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

TEST(FinderSettingsTest, DefaultsStoredValuesAndTheirRoundTrip) {
  // Load must meet no stored values here, and the check below that the key is still absent relies
  // on this too.
  win::registry::DeleteTree(HKEY_CURRENT_USER, kToolSettingsKey);
  CFinderSettings fresh;
  fresh.Load();
  EXPECT_EQ(fresh.options, 0x38);
  EXPECT_EQ(fresh.extensions[CFinderSettings::kOther], (std::vector<std::u16string>{u".tmp"}));
  EXPECT_EQ(fresh.extensions[CFinderSettings::kText].size(), 9u);
  EXPECT_EQ(fresh.avoid, EnumerateLocalDrives());
  EXPECT_EQ(fresh.avoid.front(), u"C:\\");
  // The key did not exist, so the avoid lists could not be stored.
  EXPECT_FALSE(win::registry::KeyExists(HKEY_CURRENT_USER, kToolSettingsKey));

  fresh.options = 0x48;
  ASSERT_EQ(fresh.SaveOptions(), S_OK);
  fresh.extensions[CFinderSettings::kText].clear();
  ASSERT_EQ(fresh.SaveExtensions(CFinderSettings::kText), S_OK);
  fresh.extensions[CFinderSettings::kOther] = {u".TMP", u".bak"};
  ASSERT_EQ(fresh.SaveExtensions(CFinderSettings::kOther), S_OK);
  // The avoid lists are saved after the options and extensions because they cannot be stored while
  // the settings key is absent.
  fresh.avoid.clear();
  ASSERT_EQ(fresh.SaveAvoidDirectories(), S_OK);
  fresh.avoid_recursive = {u"C:\\Temp", u"D:\\Old"};
  ASSERT_EQ(fresh.SaveAvoidDirectoriesRecursive(), S_OK);
  std::u16string stored;
  // Reading the raw value pins the stored form, one string with the folders joined by a bar, which
  // a round trip alone would not show.
  ASSERT_EQ(win::registry::GetString(HKEY_CURRENT_USER, kToolSettingsKey, u"DupDirsAvoidRecursive", &stored), 0);
  EXPECT_EQ(stored, u"C:\\Temp|D:\\Old");

  // A second object starts without the edits made to the first, so what it holds after Load comes
  // from the registry.
  CFinderSettings loaded;
  loaded.Load();
  EXPECT_EQ(loaded.options, 0x48);
  EXPECT_TRUE(loaded.extensions[CFinderSettings::kText].empty()) << "an empty list comes back empty";
  EXPECT_EQ(loaded.extensions[CFinderSettings::kOther], (std::vector<std::u16string>{u".TMP", u".bak"}));
  EXPECT_TRUE(loaded.avoid.empty()) << "a stored empty list builds no default";
  EXPECT_EQ(loaded.avoid_recursive, (std::vector<std::u16string>{u"C:\\Temp", u"D:\\Old"}));

  // Options of another type are ignored.
  ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, kToolSettingsKey, u"RecyclerOptions", u"72"), 0);
  CFinderSettings typed;
  typed.Load();
  // The text 72 is 0x48 in decimal, the number saved earlier. A loader that converted it would
  // give 0x48, so 0x38 shows that the default stayed.
  EXPECT_EQ(typed.options, 0x38);
}

TEST(FinderSettingsTest, SelectedExtensionsComeOnceEach) {
  CFinderSettings settings;
  settings.ApplyDefaultSettings();
  settings.options = 0x08 | 0x40 | 0x100;
  settings.extensions[CFinderSettings::kOther] = {u".TXT", u".tmp", u".Doc"};
  const auto selected = settings.SelectedExtensions();
  // Ten is the nine default text extensions plus .tmp: .TXT and .Doc differ only in case from
  // entries already taken, so they add nothing.
  EXPECT_EQ(selected.size(), 10u);
  EXPECT_EQ(selected.back(), u".tmp");
  settings.extensions[CFinderSettings::kOther] = {u".tmp", u"*.*"};
  // The wildcard replaces the whole selection, including the .tmp listed before it and the text
  // extensions.
  EXPECT_EQ(settings.SelectedExtensions(), (std::vector<std::u16string>{u"*.*"}));
  settings.options = 0;
  // The lists are still filled, but without an option bit none of them is taken.
  EXPECT_TRUE(settings.SelectedExtensions().empty());
}

TEST(FinderSettingsTest, LocalDrivesAndSystemFolders) {
  const auto root = SpaceTestPrefix().root();
  std::filesystem::create_directories(root / "d-drive" / "WINNT" / "system32");
  std::filesystem::create_directories(root / "d-drive" / "WINDOWS" / "system32");
  std::filesystem::create_directories(root / "d-drive" / "WIN000");
  std::filesystem::create_directories(root / "e-drive");
  std::filesystem::create_directories(root / "f-drive");
  ASSERT_EQ(win::fs::AttachDrive('D', root / "d-drive", DRIVE_FIXED), 0u);
  ASSERT_EQ(win::fs::AttachDrive('E', root / "e-drive", DRIVE_CDROM), 0u);
  ASSERT_EQ(win::fs::AttachDrive('F', root / "f-drive", DRIVE_REMOVABLE), 0u);
  // The CD-ROM drive E: is left out, while the removable F: counts as local.
  EXPECT_EQ(EnumerateLocalDrives(), (std::vector<std::u16string>{u"C:\\", u"D:\\", u"F:\\"}));
  // WIN000, the one folder made without a system32 inside, is not reported. The drive is accepted
  // without its trailing backslash.
  EXPECT_EQ(GetWindowsFolders(u"D:"), (std::vector<std::u16string>{u"D:\\WINDOWS", u"D:\\WINNT"}));
  // The test creates none of these folders on D:, so the names are expected whether or not they
  // exist.
  EXPECT_EQ(GetRecycleFolders(u"D:\\"),
            (std::vector<std::u16string>{u"D:\\RECYCLER", u"D:\\$Recycle.Bin", u"D:\\RECYCLED"}));
  EXPECT_EQ(GetProgramFilesFoldersOfDrives({u"C:\\", u"D:\\"}), (std::vector<std::u16string>{u"C:\\Program Files"}));
  EXPECT_TRUE(GetWindowsFolders(u"").empty());
  // Attached drives would otherwise still be listed by EnumerateLocalDrives in tests that run
  // later in the same process.
  for (char letter : {'D', 'E', 'F'}) win::fs::DetachDrive(letter);
}
