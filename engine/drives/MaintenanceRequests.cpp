// CDriveManager's requests around defragmentation: shutting the machine
// down with a user's credentials, mounting and unmounting a virtual
// machine's disk file with the vendor's mount tool, and scheduling a
// profile's browser index files for deletion at the next restart. None of
// them touches the run state or takes the manager lock.
//
// Every one of them acts on outside input for another account, so each
// checks what the caller itself may do: the shutdown right of the account
// whose password was given (or an administrator as caller), read access to
// the disk file as the caller (the tool then gets the very file the caller
// opened; unmounting needs the same right to the file mounted), and only
// the caller's own profile.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/access/CallerAccess.h"
#include "common/access/ClientImpersonation.h"
#include "engine/drives/DriveManager.h"
#include "engine/server/DriveManagerHelpers.h"
#include "engine/server/EngineSettings.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/logon.h"
#include "win/oleauto.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/uniquehandle.h"

namespace {

constexpr DWORD kMountToolTimeoutMs = 30000;
constexpr DWORD kShutdownTimeoutSeconds = 15;
constexpr char16_t kShutdownMessage[] = u"Shutting down to defrag VM";
constexpr char16_t kMountToolValue[] = u"\\VMWareDiskMountLocation";
constexpr char16_t kMountToolName[] = u"vmware-mount.exe";
constexpr char16_t kAppPathsKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vmware-mount.exe";
constexpr char16_t kAppPathsKey32[] =
    u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vmware-mount.exe";
constexpr char16_t kProfileListKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
constexpr int kFirstMountLetter = 4;  // E

using win::TextOf;

bool IsDriveLetterText(const std::u16string& text) {
  return text.size() == 2 && text[1] == u':' &&
         ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z'));
}

std::u16string ReadText(const char16_t* key, const char16_t* value) {
  std::u16string text;
  win::registry::GetString(HKEY_LOCAL_MACHINE, key, value, &text);
  return text;
}

// ---------------------------------------------------------------- shutdown

// The shutdown right: an administrator's account, whether it is the one
// whose password was given or the caller's own.
bool MayShutDown(HANDLE token) {
  win::UserIdentity account;
  if (win::AccountOfToken(token, &account) && account.is_administrator) return true;
  return SUCCEEDED(CheckCallerMayChangeState());
}

// ---------------------------------------------------------------- mount tool

std::u16string GetVmMountToolPath() {
  std::u16string configured = ReadText(kProductKey, kMountToolValue);
  if (!configured.empty()) return configured;
  std::u16string folder;
  win::UniqueKey key;
  const char16_t* app_paths =
      key.Open(HKEY_LOCAL_MACHINE, kAppPathsKey, KEY_READ) == ERROR_SUCCESS ? kAppPathsKey : kAppPathsKey32;
  key.Reset();
  if (win::registry::GetString(HKEY_LOCAL_MACHINE, app_paths, u"Path", &folder) != ERROR_SUCCESS || folder.empty())
    return std::u16string();
  // The folder text may or may not end with its separator.
  if (folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  return folder + kMountToolName;
}

// The disk files this engine mounted, by drive letter (upper case), for
// the rights of their unmount.
std::mutex g_mounts_lock;
std::map<char16_t, std::u16string>& Mounts() {
  static auto* mounts = new std::map<char16_t, std::u16string>();
  return *mounts;
}

void RememberMount(const std::u16string& letter, const std::u16string& file) {
  std::lock_guard<std::mutex> guard(g_mounts_lock);
  const char16_t key = static_cast<char16_t>(towupper(letter[0]));
  if (file.empty())
    Mounts().erase(key);
  else
    Mounts()[key] = file;
}

std::u16string MountedFile(const std::u16string& letter) {
  std::lock_guard<std::mutex> guard(g_mounts_lock);
  const auto found = Mounts().find(static_cast<char16_t>(towupper(letter[0])));
  return found == Mounts().end() ? std::u16string() : found->second;
}

// ---------------------------------------------------------------- purge on reboot

bool IsVersion6Workstation() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return false;
  return version.dwMajorVersion >= 6 && version.wProductType == VER_NT_WORKSTATION;
}

// The index files of one purge type before the "MSHist*" folders are added;
// false for an unknown type. `history_folders` has one text per file: the
// folder whose "MSHist*" directories also hold index files (type 0), or
// an empty text.
bool PurgeFileList(const std::u16string& profile, LONG type, std::vector<std::u16string>& files,
                   std::vector<std::u16string>& history_folders) {
  struct Folders {
    const char16_t* first;
    const char16_t* second;
    const char16_t* older;  // the file on other systems
    const char16_t* older_history;
  };
  static const Folders kTypes[] = {
      {u"\\AppData\\Local\\Microsoft\\Windows\\History\\History.IE5\\",
       u"\\AppData\\Local\\Microsoft\\Windows\\History\\Low\\History.IE5\\",
       u"\\Local Settings\\History\\History.IE5\\index.dat", u"\\Local Settings\\History\\History.IE5\\"},
      {u"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\Content.IE5\\",
       u"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\Low\\Content.IE5\\",
       u"\\Local Settings\\Temporary Internet Files\\Content.IE5\\index.dat", nullptr},
      {u"\\AppData\\Roaming\\Microsoft\\Windows\\Cookies\\", u"\\AppData\\Roaming\\Microsoft\\Windows\\Cookies\\Low\\",
       u"\\Cookies\\index.dat", nullptr},
  };
  if (type < 0 || type > 2) return false;
  const Folders& folders = kTypes[type];
  if (IsVersion6Workstation()) {
    for (const char16_t* folder : {folders.first, folders.second}) {
      files.push_back(profile + folder + u"index.dat");
      history_folders.push_back(type == 0 ? profile + folder : std::u16string());
    }
  } else {
    files.push_back(profile + folders.older);
    history_folders.push_back(folders.older_history ? profile + folders.older_history : std::u16string());
  }
  return true;
}

// The "<folder>MSHist*\index.dat" files, directories only.
void AddHistoryIndexes(const std::u16string& folder, std::vector<std::u16string>& files) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + u"MSHist*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) files.push_back(folder + found.cFileName + u"\\index.dat");
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

bool HasDotComponent(const std::u16string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string part = path.substr(start, end - start);
    if (part == u"." || part == u"..") return true;
    start = end + 1;
  }
  return false;
}

