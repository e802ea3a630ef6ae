// CUpdateRun (see UpdateRun.h).
#include "autoupdate/common/UpdateRun.h"

#include <openssl/evp.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/translation/FormatArg.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/uniquehandle.h"
#include "win/wininet.h"

namespace {

constexpr char kAgentName[] = "OstrelAutoUpdate";
constexpr char16_t kTraceKey[] = u"Software\\Ostrel\\AutoUpdate";
constexpr char16_t kTraceValue[] = u"EnableDebug";
constexpr std::size_t kMaxPath = 259;
// The silent parameters add the path's blank and "/S /A /S" to the path.
constexpr std::size_t kMaxSilentPackagePath = 250;
constexpr char kSilentParameters[] = " /S /A /S";

std::atomic<CUpdateRun::TraceSink> g_traceSink{nullptr};

// One update run at a time on the machine, whichever program runs it: a run
// owns this named mutex from its start to its end, so that two runs started
// together do not both download and start a package. A run that ended
// without releasing it (killed) leaves it abandoned, which the next takes.
constexpr char16_t kRunMutexName[] = u"Global\\OstrelAutoUpdateRun";

class CMachineRunLock {
 public:
  CMachineRunLock() : m_mutex(CreateMutexW(nullptr, FALSE, kRunMutexName)) {
    // Another account's run made it where this one may not open it: that
    // run is under way.
    if (!m_mutex) {
      m_held = GetLastError() != ERROR_ACCESS_DENIED;
      return;
    }
    const DWORD waited = WaitForSingleObject(m_mutex, 0);
    m_held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    m_owned = m_held;
  }
  ~CMachineRunLock() {
    if (m_owned) ReleaseMutex(m_mutex);
    if (m_mutex) CloseHandle(m_mutex);
  }
  CMachineRunLock(const CMachineRunLock&) = delete;
  CMachineRunLock& operator=(const CMachineRunLock&) = delete;
  // False while another run holds the machine's update.
  bool Held() const { return m_held; }

 private:
  HANDLE m_mutex;
  bool m_held = false;
  bool m_owned = false;
};

// An Internet handle closed on every way out.
class CInternetHandle {
 public:
  CInternetHandle() = default;
  explicit CInternetHandle(HINTERNET handle) : m_handle(handle) {}
  ~CInternetHandle() { Reset(); }
  CInternetHandle(const CInternetHandle&) = delete;
  CInternetHandle& operator=(const CInternetHandle&) = delete;
  void Reset(HINTERNET handle = nullptr) {
    if (m_handle) InternetCloseHandle(m_handle);
    m_handle = handle;
  }
  HINTERNET Get() const { return m_handle; }
  HINTERNET Release() {
    HINTERNET handle = m_handle;
    m_handle = nullptr;
    return handle;
  }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  HINTERNET m_handle = nullptr;
};

std::u16string Wide(const std::string& ansi) { return FromAnsiText(ansi); }

// The base name of a file the version file names, when it is a plain,
// harmless file name: no folder part survives, and names a file system
// treats specially are refused.
bool SafeBaseName(const std::string& name, std::string* base) {
  const std::size_t slash = name.find_last_of("\\/");
  *base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base->empty() || *base == "." || *base == ".." || base->size() > 200) return false;
  for (const char c : *base)
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr(":*?\"<>|", c)) return false;
  return base->back() != '.' && base->back() != ' ';
}

// SHA-256 of what passes through, as 64 lower-case hexadecimal digits.
class CSha256 {
 public:
  CSha256() : m_context(EVP_MD_CTX_new()) {
    if (m_context) EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr);
  }
  ~CSha256() { EVP_MD_CTX_free(m_context); }
  void Update(const void* data, std::size_t size) {
    if (m_context) EVP_DigestUpdate(m_context, data, size);
  }
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_context || !EVP_DigestFinal_ex(m_context, digest, &length)) return {};
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
      std::snprintf(pair, sizeof pair, "%02x", digest[i]);
      hex += pair;
    }
    return hex;
  }

 private:
  EVP_MD_CTX* m_context;
};

