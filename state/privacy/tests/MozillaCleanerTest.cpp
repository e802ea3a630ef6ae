// The Mozilla family's cleaners on profiles of the browsers' own layout:
// profiles.ini, the cache folders, places.sqlite and cookies.sqlite with
// the browser's schema (made with sqlite3 from tests/fixtures and checked
// with it), cookies.txt written and read back by curl against a loopback
// server, and the refusal while a process named firefox.exe runs.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "state/privacy/browsers/MozillaBrowserClean.h"
#include "state/privacy/tests/PrivacyTestMachine.h"
#include "tests/support/include/TestSupport.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/identity.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

namespace stdfs = std::filesystem;

// The result the tests expect when no usable profile turns up: a user without the browser's
// folder, a vendor folder that is absent, or a profiles.ini that cannot be read. GetProfileFolders
// itself can still return S_OK with an empty list, as the FIFO test shows; the operation on top of
// it turns that into this error.
const HRESULT kNoFolder = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);

// profiles.ini of the browser folder (AppData + vendor folder) with these
// Path values, one section each, numbered as given.
void WriteProfilesIni(const std::u16string& browser_folder, const std::vector<std::pair<int, std::string>>& paths) {
  // The section numbers come from the caller so that a test can leave a gap. IsRelative=1 is
  // written even for an absolute Path, so the cleaner has to judge the path by its own text. Tests
  // that call this twice for one folder count on the second file replacing the first.
  std::string text = "[General]\r\nStartWithLastProfile=1\r\n\r\n";
  for (const auto& [n, path] : paths)
    text += "[Profile" + std::to_string(n) + "]\r\nName=p" + std::to_string(n) + "\r\nIsRelative=1\r\nPath=" + path +
            "\r\n\r\n";
  WriteHostFile(browser_folder + u"\\profiles.ini", text);
}

// The spelling here differs from the one the cleaner builds, which has a doubled separator and
// "FireFox". The tests plant files under this path and clean through the other, so they also rely
// on paths being resolved without regard to case or repeated separators.
std::u16string Firefox(const ProfileFolders& user) { return user.app_data + u"\\Mozilla\\Firefox"; }

// Feeds a schema script from the fixtures to the sqlite3 shell, which creates the file when it is
// missing. The path should hold no database yet, since the script would otherwise run against
// existing tables. The status is checked with EXPECT because ASSERT cannot be used in a function
// that returns a value.
stdfs::path NewDatabase(const std::u16string& path, const char* schema) {
  const stdfs::path host = HostOf(path);
  stdfs::create_directories(host.parent_path());
  int status = 0;
  RunCommand("sqlite3 -batch " + Quote(host) + " < " + Quote(FixtureFile(schema)), &status);
  EXPECT_EQ(status, 0);
  return host;
}

// Returns the sqlite3 shell's text, line feed included, so an empty table compares equal to "0\n".
// Where a number is needed, std::stoi stops at the line feed.
std::string Count(const stdfs::path& database, const std::string& table) {
  return Sqlite(database, "SELECT COUNT(*) FROM " + table + ";");
}

// A process of this machine whose image is "...\FireFox.EXE" while it lives.
class CRunningFirefox {
 public:
  // The image is a link to /bin/sleep, so the process has the browser's path and does nothing but
  // wait 60 seconds. The odd capitals make the cleaner's search for firefox.exe pass only if it
  // ignores case. The 60 seconds also bound how long the process can outlive a test that dies, and
  // how long the work under it may take.
  CRunningFirefox() {
    const std::u16string image = u"C:\\Program Files\\Mozilla Firefox\\FireFox.EXE";
    const stdfs::path host = HostOf(image);
    stdfs::create_directories(host.parent_path());
    // create_symlink throws when the name exists, so a link left by an earlier use has to go
    // first.
    stdfs::remove(host);
    stdfs::create_symlink("/bin/sleep", host);
    // CreateProcessW takes the command line as a writable buffer, hence a string of its own passed
    // through data() rather than a literal.
    std::u16string line = u"\"" + image + u"\" 60";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(
        CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &m_info))
        << GetLastError();
  }
  // Waits until the process has really ended before letting go of it, because a process still
  // listed as firefox.exe would make the operations of a following test refuse. The handles are
  // closed last since the termination and the wait both need hProcess.
  ~CRunningFirefox() {
    TerminateProcess(m_info.hProcess, 0);
    WaitForSingleObject(m_info.hProcess, 20000);
    CloseHandle(m_info.hThread);
    CloseHandle(m_info.hProcess);
  }

 private:
  PROCESS_INFORMATION m_info{};
};

TEST(MozillaCleanerTest, ProfilesComeFromProfilesIniAndStayInsideTheBrowserFolder) {
  const ProfileFolders user = MakeUser("profiles");
  // Numbers 0 and 2 leave a gap at 1. The reader goes up from 0 and stops at the first missing
  // section, so Profile2 is not found and one folder comes back, with backslashes and a closing
  // separator.
  WriteProfilesIni(Firefox(user), {{0, "Profiles/abcd.default"}, {2, "Profiles/skipped"}});
  CFireFoxBrowserClean firefox(user);
  std::u16string folder;
  ASSERT_EQ(firefox.GetAppDataFolder(folder), S_OK);
  // The exact string matters here: the vendor part brings a leading separator of its own, so two
  // stand after AppData.
  EXPECT_EQ(folder, user.app_data + u"\\\\Mozilla\\FireFox\\");
  std::vector<std::u16string> profiles;
  ASSERT_EQ(firefox.GetProfileFolders(profiles), S_OK);
  EXPECT_EQ(profiles, std::vector<std::u16string>{u"Profiles\\abcd.default\\"});

  // Three paths that would lead out of the browser folder: climbing with "..", a drive path and a
  // rooted path. Each is passed over without ending the walk, since Profile3 is still found behind
  // them.
  WriteProfilesIni(Firefox(user), {{0, "../../../../elsewhere"}, {1, "C:\\Windows"}, {2, "/etc"}, {3, "ok"}});
  ASSERT_EQ(firefox.GetProfileFolders(profiles), S_OK);
  EXPECT_EQ(profiles, std::vector<std::u16string>{u"ok\\"});

  ProfileFolders no_app_data = user;
  no_app_data.app_data.clear();
  // -7 is a value no count can have. It is still there after both failures below, which shows that
  // a failed analysis does not write to its output.
  int count = -7;
  EXPECT_EQ(CFireFoxBrowserClean(no_app_data).AnalyzeHistory(count), E_INVALIDARG);
  EXPECT_EQ(CFireFoxBrowserClean(MakeUser("nobrowser")).AnalyzeCache(count), kNoFolder);
  EXPECT_EQ(count, -7);
}

