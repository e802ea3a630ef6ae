// Internet Explorer's cleaner on a profile of its documented layout: typed
// addresses in the registry, Content.IE5 folders, "user@site[n].txt" cookie
// files; the engine's purge requests go to a stand-in drive manager.
#include <gtest/gtest.h>

#include <functional>

#include "state/privacy/browsers/InternetExplorerClean.h"
#include "state/privacy/tests/FakeDriveManager.h"
#include "state/privacy/tests/PrivacyTestMachine.h"
#include "tests/support/include/ClassRegistrations.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

namespace stdfs = std::filesystem;

// Runs the cleaner on made-up user profiles and checks three things: what it counts, what it
// deletes and which purge requests it sends to the engine. The fixture registers the fake drive
// manager under the real class id, so requests made through COM land in a list that the tests read
// and empty with TakeRequests. The tests expect request type 0 for history, 1 for cache and 2 for
// cookies. Many of them plant files outside the profile, reached by a link or a misleading path,
// and require that they survive.
class InternetExplorerCleanerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_classes.Register(CLSID_DriveManager, new win::atl::CComClassFactorySingleton<CFakeDriveManager>());
    // The request list is static and outlives a test, so leftovers of an earlier one are dropped
    // here.
    CFakeDriveManager::TakeRequests();
  }
  ClassRegistrations m_classes;
};