std::u16string ProgramFolder() {
  WCHAR module[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::u16string path(module, length);
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// "OAU<hexadecimal>.tmp.d", the name of a run's package folder (any case).
bool IsRunFolderName(const std::u16string& name) {
  constexpr std::u16string_view kPrefix = u"OAU", kSuffix = u".tmp.d";
  if (name.size() <= kPrefix.size() + kSuffix.size()) return false;
  if (_wcsnicmp(name.c_str(), kPrefix.data(), kPrefix.size()) != 0 ||
      _wcsicmp(name.c_str() + name.size() - kSuffix.size(), kSuffix.data()) != 0)
    return false;
  for (std::size_t i = kPrefix.size(); i < name.size() - kSuffix.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || name[i] > 0x7F) return false;
  return true;
}

bool SameFolderPrefix(const std::u16string& path, const std::u16string& folder) {
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  const char16_t separator = path[folder.size()];
  if (separator != u'\\' && separator != u'/') return false;
  return _wcsnicmp(path.c_str(), folder.c_str(), folder.size()) == 0;
}

// The images of the machine's running processes, by their full paths.
std::vector<std::u16string> RunningImages() {
  std::vector<std::u16string> images;
  DWORD ids[1024] = {};
  DWORD bytes = 0;
  if (!EnumProcesses(ids, sizeof ids, &bytes)) return images;
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
    win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ids[i]));
    if (!process.Get() || process.Get() == INVALID_HANDLE_VALUE) continue;
    WCHAR image[MAX_PATH * 2] = {};
    DWORD length = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(process.Get(), 0, image, &length)) images.emplace_back(image, length);
  }
  return images;
}

// Empties and removes one package folder of an earlier run, unless that run
// is still going: a live run holds its package (open without sharing
// deletion), or the package it started still runs from the folder. A
// folder that holds anything a run never makes (a folder) stays too.
void ClearRunFolder(const win::fs::CLinkSafeFolder& temp, const std::u16string& temp_path,
                    const win::fs::FolderEntry& entry, const std::vector<std::u16string>& running) {
  const std::u16string path = temp_path + u"\\" + entry.name;
  for (const auto& image : running)
    if (SameFolderPrefix(image, path)) return;
  win::fs::CLinkSafeFolder folder;
  if (folder.OpenChild(temp, entry) != ERROR_SUCCESS) return;
  std::vector<win::fs::FolderEntry> files;
  if (folder.List(&files) != ERROR_SUCCESS) return;
  for (const win::fs::FolderEntry& file : files)
    if (file.IsFolder()) return;
  for (const win::fs::FolderEntry& file : files)
    if (folder.DeleteEntry(file, true) != ERROR_SUCCESS) return;
  temp.RemoveEntryFolder(entry);
}

}  // namespace

// The open session and connection of one run, and how the site is named.
class CUpdateRun::CSiteSession {
 public:
  CInternetHandle session;
  CInternetHandle connection;
  DWORD request_flags = INTERNET_FLAG_RELOAD;
};

CUpdateRun::CUpdateRun(IUpdateFrontEnd& front_end, const std::string& context, const char* unable_text)
    : CTranslatable(context), m_frontEnd(front_end), m_unableText(unable_text) {}

void CUpdateRun::SetTraceSink(TraceSink sink) { g_traceSink = sink; }

std::u16string CUpdateRun::Megabytes(std::uint64_t bytes) {
  return FormatArgReal(u"%1", static_cast<double>(bytes) / 1048576.0, -1, u' ', 10, 2).Text();
}

bool CUpdateRun::ReadCurrentVersion(const CAutoUpdIni& settings, DWORD* version) {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, Wide(settings.GetVersionInfoPath()).c_str(), KEY_READ) != ERROR_SUCCESS)
    return false;
  const std::u16string name = Wide(settings.GetVersionRegistryName());
  DWORD value = 0;
  if (win::registry::ReadDword(key.Get(), name.c_str(), value) != ERROR_SUCCESS) return false;
  *version = value;
  return true;
}

void CUpdateRun::ClearDeadRunFolders() {
  WCHAR temp_path[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH, temp_path);
  if (length == 0 || length > MAX_PATH) return;
  std::u16string path(temp_path, length);
  while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  // Walked without following a link: the temporary folder may be one that
  // other accounts write.
  win::fs::CLinkSafeFolder temp;
  if (temp.Open(path) != ERROR_SUCCESS) return;
  std::vector<win::fs::FolderEntry> entries;
  if (temp.List(&entries) != ERROR_SUCCESS) return;
  const std::vector<std::u16string> running = RunningImages();
  for (const win::fs::FolderEntry& entry : entries)
    if (entry.IsFolder() && IsRunFolderName(entry.name)) ClearRunFolder(temp, path, entry, running);
}

