// msiexec.exe: installs (/i) or removes (/x) a package on the machine. It
// reads the package's tables, resolves its folders, and walks its
// InstallExecuteSequence in order: the standard actions it knows (files,
// registry values, services, the product's registration) and the custom
// actions (a library from the Binary table called through the custom-action
// host, or a property set), each row only when its condition holds. A
// custom action that fails (and is not marked to be ignored) rolls back
// everything done so far and ends the run with 1603.
//
//   msiexec /i <package> [/qn] [/l*v <log>] [PROPERTY=value ...]
//   msiexec /x <package or {ProductCode}> [/qn] [/l*v <log>]
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "InstallCondition.h"
#include "PackageTables.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/msi.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/strings.h"
#include "win/svc.h"
#include "win/sync.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

namespace stdfs = std::filesystem;

constexpr DWORD kCustomTypeMask = 0x3F;
constexpr DWORD kCustomDllInBinary = 1;
constexpr DWORD kCustomSetProperty = 51;
constexpr DWORD kCustomExeByProperty = 50;
// Ends the installation with its formatted text as the error.
constexpr DWORD kCustomError = 19;
constexpr DWORD kCustomContinue = 0x40;
constexpr DWORD kCustomRollback = 0x100;
constexpr DWORD kCustomCommit = 0x200;
constexpr DWORD kCustomInScript = 0x400;
constexpr DWORD kPackageOpenFailed = 1619;  // ERROR_INSTALL_PACKAGE_OPEN_FAILED
constexpr const char16_t* kUninstallKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::u16string W(const std::string& text) { return win::FromUtf8(text); }
std::string U(const std::u16string& text) { return win::ToUtf8(text); }

std::string WithBackslash(std::string path) {
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  return path;
}

// "short|long" names: the long one.
std::string LongName(const std::string& names) {
  const std::size_t bar = names.find('|');
  return bar == std::string::npos ? names : names.substr(bar + 1);
}

std::string KnownFolder(int csidl) {
  WCHAR path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
  return WithBackslash(U(path));
}

// The user-interface level (the UILevel property) that /q chooses: 2 none,
// 3 basic, 4 reduced, 5 full (no /q). /passive shows progress only.
std::string UiLevel(const std::string& switch_lower) {
  if (switch_lower == "/qb" || switch_lower == "/passive") return "3";
  if (switch_lower == "/qr") return "4";
  if (switch_lower == "/qf") return "5";
  return "2";
}

// Whether messages are shown to the user at that level: /passive and the
// quiet levels show none.
bool ShowsMessages(const std::string& ui_level) { return ui_level == "4" || ui_level == "5"; }

// A failed run is shown with the system's text for its result where the
// level shows messages; a quiet run leaves it to the exit code and the log.
void ReportFailure(DWORD result, const std::string& ui_level) {
  if (result == ERROR_SUCCESS || !ShowsMessages(ui_level)) return;
  WCHAR text[512] = {};
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                     nullptr, result, 0, text, 512, nullptr) == 0)
    wsprintfW(text, u"The installation ended with error %u.", result);
  MessageBoxW(nullptr, text, u"Windows Installer", MB_OK | MB_ICONERROR);
}

class CInstaller {
 public:
  CInstaller(CPackage& package, bool removing, std::map<std::string, std::string> properties, stdfs::path log)
      : m_package(package), m_removing(removing), m_properties(std::move(properties)), m_log(std::move(log)) {}

  // 0, or 1603 after a rollback.
  int Run();

 private:
  struct Undo {
    enum class EKind { kFile, kValue, kService, kProduct } kind;
    stdfs::path file, backup;           // kFile: the installed file and what it replaced
    HKEY root = nullptr;                // kValue
    std::u16string key, name;           // kValue; kService: name in `name`
    std::optional<std::pair<DWORD, std::vector<BYTE>>> old;  // kValue: the value it replaced
  };