TEST(MozillaCleanerTest, CacheFilesOfBothLocationsAreCountedAndDeleted) {
  const ProfileFolders user = MakeUser("cache");
  WriteProfilesIni(Firefox(user), {{0, "Profiles/abcd.default"}});
  const std::u16string roaming = Firefox(user) + u"\\Profiles\\abcd.default\\Cache";
  const std::u16string local = user.local_app_data + u"\\Mozilla\\Firefox\\Profiles\\abcd.default\\Cache";
  for (const char16_t* name : {u"\\A1", u"\\B2", u"\\C3"}) WriteHostFile(roaming + name, "cached");
  stdfs::create_directories(HostOf(roaming + u"\\sub"));
  WriteHostFile(roaming + u"\\sub\\deep", "kept");
  for (const char16_t* name : {u"\\D4", u"\\E5"}) WriteHostFile(local + name, "cached");
  // Today's Firefox keeps one file per entry in cache2\entries.
  const std::u16string entries = user.local_app_data + u"\\Mozilla\\Firefox\\Profiles\\abcd.default\\cache2\\entries";
  for (const char16_t* name : {u"\\0A1B2C3D", u"\\4E5F6A7B"}) WriteHostFile(entries + name, "cached");
  // A link in the cache to a file outside the profile, and the cache of a
  // second profile that is a junction to a folder outside it.
  const std::u16string outside = FreshFolder("outside");
  WriteHostFile(outside + u"\\precious.doc", "precious");
  // A link to a file counts as one entry of the cache. Deleting it has to remove the link and
  // leave its target, which the check on precious.doc confirms.
  ASSERT_TRUE(CreateSymbolicLinkW((roaming + u"\\link").c_str(), (outside + u"\\precious.doc").c_str(), 0));

  CFireFoxBrowserClean firefox(user);
  int count = -1;
  ASSERT_EQ(firefox.AnalyzeCache(count), S_OK);
  // Roaming gives three files, the link and the subfolder, 5 in all; the local Cache gives 2 and
  // cache2\entries gives 2, so 9. The file inside the subfolder is not counted, because the walk
  // does not go down into it.
  EXPECT_EQ(count, 9) << "files, the link and the subfolder of both locations, and the entries";
  ASSERT_EQ(firefox.DeleteCache(nullptr), S_OK);
  ASSERT_EQ(firefox.AnalyzeCache(count), S_OK);
  // The one entry left is "sub" in the roaming cache. Eight of the nine are gone, the link among
  // them, and "deep" inside the subfolder was not touched.
  EXPECT_EQ(count, 1) << "subfolders stay";
  // is_empty throws when the folder does not exist, so this line also needs the entries folder
  // itself to have survived the deletion of its files.
  EXPECT_TRUE(stdfs::is_empty(HostOf(entries)));
  EXPECT_EQ(ReadHostFile(roaming + u"\\sub\\deep"), "kept");
  EXPECT_EQ(ReadHostFile(outside + u"\\precious.doc"), "precious");

  // The first profile stays in the list, so the run has an ordinary profile beside the one whose
  // whole Cache folder is a link. The linked folder is skipped quietly: the operation still
  // returns S_OK.
  WriteProfilesIni(Firefox(user), {{0, "Profiles/abcd.default"}, {1, "Profiles/linked"}});
  stdfs::create_directories(HostOf(Firefox(user) + u"\\Profiles\\linked"));
  ASSERT_TRUE(CreateSymbolicLinkW((Firefox(user) + u"\\Profiles\\linked\\Cache").c_str(), outside.c_str(),
                                  SYMBOLIC_LINK_FLAG_DIRECTORY));
  EXPECT_EQ(firefox.DeleteCache(nullptr), S_OK);
  EXPECT_EQ(ReadHostFile(outside + u"\\precious.doc"), "precious") << "nothing outside the profile is deleted";
}