void CUpdateRun::Trace(const std::string& text) {
  const TraceSink sink = g_traceSink;
  if (!sink) return;
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kTraceKey, KEY_READ) != ERROR_SUCCESS) return;
  DWORD value = 0;
  if (win::registry::ReadDword(key.Get(), kTraceValue, value) == ERROR_SUCCESS && value != 0) sink(text);
}

bool CUpdateRun::Connect(const CAutoUpdIni& settings, CSiteSession* site) {
  const std::string server = m_useHttp ? settings.GetHttpUrl() : settings.GetFtpServer();
  m_frontEnd.Status(FormatArg(Text("Connecting to %1..."), Wide(server)));
  m_frontEnd.Pump();
  // The address is split by the platform's URL functions; a text without a
  // scheme is taken as a host (and path) of the run's protocol.
  std::u16string url = Wide(server);
  if (url.find(u"://") == std::u16string::npos) url = (m_useHttp ? u"http://" : u"ftp://") + url;
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  DWORD error = 0;
  std::string host;
  INTERNET_PORT port = 0;
  if (!InternetCrackUrlW(url.c_str(), 0, 0, &parts)) {
    error = GetLastError();
  } else if (m_useHttp ? parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS
                       : parts.nScheme != INTERNET_SCHEME_FTP) {
    error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
  } else {
    ToAnsiText(std::u16string_view(parts.lpszHostName, parts.dwHostNameLength), &host);
    port = parts.nPort;
    if (m_useHttp) {
      std::string path;
      ToAnsiText(std::u16string_view(parts.lpszUrlPath, parts.dwUrlPathLength), &path);
      m_requestPath = path.empty() ? "/" : path.substr(0, kMaxPath);
      if (parts.nScheme == INTERNET_SCHEME_HTTPS) site->request_flags |= INTERNET_FLAG_SECURE;
    }
  }
  const std::string user = settings.GetUserName();
  const std::string password = settings.GetPassword();
  if (!error) {
    // The password stays out of every trace.
    Trace(std::string(m_useHttp ? "HTTP" : "FTP") + ": InternetConnect to server: " + host + " User :" + user +
          " Pswd :" + (password.empty() ? "" : "(set)"));
    site->connection.Reset(InternetConnectA(
        site->session.Get(), host.c_str(), port, user.empty() ? nullptr : user.c_str(),
        password.empty() ? nullptr : password.c_str(), m_useHttp ? INTERNET_SERVICE_HTTP : INTERNET_SERVICE_FTP, 0, 0));
    if (!site->connection) error = GetLastError();
  }
  if (error) {
    m_frontEnd.Failure(FormatArgNumber(FormatArg(Text("Failed to connect to %1 (%2)."), Wide(server)),
                                       static_cast<unsigned int>(error)));
    return false;
  }
  if (m_useHttp) return true;
  const std::string directory = settings.GetUpdateRootDir();
  m_frontEnd.Status(FormatArg(Text("Changing to %1..."), Wide(directory)));
  m_frontEnd.Pump();
  Trace("FtpSetCurrentDirectory to dir: " + directory);
  if (!directory.empty() && !FtpSetCurrentDirectoryA(site->connection.Get(), directory.c_str())) {
    Trace("FtpSetCurrentDirectory FAILED with code: " + std::to_string(GetLastError()));
    m_frontEnd.Failure(FormatArg(Text("Failed to change to the update root directory (%1.)"), Wide(directory)));
    return false;
  }
  return true;
}