  std::string Property(const std::string& name) const {
    auto it = m_properties.find(name);
    return it == m_properties.end() ? std::string() : it->second;
  }
  void Log(const std::string& line) {
    if (!m_log.empty()) win::msi::AppendInstallLog(m_log, line);
  }
  // "[NAME]" becomes the property, "[#FileKey]" the installed file's path.
  std::string Format(const std::string& text) const;
  void ResolveFolders();
  std::string ComponentFolder(const std::string& component) const;
  std::string FilePath(const std::string& file_key) const;
  bool Step(const std::string& action);
  bool InstallFiles();
  void RemoveFiles();
  bool KeepsMachineValues(const std::string& component) const;
  bool WriteRegistryValues();
  void RemoveRegistryValues();
  bool InstallServices();
  void DeleteServices();
  void RegisterProduct();
  bool RunCustomAction(const std::vector<std::string>& row, bool rolling_back);
  DWORD RunProgram(const std::string& program, const std::string& arguments);
  bool SelfRegister(bool add);
  void Rollback();

  CPackage& m_package;
  bool m_removing;
  std::map<std::string, std::string> m_properties;
  stdfs::path m_log;
  std::map<std::string, std::string> m_folders;  // Directory key -> path with a backslash
  std::vector<Undo> m_undo;
  std::vector<std::vector<std::string>> m_rollbackActions;
  std::vector<std::u16string> m_selfRegistered;
  stdfs::path m_work;  // the run's own temporary folder
};