TEST_F(InternetExplorerCleanerTest, TypedAddressesAreCountedAndDeletedAndTheHistoryIndexIsPurged) {
  const ProfileFolders user = MakeUser("typed");
  const std::u16string key = u"Software\\Microsoft\\Internet Explorer\\TypedURLs";
  ASSERT_EQ(win::registry::CreateKey(HKEY_CURRENT_USER, key), 0);
  for (const char16_t* name : {u"url1", u"url2", u"url3"})
    ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, key, name, u"http://example.org/"), 0);
  // The second argument is the purge flag. With 0 the cache and cookie deletions send no request,
  // but the history deletion does.
  CInternetExplorerClean cleaner(user, 0);
  int count = -1;
  ASSERT_EQ(cleaner.AnalyzeHistory(count), S_OK);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(cleaner.DeleteHistory(), S_OK);
  ASSERT_EQ(cleaner.AnalyzeHistory(count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(CFakeDriveManager::TakeRequests(), (std::vector<std::pair<std::u16string, LONG>>{{user.profile_folder, 0}}))
      << "the history index is asked for whatever the purge flag";

  ProfileFolders other = user;
  other.key = u"S-1-5-21-0-0-0-4242";  // a user whose hive is not loaded
  count = -7;
  // The failure comes back as an HRESULT, and the count keeps its preset -7.
  EXPECT_EQ(CInternetExplorerClean(other, 1).AnalyzeHistory(count), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(count, -7);
}

TEST_F(InternetExplorerCleanerTest, CacheFilesAreCountedAndDeletedButNothingBeyondALink) {
  const ProfileFolders user = MakeUser("cache");
  // The files below make five: index.dat, two pages and a script here, and one under low. The
  // document behind JUNCTION would be a sixth if the walk followed links.
  const std::u16string content = user.cache + u"\\Content.IE5";
  for (const char16_t* name :
       {u"\\index.dat", u"\\AB12CD34\\page[1].htm", u"\\AB12CD34\\logo[1].png", u"\\EF56GH78\\script[2].js"})
    WriteHostFile(content + name, "cached");
  WriteHostFile(user.cache + u"\\low\\Content.IE5\\XY\\low[1].htm", "cached");
  const std::u16string outside = FreshFolder("outside");
  WriteHostFile(outside + u"\\precious.doc", "precious");
  ASSERT_TRUE(CreateSymbolicLinkW((content + u"\\JUNCTION").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));

  CInternetExplorerClean cleaner(user, 0);
  int count = -1;
  ASSERT_EQ(cleaner.AnalyzeCache(count), S_OK);
  EXPECT_EQ(count, 5);
  ASSERT_EQ(cleaner.DeleteCache(nullptr), S_OK);
  ASSERT_EQ(cleaner.AnalyzeCache(count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ReadHostFile(outside + u"\\precious.doc"), "precious");
  EXPECT_TRUE(CFakeDriveManager::TakeRequests().empty()) << "purge flag 0: the engine is not asked";

  // The cache was just emptied, so a new file gives the run with purge flag 1 something to delete.
  WriteHostFile(content + u"\\AB12CD34\\again.htm", "cached");
  ASSERT_EQ(CInternetExplorerClean(user, 1).DeleteCache(nullptr), S_OK);
  EXPECT_EQ(CFakeDriveManager::TakeRequests(),
            (std::vector<std::pair<std::u16string, LONG>>{{user.profile_folder, 1}}));

  // Content.IE5 itself a link to a folder outside: not entered.
  const std::u16string linked = MakeUser("linked-cache").cache;
  // Only the parent folder is created, which leaves the name Content.IE5 free for the link.
  stdfs::create_directories(HostOf(linked));
  ASSERT_TRUE(CreateSymbolicLinkW((linked + u"\\Content.IE5").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
  ProfileFolders linked_user = MakeUser("unused");
  // The profile folder is cut from the same path as the cache, so the cache counts as inside the
  // profile and the link is the only thing that can stop the deletion.
  linked_user.profile_folder = linked.substr(0, linked.find(u"\\AppData"));
  linked_user.cache = linked;
  ASSERT_EQ(CInternetExplorerClean(linked_user, 0).DeleteCache(nullptr), S_OK);
  EXPECT_EQ(ReadHostFile(outside + u"\\precious.doc"), "precious");

  // A Cache folder of the hive that points outside the profile is not used.
  ProfileFolders moved = user;
  moved.cache = outside;
  WriteHostFile(outside + u"\\Content.IE5\\x.htm", "not this user's");
  // A cache folder outside the profile is passed over silently: the call succeeds and deletes
  // nothing there.
  ASSERT_EQ(CInternetExplorerClean(moved, 0).DeleteCache(nullptr), S_OK);
  EXPECT_TRUE(Exists(outside + u"\\Content.IE5\\x.htm"));
}

TEST_F(InternetExplorerCleanerTest, CookieFilesAreListedBySiteAndTheWhiteListKeepsExactPaths) {
  const ProfileFolders user = MakeUser("cookies");
  const std::u16string a = user.cookies + u"\\ann@example[1].txt";
  const std::u16string b = user.cookies + u"\\ann@www.news.org[2].txt";
  const std::u16string c = user.cookies + u"\\low\\ann@ads[1].txt";
  for (const auto& path : {a, b, c}) WriteHostFile(path, "cookie\n");
  // A folder whose name ends in .txt must be neither listed nor deleted as a cookie.
  stdfs::create_directories(HostOf(user.cookies + u"\\folder.txt"));

  CInternetExplorerClean cleaner(user, 0);
  CookieList listed;
  ASSERT_EQ(cleaner.AnalyzeCookies(listed), S_OK);
  ASSERT_EQ(listed.size(), 3u);
  std::set<std::u16string> sites;
  for (const BrowserCookie& entry : listed) {
    sites.insert(entry.first);
    EXPECT_TRUE(entry.second.empty());
  }
  EXPECT_EQ(sites, (std::set<std::u16string>{u"example", u"www.news.org", u"ads"}));
  // A name without an @ has no site part, so the whole path is returned unchanged.
  EXPECT_EQ(CookieSiteOf(u"C:\\x\\plain.txt"), u"C:\\x\\plain.txt");

  // Kept: the exact path for Internet Explorer; not: another browser's
  // entry, or a path differing in letter case.
  const CookieWhitelist white_list = {{u"example", a, kBrowserInternetExplorer},
                                      {u"www.news.org", b, kBrowserFirefox},
                                      {u"ads", user.cookies + u"\\low\\ANN@ADS[1].txt", kBrowserInternetExplorer}};
  ASSERT_EQ(CInternetExplorerClean(user, 1).DeleteAllCookies(white_list), S_OK);
  EXPECT_TRUE(Exists(a));
  EXPECT_FALSE(Exists(b));
  EXPECT_FALSE(Exists(c));
  EXPECT_TRUE(Exists(user.cookies + u"\\folder.txt"));
  EXPECT_EQ(CFakeDriveManager::TakeRequests(),
            (std::vector<std::pair<std::u16string, LONG>>{{user.profile_folder, 2}}));
}

TEST_F(InternetExplorerCleanerTest, DeleteCookiesDeletesOnlyTheUsersCurrentCookieFiles) {
  const ProfileFolders user = MakeUser("selected");
  const std::u16string a = user.cookies + u"\\ann@one[1].txt";
  const std::u16string b = user.cookies + u"\\ann@two[1].txt";
  const std::u16string k = user.cookies + u"\\ann@keep[1].txt";
  for (const auto& path : {a, b, k}) WriteHostFile(path, "cookie\n");
  // The low folder has to exist, because a missing one makes the cookie calls fail, as the next
  // test shows.
  stdfs::create_directories(HostOf(user.cookies + u"\\low"));
  const std::u16string elsewhere = FreshFolder("elsewhere") + u"\\important.txt";
  WriteHostFile(elsewhere, "not a cookie");

  // The vanished cookie comes first and the foreign path sits in the middle, so the run must pass
  // over both and still reach the last entry.
  const CookieList selection = {{u"gone", u"", user.cookies + u"\\ann@gone[1].txt"},
                                {u"one", u"", a},
                                {u"x", u"", elsewhere},
                                {u"keep", u"", k},
                                {u"two", u"", b}};
  ASSERT_EQ(CInternetExplorerClean(user, 0).DeleteCookies(selection, {{u"keep", k, kBrowserInternetExplorer}}), S_OK);
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(b));
  EXPECT_TRUE(Exists(k));
  EXPECT_EQ(ReadHostFile(elsewhere), "not a cookie") << "a path the listing does not hold is never deleted";
  EXPECT_TRUE(CFakeDriveManager::TakeRequests().empty());
}

TEST_F(InternetExplorerCleanerTest, AMissingLowCookieFolderIsReportedAfterTheMainOne) {
  const ProfileFolders user = MakeUser("nolow");
  WriteHostFile(user.cookies + u"\\ann@site[1].txt", "cookie\n");
  CookieList listed;
  // The main folder is walked before the missing low folder is noticed, so the caller gets an
  // error together with a usable partial list.
  EXPECT_EQ(CInternetExplorerClean(user, 1).AnalyzeCookies(listed), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(listed.size(), 1u);
  // The error does not undo or prevent the work in the main folder: its cookie is gone afterwards,
  // but no purge is requested.
  EXPECT_EQ(CInternetExplorerClean(user, 1).DeleteAllCookies({}), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(Exists(user.cookies + u"\\ann@site[1].txt"));
  EXPECT_TRUE(CFakeDriveManager::TakeRequests().empty()) << "no purge after a failure";
}

// Another account swaps its Cookies folder for a link to a folder of the
// same names elsewhere after the second deletion of a run, and between the
// listing and the deletion of selected cookies: every file there stays.
class CSwappingDeleteEnumerator final : public CInternetExplorerDeleteCookieEnumerator {
 public:
  CSwappingDeleteEnumerator(std::function<void()> swap) : CInternetExplorerDeleteCookieEnumerator({}), m_swap(swap) {}
  int Seen() const { return m_seen; }

 private:
  // The base class deletes the file first and the swap follows, so two cookies are gone from the
  // real folder before the link takes its place.
  void OnCookieFile(const win::fs::CLinkSafeFolder& folder, const win::fs::FolderEntry& entry) override {
    CInternetExplorerDeleteCookieEnumerator::OnCookieFile(folder, entry);
    if (++m_seen == 2) m_swap();
  }
  std::function<void()> m_swap;
  int m_seen = 0;
};

TEST_F(InternetExplorerCleanerTest, ACookieFolderSwappedForALinkLeavesEveryFileOutside) {
  const ProfileFolders user = MakeUser("swapped");
  const std::u16string outside = FreshFolder("outside-cookies");
  std::vector<std::u16string> names;
  // Both folders get the same 20 names, so a deletion that went by path after the swap would hit
  // an existing outside file and be noticed.
  for (int i = 0; i < 20; ++i) names.push_back(u"ann@site" + win::FromUtf8(std::to_string(i)) + u"[1].txt");
  auto fill = [&] {
    for (const std::u16string& name : names) {
      WriteHostFile(user.cookies + u"\\" + name, "cookie\n");
      WriteHostFile(outside + u"\\" + name, "precious");
    }
    stdfs::create_directories(HostOf(user.cookies + u"\\low"));
  };
  auto swap = [&] {
    // The real folder is moved aside rather than deleted, so that a walk already under way keeps
    // its folder and the test can look into it later.
    stdfs::rename(HostOf(user.cookies), HostOf(user.cookies + u".old"));
    // A failed ASSERT in a lambda leaves only the lambda, not the test around it.
    ASSERT_TRUE(CreateSymbolicLinkW(user.cookies.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
  };
  auto unswap = [&] {
    // The first call removes the link alone and not its target; the folder that was moved aside is
    // then deleted with its contents.
    stdfs::remove(HostOf(user.cookies));
    stdfs::remove_all(HostOf(user.cookies + u".old"));
  };
  auto outside_intact = [&] {
    for (const std::u16string& name : names)
      if (!Exists(outside + u"\\" + name)) return false;
    return true;
  };

  // Mid-run, after two deletions.
  fill();
  CSwappingDeleteEnumerator run(swap);
  ASSERT_EQ(run.EnumerateCookies(user.cookies), S_OK);
  // The count includes the 18 files met after the swap, which are found through the folder opened
  // at the start and not through its path.
  EXPECT_EQ(run.Seen(), 20) << "the walk goes on in the folder it opened";
  EXPECT_TRUE(outside_intact());
  // One entry is left in the folder that was moved aside, so all 20 cookies were deleted there.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(HostOf(user.cookies + u".old")), stdfs::directory_iterator()), 1)
      << "the user's own cookies went; \"low\" stays";
  unswap();

  // Between the analysis and the deletion of what it listed.
  fill();
  CInternetExplorerClean cleaner(user, 0);
  CookieList listed;
  // The listing is made while the folder is real, so its paths point into the profile; after the
  // swap the same paths lead to the outside files.
  ASSERT_EQ(cleaner.AnalyzeCookies(listed), S_OK);
  ASSERT_EQ(listed.size(), names.size());
  swap();
  // The return values are ignored on purpose of the check: whatever the two calls report, the
  // outside files must still be there.
  cleaner.DeleteCookies(listed, {});
  cleaner.DeleteAllCookies({});
  EXPECT_TRUE(outside_intact());
  unswap();
}

}  // namespace
