// Internet Explorer's cleaner for one user: the typed addresses in the
// user's hive, the files of the temporary Internet files (Content.IE5), and
// the cookie files; the index files of these folders are left to the
// engine, which deletes them at the next restart when asked.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "state/privacy/browsers/BrowserCleaner.h"
#include "win/fs.h"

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
// from Windows 6 on, of its "low" subfolder. Each folder is opened once
// without following a link (a Cookies folder that is a link, or lies below
// one, holds nothing of the user's), and every file is handed over with the
// open folder it was listed in: whatever is swapped in meanwhile, a deletion
// relative to it stays in that folder.
class CInternetExplorerCookieEnumerator {
 public:
  HRESULT EnumerateFolder(const win::fs::CLinkSafeFolder& folder);
  HRESULT EnumerateCookies(const std::u16string& cookies_folder);

 protected:
  CInternetExplorerCookieEnumerator() = default;
  ~CInternetExplorerCookieEnumerator() = default;
  virtual void OnCookieFile(const win::fs::CLinkSafeFolder& folder, const win::fs::FolderEntry& entry) = 0;
};

// Deletes every cookie file whose path is not in the keep set; with a
// selection, only the files whose paths it holds.
class CInternetExplorerDeleteCookieEnumerator : public CInternetExplorerCookieEnumerator {
 public:
  explicit CInternetExplorerDeleteCookieEnumerator(std::set<std::u16string> keep,
                                                   std::optional<std::set<std::u16string>> only = std::nullopt)
      : m_keep(std::move(keep)), m_only(std::move(only)) {}
  virtual ~CInternetExplorerDeleteCookieEnumerator() = default;
  // The first error of a deletion other than "gone meanwhile".
  DWORD FirstError() const { return m_error; }

 protected:
  void OnCookieFile(const win::fs::CLinkSafeFolder& folder, const win::fs::FolderEntry& entry) override;

 private:
  std::set<std::u16string> m_keep;
  std::optional<std::set<std::u16string>> m_only;
  DWORD m_error = 0;
};

// Lists every cookie file as (site, "", path).
class CInternetExplorerGrabListCookieEnumerator final : public CInternetExplorerCookieEnumerator {
 public:
  CookieList& Entries() { return m_entries; }

 private:
  void OnCookieFile(const win::fs::CLinkSafeFolder& folder, const win::fs::FolderEntry& entry) override;
  CookieList m_entries;
};

// The site of an Internet Explorer cookie file ("user@site[1].txt"): after
// the last "@" and before the last "[" that follows it.
std::u16string CookieSiteOf(const std::u16string& path);