std::string CInstaller::Format(const std::string& text) const {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') {
      const std::size_t end = text.find(']', i);
      if (end != std::string::npos) {
        const std::string name = text.substr(i + 1, end - i - 1);
        if (!name.empty() && name[0] == '#') out += FilePath(name.substr(1));
        else out += Property(name);
        i = end;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void CInstaller::ResolveFolders() {
  auto rows = m_package.Rows("SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`");
  const std::map<std::string, std::string> standard = {
      {"TARGETDIR", Property("ROOTDRIVE").empty() ? "C:\\" : Property("ROOTDRIVE")},
      {"ProgramFilesFolder", KnownFolder(CSIDL_PROGRAM_FILESX86)},
      {"ProgramFiles64Folder", KnownFolder(CSIDL_PROGRAM_FILES)},
      {"CommonAppDataFolder", KnownFolder(CSIDL_COMMON_APPDATA)},
  };
  WCHAR system[MAX_PATH] = {}, windows[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  GetWindowsDirectoryW(windows, MAX_PATH);
  // Parents may come after their children: resolve until nothing changes.
  for (std::size_t pass = 0; pass <= rows.size(); ++pass) {
    bool changed = false;
    for (const auto& row : rows) {
      const std::string& id = row[0];
      if (m_folders.count(id)) continue;
      std::string path;
      if (!Property(id).empty()) path = Property(id);
      else if (standard.count(id)) path = standard.at(id);
      else if (id == "SystemFolder" || id == "System64Folder") path = U(system);
      else if (id == "WindowsFolder") path = U(windows);
      else if (!row[1].empty() && m_folders.count(row[1])) {
        std::string target = row[2].substr(0, row[2].find(':'));
        target = LongName(target);
        path = m_folders.at(row[1]) + (target == "." ? "" : target);
      } else {
        continue;
      }
      m_folders[id] = WithBackslash(path);
      m_properties[id] = m_folders[id];
      changed = true;
    }
    if (!changed) break;
  }
}

std::string CInstaller::ComponentFolder(const std::string& component) const {
  for (const auto& row : m_package.Rows("SELECT `Component`, `Directory_` FROM `Component`"))
    if (row[0] == component && m_folders.count(row[1])) return m_folders.at(row[1]);
  return {};
}

std::string CInstaller::FilePath(const std::string& file_key) const {
  for (const auto& row : m_package.Rows("SELECT `File`, `Component_`, `FileName` FROM `File`"))
    if (row[0] == file_key) return ComponentFolder(row[1]) + LongName(row[2]);
  return {};
}

bool CInstaller::InstallFiles() {
  const stdfs::path cabinets = m_work / "files";
  stdfs::create_directories(cabinets);
  for (const auto& media : m_package.Rows("SELECT `DiskId`, `Cabinet` FROM `Media`")) {
    if (media[1].empty() || media[1][0] != '#') continue;  // only cabinets inside the package
    std::string error;
    if (!m_package.ExtractCabinet(media[1].substr(1), cabinets, &error)) {
      Log("InstallFiles: cabinet " + media[1] + ": " + error);
      return false;
    }
  }
  for (const auto& row : m_package.Rows("SELECT `File`, `Component_`, `FileName` FROM `File`")) {
    const std::string machine = ComponentFolder(row[1]) + LongName(row[2]);
    stdfs::path host;
    if (win::fs::HostPathOf(W(machine), &host) != 0) {
      Log("InstallFiles: no place for " + machine);
      return false;
    }
    std::error_code ec;
    stdfs::create_directories(host.parent_path(), ec);
    Undo undo{Undo::EKind::kFile, host, {}, nullptr, {}, {}, std::nullopt};
    if (stdfs::exists(host, ec)) {
      undo.backup = m_work / ("replaced-" + std::to_string(m_undo.size()));
      stdfs::copy_file(host, undo.backup, ec);
    }
    stdfs::copy_file(cabinets / row[0], host, stdfs::copy_options::overwrite_existing, ec);
    if (ec) {
      Log("InstallFiles: " + machine + ": " + ec.message());
      return false;
    }
    // Programs keep the execute right they were built with.
    stdfs::permissions(host, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                 stdfs::perms::others_read | stdfs::perms::others_exec, ec);
    m_undo.push_back(std::move(undo));
    Log("Installed " + machine);
  }
  return true;
}

void CInstaller::RemoveFiles() {
  for (const auto& row : m_package.Rows("SELECT `File`, `Component_`, `FileName` FROM `File`")) {
    stdfs::path host;
    if (win::fs::HostPathOf(W(ComponentFolder(row[1]) + LongName(row[2])), &host) != 0) continue;
    std::error_code ec;
    stdfs::remove(host, ec);
  }
  // The package's own folders, when empty now, deepest first; the system's
  // folders it names stay.
  static const char* const kSystemFolders[] = {"TARGETDIR",           "ProgramFilesFolder", "ProgramFiles64Folder",
                                               "CommonAppDataFolder", "SystemFolder",       "System64Folder",
                                               "WindowsFolder"};
  std::vector<std::string> folders;
  for (const auto& [id, path] : m_folders)
    if (std::find(std::begin(kSystemFolders), std::end(kSystemFolders), id) == std::end(kSystemFolders))
      folders.push_back(path);
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& folder : folders) RemoveDirectoryW(W(folder).c_str());
}

HKEY RootOf(const std::string& root) {
  if (root == "0") return HKEY_CLASSES_ROOT;
  if (root == "1") return HKEY_CURRENT_USER;
  if (root == "3") return HKEY_USERS;
  return HKEY_LOCAL_MACHINE;  // 2, and -1 in a per-machine installation
}

// A component marked never to be overwritten is left as the machine holds
// it where its key path value is there already.
bool CInstaller::KeepsMachineValues(const std::string& component) const {
  constexpr unsigned long kNeverOverwrite = 0x80;
  for (const auto& row : m_package.Rows("SELECT `Component`, `Attributes`, `KeyPath` FROM `Component`")) {
    if (row[0] != component) continue;
    if (row[1].empty() || !(std::stoul(row[1]) & kNeverOverwrite)) return false;
    for (const auto& value : m_package.Rows("SELECT `Registry`, `Root`, `Key`, `Name` FROM `Registry`")) {
      if (value[0] != row[2]) continue;
      DWORD type = 0;
      std::vector<BYTE> bytes;
      return win::registry::GetRaw(RootOf(value[1]), W(Format(value[2])), W(value[3]), &type, &bytes) == 0;
    }
  }
  return false;
}

bool CInstaller::WriteRegistryValues() {
  for (const auto& row : m_package.Rows("SELECT `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`")) {
    if (KeepsMachineValues(row[4])) continue;
    const HKEY root = RootOf(row[0]);
    const std::u16string key = W(Format(row[1]));
    win::UniqueKey k;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Put(), nullptr) != 0) {
      Log("WriteRegistryValues: cannot create " + row[1]);
      return false;
    }
    if (row[2] == "+" || row[2] == "-" || row[2] == "*") continue;  // the key alone
    const std::u16string name = W(row[2]);
    std::string value = Format(row[3]);
    DWORD type = REG_SZ;
    std::vector<BYTE> bytes;
    if (value.rfind("#%", 0) == 0) {
      type = REG_EXPAND_SZ;
      value = value.substr(2);
    } else if (value.rfind("#x", 0) == 0 || value.rfind("#X", 0) == 0) {
      type = REG_BINARY;
      for (std::size_t i = 2; i + 1 < value.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoi(value.substr(i, 2), nullptr, 16)));
    } else if (value.rfind("##", 0) == 0) {
      value = value.substr(1);
    } else if (value.rfind("#", 0) == 0) {
      type = REG_DWORD;
      const DWORD number = static_cast<DWORD>(std::stoul(value.substr(1)));
      bytes.assign(reinterpret_cast<const BYTE*>(&number), reinterpret_cast<const BYTE*>(&number) + 4);
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      const std::u16string text = W(value);
      bytes.assign(reinterpret_cast<const BYTE*>(text.c_str()),
                   reinterpret_cast<const BYTE*>(text.c_str() + text.size() + 1));
    }
    Undo undo{Undo::EKind::kValue, {}, {}, root, key, name, std::nullopt};
    DWORD old_type = 0;
    std::vector<BYTE> old_bytes;
    if (win::registry::GetRaw(root, key, name, &old_type, &old_bytes) == 0) undo.old.emplace(old_type, old_bytes);
    if (RegSetValueExW(k.Get(), name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())) != 0) {
      Log("WriteRegistryValues: cannot write " + row[1] + "\\" + row[2]);
      return false;
    }
    m_undo.push_back(std::move(undo));
  }
  return true;
}

