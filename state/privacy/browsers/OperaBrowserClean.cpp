// Opera's cleaner (see OperaBrowserClean.h).
#include "state/privacy/browsers/OperaBrowserClean.h"

#include <cstdlib>
#include <vector>

#include "common/registry/RegistryNames.h"
#include "state/base/SpaceRegistry.h"
#include "state/privacy/FileRoutines.h"
#include "state/privacy/SecureErase.h"
#include "state/privacy/browsers/BrowserSupport.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// This one code covers two cases: no Opera entry in the registry, and a profile folder that the
// location check turned down. A caller cannot tell them apart.
const HRESULT kNotInstalled = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
constexpr char16_t kPrefsFile[] = u"\\Opera\\Opera\\operaprefs.ini";
constexpr char16_t kSmallPrefs[] = u"{SmallPrefs}";
// The length of the marker without its terminating null: ten letters and two braces. It has to
// change together with the marker.
constexpr std::size_t kSmallPrefsLength = 12;

}  // namespace

COperaBrowserClean::COperaBrowserClean(const ProfileFolders& paths) : m_paths(paths) {}

// Trailing backslashes go before the installation test, so "D:\Opera\profile\" is tested as
// "D:\Opera\profile"; the limit of three characters keeps a root such as "D:\" whole. An empty
// `install` leaves only the test against the user's profile folder.
bool COperaBrowserClean::MayUse(const std::u16string& folder, const std::u16string& install) const {
  std::u16string below = folder;
  while (below.size() > 3 && below.back() == u'\\') below.pop_back();
  if (!install.empty() && win::fs::LiesWithinWithoutLinks(install, below)) return true;
  return LiesInsideProfile(m_paths, folder);
}