TEST(MozillaCleanerTest, HistoryKeepsBookmarkedPlacesOnly) {
  const ProfileFolders user = MakeUser("history");
  WriteProfilesIni(Firefox(user), {{0, "Profiles/a.default"}, {1, "Profiles/b.old"}});
  const stdfs::path places = NewDatabase(Firefox(user) + u"\\Profiles\\a.default\\places.sqlite", "places.sql");
  std::ostringstream fill;
  fill << "BEGIN;";
  for (int id = 1; id <= 10; ++id)
    fill << "INSERT INTO moz_places (id, url, guid) VALUES (" << id << ", 'https://example.org/" << id << "', 'g" << id
         << "');";
  // Twelve visits over ten places: visit 1 goes to place 2, visit 9 to place 10, visit 10 wraps to
  // place 1, and 11 and 12 come to places 2 and 3 again. Visits to the bookmarked places 5 and 9
  // are therefore among the rows that must go.
  for (int visit = 1; visit <= 12; ++visit)
    fill << "INSERT INTO moz_historyvisits (place_id, visit_date) VALUES (" << (visit % 10 + 1) << ", " << visit
         << ");";
  fill << "INSERT INTO moz_inputhistory VALUES (1, 'ex', 1), (2, 'exa', 1), (5, 'b', 2);";
  fill << "INSERT INTO moz_bookmarks (type, fk, parent, title) VALUES (1, 5, 3, 'five'), (1, 9, 3, 'nine');";
  // Write-ahead logging, as the browser keeps its places.sqlite.
  fill << "COMMIT; PRAGMA journal_mode = WAL;";
  Sqlite(places, fill.str());
  // The older profile: history.dat beside places.sqlite counts once and stays.
  const std::u16string old_profile = Firefox(user) + u"\\Profiles\\b.old";
  WriteHostFile(old_profile + u"\\history.dat", "old history");
  NewDatabase(old_profile + u"\\places.sqlite", "places.sql");

  CFireFoxBrowserClean firefox(user);
  int count = -1;
  ASSERT_EQ(firefox.AnalyzeHistory(count), S_OK);
  // 10 places, 12 visits and 3 input history rows, less the 2 bookmarked places that will stay,
  // plus 1 for the older profile's history.dat: 24. The places.sqlite beside history.dat has no
  // rows and adds nothing. The analysis thus announces what the deletion will remove from the
  // databases, not what they hold.
  EXPECT_EQ(count, 10 + 12 + 3 - 2 + 1);
  ASSERT_EQ(firefox.DeleteHistory(), S_OK);
  EXPECT_EQ(Sqlite(places, "SELECT id FROM moz_places ORDER BY id;"), "5\n9\n");
  EXPECT_EQ(Count(places, "moz_historyvisits"), "0\n");
  EXPECT_EQ(Count(places, "moz_inputhistory"), "0\n");
  EXPECT_EQ(Sqlite(places, "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(ReadHostFile(old_profile + u"\\history.dat"), "old history");
  // With the visits and input rows gone and just the bookmarked places 5 and 9 left, the database
  // contributes 2 - 2 = 0.
  ASSERT_EQ(firefox.AnalyzeHistory(count), S_OK);
  EXPECT_EQ(count, 1) << "only the older profile's history.dat";
}

// The databases as firefox-esr made them (tests/fixtures/make-firefox-profile,
// with the default bookmarks of a first start), filled through SQLite.
TEST(MozillaCleanerTest, TheBrowsersOwnDatabasesStayWholeAfterCleaning) {
  const ProfileFolders user = MakeUser("realprofile");
  WriteProfilesIni(Firefox(user), {{0, "Profiles/fixture.default-esr"}});
  const std::u16string profile = Firefox(user) + u"\\Profiles\\fixture.default-esr";
  const stdfs::path places = HostOf(profile + u"\\places.sqlite");
  const stdfs::path cookies = HostOf(profile + u"\\cookies.sqlite");
  stdfs::create_directories(places.parent_path());
  stdfs::copy_file(FixtureFile("firefox/places.sqlite"), places);
  stdfs::copy_file(FixtureFile("firefox/cookies.sqlite"), cookies);
  const std::string bookmarked_before =
      Sqlite(places, "SELECT COUNT(*) FROM moz_places WHERE id IN (SELECT fk FROM moz_bookmarks);");
  const std::string places_before = Count(places, "moz_places");
  // The sums below rest on this equality. If the fixture had places without a bookmark, the purge
  // would remove them as well and the expected remainder of the old places plus one would be
  // wrong.
  ASSERT_EQ(bookmarked_before, places_before) << "a first start's places are its bookmarks";
  // The added places get ids 1001 to 1020, so "id > 1000" picks them apart from the fixture's own.
  // Each gets one visit, one extra row for that visit and one metadata row. Place 1005 alone is
  // bookmarked, which makes it the one new place that has to survive.
  Sqlite(places,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
         "INSERT INTO moz_places (id, url, guid, url_hash) SELECT 1000 + i, 'https://visited.example/' || i, "
         "'visitedguid' || i, 1000 + i FROM n;"
         "INSERT INTO moz_historyvisits (place_id, visit_date, visit_type) SELECT id, id, 1 FROM moz_places WHERE id > "
         "1000;"
         "INSERT INTO moz_historyvisits_extra (visit_id, sync_json) SELECT id, '{}' FROM moz_historyvisits;"
         "INSERT INTO moz_inputhistory VALUES (1001, 'vis', 1), (1002, 'visi', 2);"
         "INSERT INTO moz_places_metadata (place_id, created_at) SELECT id, 1 FROM moz_places WHERE id > 1000;"
         "INSERT INTO moz_bookmarks (type, fk, parent, position, title, guid) VALUES (1, 1005, 3, 9, 'kept', "
         "'keptbookmark');");
  Sqlite(cookies,
         "INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, isHttpOnly) VALUES "
         "('sid', 'secret', '.bank.example', '/', 9999999999, 1, 1), ('pref', 'x', '.news.example', '/', 9999999999, "
         "0, 0);");

  CFireFoxBrowserClean firefox(user);
  int count = -1;
  ASSERT_EQ(firefox.AnalyzeHistory(count), S_OK);
  // As the old places equal the old bookmarked ones, they cancel out: 20 new places, 20 visits and
  // 2 input rows, less the newly bookmarked place 1005, make 41.
  EXPECT_EQ(count, (std::stoi(places_before) + 20) + 20 + 2 - (std::stoi(bookmarked_before) + 1));
  ASSERT_EQ(firefox.DeleteHistory(), S_OK);
  EXPECT_EQ(Count(places, "moz_places"), std::to_string(std::stoi(places_before) + 1) + "\n");
  EXPECT_EQ(Sqlite(places, "SELECT url FROM moz_places WHERE id = 1005;"), "https://visited.example/5\n");
  EXPECT_EQ(Count(places, "moz_historyvisits"), "0\n");
  EXPECT_EQ(Count(places, "moz_inputhistory"), "0\n");
  // The browser's own tables that hang on places and visits are the
  // browser's to tidy: the purge names three tables and touches no other.
  EXPECT_EQ(Count(places, "moz_historyvisits_extra"), "20\n");
  EXPECT_EQ(Count(places, "moz_places_metadata"), "20\n");
  EXPECT_EQ(Sqlite(places, "PRAGMA integrity_check;"), "ok\n");

  CookieList listed;
  ASSERT_EQ(firefox.AnalyzeCookies(listed), S_OK);
  EXPECT_EQ(listed.size(), 2u);
  // The white list spares "pref" in the database, so the row for "sid" is the one that goes.
  // DeleteAllCookies applies the list to cookies.sqlite, whereas DeleteCookies does not, as the
  // cookies.sqlite test below shows.
  ASSERT_EQ(firefox.DeleteAllCookies({{u"pref", u".news.example", kBrowserFirefox}}), S_OK);
  EXPECT_EQ(Sqlite(cookies, "SELECT name, host FROM moz_cookies;"), "pref|.news.example\n");
  EXPECT_EQ(Sqlite(cookies, "PRAGMA integrity_check;"), "ok\n");
}

// The user's places.sqlite and cookies.txt are links to another user's files. The cleaner treats
// such a link as if there were nothing to clean: the operations return S_OK, list no cookies and
// leave the files behind the links as they were. A link under a journal's name is different and
// makes the operation fail.
TEST(MozillaCleanerTest, LinkedBrowserFilesLeadNowhere) {
  const ProfileFolders user = MakeUser("linked");
  const ProfileFolders victim = MakeUser("victim");
  WriteProfilesIni(Firefox(user), {{0, "p"}});
  const std::u16string their_places = Firefox(victim) + u"\\p\\places.sqlite";
  const stdfs::path places = NewDatabase(their_places, "places.sql");
  Sqlite(places, "INSERT INTO moz_places (id, url, guid) VALUES (1, 'https://example.org/', 'g1');");
  const std::u16string their_cookies = Firefox(victim) + u"\\p\\cookies.txt";
  WriteHostFile(their_cookies, "# Netscape HTTP Cookie File\n.bank.example\tTRUE\t/\tFALSE\t0\tsession\tsecret\n");
  stdfs::create_directories(HostOf(Firefox(user) + u"\\p"));
  ASSERT_TRUE(CreateSymbolicLinkW((Firefox(user) + u"\\p\\places.sqlite").c_str(), their_places.c_str(), 0));
  ASSERT_TRUE(CreateSymbolicLinkW((Firefox(user) + u"\\p\\cookies.txt").c_str(), their_cookies.c_str(), 0));

  CFireFoxBrowserClean firefox(user);
  CookieList listed;
  EXPECT_EQ(firefox.AnalyzeCookies(listed), S_OK);
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(firefox.DeleteHistory(), S_OK);
  EXPECT_EQ(firefox.DeleteAllCookies({}), S_OK);
  EXPECT_EQ(Count(places, "moz_places"), "1\n");
  EXPECT_NE(ReadHostFile(their_cookies).find("secret"), std::string::npos);
}

TEST(MozillaCleanerTest, ThousandsOfBookmarksAndNoBookmarks) {
  const ProfileFolders user = MakeUser("bookmarks");
  WriteProfilesIni(Firefox(user), {{0, "p"}});
  const stdfs::path places = NewDatabase(Firefox(user) + u"\\p\\places.sqlite", "places.sql");
  // The bookmarks point at i * 5 / 4 in whole numbers: 1, 2, 3, 5, 6, 7, 8, 10 and so on up to
  // 2500. One id in every five is skipped (4, 9, 14, ...), so 2000 different places are bookmarked
  // and 500 of the 2500 have to go.
  Sqlite(places,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
         "INSERT INTO moz_places (id, url, guid) SELECT i, 'https://example.org/' || i, 'g' || i FROM n;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
         "INSERT INTO moz_bookmarks (type, fk, parent) SELECT 1, i * 5 / 4, 3 FROM n;"
         "INSERT INTO moz_historyvisits (place_id, visit_date) VALUES (1, 1), (2, 2);");
  EXPECT_EQ(PurgePlacesHistory(Firefox(user) + u"\\p\\places.sqlite"), S_OK);
  EXPECT_EQ(Count(places, "moz_places"), "2000\n");
  // Looks from the bookmarks' side: none may name a place that is gone. The count of 2000 alone
  // would not show that the right 2000 places stayed.
  EXPECT_EQ(
      Sqlite(places,
             "SELECT COUNT(*) FROM moz_bookmarks WHERE fk IS NOT NULL AND fk NOT IN (SELECT id FROM moz_places);"),
      "0\n");
  // Without bookmarks the purge has no places to spare, and the same call must empty the table
  // instead of treating the empty set as a reason to do nothing.
  Sqlite(places, "DELETE FROM moz_bookmarks;");
  EXPECT_EQ(PurgePlacesHistory(Firefox(user) + u"\\p\\places.sqlite"), S_OK);
  EXPECT_EQ(Count(places, "moz_places"), "0\n");
  EXPECT_EQ(Sqlite(places, "PRAGMA integrity_check;"), "ok\n");
  // A damaged database is an error, and nothing is lost from it.
  WriteHostFile(Firefox(user) + u"\\p\\places.sqlite", "not a database at all, just text");
  // The text has no SQLite header, so the database cannot be read. The file must keep its bytes
  // rather than be replaced by a fresh, empty database.
  EXPECT_TRUE(FAILED(PurgePlacesHistory(Firefox(user) + u"\\p\\places.sqlite")));
  EXPECT_EQ(ReadHostFile(Firefox(user) + u"\\p\\places.sqlite"), "not a database at all, just text");
}

// The purge's statements, seen by triggers that note the first row each
// table loses: the places no bookmark names go first, then the visits and
// the input history; without any bookmark the places go last. A table that
// hangs on places through a cascading key keeps its rows, and a refused
// deletion of places leaves the other tables as they were.
TEST(MozillaCleanerTest, ThePlacesPurgeDeletesTableByTableInItsOrderAndCascadesNowhere) {
  const ProfileFolders user = MakeUser("purgeorder");
  WriteProfilesIni(Firefox(user), {{0, "p"}});
  const std::u16string path = Firefox(user) + u"\\p\\places.sqlite";
  const stdfs::path places = NewDatabase(path, "places.sql");
  // The name column is UNIQUE and the triggers use INSERT OR IGNORE, so a table is noted at the
  // first row it loses and later rows change nothing; sorting by n then gives the order of the
  // tables. SQLite deletes row by row from a table that has triggers, so even a DELETE without a
  // WHERE is noted.
  std::string notes =
      "CREATE TABLE purge_order (n INTEGER PRIMARY KEY, name TEXT UNIQUE);"
      "CREATE TABLE place_notes (place_id INTEGER REFERENCES moz_places(id) ON DELETE CASCADE, note TEXT);";
  for (const char* table : {"moz_places", "moz_historyvisits", "moz_inputhistory"})
    notes += std::string("CREATE TRIGGER noted_") + table + " AFTER DELETE ON " + table +
             " BEGIN INSERT OR IGNORE INTO purge_order (name) VALUES ('" + table + "'); END;";
  Sqlite(places, notes);
  // Emptying purge_order comes first because the seeding of a later round may itself delete
  // places, which the trigger would note as if the purge had done it.
  const std::string rows =
      "DELETE FROM purge_order;"
      "INSERT INTO moz_places (id, url, guid) VALUES (1, 'https://a.example/', 'g1'), (2, 'https://b.example/', 'g2');"
      "INSERT INTO moz_historyvisits (place_id, visit_date) VALUES (1, 1), (2, 2);"
      "INSERT INTO moz_inputhistory VALUES (1, 'a', 1);"
      "INSERT INTO place_notes VALUES (1, 'one'), (2, 'two');";

  // Place 2 is bookmarked and place 1 is not. The purge therefore starts with moz_places, where it
  // removes place 1, and then empties the two other tables.
  Sqlite(places, rows + "INSERT INTO moz_bookmarks (type, fk, parent, guid) VALUES (1, 2, 3, 'bookmark2');");
  ASSERT_EQ(PurgePlacesHistory(path), S_OK);
  EXPECT_EQ(Sqlite(places, "SELECT name FROM purge_order ORDER BY n;"),
            "moz_places\nmoz_historyvisits\nmoz_inputhistory\n");
  EXPECT_EQ(Sqlite(places, "SELECT id FROM moz_places;"), "2\n");
  // The note on place 1 outlives its place although the key says ON DELETE CASCADE. This holds as
  // long as the purge's connection does not have foreign keys enforced, which is SQLite's usual
  // default.
  EXPECT_EQ(Count(places, "place_notes"), "2\n") << "no cascade into a table the purge does not name";

  // The leftovers of the first round go before the new rows: place 2 would collide with the id
  // inserted again, and its bookmark would bring back the other order. Notes are deleted by name,
  // since nothing cascades to them here either.
  Sqlite(places, "DELETE FROM moz_places; DELETE FROM moz_bookmarks; DELETE FROM place_notes;" + rows);
  ASSERT_EQ(PurgePlacesHistory(path), S_OK);
  EXPECT_EQ(Sqlite(places, "SELECT name FROM purge_order ORDER BY n;"),
            "moz_historyvisits\nmoz_inputhistory\nmoz_places\n");
  EXPECT_EQ(Count(places, "moz_places"), "0\n");
  EXPECT_EQ(Count(places, "place_notes"), "2\n");

  // The bookmark matters: it puts moz_places first in the purge's order. The trigger then aborts
  // that first deletion, so the 2 visits and the 1 input row show whether the purge went on after
  // the error.
  Sqlite(places, "DELETE FROM place_notes;" + rows +
                     "INSERT INTO moz_bookmarks (type, fk, parent, guid) VALUES (1, 2, 3, 'bookmark2');"
                     "CREATE TRIGGER refused BEFORE DELETE ON moz_places BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_TRUE(FAILED(PurgePlacesHistory(path)));
  EXPECT_EQ(Count(places, "moz_historyvisits"), "2\n") << "a failed deletion of places ends the purge";
  EXPECT_EQ(Count(places, "moz_inputhistory"), "1\n");
  EXPECT_EQ(Sqlite(places, "PRAGMA integrity_check;"), "ok\n");
}

// Another account at work on its own profile: in a process of its own, as
// the ordinary account when there is one, it swaps `folder` for a link to
// `target` and back, over and over, until the object goes.
class CLinkSwapper {
 public:
  CLinkSwapper(const stdfs::path& folder, const stdfs::path& target, const std::optional<OtherAccount>& account)
      : m_folder(folder), m_moved(folder.string() + ".moved") {
    // The strings are made before the fork because the child must not allocate memory: another
    // thread may have held the allocator's lock at that moment. In the child, groups are dropped
    // before the user id, as setuid takes away the right to change them.
    const std::string folder_name = m_folder.string(), moved_name = m_moved.string(), target_name = target.string();
    m_pid = ::fork();
    // Returns in the parent, and also when the fork failed and m_pid is -1. Everything below runs
    // in the child alone.
    if (m_pid != 0) return;
    // Only system calls from here: the child of a process with threads.
    if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 || ::setuid(account->uid) != 0))
      ::_exit(125);
    // One turn moves the folder aside, puts a link in its place, removes the link and moves the
    // folder back. Between the calls the name is missing for a moment, so the cleaner may meet the
    // real folder, nothing at all or the link at any step of its work. The child does not leave
    // this loop by itself; the destructor ends it.
    for (;;) {
      ::rename(folder_name.c_str(), moved_name.c_str());
      ::symlink(target_name.c_str(), folder_name.c_str());
      ::unlink(folder_name.c_str());
      ::rename(moved_name.c_str(), folder_name.c_str());
    }
  }
  // The kill can fall between any two steps of the swap. The child is reaped first, so that it
  // cannot move anything while the folder is being put back.
  ~CLinkSwapper() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // The folder back in its place, wherever the swap was cut.
    std::error_code ignored;
    // Just a link is removed here, since the name may equally hold the real folder. If the cut
    // came after the link was made, it goes now and the next line moves the folder back; if it
    // came right after the first rename, the name is free and the next line is enough.
    if (stdfs::is_symlink(m_folder, ignored)) stdfs::remove(m_folder, ignored);
    if (stdfs::exists(m_moved, ignored)) stdfs::rename(m_moved, m_folder, ignored);
  }
  // True once the fork has succeeded. Without a child nothing swaps the folder, and the rounds
  // would pass without having tested anything.
  bool Running() const { return m_pid > 0; }

 private:
  // m_moved is a sibling of m_folder, so both renames stay inside one parent folder and one file
  // system.
  stdfs::path m_folder, m_moved;
  pid_t m_pid = -1;
};