void CInstaller::RemoveRegistryValues() {
  for (const auto& row : m_package.Rows("SELECT `Root`, `Key`, `Name` FROM `Registry`")) {
    if (row[2] == "+" || row[2] == "-" || row[2] == "*") continue;
    win::registry::DeleteValue(RootOf(row[0]), W(Format(row[1])), W(row[2]));
  }
}

bool CInstaller::InstallServices() {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.Get()) return false;
  auto rows = m_package.Rows(
      "SELECT `Name`, `DisplayName`, `ServiceType`, `StartType`, `ErrorControl`, `Arguments`, `Component_` FROM "
      "`ServiceInstall`");
  auto components = m_package.Rows("SELECT `Component`, `KeyPath` FROM `Component`");
  for (const auto& row : rows) {
    std::string program;
    for (const auto& component : components)
      if (component[0] == row[6]) program = FilePath(component[1]);
    std::string command = "\"" + program + "\"" + (row[5].empty() ? "" : " " + Format(row[5]));
    win::UniqueServiceHandle service(CreateServiceW(
        manager.Get(), W(row[0]).c_str(), W(Format(row[1])).c_str(), SERVICE_ALL_ACCESS,
        static_cast<DWORD>(std::stoul(row[2])), static_cast<DWORD>(std::stoul(row[3])),
        static_cast<DWORD>(std::stoul(row[4])) & 0xFF, W(command).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service.Get()) {
      Log("InstallServices: " + row[0] + " error " + std::to_string(GetLastError()));
      return false;
    }
    m_undo.push_back(Undo{Undo::EKind::kService, {}, {}, nullptr, {}, W(row[0]), std::nullopt});
  }
  return true;
}

void CInstaller::DeleteServices() {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  for (const auto& row : m_package.Rows("SELECT `Name` FROM `ServiceInstall`")) {
    win::UniqueServiceHandle service(OpenServiceW(manager.Get(), W(row[0]).c_str(), SERVICE_ALL_ACCESS));
    if (!service.Get()) continue;
    SERVICE_STATUS status{};
    ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
    DeleteService(service.Get());
  }
}

void CInstaller::RegisterProduct() {
  const std::u16string key = kUninstallKey + W(Property("ProductCode"));
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"DisplayName", W(Property("ProductName")));
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"DisplayVersion", W(Property("ProductVersion")));
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"Publisher", W(Property("Manufacturer")));
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"InstallLocation", W(Property("INSTALLDIR")));
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"UninstallString", u"MsiExec.exe /X" + W(Property("ProductCode")));
  // The package stays on the machine, so that the product can be removed
  // by its code.
  WCHAR windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::u16string local = std::u16string(windows) + u"\\Installer\\" + W(Property("ProductCode")) + u".msi";
  stdfs::path host;
  if (win::fs::HostPathOf(local, &host) == 0) {
    std::error_code ec;
    stdfs::create_directories(host.parent_path(), ec);
    stdfs::copy_file(Property("OriginalDatabase"), host, stdfs::copy_options::overwrite_existing, ec);
    if (!ec) win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"LocalPackage", local);
  }
  m_undo.push_back(Undo{Undo::EKind::kProduct, {}, {}, HKEY_LOCAL_MACHINE, key, {}, std::nullopt});
}

