// Internet Explorer's cleaner for one user: the typed addresses in the
// user's hive, the files of the temporary Internet files (Content.IE5), and
// the cookie files; the index files of these folders are left to the
// engine, which deletes them at the next restart when asked.
#pragma once

#include <set>
#include <string>

#include "BrowserCleaner.h"

class CInternetExplorerClean final : public CBrowserCommonInterfaceV2 {
 public:
  // `purge`: not 0 when the cache and cookie deletions also ask the engine
  // to delete the index files at the next restart.
  CInternetExplorerClean(const ProfileFolders& paths, LONG purge);

  HRESULT DeleteCache(HANDLE stop_event) override;
  HRESULT DeleteHistory() override;
  HRESULT AnalyzeHistory(int& count) override;
  HRESULT AnalyzeCache(int& count) override;
  int GetBrowserType() override { return kBrowserInternetExplorer; }
  HRESULT DeleteAllCookies(const CookieWhitelist& white_list) override;
  HRESULT AnalyzeCookies(CookieList& cookies) override;
  HRESULT DeleteCookies(const CookieList& selection, const CookieWhitelist& white_list) override;

 private:
  HRESULT PurgeStep(long kind);

  ProfileFolders m_paths;
  LONG m_purge;
};

// Walks the cookie files ("*.txt", not folders) of a Cookies folder and,
// from Windows 6 on, of its "low" subfolder.
class CInternetExplorerCookieEnumerator {
 public:
  // `folder` ends in "\".
  HRESULT EnumerateFolder(const std::u16string& folder);
  HRESULT EnumerateCookies(const std::u16string& cookies_folder);

 protected:
  CInternetExplorerCookieEnumerator() = default;
  ~CInternetExplorerCookieEnumerator() = default;
  virtual void OnCookieFile(const std::u16string& path) = 0;
};

// Deletes every cookie file whose path is not in the keep set.
class CInternetExplorerDeleteCookieEnumerator final : public CInternetExplorerCookieEnumerator {
 public:
  explicit CInternetExplorerDeleteCookieEnumerator(std::set<std::u16string> keep) : m_keep(std::move(keep)) {}

 private:
  void OnCookieFile(const std::u16string& path) override;
  std::set<std::u16string> m_keep;
};

// Lists every cookie file as (site, "", path).
class CInternetExplorerGrabListCookieEnumerator final : public CInternetExplorerCookieEnumerator {
 public:
  CookieList& Entries() { return m_entries; }

 private:
  void OnCookieFile(const std::u16string& path) override;
  CookieList m_entries;
};

// The site of an Internet Explorer cookie file ("user@site[1].txt"): after
// the last "@" and before the last "[" that follows it.
std::u16string CookieSiteOf(const std::u16string& path);