// The first matching entry ends the search, with the Wow6432Node branch tried first. S_OK does not
// promise a path: an entry without a readable InstallLocation gives an empty `folder`, which
// callers must expect.
HRESULT COperaBrowserClean::FindInstallLocation(std::u16string& folder) {
  for (const char16_t* uninstall : {u"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
    HKEY opened = nullptr;
    // A branch that cannot be opened is passed over, as on a 32-bit Windows without Wow6432Node.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, uninstall, 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
    win::UniqueKey key(opened);
    std::vector<std::u16string> names;
    EnumSubKeyNames(&opened, names);
    for (const std::u16string& name : names) {
      HKEY sub_opened = nullptr;
      // A subkey that cannot be read is no Opera entry to this search.
      if (RegOpenKeyExW(key.Get(), name.c_str(), 0, KEY_READ, &sub_opened) != ERROR_SUCCESS) continue;
      win::UniqueKey subkey(sub_opened);
      std::u16string display_name;
      // The space belongs to the prefix: "Opera 9" matches, while "Opera" alone or "OperaTools"
      // does not.
      if (win::registry::ReadString(subkey.Get(), u"DisplayName", display_name) != 0 ||
          display_name.compare(0, 6, u"Opera ") != 0)
        continue;
      std::u16string location;
      if (win::registry::ReadString(subkey.Get(), u"InstallLocation", location) != 0) location.clear();
      folder = location;
      return S_OK;
    }
  }
  return kNotInstalled;
}

// A "Multi user" value selects the older layout, under AppData for 1 and under the installation
// folder otherwise; without that value operaprefs.ini must carry a "Preferences Version", or the
// result is E_FAIL.
HRESULT COperaBrowserClean::GetProfileFolder(std::u16string& folder, bool* newer_layout) {
  if (newer_layout) *newer_layout = false;
  std::u16string install;
  if (HRESULT hr = FindInstallLocation(install); FAILED(hr)) return hr;
  // Without an installation folder there is no operadef6.ini to read (a
  // bare file name would be looked for in the Windows folder).
  const std::u16string multi_user =
      install.empty() ? std::u16string() : ReadIniString(install + u"operadef6.ini", u"System", u"Multi user");
  if (!multi_user.empty()) {
    if (std::atoi(win::ToUtf8(multi_user).c_str()) == 1) {
      // The last component of the installation path is reused under AppData. For
      // "C:\Programs\Opera9\" the search steps back over the closing backslash, the tail is
      // "\Opera9\", and the profile becomes AppData plus "\Opera\Opera9\profile\".
      std::size_t last = install.find_last_of(u'\\');
      if (last != std::u16string::npos && last + 1 == install.size() && last > 0)
        last = install.find_last_of(u'\\', last - 1);
      const std::u16string tail = last == std::u16string::npos ? install : install.substr(last);
      folder = m_paths.app_data + u"\\Opera" + tail + u"profile\\";
    } else {
      folder = install + u"profile\\";
    }
  } else {
    if (ReadIniString(m_paths.app_data + kPrefsFile, u"User Prefs", u"Preferences Version").empty()) return E_FAIL;
    folder = m_paths.app_data + u"\\Opera\\Opera\\";
    if (newer_layout) *newer_layout = true;
  }
  // A refused location is reported as S_OK with an empty folder, so every caller has to test for
  // empty before appending a file name; otherwise it would work on a bare relative name.
  if (!MayUse(folder, install)) folder.clear();
  return S_OK;
}

// The layout found by GetProfileFolder decides which ini file is read. A folder inside the
// installation is accepted for the older layout only. As with the profile, a refused folder comes
// back empty with S_OK.
HRESULT COperaBrowserClean::GetCacheFolder(std::u16string& folder) {
  std::u16string install, profile;
  bool newer = false;
  if (HRESULT hr = FindInstallLocation(install); FAILED(hr)) return hr;
  if (HRESULT hr = GetProfileFolder(profile, &newer); FAILED(hr)) return hr;
  if (newer) {
    folder = ReadIniString(m_paths.app_data + kPrefsFile, u"User Prefs", u"Cache Directory4",
                           m_paths.local_app_data + u"\\Opera\\Opera\\cache\\");
    // A leading marker stands for the Opera folder under Local AppData: "{SmallPrefs}cache"
    // becomes that folder plus "cache".
    if (folder.size() >= kSmallPrefsLength && folder.compare(0, kSmallPrefsLength, kSmallPrefs) == 0)
      folder.replace(0, kSmallPrefsLength, m_paths.local_app_data + u"\\Opera\\Opera\\");
  } else {
    // With a refused profile the default shrinks to the relative "cache4\"; the cache operations
    // stop on an empty profile before using it.
    folder = ReadIniString(install + u"operadef6.ini", u"User Prefs", u"Cache Directory4", profile + u"cache4\\");
  }
  folder = WithTrailingBackslash(folder, true);
  // The user's operaprefs.ini may name any folder: only one inside the
  // profile folder is the user's cache.
  if (!folder.empty() && !MayUse(folder, newer ? std::u16string() : install)) folder.clear();
  return S_OK;
}

// Counts history files, not visited pages, so the result lies between 0 and 3. `count` is written
// only after all probes succeed.
HRESULT COperaBrowserClean::AnalyzeHistory(int& count) {
  std::u16string profile;
  if (HRESULT hr = GetProfileFolder(profile); FAILED(hr)) return hr;
  if (profile.empty()) return kNotInstalled;
  int found = 0;
  for (const char16_t* name : {u"global.dat", u"opera.dir", u"vlink4.dat"}) {
    bool present = false;
    if (DWORD error = ProbePath(profile + name, present)) return HRESULT_FROM_WIN32(error);
    if (present) ++found;
  }
  count = found;
  return S_OK;
}

HRESULT COperaBrowserClean::DeleteHistory() {
  std::u16string profile;
  if (HRESULT hr = GetProfileFolder(profile); FAILED(hr)) return hr;
  if (profile.empty()) return kNotInstalled;
  // The first failure ends the loop; files already erased stay erased.
  for (const char16_t* name : {u"global.dat", u"opera.dir", u"vlink4.dat"})
    if (HRESULT hr = SecureDeleteFile(profile + name, AccountOfProfile(m_paths)); FAILED(hr)) return hr;
  return S_OK;
}

// When either folder is empty the answer is S_OK and `count` keeps the caller's value.
HRESULT COperaBrowserClean::AnalyzeCache(int& count) {
  std::u16string cache, profile;
  if (HRESULT hr = GetCacheFolder(cache); FAILED(hr)) return hr;
  if (HRESULT hr = GetProfileFolder(profile); FAILED(hr)) return hr;
  if (cache.empty() || profile.empty()) return S_OK;
  count = 0;
  bool present = false;
  if (DWORD error = ProbePath(cache + u"dcache4.url", present)) return HRESULT_FROM_WIN32(error);
  if (present) ++count;
  WIN32_FIND_DATAW data{};
  win::UniqueFindHandle find(FindFirstFileW((cache + u"opr*.*").c_str(), &data));
  // 2 is positive, so FAILED does not catch it; `count` may already be 1 for dcache4.url.
  if (!find) return 2;
  do {
    const std::u16string name = data.cFileName;
    if (name != u"." && name != u"..") ++count;
  } while (FindNextFileW(find.Get(), &data));
  return S_OK;
}

// The stop event is ignored, so a started run goes on until it finishes or fails.
HRESULT COperaBrowserClean::DeleteCache(HANDLE) {
  std::u16string cache, profile;
  if (HRESULT hr = GetCacheFolder(cache); FAILED(hr)) return hr;
  if (HRESULT hr = GetProfileFolder(profile); FAILED(hr)) return hr;
  if (cache.empty() || profile.empty()) return S_OK;
  // The opr files are reached only once this call has succeeded.
  if (HRESULT hr = SecureDeleteFile(cache + u"dcache4.url", AccountOfProfile(m_paths)); FAILED(hr)) return hr;
  WIN32_FIND_DATAW data{};
  win::UniqueFindHandle find(FindFirstFileW((cache + u"opr*.*").c_str(), &data));
  if (!find) return 2;
  do {
    // Folders (and "." and "..") are passed too; SecureDeleteFile leaves them.
    if (HRESULT hr = SecureDeleteFile(cache + data.cFileName, AccountOfProfile(m_paths)); FAILED(hr)) return hr;
  } while (FindNextFileW(find.Get(), &data));
  return S_OK;
}

HRESULT COperaBrowserClean::HasCookieFile(bool& present) {
  std::u16string profile;
  if (HRESULT hr = GetProfileFolder(profile); FAILED(hr)) return hr;
  if (profile.empty()) return kNotInstalled;
  // Asking for no access rights tests existence without reading the file. Any failed open,
  // whatever its cause, is reported as absent.
  win::UniqueHandle file(CreateFileW((profile + u"cookies4.dat").c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  present = static_cast<bool>(file);
  return S_OK;
}

HRESULT COperaBrowserClean::DeleteCookieFile() {
  std::u16string profile;
  if (HRESULT hr = GetProfileFolder(profile); FAILED(hr)) return hr;
  if (profile.empty()) return kNotInstalled;
  const HRESULT hr = SecureDeleteFile(profile + u"cookies4.dat", AccountOfProfile(m_paths));
  // Other success codes are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}