bool CInstaller::RunCustomAction(const std::vector<std::string>& row, bool rolling_back) {
  const std::string& name = row[0];
  const DWORD type = static_cast<DWORD>(std::stoul(row[1]));
  if ((type & kCustomRollback) && !rolling_back) {
    m_rollbackActions.push_back(row);
    return true;
  }
  if (type & kCustomCommit) return true;
  if ((type & kCustomTypeMask) == kCustomSetProperty) {
    m_properties[row[2]] = Format(row[3]);
    return true;
  }
  if ((type & kCustomTypeMask) == kCustomError) {
    Log("Custom action " + name + ": " + Format(row[3]));
    return false;
  }
  if ((type & kCustomTypeMask) == kCustomExeByProperty) {
    const DWORD code = RunProgram(Property(row[2]), Format(row[3]));
    Log("Action ended " + name + ". Exit code " + std::to_string(code) + ".");
    return code == 0 || (type & kCustomContinue) != 0;
  }
  if ((type & kCustomTypeMask) != kCustomDllInBinary) {
    Log("Custom action " + name + ": type " + row[1] + " is not supported");
    return (type & kCustomContinue) != 0;
  }
  // The package names the library's row: a name, never a path.
  if (row[2].empty() || row[2].find_first_of("/\\") != std::string::npos || row[2] == "." || row[2] == "..") {
    Log("Custom action " + name + ": no library " + row[2]);
    return false;
  }
  const stdfs::path library = m_work / (row[2] + ".dll");
  if (!stdfs::exists(library) && !m_package.WriteBinary(row[2], library)) {
    Log("Custom action " + name + ": no library " + row[2]);
    return false;
  }
  win::msi::SessionOptions options;
  for (const auto& [key, value] : m_properties) options.properties[W(key)] = W(value);
  options.show_dialogs = ShowsMessages(Property("UILevel"));
  // A deferred action sees its data only, through CustomActionData.
  if (type & kCustomInScript) options.properties[u"CustomActionData"] = W(Property(name));
  options.log_file = m_log;
  MSIHANDLE session = win::msi::OpenInstallSession(options);
  UINT result = 0;
  const DWORD loaded = win::msi::RunCustomAction(session, W(library.string()), row[3], &result);
  MsiCloseHandle(session);
  if (loaded != 0) {
    Log("Custom action " + name + ": cannot call " + row[3] + " (error " + std::to_string(loaded) + ")");
    return (type & kCustomContinue) != 0;
  }
  Log("Action ended " + name + ". Return value " + std::to_string(result) + ".");
  return result == 0 || (type & kCustomContinue) != 0;
}

