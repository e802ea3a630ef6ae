// The Mozilla family's cleaners (Firefox, Netscape): the browser folder
// under the user's AppData and Local AppData, the profiles that
// profiles.ini lists, and the cache, history, form-data, password and
// cookie operations of each profile. The operations marked in the table of
// the interface refuse while Firefox runs: they log the refusal and answer
// S_OK with nothing done.
//
// Every profile operation loops over the profiles with one skeleton: the
// browser folder (E_INVALIDARG for an empty AppData text), the profile
// list, 0x80070003 when either is empty, then the work per profile; the
// first failure ends the loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/toolframe/ToolTranslation.h"
#include "state/privacy/browsers/BrowserCleaner.h"

// One cookie as read from cookies.txt or cookies.sqlite; every field keeps
// the file's text.
struct ParsedCookie {
  std::u16string name;
  std::u16string value;
  std::u16string host;
  std::u16string expiry;
  std::u16string secure;
  std::u16string path;
  std::u16string domain;
  bool http_only = false;
  // A line of cookies.txt that is neither a comment nor a cookie of seven
  // fields: carried over unchanged on rewrite (`host` holds the line).
  bool unparsed = false;
};

class CMozillaBrowserClean : public CBrowserCommonInterfaceV2, public CToolTranslatable {
 public:
  HRESULT DeleteHistory() override;
  HRESULT AnalyzeHistory(int& count) override;
  HRESULT DeleteAllCookies(const CookieWhitelist& white_list) override;
  HRESULT AnalyzeCookies(CookieList& cookies) override;
  HRESULT DeleteCookies(const CookieList& selection, const CookieWhitelist& white_list) override;

  virtual HRESULT GetAppDataFolder(std::u16string& folder);
  virtual HRESULT GetLocalAppDataFolder(std::u16string& folder);
  // Profile entries relative to the AppData browser folder, each ending in
  // "\". Entries that are absolute or climb out with ".." are skipped.
  virtual HRESULT GetProfileFolders(std::vector<std::u16string>& profiles);
  // Securely deletes every file directly in `folder` (ending in "\"); 2
  // (not an HRESULT) when the folder holds nothing.
  virtual HRESULT DeleteFolderFiles(std::u16string folder);
  virtual HRESULT DeleteFormHistory();
  virtual HRESULT DeleteSavedPasswords();

  // The two cache walks, one location per call (`local`: Local AppData).
  HRESULT CountCacheEntries(int& count, bool local);
  HRESULT DeleteCacheFolders(bool local);

  const ProfileFolders& Paths() const { return m_paths; }

 protected:
  explicit CMozillaBrowserClean(const ProfileFolders& paths);
  ~CMozillaBrowserClean() = default;

  // The per-profile skeleton over the AppData (or Local AppData) browser
  // folder; `work` gets the browser folder and the profile entry. A profile
  // folder outside the user's profile folder, or reached through a link,
  // is skipped.
  HRESULT ForEachProfile(
      bool local, const std::function<HRESULT(const std::u16string& folder, const std::u16string& profile)>& work);

  // Vendor and product folder pairs, each beginning and ending in "\".
  std::vector<std::u16string> m_baseFolders;
  // The cache folders of a profile, each ending in "\"; the cache walks
  // count and delete the entries of every one.
  std::vector<std::u16string> m_cacheFolders{u"Cache\\"};
  ProfileFolders m_paths;

 private:
  HRESULT FindBrowserFolder(const std::u16string& root, std::u16string& folder);
};

class CFireFoxBrowserClean final : public CMozillaBrowserClean {
 public:
  explicit CFireFoxBrowserClean(const ProfileFolders& paths);
  HRESULT DeleteCache(HANDLE stop_event) override;
  HRESULT AnalyzeCache(int& count) override;
  int GetBrowserType() override { return kBrowserFirefox; }
};

class CNetscapeBrowserClean final : public CMozillaBrowserClean {
 public:
  explicit CNetscapeBrowserClean(const ProfileFolders& paths);
  HRESULT DeleteCache(HANDLE stop_event) override;
  HRESULT AnalyzeCache(int& count) override;
  int GetBrowserType() override { return kBrowserNetscape; }
  HRESULT DeleteSavedPasswords() override;
};

// Database and file routines of one profile, shared by both classes.
// Adds the history items of a places.sqlite to `count`.
HRESULT CountPlacesItems(const std::u16string& path, int& count);
// Deletes every visit, input-history row and place no bookmark refers to.
HRESULT PurgePlacesHistory(const std::u16string& path);
// Securely deletes the "*.R7u" files of a folder (ending in "\") as files
// of the account `owner_sid`.
HRESULT DeleteR7uFiles(const std::u16string& folder, const std::u16string& owner_sid);

// Cookies (the keep rule: a cookie is dropped when it is selected and not
// white-listed; an empty selection keeps everything).
HRESULT ReadCookiesTxt(const std::u16string& path, std::u16string& header, std::vector<ParsedCookie>& kept,
                       const CookieList& selection, int browser, const CookieWhitelist& white_list);
// Rewrites cookies.txt through a temporary file that replaces it.
HRESULT WriteCookiesTxt(const std::u16string& path, const std::u16string& header,
                        const std::vector<ParsedCookie>& kept);
HRESULT ReadCookiesDb(const std::u16string& path, std::vector<ParsedCookie>& kept, const CookieList& selection,
                      int browser, const CookieWhitelist& white_list);
HRESULT DeleteCookiesFromDb(const std::u16string& path, const CookieList& entries);
CookieList::const_iterator FindCookieEntry(const CookieList& list, const ParsedCookie& cookie);
