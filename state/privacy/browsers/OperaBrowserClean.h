// Opera's cleaner for one user: the installation folder from the Uninstall
// keys, the profile folder (per operadef6.ini's "Multi user", or the newer
// layout of operaprefs.ini under AppData), the history files, the cookie
// file and the cache's opr files. Folders named by the user's own files
// (operaprefs.ini) are used only inside the user's profile folder, so an
// INI value cannot aim the deletion elsewhere.
#pragma once

#include <string>

#include "state/privacy/browsers/BrowserCleaner.h"

class COperaBrowserClean final : public CBrowserCommonInterface {
 public:
  explicit COperaBrowserClean(const ProfileFolders& paths);

  HRESULT DeleteCache(HANDLE stop_event) override;
  HRESULT DeleteHistory() override;
  HRESULT AnalyzeHistory(int& count) override;
  HRESULT AnalyzeCache(int& count) override;
  int GetBrowserType() override { return kBrowserOpera; }

  HRESULT FindInstallLocation(std::u16string& folder);
  HRESULT GetProfileFolder(std::u16string& folder, bool* newer_layout = nullptr);
  HRESULT GetCacheFolder(std::u16string& folder);
  HRESULT HasCookieFile(bool& present);
  HRESULT DeleteCookieFile();

 private:
  // A folder of Opera's that this cleaner may work in: inside the
  // installation folder (named by the machine's Uninstall keys), or inside
  // the user's profile folder.
  bool MayUse(const std::u16string& folder, const std::u16string& install) const;

  ProfileFolders m_paths;
};