// The program by its full path, quoted, with the arguments; its exit code,
// or the error of a failed start.
DWORD CInstaller::RunProgram(const std::string& program, const std::string& arguments) {
  const std::u16string path = W(program);
  std::u16string command = u"\"" + path + u"\" " + W(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return GetLastError();
  CloseHandle(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = ERROR_INSTALL_FAILURE;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  return code;
}

// The SelfReg table's libraries register (or unregister) themselves.
bool CInstaller::SelfRegister(bool add) {
  for (const auto& row : m_package.Rows("SELECT `File_` FROM `SelfReg`")) {
    const std::u16string path = W(FilePath(row[0]));
    HMODULE library = LoadLibraryW(path.c_str());
    if (!library) {
      Log("SelfReg: cannot load " + U(path));
      if (add) return false;
      continue;
    }
    auto entry = reinterpret_cast<HRESULT (*)()>(
        reinterpret_cast<void*>(GetProcAddress(library, add ? "DllRegisterServer" : "DllUnregisterServer")));
    const HRESULT hr = entry ? entry() : E_FAIL;
    FreeLibrary(library);
    Log("SelfReg: " + U(path) + (SUCCEEDED(hr) ? " done" : " failed"));
    if (add && FAILED(hr)) return false;
    if (add) m_selfRegistered.push_back(path);
  }
  return true;
}

bool CInstaller::Step(const std::string& action) {
  if (action == "SelfRegModules") return m_removing ? true : SelfRegister(true);
  if (action == "SelfUnregModules") {
    if (m_removing) SelfRegister(false);
    return true;
  }
  if (action == "InstallFiles") return m_removing ? true : InstallFiles();
  if (action == "RemoveFiles") {
    if (m_removing) RemoveFiles();
    return true;
  }
  if (action == "WriteRegistryValues") return m_removing ? true : WriteRegistryValues();
  if (action == "RemoveRegistryValues") {
    if (m_removing) RemoveRegistryValues();
    return true;
  }
  if (action == "InstallServices") return m_removing ? true : InstallServices();
  if (action == "StopServices" || action == "DeleteServices") {
    if (m_removing) DeleteServices();
    return true;
  }
  if (action == "RegisterProduct") {
    if (!m_removing) RegisterProduct();
    return true;
  }
  for (const auto& row : m_package.Rows("SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`"))
    if (row[0] == action) return RunCustomAction(row, false);
  return true;  // a standard action with nothing to do here
}

void CInstaller::Rollback() {
  Log("Rolling back");
  for (const std::u16string& path : m_selfRegistered) {
    HMODULE library = LoadLibraryW(path.c_str());
    auto entry = library ? reinterpret_cast<HRESULT (*)()>(
                               reinterpret_cast<void*>(GetProcAddress(library, "DllUnregisterServer")))
                         : nullptr;
    if (entry) entry();
    if (library) FreeLibrary(library);
  }
  for (auto it = m_rollbackActions.rbegin(); it != m_rollbackActions.rend(); ++it) RunCustomAction(*it, true);
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it) {
    std::error_code ec;
    switch (it->kind) {
      case Undo::EKind::kFile:
        if (it->backup.empty()) stdfs::remove(it->file, ec);
        else stdfs::copy_file(it->backup, it->file, stdfs::copy_options::overwrite_existing, ec);
        break;
      case Undo::EKind::kValue:
        if (it->old) {
          win::UniqueKey k;
          if (RegOpenKeyExW(it->root, it->key.c_str(), 0, KEY_SET_VALUE, k.Put()) == 0)
            RegSetValueExW(k.Get(), it->name.c_str(), 0, it->old->first, it->old->second.data(),
                           static_cast<DWORD>(it->old->second.size()));
        } else {
          win::registry::DeleteValue(it->root, it->key, it->name);
        }
        break;
      case Undo::EKind::kService: {
        win::UniqueServiceHandle service(OpenServiceW(manager.Get(), it->name.c_str(), SERVICE_ALL_ACCESS));
        if (service.Get()) DeleteService(service.Get());
        break;
      }
      case Undo::EKind::kProduct:
        SHDeleteKeyW(it->root, it->key.c_str());
        break;
    }
  }
  RemoveFiles();
}

int CInstaller::Run() {
  char pattern[] = "/tmp/cvx-msiexec-XXXXXX";
  if (!::mkdtemp(pattern)) return static_cast<int>(ERROR_INSTALL_FAILURE);
  m_work = pattern;
  for (const auto& row : m_package.Rows("SELECT `Property`, `Value` FROM `Property`"))
    if (!m_properties.count(row[0])) m_properties[row[0]] = row[1];
  const bool installed =
      win::registry::KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey + W(Property("ProductCode")));
  if (installed) m_properties["Installed"] = "1";
  if (m_removing) m_properties["REMOVE"] = "ALL";
  // The version properties that conditions test, from the machine's version.
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(&version)) {
    m_properties["VersionNT"] = std::to_string(version.dwMajorVersion * 100 + version.dwMinorVersion);
    m_properties["VersionNT64"] = m_properties["VersionNT"];
  }
  ResolveFolders();
  int result = 0;
  for (const auto& row : m_package.Rows("SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence` "
                                        "ORDER BY `Sequence`")) {
    if (!EvaluateCondition(row[1], [this](const std::string& name) { return Property(name); })) continue;
    Log("Action start: " + row[0]);
    if (!Step(row[0])) {
      Log("Action failed: " + row[0]);
      if (!m_removing) Rollback();
      result = static_cast<int>(ERROR_INSTALL_FAILURE);
      break;
    }
  }
  if (m_removing && result == 0) {
    WCHAR windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    DeleteFileW((std::u16string(windows) + u"\\Installer\\" + W(Property("ProductCode")) + u".msi").c_str());
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, (kUninstallKey + W(Property("ProductCode"))).c_str());
  }
  std::error_code ec;
  stdfs::remove_all(m_work, ec);
  Log("Installation ended with " + std::to_string(result));
  return result;
}