// Every entry of a folder with its size and a digest of its bytes, for a
// before-and-after look.
std::map<std::string, std::string> FolderContents(const stdfs::path& folder) {
  // Sorted by name, so two looks compare equal whatever order the directory gives. A file that
  // appears, such as a journal, shows as an extra key. std::hash promises equal results within one
  // run of the program, which is enough for comparing before and after.
  std::map<std::string, std::string> contents;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    contents[entry.path().filename().string()] =
        std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>()(bytes));
  }
  return contents;
}

// The profile's owner swaps its profile folder for a link to a folder of
// the administrator's, whose cookies.sqlite and places.sqlite hold rows the
// user's own databases name, while the administrator's run deletes cookies
// and history over and over: however the two interleave, every file of
// that folder keeps its bytes and no journal appears there. Planted links
// under the journals' names lead nowhere either.
TEST(MozillaCleanerTest, AProfileSwappedForALinkByItsOwnerLeavesTheDatabasesOutsideAlone) {
  const std::optional<OtherAccount> owner = UnprivilegedAccount();
  const ProfileFolders user = MakeUser("dbswap");
  WriteProfilesIni(Firefox(user), {{0, "p"}});
  const std::u16string profile = Firefox(user) + u"\\p";
  const std::u16string outside = FreshFolder("dbswap-outside");
  // The first cookie is written by itself so that the loop can put a comma before each further
  // one: c0 to c199, 200 rows on one host.
  std::string cookie_rows =
      "INSERT INTO moz_cookies (name, value, host, path) VALUES ('c0', 'v', '.bank.example', '/')";
  for (int i = 1; i < 200; ++i) cookie_rows += ", ('c" + std::to_string(i) + "', 'v', '.bank.example', '/')";
  const std::string place_rows =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
      "INSERT INTO moz_places (id, url, guid) SELECT i, 'https://example.org/' || i, 'g' || i FROM n;"
      "INSERT INTO moz_historyvisits (place_id, visit_date) SELECT id, id FROM moz_places;";
  // Both folders get the same rows. A deletion that went through the link would therefore find
  // matches outside and change that file, rather than pass unnoticed for want of matching rows.
  for (const std::u16string& folder : {profile, outside}) {
    Sqlite(NewDatabase(folder + u"\\cookies.sqlite", "cookies.sql"), cookie_rows + ";");
    Sqlite(NewDatabase(folder + u"\\places.sqlite", "places.sql"), place_rows);
  }
  // In write-ahead mode, a connection that works on this database makes -wal and -shm files beside
  // it. Opening it through the link could thus leave a trace in the folder even before a row is
  // deleted.
  Sqlite(HostOf(outside + u"\\places.sqlite"), "PRAGMA journal_mode = WAL;");
  WriteHostFile(outside + u"\\precious.doc", "precious");
  if (owner) {
    // With the slash at the end, the loop climbs from the profile folder and stops at the
    // temporary folder itself, whose path does not begin with this text. The folders on the way
    // become 0755 so that the other account can reach the profile. lchown gives it the entries
    // below without following links, and 0700 keeps it out of the administrator's folder.
    const std::string below_temporary = stdfs::temp_directory_path().string() + "/";
    for (stdfs::path at = HostOf(user.profile_folder); at.string().rfind(below_temporary, 0) == 0;
         at = at.parent_path())
      ::chmod(at.c_str(), 0755);
    for (const auto& entry : stdfs::recursive_directory_iterator(HostOf(user.profile_folder)))
      ASSERT_EQ(::lchown(entry.path().c_str(), owner->uid, owner->gid), 0);
    ::chmod(HostOf(outside).c_str(), 0700);
  }
  // Taken after the switch to write-ahead logging and the last file written, as both change what
  // the folder holds.
  const std::map<std::string, std::string> before = FolderContents(HostOf(outside));
  CookieList selection;
  for (int i = 0; i < 200; ++i) selection.push_back({u"c" + win::FromUtf8(std::to_string(i)), u"", u".bank.example"});

  CFireFoxBrowserClean firefox(user);
  {
    CLinkSwapper swapper(HostOf(profile), HostOf(outside), owner);
    ASSERT_TRUE(swapper.Running());
    // The results are not checked, because they depend on what stood at the profile's name at that
    // moment: folder, link or nothing. What counts is the folder outside, compared after the
    // rounds.
    for (int round = 0; round < 100; ++round) {
      firefox.DeleteCookies(selection, {});
      firefox.DeleteAllCookies({});
      firefox.DeleteHistory();
    }
  }
  EXPECT_EQ(FolderContents(HostOf(outside)), before) << "no row, no journal, no file outside the profile";

  // Journals' names in the profile that are links to the administrator's
  // file: the work on the database fails rather than follow them.
  for (const auto& entry : stdfs::directory_iterator(HostOf(profile))) stdfs::remove(entry.path());
  Sqlite(NewDatabase(profile + u"\\cookies.sqlite", "cookies.sql"), cookie_rows + ";");
  // cookies.sqlite stays with a rollback journal and places.sqlite uses write-ahead logging, so
  // the three links cover the side files of both modes. The sqlite3 shell has closed the database
  // by then and removed its own -wal and -shm, which leaves the names free.
  Sqlite(NewDatabase(profile + u"\\places.sqlite", "places.sql"), place_rows + "PRAGMA journal_mode = WAL;");
  for (const char16_t* journal : {u"\\cookies.sqlite-journal", u"\\places.sqlite-wal", u"\\places.sqlite-shm"})
    ASSERT_TRUE(CreateSymbolicLinkW((profile + journal).c_str(), (outside + u"\\precious.doc").c_str(), 0));
  EXPECT_TRUE(FAILED(firefox.DeleteAllCookies({})));
  EXPECT_TRUE(FAILED(firefox.DeleteHistory()));
  EXPECT_EQ(FolderContents(HostOf(outside)), before);
}