std::u16string FullPathOf(const std::u16string& path) {
  WCHAR full[MAX_PATH * 4] = {};
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return std::u16string();
  std::u16string text(full, length);
  while (text.size() > 3 && (text.back() == u'\\' || text.back() == u'/')) text.pop_back();
  return text;
}

// The profile folder of the account that calls; an administrator may name
// any profile.
HRESULT CheckProfileOfCaller(const std::u16string& profile) {
  win::com::CallerInfo caller{};
  const win::UserIdentity account =
      win::com::CurrentCaller(&caller) ? win::IdentityOfUid(caller.uid) : win::CurrentUser();
  if (account.is_administrator) return S_OK;
  std::u16string own = ReadText((std::u16string(kProfileListKey) + account.sid).c_str(), u"ProfileImagePath");
  if (own.empty()) own = u"C:\\Users\\" + account.name;
  own = FullPathOf(own);
  return !own.empty() && _wcsicmp(own.c_str(), profile.c_str()) == 0 ? S_OK : E_ACCESSDENIED;
}

}  // namespace

HRESULT CDriveManager::ShutdownWithUserCredentials(BSTR user_name, BSTR domain, BSTR password) {
  win::UniqueHandle token;
  // Wrong guesses slow down the caller that makes them, never the account
  // for its owner.
  const win::CLogonCaller caller(CallerAccount());
  const BOOL logged_on = LogonUserW(user_name ? user_name : u"", domain, password ? password : u"",
                                    LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, token.Put());
  const DWORD logon_error = GetLastError();
  // The password is not needed any more: nothing of it stays in memory.
  if (password) SecureZeroMemory(password, SysStringByteLen(password));
  if (!logged_on) return HRESULT_FROM_WIN32(logon_error);
  if (!MayShutDown(token.Get())) return HRESULT_FROM_WIN32(ERROR_PRIVILEGE_NOT_HELD);
  std::u16string message = kShutdownMessage;
  if (!InitiateSystemShutdownExW(nullptr, message.data(), kShutdownTimeoutSeconds, TRUE, FALSE,
                                 SHTDN_REASON_MINOR_DISK))
    return HRESULT_FROM_WIN32(GetLastError());
  return S_OK;
}