int Main() {
  std::vector<std::u16string> args = win::process::SplitCommandLine(GetCommandLineW());
  bool removing = false;
  std::u16string package_name;
  stdfs::path log;
  std::map<std::string, std::string> properties;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string arg = U(args[i]);
    std::string lower = arg;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((lower == "/i" || lower == "/x") && i + 1 < args.size()) {
      removing = lower == "/x";
      package_name = args[++i];
    } else if (lower.rfind("/x", 0) == 0 && lower.size() > 2) {
      removing = true;
      package_name = W(arg.substr(2));
    } else if (lower.rfind("/l", 0) == 0 && i + 1 < args.size()) {
      win::fs::HostPathOf(args[++i], &log);
    } else if (lower.rfind("/q", 0) == 0 || lower == "/passive") {
      properties["UILevel"] = UiLevel(lower);
    } else if (lower == "/norestart") {
      // Nothing here asks for a restart.
    } else if (const std::size_t eq = arg.find('='); eq != std::string::npos && eq > 0) {
      properties[arg.substr(0, eq)] = arg.substr(eq + 1);
    } else {
      std::fprintf(stderr, "msiexec: unknown argument %s\n", arg.c_str());
      return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
  }
  // The machine's logging policy asks for a log of every installation.
  std::u16string logging;
  if (log.empty() &&
      win::registry::GetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Microsoft\\Windows\\Installer", u"Logging",
                               &logging) == 0 &&
      !logging.empty()) {
    WCHAR windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    win::fs::HostPathOf(std::u16string(windows) + u"\\Temp\\MSI" + W(std::to_string(::getpid())) + u".LOG", &log);
    std::error_code ec;
    stdfs::create_directories(log.parent_path(), ec);
  }
  if (!properties.count("UILevel")) properties["UILevel"] = "5";
  if (package_name.empty()) {
    std::fprintf(stderr, "usage: msiexec /i <package> | /x <package or product code> [/qn] [/l*v <log>]\n");
    return static_cast<int>(ERROR_INVALID_PARAMETER);
  }
  // A product code names the copy kept at its installation.
  if (package_name[0] == u'{') {
    std::u16string local;
    if (win::registry::GetString(HKEY_LOCAL_MACHINE, kUninstallKey + package_name, u"LocalPackage", &local) != 0) {
      ReportFailure(ERROR_UNKNOWN_PRODUCT, properties["UILevel"]);
      return static_cast<int>(ERROR_UNKNOWN_PRODUCT);
    }
    package_name = local;
  }
  const std::string ui_level = properties["UILevel"];
  stdfs::path host;
  std::string error;
  std::unique_ptr<CPackage> package;
  if (win::fs::HostPathOf(package_name, &host) == 0) package = CPackage::Open(host, &error);
  if (!package) {
    if (!log.empty())
      win::msi::AppendInstallLog(log, "Cannot open the package " + U(package_name) + ": " +
                                          (error.empty() ? "the path cannot be reached" : error));
    ReportFailure(kPackageOpenFailed, ui_level);
    return static_cast<int>(kPackageOpenFailed);
  }
  properties["OriginalDatabase"] = host.string();
  const int result = CInstaller(*package, removing, std::move(properties), log).Run();
  ReportFailure(static_cast<DWORD>(result), ui_level);
  return result;
}

}  // namespace

// Installer results (1603 and others) do not fit a host exit status:
// ExitProcess passes them whole to the process that waits.
int main() { ExitProcess(static_cast<UINT>(Main())); }