void* CUpdateRun::OpenHttpFile(CSiteSession& site, const std::string& name) {
  std::string object = m_requestPath;
  if (object.empty() || object.back() != '/') object += '/';
  object += name;
  if (object.size() > kMaxPath) return nullptr;
  CInternetHandle request(HttpOpenRequestA(site.connection.Get(), nullptr, object.c_str(), nullptr, nullptr, nullptr,
                                           site.request_flags, 0));
  if (!request || !HttpSendRequestA(request.Get(), nullptr, 0, nullptr, 0)) return nullptr;
  char status[80] = {};
  DWORD length = sizeof status;
  if (!HttpQueryInfoA(request.Get(), HTTP_QUERY_STATUS_CODE, status, &length, nullptr)) return nullptr;
  if (std::strtol(status, nullptr, 10) != 200) return nullptr;
  return request.Release();
}

std::optional<std::uint64_t> CUpdateRun::QueryRemoteSize(CSiteSession& site, const std::string& name) {
  if (m_useHttp) {
    CInternetHandle request(OpenHttpFile(site, name));
    if (!request) return std::nullopt;
    char text[80] = {};
    DWORD length = sizeof text;
    if (!HttpQueryInfoA(request.Get(), HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr)) return std::nullopt;
    const long long size = std::strtoll(text, nullptr, 10);
    if (size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(size);
  }
  WIN32_FIND_DATAA found{};
  CInternetHandle find(FtpFindFirstFileA(site.connection.Get(), name.c_str(), &found, 0, 0));
  if (!find) return std::nullopt;
  return (std::uint64_t{found.nFileSizeHigh} << 32) + found.nFileSizeLow;
}

bool CUpdateRun::FetchVersionFile(const CAutoUpdIni& settings, CSiteSession& site, CVersionIni* version_file) {
  char folder[MAX_PATH + 1] = {};
  const DWORD folder_length = GetTempPathA(MAX_PATH, folder);
  if (folder_length == 0 || folder_length > MAX_PATH) return false;
  char local[MAX_PATH + 1] = {};
  if (!GetTempFileNameA(folder, "OAU", 0, local)) return false;
  struct Remover {
    const char* path;
    ~Remover() { DeleteFileA(path); }
  } remove_local{local};

  std::string remote = settings.GetVersionIniFilename();
  if (!m_versionFileVariant.empty()) {
    // update.ini with the variant x1 is update.x1.ini; the dot is looked
    // for in the name only, not in a folder before it.
    const std::size_t slash = remote.find_last_of("\\/");
    const std::size_t dot = remote.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
      remote += "." + m_versionFileVariant;
    else
      remote.insert(dot, "." + m_versionFileVariant);
  }
  if (m_useHttp) {
    Trace("OpenHttpRequest for file: " + remote);
    CInternetHandle request(OpenHttpFile(site, remote));
    if (!request) return false;
    win::UniqueHandle file(
        CreateFileA(local, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) return false;
    char block[kBlockSize];
    std::size_t total = 0;
    for (;;) {
      DWORD read = 0;
      if (!InternetReadFile(request.Get(), block, sizeof block, &read)) return false;
      if (read == 0) break;
      total += read;
      if (total > CVersionIni::kMaxFileSize) {
        Trace("Version file larger than " + std::to_string(CVersionIni::kMaxFileSize) + " bytes");
        return false;
      }
      DWORD written = 0;
      if (!WriteFile(file.Get(), block, read, &written, nullptr) || written != read) return false;
    }
  } else {
    Trace("FtpGetFile for file: " + remote);
    Trace(std::string("FtpGetFile to file: ") + local);
    if (!FtpGetFileA(site.connection.Get(), remote.c_str(), local, FALSE, FILE_ATTRIBUTE_NORMAL,
                     INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | FTP_TRANSFER_TYPE_BINARY, 0)) {
      Trace("FtpGetFile FAILED with code: " + std::to_string(GetLastError()));
      return false;
    }
    Trace("FtpGetFile SUCCEEDED");
  }
  if (!version_file->Load(local)) {
    Trace("VersionIni.Load FAILED");
    return false;
  }
  return true;
}

bool CUpdateRun::DownloadPackage(CSiteSession& site, const CVersionIni& version_file) {
  const std::string remote = version_file.GetUpdateFileName();
  std::string base;
  if (!SafeBaseName(remote, &base)) {
    m_frontEnd.Failure(FormatArg(Text("The update site names an invalid update file (%1)."), Wide(remote)));
    return false;
  }
  // A new folder of this run inside the temporary folder: its name comes
  // from a file the system has just made unique, and creating it fails when
  // anything of that name is there already.
  char folder[MAX_PATH + 1] = {};
  const DWORD folder_length = GetTempPathA(MAX_PATH, folder);
  if (folder_length == 0 || folder_length > MAX_PATH) return false;
  char reserved[MAX_PATH + 1] = {};
  if (!GetTempFileNameA(folder, "OAU", 0, reserved)) return false;
  const std::string package_folder = std::string(reserved) + ".d";
  const BOOL made = CreateDirectoryA(package_folder.c_str(), nullptr);
  const DWORD made_error = GetLastError();
  DeleteFileA(reserved);
  std::string local = package_folder + "\\" + base;
  const std::size_t limit = m_silentInstall ? kMaxSilentPackagePath : kMaxPath;
  if (!made || local.size() > limit) {
    m_frontEnd.Failure(FormatArgNumber(FormatArg(Text("Failed to open local file %1 (%2)."), Wide(local)),
                                       static_cast<unsigned int>(made ? ERROR_FILENAME_EXCED_RANGE : made_error)));
    return false;
  }
  win::UniqueHandle file(
      CreateFileA(local.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) {
    m_frontEnd.Failure(FormatArgNumber(FormatArg(Text("Failed to open local file %1 (%2)."), Wide(local)),
                                       static_cast<unsigned int>(GetLastError())));
    RemoveDirectoryW(Wide(package_folder).c_str());
    return false;
  }
  auto discard = [&] {
    file.Reset();
    DeleteFileA(local.c_str());
    RemoveDirectoryW(Wide(package_folder).c_str());
  };
  const std::uint64_t size = QueryRemoteSize(site, remote).value_or(0);
  const std::u16string opening = Text("Opening");
  m_frontEnd.Status(FormatArg(FormatArg(Text("%1 file %2..."), opening), Wide(remote)));
  m_frontEnd.Pump();

  CInternetHandle source(m_useHttp ? OpenHttpFile(site, remote)
                                   : FtpOpenFileA(site.connection.Get(), remote.c_str(), GENERIC_READ,
                                                  INTERNET_FLAG_RELOAD | FTP_TRANSFER_TYPE_BINARY, 0));
  if (!source) {
    m_frontEnd.Failure(FormatArg(Text("Failed to open file %1."), Wide(remote)));
    discard();
    return false;
  }
  m_frontEnd.TransferOpened();
  m_frontEnd.Pump();
  CSha256 digest;
  std::uint64_t total = 0;
  char block[kBlockSize];
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(source.Get(), block, sizeof block, &read)) {
      m_frontEnd.Failure(FormatArg(Text("Failed to read file %1."), Wide(remote)));
      discard();
      return false;
    }
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(file.Get(), block, read, &written, nullptr) || written != read) {
      m_frontEnd.Failure(FormatArg(Text("Failed to write to file %1."), Wide(local)));
      discard();
      return false;
    }
    digest.Update(block, read);
    total += read;
    if (size != 0) {
      m_frontEnd.Progress(static_cast<int>(std::min<std::uint64_t>(total * 100 / size, 100)));
    } else {
      m_frontEnd.Status(
          FormatArg(FormatArg(FormatArg(Text("%1 file %2. %3 Megabytes."), opening), Wide(remote)), Megabytes(total)));
    }
    m_frontEnd.Pump();
    if (m_frontEnd.CancelRequested()) {
      discard();
      return false;
    }
  }
  file.Reset();
  m_packagePath = local;
  m_packageSha256 = digest.Hex();
  return true;
}