// A profile's owner makes FIFOs where the cleaner reads: profiles.ini,
// cookies.txt, cookies.sqlite, places.sqlite. Each is skipped at once (the
// operation that needs it fails, or finds no profile), and the log names it.
TEST(MozillaCleanerTest, AFifoInAProfileIsSkippedWithoutWaitingAndLogged) {
  const std::u16string log_file = FreshFolder("fifolog") + u"\\events.log";
  LogIntoFile(log_file);
  const ProfileFolders user = MakeUser("fifo");
  const std::u16string profile = Firefox(user) + u"\\p";
  stdfs::create_directories(HostOf(profile));
  const stdfs::path ini = HostOf(Firefox(user)) / "profiles.ini";
  // Opening a FIFO for reading normally blocks until someone opens it for writing, so a cleaner
  // that opened these as plain files would hang. The ini comes first in the list; the other three
  // lie in the profile folder.
  std::vector<stdfs::path> fifos = {ini};
  for (const char* name : {"cookies.txt", "cookies.sqlite", "places.sqlite"}) fifos.push_back(HostOf(profile) / name);
  for (const stdfs::path& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  CFireFoxBrowserClean firefox(user);
  CFifoRescue rescue(fifos);
  std::vector<std::u16string> profiles;
  // An unreadable profiles.ini is not an error for GetProfileFolders, which gives S_OK and an
  // empty list. DeleteAllCookies needs a profile and turns the same state into kNoFolder.
  EXPECT_EQ(firefox.GetProfileFolders(profiles), S_OK);
  EXPECT_TRUE(profiles.empty());
  EXPECT_EQ(firefox.DeleteAllCookies({}), kNoFolder);
  // The FIFO has to go before the real file is written, since opening it for writing would wait
  // for a reader.
  stdfs::remove(ini);
  WriteProfilesIni(Firefox(user), {{0, "p"}});
  EXPECT_EQ(firefox.DeleteAllCookies({}), HRESULT_FROM_WIN32(ERROR_FILE_INVALID)) << "cookies.txt";
  // With cookies.txt out of the way, the next failure must come from cookies.sqlite. The FIFOs are
  // met one after another like this so that each error can be traced to one file.
  stdfs::remove(HostOf(profile) / "cookies.txt");
  CookieList listed;
  EXPECT_EQ(firefox.AnalyzeCookies(listed), HRESULT_FROM_WIN32(ERROR_FILE_INVALID)) << "cookies.sqlite";
  EXPECT_EQ(firefox.DeleteHistory(), HRESULT_FROM_WIN32(ERROR_FILE_INVALID)) << "places.sqlite";
  EXPECT_TRUE(rescue.Finish()) << "an operation waited on a FIFO";

  const std::string log = LoggedText(log_file);
  // Each of the four files must be named in the log, because ERROR_FILE_INVALID alone does not
  // tell which one was skipped.
  for (const char* name : {"profiles.ini", "cookies.txt", "cookies.sqlite", "places.sqlite"})
    EXPECT_NE(log.find(std::string(name) + " because it is a pipe, a socket or a device, not a file."),
              std::string::npos)
        << name << " in " << log;
}

// The loopback server of CookieServer.py while the test lives.
class CCookieServer {
 public:
  CCookieServer() {
    const char* source = std::getenv("CALVORIX_SOURCE_DIR");
    const stdfs::path script = stdfs::path(source ? source : ".") / "state/privacy/tests/CookieServer.py";
    // The shell starts the server in the background and prints its pid, which is read as the first
    // line; the port printed by the script is read as the second. "exec" makes the background
    // shell become python itself, so the pid is the server's own and not that of a shell around
    // it. If anything fails, the port stays 0, which the test asserts against.
    m_pipe = ::popen(("exec python3 " + Quote(script) + " & echo $!").c_str(), "r");
    char line[64] = {};
    if (m_pipe && std::fgets(line, sizeof line, m_pipe)) m_pid = std::atoi(line);
    if (m_pipe && std::fgets(line, sizeof line, m_pipe)) m_port = std::atoi(line);
  }
  // The server is stopped by its pid because pclose waits for the shell, not for the process the
  // shell left in the background.
  ~CCookieServer() {
    if (m_pid > 0) ::kill(m_pid, SIGTERM);
    if (m_pipe) ::pclose(m_pipe);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  int Port() const { return m_port; }

 private:
  FILE* m_pipe = nullptr;
  pid_t m_pid = 0;
  int m_port = 0;
};

// Asks curl, as an independent reader of the file format, which cookies it would send from the
// jar. With -b alone curl reads the jar and does not write it, so the check leaves the file as the
// cleaner made it. The set makes the order of the cookies in the header irrelevant.
std::set<std::string> CookiesSent(const CCookieServer& server, const stdfs::path& jar) {
  const std::string header = RunCommand("curl -s -b " + Quote(jar) + " " + Quote(server.Url("/echo")));
  std::set<std::string> cookies;
  std::istringstream in(header);
  for (std::string item; std::getline(in, item, ';');) {
    // Drops the space after each semicolon. An item of blanks has no such position, so the whole
    // of it is erased and the next line skips it.
    item.erase(0, item.find_first_not_of(' '));
    if (!item.empty()) cookies.insert(item);
  }
  return cookies;
}

TEST(MozillaCleanerTest, CookiesTxtKeepsWhiteListedAndHttpOnlyCookiesAndCurlStillReadsIt) {
  CCookieServer server;
  ASSERT_GT(server.Port(), 0);
  const ProfileFolders user = MakeUser("cookiestxt");
  WriteProfilesIni(Firefox(user), {{0, "p"}});
  const std::u16string jar = Firefox(user) + u"\\p\\cookies.txt";
  const stdfs::path host_jar = HostOf(jar);
  stdfs::create_directories(host_jar.parent_path());
  int status = 0;
  // curl writes the jar itself, so the cleaner is given a file from a real program. The "h:"
  // before sid gives the HttpOnly cookie whose "#HttpOnly_" prefix is checked next; a reader that
  // took every line beginning with "#" for a comment would lose it.
  RunCommand("curl -s -c " + Quote(host_jar) + " " + Quote(server.Url("/set?h:sid=abc&theme=dark&track=1&keep=yes")),
             &status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(ReadHostFile(jar).find("#HttpOnly_127.0.0.1"), std::string::npos) << ReadHostFile(jar);
  // A cookie with an empty value has six fields: not read as a cookie here,
  // but one to curl, and carried over by every rewrite.
  WriteHostFile(jar, ReadHostFile(jar) + "127.0.0.1\tFALSE\t/\tFALSE\t0\temptyvalue\n");
  ASSERT_EQ(CookiesSent(server, host_jar),
            (std::set<std::string>{"sid=abc", "theme=dark", "track=1", "keep=yes", "emptyvalue="}));

  CFireFoxBrowserClean firefox(user);
  CookieList listed;
  ASSERT_EQ(firefox.AnalyzeCookies(listed), S_OK);
  // Four and not five: the line with the empty value is left out of the list, though curl has just
  // sent it.
  ASSERT_EQ(listed.size(), 4u);
  for (const BrowserCookie& entry : listed) {
    EXPECT_EQ(entry.third, u"127.0.0.1");
    EXPECT_TRUE(entry.second.empty()) << "cookie values stay in the profile";
  }

  // White list entries are name, host and browser, while the selection below is name, value and
  // host. The entry for "theme" belongs to Netscape, so it does not protect that cookie from a
  // Firefox run.
  const CookieWhitelist white_list = {{u"sid", u"127.0.0.1", kBrowserFirefox},
                                      {u"keep", u"127.0.0.1", kBrowserFirefox},
                                      {u"theme", u"127.0.0.1", kBrowserNetscape}};
  // A selection: track goes; sid is selected but white-listed and stays.
  ASSERT_EQ(
      firefox.DeleteCookies(
          {{u"track", u"", u"127.0.0.1"}, {u"sid", u"", u"127.0.0.1"}, {u"theme", u"", u"other.host"}}, white_list),
      S_OK);
  // Only "track" is gone. "sid" was selected but is white-listed, and the selected "theme" names
  // another host and so matches nothing here.
  EXPECT_EQ(CookiesSent(server, host_jar), (std::set<std::string>{"sid=abc", "theme=dark", "keep=yes", "emptyvalue="}));
  const std::string after_selection = ReadHostFile(jar);
  EXPECT_EQ(after_selection.rfind("# Netscape HTTP Cookie File", 0), 0u) << "comments first: " << after_selection;
  EXPECT_NE(after_selection.find("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t"), std::string::npos) << after_selection;
  EXPECT_NE(after_selection.find("\temptyvalue\n"), std::string::npos);

  // Now "theme" goes too, as its white list entry is for the other browser. The line with the
  // empty value stays: it was not read as a cookie, so there is none to delete, and the rewrite
  // carries it over.
  ASSERT_EQ(firefox.DeleteAllCookies(white_list), S_OK);
  EXPECT_EQ(CookiesSent(server, host_jar), (std::set<std::string>{"sid=abc", "keep=yes", "emptyvalue="}));
  EXPECT_NE(ReadHostFile(jar).find("\temptyvalue\n"), std::string::npos);
}

// A run acting for the profile's owner rewrites cookies.txt as the owner:
// the file keeps its private mode rather than taking the default one.
TEST(MozillaCleanerTest, CookiesTxtRewrittenActingForItsOwnerKeepsItsMode) {
  const std::optional<OtherAccount> nobody = UnprivilegedAccount();
  if (!nobody) GTEST_SKIP() << "needs root and an account \"nobody\" to own the profile";
  const ProfileFolders user = MakeUser("actingowner");
  WriteProfilesIni(Firefox(user), {{0, "p"}});
  const std::u16string jar = Firefox(user) + u"\\p\\cookies.txt";
  WriteHostFile(jar,
                "# Netscape HTTP Cookie File\n.example.org\tTRUE\t/\tFALSE\t0\tSID\tv1\n"
                ".ads.example\tTRUE\t/\tFALSE\t0\ttrack\tv3\n");
  // The owner reaches its profile, and owns everything in it.
  const stdfs::path profile = HostOf(user.profile_folder);
  const std::string below_temporary = stdfs::temp_directory_path().string() + "/";
  // The path from the temporary folder down to the profile is opened to other accounts, because
  // the rewrite below runs with the file system rights of the profile's owner and has to reach the
  // file.
  for (stdfs::path at = profile; at.string().rfind(below_temporary, 0) == 0; at = at.parent_path())
    ::chmod(at.c_str(), 0755);
  for (const auto& entry : stdfs::recursive_directory_iterator(profile))
    ASSERT_EQ(::lchown(entry.path().c_str(), nobody->uid, nobody->gid), 0);
  // 0600 is narrower than the mode a new file usually gets, so a rewrite that put a fresh file in
  // place without copying the mode would show in the check at the end.
  ASSERT_EQ(::chmod(HostOf(jar).c_str(), 0600), 0);
  {
    // The identity is held for this block alone. The checks after it run as the test's own account
    // again.
    win::CFileSystemIdentity acting(nobody->uid);
    ASSERT_TRUE(acting.Active());
    ASSERT_EQ(CFireFoxBrowserClean(user).DeleteAllCookies({{u"SID", u".example.org", kBrowserFirefox}}), S_OK);
  }
  EXPECT_EQ(ReadHostFile(jar), "# Netscape HTTP Cookie File\n.example.org\tTRUE\t/\tFALSE\t0\tSID\tv1\n");
  struct stat st {};
  // lstat looks at the entry itself, so a link left in place of the file would not pass for it.
  // The mask 07777 below drops the file type and keeps the permission bits.
  ASSERT_EQ(::lstat(HostOf(jar).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->uid);
  EXPECT_EQ(st.st_gid, nobody->gid);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "cookies stay private to their owner";
}

TEST(MozillaCleanerTest, CookiesTxtRewriteKeepsLineEndsCommentsAndEveryByte) {
  const std::u16string path = FreshFolder("cookiefile") + u"\\cookies.txt";
  // CRLF line ends, a comment between cookies, empty lines, bytes of every
  // value above 0x7F, and a final line without a line feed.
  std::string bytes = "# Netscape HTTP Cookie File\r\n\r\n.a.example\tTRUE\t/\tFALSE\t1\tone\tv1\r\n# middle\r\n\n\n";
  bytes += "#HttpOnly_.example.com\tTRUE\t/\tFALSE\t1300000000\tsid\tabc\r\n.b.example\tTRUE\t/\tFALSE\t1\tbytes\t";
  // The bytes 0x80 to 0xFF in rising order are not valid UTF-8. A rewrite that decoded the file as
  // UTF-8 and encoded it again would change them.
  for (int c = 0x80; c <= 0xFF; ++c) bytes += static_cast<char>(c);
  bytes += "\r\n.c.example\tTRUE\t/\tFALSE\t1\tlast\tend";
  WriteHostFile(path, bytes);

  std::u16string header;
  std::vector<ParsedCookie> kept;
  // The selection names the first cookie, so "one" is left out of the kept ones, and the other
  // three remain.
  ASSERT_EQ(ReadCookiesTxt(path, header, kept, {{u"one", u"", u".a.example"}}, kBrowserFirefox, {}), S_OK);
  // Comments are gathered in the header with their own line ends, and the empty lines are dropped.
  // "# middle" stood between two cookies and will come before them after the rewrite.
  EXPECT_EQ(header, u"# Netscape HTTP Cookie File\r\n# middle\r\n");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_TRUE(kept[0].http_only);
  EXPECT_EQ(kept[0].host, u".example.com");
  EXPECT_EQ(kept[0].name, u"sid");
  // Lines are split at the line feed alone, so the carriage return remains the last character of
  // the value. Written back with a line feed after it, the line keeps its CRLF without the end of
  // line being stored anywhere.
  EXPECT_EQ(kept[0].value, u"abc\r");
  ASSERT_EQ(WriteCookiesTxt(path, header, kept), S_OK);
  std::string expected = "# Netscape HTTP Cookie File\r\n# middle\r\n";
  expected += "#HttpOnly_.example.com\tTRUE\t/\tFALSE\t1300000000\tsid\tabc\r\n.b.example\tTRUE\t/\tFALSE\t1\tbytes\t";
  for (int c = 0x80; c <= 0xFF; ++c) expected += static_cast<char>(c);
  // The last line had no line end and gets a bare line feed. No carriage return is added, since
  // its value was just "end".
  expected += "\r\n.c.example\tTRUE\t/\tFALSE\t1\tlast\tend\n";
  EXPECT_EQ(ReadHostFile(path), expected);
  // One entry in the folder, cookies.txt itself, shows that the rewrite cleaned up whatever it
  // worked with.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(HostOf(path).parent_path()), stdfs::directory_iterator()), 1)
      << "no temporary file is left";
}

// Lines with empty fields are written back as they were read: a leading
// tab before "#" does not turn a cookie into a comment, and an empty field
// is not dropped.
TEST(MozillaCleanerTest, CookiesTxtLinesWithEmptyFieldsAreWrittenBackAsRead) {
  const std::u16string folder = FreshFolder("cookiefields");
  // Each line has an empty field or one too many: at the start, after the "#HttpOnly_" prefix, in
  // the middle, at the value, at the name, and after a closing tab. A splitter that merged
  // neighbouring tabs would shift the later fields and write a different line.
  const char* const lines[] = {
      "\t#h\tFALSE\t/\tTRUE\t0\tn\tv\n", "#HttpOnly_\t#h\tFALSE\t/\tTRUE\t0\tn\tv\n",
      "h\t\tFALSE\t/\tTRUE\t0\tn\n",     "h\tFALSE\t/\tTRUE\t0\tn\t\n",
      "h\tFALSE\t/\tTRUE\t0\t\tv\n",     "h\tFALSE\t/\tTRUE\t0\tn\tv\t\n",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    const std::u16string path = folder + u"\\cookies.txt";
    WriteHostFile(path, line);
    std::u16string header;
    std::vector<ParsedCookie> kept;
    ASSERT_EQ(ReadCookiesTxt(path, header, kept, {}, kBrowserFirefox, {}), S_OK);
    // An empty header shows that none of these lines was taken for a comment, not even those where
    // "#h" follows a tab.
    EXPECT_EQ(header, u"");
    ASSERT_EQ(WriteCookiesTxt(path, header, kept), S_OK);
    EXPECT_EQ(ReadHostFile(path), line);
  }
}

TEST(MozillaCleanerTest, AFailedCookiesTxtRewriteGivesItsWin32ErrorAndLeavesTheFile) {
  const std::u16string folder = FreshFolder("cookiefail");
  const std::u16string path = folder + u"\\cookies.txt";
  WriteHostFile(path, "# Netscape HTTP Cookie File\n.a.example\tTRUE\t/\tFALSE\t1\tone\tv1\n");
  // Gone before its rewrite: the replace's "file not found".
  EXPECT_EQ(WriteCookiesTxt(folder + u"\\gone.txt", u"", {}), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Held open by another program that shares nothing: the replace's own
  // error, and the file stays as it was.
  {
    // A share mode of 0 refuses other openers while the handle lives, so the replacement cannot
    // take the file's place. The block closes the handle before the file is read again. As the
    // rewrite was given no header and no cookies, it would have left an empty file had it gone
    // through.
    win::UniqueHandle held(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(WriteCookiesTxt(path, u"", {}), HRESULT_FROM_WIN32(ERROR_UNABLE_TO_MOVE_REPLACEMENT));
  }
  EXPECT_EQ(ReadHostFile(path), "# Netscape HTTP Cookie File\n.a.example\tTRUE\t/\tFALSE\t1\tone\tv1\n");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(HostOf(path).parent_path()), stdfs::directory_iterator()), 1)
      << "no temporary file is left";
}

TEST(MozillaCleanerTest, ACookiesTxtRewriteNeverFollowsAProfileSwappedForALink) {
  // Read in the profile; the profile folder is then swapped for a link to a
  // folder with a cookies.txt of its own: the rewrite refuses the folder and
  // leaves that file, and the folder, as they were.
  const std::u16string root = FreshFolder("cookieswap");
  const std::u16string profile = root + u"\\profile";
  const std::u16string outside = FreshFolder("cookieswap-outside");
  WriteHostFile(profile + u"\\cookies.txt", ".a.example\tTRUE\t/\tFALSE\t1\tone\tv1\n");
  WriteHostFile(outside + u"\\cookies.txt", "precious\n");
  std::u16string header;
  std::vector<ParsedCookie> kept;
  ASSERT_EQ(ReadCookiesTxt(profile + u"\\cookies.txt", header, kept, {}, kBrowserFirefox, {}), S_OK);
  // The folder is renamed first because its name has to be free for the link. The header and
  // cookies already read stay in memory, as they would in a run that is overtaken between its read
  // and its write.
  stdfs::rename(HostOf(profile), HostOf(root + u"\\profile.old"));
  ASSERT_TRUE(CreateSymbolicLinkW(profile.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
  EXPECT_TRUE(FAILED(WriteCookiesTxt(profile + u"\\cookies.txt", header, kept)));
  EXPECT_TRUE(FAILED(ReadCookiesTxt(profile + u"\\cookies.txt", header, kept, {}, kBrowserFirefox, {})))
      << "another's file is not read either";
  EXPECT_EQ(ReadHostFile(outside + u"\\cookies.txt"), "precious\n");
  // Still one entry outside: besides leaving cookies.txt alone, the refused rewrite made no
  // temporary file there.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(HostOf(outside)), stdfs::directory_iterator()), 1);
}

TEST(MozillaCleanerTest, CookiesSqliteRowsGoByNameAndHostWhateverTheyHold) {
  const ProfileFolders user = MakeUser("cookiesdb");
  WriteProfilesIni(Firefox(user), {{0, "one"}, {1, "two"}});
  const stdfs::path first = NewDatabase(Firefox(user) + u"\\one\\cookies.sqlite", "cookies.sql");
  const stdfs::path second = NewDatabase(Firefox(user) + u"\\two\\cookies.sqlite", "cookies.sql");
  // Two rows share the name "sid" and the host and differ in path, and one has the same name on
  // another host. A row with a quote and percent signs in its name and a quote in its host checks
  // that such text reaches the database as data. Quotes are doubled here because this is SQL text.
  const std::string rows =
      "INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, isHttpOnly) VALUES "
      "('sid', 'v1', '.example.com', '/', 9999999999, 0, 1), ('sid', 'v2', '.example.com', '/app', 9999999999, 0, 1),"
      "('sid', 'v3', '.other.com', '/', 9999999999, 0, 0), ('a''%2%', 'q', 'x''y', '/', 1, 0, 0),"
      "('keep', 'k', '.example.com', '/', 1, 0, 0);";
  Sqlite(first, rows);
  Sqlite(second, rows);

  CNetscapeBrowserClean netscape(user);
  EXPECT_EQ(netscape.DeleteAllCookies({}), kNoFolder) << "Netscape's folders are not Firefox's";

  CFireFoxBrowserClean firefox(user);
  CookieList listed;
  ASSERT_EQ(firefox.AnalyzeCookies(listed), S_OK);
  // Five rows in each of two profiles: neither the same name and host under another path nor the
  // same row in the other profile is merged.
  EXPECT_EQ(listed.size(), 10u);
  // Both "sid" rows of .example.com go, whatever their path, and so does the row with the quotes.
  // That is three of five rows in each database, although the white list names "sid".
  ASSERT_EQ(firefox.DeleteCookies({{u"sid", u"", u".example.com"}, {u"a'%2%", u"", u"x'y"}},
                                  {{u"sid", u".example.com", kBrowserFirefox}}),
            S_OK);
  for (const stdfs::path& database : {first, second}) {
    EXPECT_EQ(Sqlite(database, "SELECT name, host FROM moz_cookies ORDER BY id;"),
              "sid|.other.com\nkeep|.example.com\n")
        << "the white list is not consulted for the database";
    EXPECT_EQ(Sqlite(database, "PRAGMA integrity_check;"), "ok\n");
  }
  // Here the white list does count: "keep" stays and the remaining "sid" of .other.com goes.
  // Whoever changes one of the two deletions should know that they treat the list differently for
  // the database.
  ASSERT_EQ(firefox.DeleteAllCookies({{u"keep", u".example.com", kBrowserFirefox}}), S_OK);
  EXPECT_EQ(Sqlite(first, "SELECT name FROM moz_cookies;"), "keep\n");
}

TEST(MozillaCleanerTest, WhileFirefoxRunsTheCheckedOperationsRefuseAndLogWhy) {
  const std::u16string log_file = FreshFolder("log") + u"\\events.log";
  LogIntoFile(log_file);
  const ProfileFolders user = MakeUser("running");
  WriteProfilesIni(Firefox(user), {{0, "p"}});
  const std::u16string profile = Firefox(user) + u"\\p";
  WriteHostFile(profile + u"\\Cache\\entry", "cached");
  WriteHostFile(profile + u"\\history.dat", "history");
  WriteHostFile(profile + u"\\formhistory.dat", "forms");
  const stdfs::path cookies = NewDatabase(profile + u"\\cookies.sqlite", "cookies.sql");
  Sqlite(cookies, "INSERT INTO moz_cookies (name, value, host) VALUES ('n', 'v', 'h');");

  CRunningFirefox running;
  CFireFoxBrowserClean firefox(user);
  int count = -7;
  CookieList listed;
  // A refusal is not an error: the calls return S_OK and leave count at -7 and the list empty. A
  // caller can tell it from a finished run by the log alone, or by outputs that did not change.
  EXPECT_EQ(firefox.AnalyzeHistory(count), S_OK);
  EXPECT_EQ(firefox.AnalyzeCache(count), S_OK);
  EXPECT_EQ(count, -7);
  EXPECT_EQ(firefox.AnalyzeCookies(listed), S_OK);
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(firefox.DeleteHistory(), S_OK);
  EXPECT_EQ(firefox.DeleteCache(nullptr), S_OK);
  EXPECT_EQ(firefox.DeleteCookies({{u"n", u"", u"h"}}, {}), S_OK);
  EXPECT_EQ(CNetscapeBrowserClean(user).DeleteHistory(), S_OK) << "the shared code checks for Firefox too";
  EXPECT_EQ(ReadHostFile(profile + u"\\Cache\\entry"), "cached");
  EXPECT_EQ(ReadHostFile(profile + u"\\history.dat"), "history");
  EXPECT_EQ(Count(cookies, "moz_cookies"), "1\n");
  const std::string log = LoggedText(log_file);
  for (const char* text : {"Could not analyze history because Firefox is currently running.",
                           "Could not delete cache because Firefox is currently running.",
                           "Could not delete cookies because Firefox is currently running."})
    EXPECT_NE(log.find(text), std::string::npos) << text << " in " << log;
  // These do not check.
  EXPECT_EQ(firefox.DeleteFormHistory(), S_OK);
  EXPECT_FALSE(Exists(profile + u"\\formhistory.dat"));
  EXPECT_EQ(firefox.DeleteAllCookies({}), S_OK);
  EXPECT_EQ(Count(cookies, "moz_cookies"), "0\n");
}

TEST(MozillaCleanerTest, NetscapePrefersNavigatorAndDeletesItsPasswordFiles) {
  const ProfileFolders user = MakeUser("netscape");
  // Both vendor folders get the same profile and files, so what differs afterwards comes from the
  // cleaner's choice between them. Navigator's files go and those in NSB stay: one folder is
  // chosen, not both cleaned. The two spellings of the r7u ending have to match alike.
  for (const char16_t* vendor : {u"\\Netscape\\Navigator", u"\\Netscape\\NSB"}) {
    WriteProfilesIni(user.app_data + vendor, {{0, "p"}});
    for (const char16_t* name : {u"\\p\\key3.db", u"\\p\\signons.txt", u"\\p\\a.R7u", u"\\p\\b.r7u", u"\\p\\keep.txt"})
      WriteHostFile(user.app_data + vendor + name, "secret");
  }
  CNetscapeBrowserClean netscape(user);
  ASSERT_EQ(netscape.DeleteSavedPasswords(), S_OK);
  const std::u16string navigator = user.app_data + u"\\Netscape\\Navigator\\p";
  for (const char16_t* name : {u"\\key3.db", u"\\signons.txt", u"\\a.R7u", u"\\b.r7u"})
    EXPECT_FALSE(Exists(navigator + name)) << win::ToUtf8(name);
  EXPECT_TRUE(Exists(navigator + u"\\keep.txt"));
  EXPECT_TRUE(Exists(user.app_data + u"\\Netscape\\NSB\\p\\key3.db"));

  const ProfileFolders bare = MakeUser("nonetscape");
  std::u16string folder;
  // With neither folder there, the NSB path is still returned with S_OK. GetAppDataFolder names a
  // folder without promising that it exists; the missing folder shows up as kNoFolder when an
  // operation tries to use it.
  ASSERT_EQ(CNetscapeBrowserClean(bare).GetAppDataFolder(folder), S_OK);
  EXPECT_EQ(folder, bare.app_data + u"\\\\Netscape\\NSB\\");
  EXPECT_EQ(CNetscapeBrowserClean(bare).DeleteSavedPasswords(), kNoFolder);
}

}  // namespace