HRESULT CDriveManager::MountVmFileAsDrive(BSTR vm_file_path, BSTR* drive_letter) {
  if (!drive_letter) return E_POINTER;
  *drive_letter = nullptr;
  const std::u16string file = TextOf(vm_file_path);
  // A quote would end the argument early on the tool's command line.
  if (file.empty() || file.size() >= MAX_PATH || file.find(u'"') != std::u16string::npos) return E_INVALIDARG;
  // The tool runs with the engine's rights: it gets the file the caller
  // opened itself, by a name bound to that open file, so that a path
  // changed after the open cannot lead the tool anywhere else.
  win::UniqueHandle readable;
  {
    nq2utils::CClientImpersonation client;
    if (!client.Acting()) return E_ACCESSDENIED;
    readable.Reset(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!readable.Valid()) return E_ACCESSDENIED;
  }
  std::u16string opened;
  if (win::fs::NameOfOpenFile(readable.Get(), &opened) != ERROR_SUCCESS) return E_ACCESSDENIED;
  const std::u16string letter = FindFreeDriveLetter(kFirstMountLetter);
  const std::u16string tool = GetVmMountToolPath();
  HRESULT hr =
      letter.empty() || tool.empty() ? E_FAIL : RunHiddenProgramAndWait(tool, {letter, opened}, kMountToolTimeoutMs);
  win::fs::ForgetOpenFileName(opened);
  if (FAILED(hr)) return hr;
  RememberMount(letter, file);
  *drive_letter = SysAllocStringLen(letter.data(), static_cast<UINT>(letter.size()));
  return *drive_letter ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDriveManager::UnMountVmFileAsDrive(BSTR drive_letter) {
  const std::u16string letter = TextOf(drive_letter);
  if (!IsDriveLetterText(letter)) return E_INVALIDARG;
  // The rights of the mount: an administrator, or a caller that may read
  // the file this engine mounted at the letter.
  if (FAILED(CheckCallerMayChangeState())) {
    const std::u16string file = MountedFile(letter);
    if (file.empty()) return E_ACCESSDENIED;
    nq2utils::CClientImpersonation client;
    if (!client.Acting()) return E_ACCESSDENIED;
    win::UniqueHandle readable(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!readable.Valid()) return E_ACCESSDENIED;
  }
  const std::u16string tool = GetVmMountToolPath();
  if (tool.empty()) return E_FAIL;
  HRESULT hr = RunHiddenProgramAndWait(tool, {u"/d", letter}, kMountToolTimeoutMs);
  if (SUCCEEDED(hr)) RememberMount(letter, std::u16string());
  return hr;
}

HRESULT CDriveManager::PurgeFileOnReboot(BSTR profile_path, LONG file_purge_type) {
  const std::u16string given = TextOf(profile_path);
  if (given.size() < 3) return E_INVALIDARG;
  if (HasDotComponent(given)) return E_ACCESSDENIED;
  const std::u16string profile = FullPathOf(given);
  if (profile.size() < 3) return E_INVALIDARG;
  if (HRESULT denied = CheckProfileOfCaller(profile); FAILED(denied)) return denied;
  std::vector<std::u16string> listed, history_folders;
  if (!PurgeFileList(profile, file_purge_type, listed, history_folders)) return E_INVALIDARG;
  std::vector<std::u16string> files;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    files.push_back(listed[i]);
    if (!history_folders[i].empty()) AddHistoryIndexes(history_folders[i], files);
  }
  for (const std::u16string& file : files) {
    // A link in the profile must not lead the deletion elsewhere (the
    // restart deletes without following links as well).
    if (file.size() <= profile.size() || !win::fs::LiesWithinWithoutLinks(profile, file)) return E_ACCESSDENIED;
    if (MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) continue;
    const DWORD failed = GetLastError();
    // A missing file, or the missing folder it would lie in, is nothing to purge.
    if (failed == ERROR_FILE_NOT_FOUND || failed == ERROR_PATH_NOT_FOUND) continue;
    return HRESULT_FROM_WIN32(failed);
  }
  return S_OK;
}