void CUpdateRun::EndListedProcesses(const DWORD (&process_ids)[kMaxProcessIds]) {
  m_frontEnd.BeforeEndingProcesses();
  const std::u16string folder = m_installationFolder.empty() ? ProgramFolder() : m_installationFolder;
  for (const DWORD id : process_ids) {
    if (id == 0) break;
    win::UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (!process.Get() || process.Get() == INVALID_HANDLE_VALUE) continue;
    // Only the suite's own programs: an id from the command line must not
    // end anything else of the machine.
    WCHAR image[MAX_PATH * 2] = {};
    DWORD length = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process.Get(), 0, image, &length) ||
        !SameFolderPrefix(std::u16string(image, length), folder))
      continue;
    if (TerminateProcess(process.Get(), 0)) WaitForSingleObject(process.Get(), kProcessEndWaitMs);
  }
}

void CUpdateRun::LaunchPackage(bool silent) {
  const std::string parameters = silent ? m_packagePath + kSilentParameters : std::string();
  ShellExecuteA(nullptr, "open", m_packagePath.c_str(), parameters.empty() ? nullptr : parameters.c_str(), nullptr,
                silent ? SW_HIDE : SW_SHOW);
}

EUpdateOutcome CUpdateRun::Run(const CAutoUpdIni& settings, DWORD installed,
                               const DWORD (&process_ids)[kMaxProcessIds]) {
  m_packagePath.clear();
  m_packageSha256.clear();
  m_requestPath = "/";
  const CMachineRunLock lock;
  if (!lock.Held()) {
    m_frontEnd.Failure(
        FormatArg(Text("An update of %1 is already running on this computer."), Wide(settings.GetSoftwareName())));
    return EUpdateOutcome::kBusy;
  }
  ClearDeadRunFolders();
  bool silent_install = m_silentInstall;
  bool begun = false;
  if (!silent_install) {
    m_frontEnd.Begin(Wide(settings.GetSoftwareName()));
    begun = true;
  }
  CSiteSession site;
  const std::string proxy = settings.GetProxyServer();
  site.session.Reset(InternetOpenA(kAgentName, proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY,
                                   proxy.empty() ? nullptr : proxy.c_str(), nullptr, 0));
  if (!site.session) {
    m_frontEnd.Failure(
        FormatArgNumber(Text("Failed to create an Internet session (%1)."), static_cast<unsigned int>(GetLastError())));
    return EUpdateOutcome::kFailed;
  }
  if (!Connect(settings, &site)) return EUpdateOutcome::kFailed;

  m_frontEnd.Status(Text("Reading update file information..."));
  m_frontEnd.Pump();
  CVersionIni version_file;
  if (!FetchVersionFile(settings, site, &version_file)) {
    m_frontEnd.Failure(Text(m_unableText));
    return EUpdateOutcome::kFailed;
  }
  if (static_cast<DWORD>(version_file.GetVersion()) <= installed) {
    m_frontEnd.NothingNew(
        FormatArg(Text("You are currently running the latest version of %1."), Wide(settings.GetSoftwareName())));
    return EUpdateOutcome::kLatestInstalled;
  }
  // Installing without asking needs the package's digest; without one the
  // run asks like an interactive one.
  const std::string expected = version_file.GetUpdateFileSha256();
  if (silent_install && expected.empty()) {
    silent_install = false;
    if (!begun) m_frontEnd.Begin(Wide(settings.GetSoftwareName()));
  }
  if (!silent_install) {
    const std::optional<std::uint64_t> size = QueryRemoteSize(site, version_file.GetUpdateFileName());
    const std::u16string description = Wide(version_file.GetDescription());
    const std::u16string offer =
        size ? FormatArg(FormatArg(Text("%1. Size: %2 MB"), description), Megabytes(*size)).Text()
             : FormatArg(Text("%1. Size: unknown"), description).Text();
    if (!m_frontEnd.Offer(offer)) return EUpdateOutcome::kDeclined;
  }
  if (!DownloadPackage(site, version_file)) return EUpdateOutcome::kFailed;
  m_frontEnd.TransferDone();
  if (!expected.empty() && expected != m_packageSha256) {
    m_frontEnd.Failure(FormatArg(
        Text("The downloaded file %1 does not match the checksum of the update site. It was deleted and not started."),
        Wide(m_packagePath)));
    DeleteFileA(m_packagePath.c_str());
    const std::size_t slash = m_packagePath.find_last_of('\\');
    if (slash != std::string::npos) RemoveDirectoryW(Wide(m_packagePath.substr(0, slash)).c_str());
    return EUpdateOutcome::kFailed;
  }
  EndListedProcesses(process_ids);
  LaunchPackage(silent_install);
  // The started package still uses its folder: it goes at the next restart
  // where the run may ask for that, and with the next run in any case.
  const std::u16string package = Wide(m_packagePath);
  MoveFileExW(package.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  MoveFileExW(package.substr(0, package.find_last_of(u'\\')).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return EUpdateOutcome::kStarted;
}
