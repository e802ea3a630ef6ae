// msiexec.exe: installs (/i), repairs (/f) or removes (/x) a package on the
// machine. It reads the package's tables, resolves its folders, and walks
// its InstallExecuteSequence in order: the standard actions it knows
// (related products and launch conditions, files, registry values,
// services, the product's registration, the removal of the products it
// upgrades) and the custom actions (a library from the Binary table called
// through the custom-action host, a program, a property set or an error),
// each row only when its condition holds. The package file is read once,
// into a private copy (CPackageFile) that the run reads and keeps; a
// package with a condition it cannot read is refused before anything
// changes, and so is a run without the administrator's rights.
//
// Every change an installation makes is first written to its rollback
// journal (RollbackJournal.h): a step that fails undoes them all in reverse
// order, the package's rollback actions among them, and so does the next
// msiexec when this one was killed; a killed removal the next msiexec
// completes instead, so the product is either whole or gone. Files are
// never overwritten in place: the old file is moved aside (a running
// program keeps running from it) and comes back on rollback. Components are
// counted per product, so removing one product leaves what another still
// uses.
//
//   msiexec /i <package> [/qn] [/l*v <log>] [PROPERTY=value ...]
//   msiexec /f[modes] <package or {ProductCode}> [/qn] [/l*v <log>]
//   msiexec /x <package or {ProductCode}> [/qn] [/l*v <log>]
//
// For tests, CALVORIX_MSIEXEC_KILL_BEFORE=<action> ends the process at
// once, as a kill would, when the sequence reaches that action, or a
// removal its last two steps (UnregisterProduct, RemoveLocalPackage).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/tools/msiexec/BasicUi.h"
#include "platform/tools/msiexec/InstallCondition.h"
#include "platform/tools/msiexec/PackageTables.h"
#include "platform/tools/msiexec/ProductRegistry.h"
#include "platform/tools/msiexec/RollbackJournal.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/msi.h"
#include "win/prefix.h"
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
// The run's result when the user cancelled it (ERROR_INSTALL_USEREXIT).
constexpr DWORD kErrorInstallUserExit = 1602;
constexpr DWORD kCustomCommit = 0x200;
constexpr DWORD kCustomInScript = 0x400;

// Upgrade table attributes.
constexpr DWORD kUpgradeOnlyDetect = 0x2;
constexpr DWORD kUpgradeIncludeMinimum = 0x100;
constexpr DWORD kUpgradeIncludeMaximum = 0x200;

// RemoveFile table install modes.
constexpr int kRemoveOnInstall = 1;
constexpr int kRemoveOnUninstall = 2;

constexpr DWORD kUnknownProduct = 1605;         // ERROR_UNKNOWN_PRODUCT
constexpr DWORD kInstallAlreadyRunning = 1618;  // ERROR_INSTALL_ALREADY_RUNNING
constexpr DWORD kPackageOpenFailed = 1619;      // ERROR_INSTALL_PACKAGE_OPEN_FAILED
constexpr DWORD kPackageInvalid = 1620;         // ERROR_INSTALL_PACKAGE_INVALID

// The first record of a removal's journal: remove <product code>
// <upgrading product code>.
constexpr const char* kRemovalRecord = "remove";

// A removal's journal keeps the product's package under this name, so that
// the removal can be completed even once the kept package is gone.
constexpr const char* kRemovalPackage = "package.msi";

// The host folder where runs keep their scratch files (the package's
// cabinet unpacked), one folder a run.
constexpr const char* kWorkPrefix = "cvx-msiexec-";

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

std::string WindowsFolder() {
  WCHAR windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  return U(windows);
}

// The copy of a product's package kept for its removal and repair.
std::string LocalPackagePath(const std::string& product_code) {
  return WindowsFolder() + "\\Installer\\" + product_code + ".msi";
}

// The machine's rollback store, on the drive of the Windows folder.
stdfs::path RollbackStore() {
  stdfs::path host;
  win::fs::HostPathOf(W(WindowsFolder().substr(0, 2) + "\\Config.Msi"), &host);
  return host;
}

std::string Hex(const std::vector<BYTE>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (BYTE b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::vector<BYTE> Unhex(const std::string& text) {
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

HKEY RootOf(const std::string& root) {
  if (root == "0") return HKEY_CLASSES_ROOT;
  if (root == "1") return HKEY_CURRENT_USER;
  if (root == "3") return HKEY_USERS;
  return HKEY_LOCAL_MACHINE;  // 2, and -1 in a per-machine installation
}

using products::DeleteEmptyKeys;

// A component marked 64-bit writes the registry's 64-bit view and reaches
// the 64-bit system folder; any other one is a 32-bit component, which on
// this 64-bit machine writes the 32-bit view (HKLM\Software\Wow6432Node)
// and whose system folder is the 32-bit one.
constexpr DWORD kComponent64Bit = 0x100;

REGSAM ViewOf(const std::string& attributes) {
  return std::strtoul(attributes.c_str(), nullptr, 10) & kComponent64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// The view as the journal writes it, and back; records without one are
// in the native view.
std::string ViewName(REGSAM view) { return std::to_string(view); }
REGSAM ViewFromName(const std::string& name) {
  return static_cast<REGSAM>(std::strtoul(name.c_str(), nullptr, 10)) & (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
}

bool KeyExistsIn(HKEY root, REGSAM view, const std::u16string& path) {
  win::UniqueKey key;
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.Put()) == 0;
}

bool GetRawIn(HKEY root, REGSAM view, const std::u16string& path, const std::u16string& name, DWORD* type,
              std::vector<BYTE>* data) {
  win::UniqueKey key;
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, key.Put()) == 0 &&
         win::registry::ReadRaw(key.Get(), name.c_str(), type, data) == 0;
}

void DeleteValueIn(HKEY root, REGSAM view, const std::u16string& path, const std::u16string& name) {
  win::UniqueKey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE | view, key.Put()) == 0)
    RegDeleteValueW(key.Get(), name.c_str());
}

// `path` with its subtree: through its parent, opened in the view, whose
// own path already lies in that view.
void DeleteTreeIn(HKEY root, REGSAM view, const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  if (slash == std::u16string::npos) return;  // keys at the top of a hive stay
  win::UniqueKey parent;
  if (RegOpenKeyExW(root, path.substr(0, slash).c_str(), 0, KEY_ALL_ACCESS | view, parent.Put()) == 0)
    SHDeleteKeyW(parent.Get(), path.substr(slash + 1).c_str());
}

void Delete(const stdfs::path& file) {
  std::error_code ec;
  stdfs::remove(file, ec);
}

// Moves `from` to `to`, copying where they lie on different host file
// systems.
bool MoveAside(const stdfs::path& from, const stdfs::path& to) {
  std::error_code ec;
  stdfs::rename(from, to, ec);
  if (!ec) return true;
  stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  stdfs::remove(from, ec);
  return !ec;
}

// Calls a rollback action's entry in `library` with only its data, as a
// deferred action sees it.
UINT CallDeferred(const stdfs::path& library, const std::string& entry, const std::string& data,
                  const stdfs::path& log) {
  win::msi::SessionOptions options;
  options.properties[u"CustomActionData"] = W(data);
  options.log_file = log;
  MSIHANDLE session = win::msi::OpenInstallSession(options);
  UINT result = 0;
  const DWORD loaded = win::msi::RunCustomAction(session, W(library.string()), entry, &result);
  MsiCloseHandle(session);
  return loaded != 0 ? ERROR_INSTALL_FAILURE : result;
}

// The program by its full path, quoted, with the arguments; its exit code,
// or the error of a failed start.
DWORD RunProgram(const std::string& program, const std::string& arguments) {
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

void AppendLog(const stdfs::path& log, const std::string& line) {
  if (!log.empty()) win::msi::AppendInstallLog(log, line);
}

// For tests: a kill at the point named by CALVORIX_MSIEXEC_KILL_BEFORE.
void KillPoint(const std::string& point) {
  const char* kill_before = std::getenv("CALVORIX_MSIEXEC_KILL_BEFORE");
  if (kill_before && point == kill_before) ::kill(::getpid(), SIGKILL);
}

std::string SystemFolderPath() {
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  return U(system);
}

// The journal of a removal about to start: the product it removes, the
// product that replaces it (or nothing), and a link to (or copy of) the
// product's kept package, all the next run needs to complete it.
std::unique_ptr<CRollbackJournal> BeginRemoval(const std::string& code, const std::string& upgrading) {
  auto journal = CRollbackJournal::Begin(RollbackStore());
  if (!journal) return nullptr;
  stdfs::path local;
  std::error_code ec;
  if (win::fs::HostPathOf(W(products::LocalPackageOf(code)), &local) == 0 && stdfs::exists(local, ec)) {
    const stdfs::path kept = journal->Folder() / kRemovalPackage;
    stdfs::create_hard_link(local, kept, ec);
    if (ec) stdfs::copy_file(local, kept, stdfs::copy_options::overwrite_existing, ec);
  }
  if (!journal->Add({kRemovalRecord, code, upgrading})) {
    journal->Close();
    return nullptr;
  }
  return journal;
}

// Undoes a journal's records, the last first, and clears the journal.
void RollBack(CRollbackJournal& journal, const stdfs::path& log) {
  AppendLog(log, "Rolling back");
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  std::vector<std::string> unregistered;  // the self-registered libraries, the last first
  const auto& records = journal.Records();
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const auto& r = *it;
    const auto field = [&r](std::size_t i) { return i < r.size() ? r[i] : std::string(); };
    const std::string& kind = field(0);
    std::error_code ec;
    if (kind == "file") {
      // file <installed> <kept aside or empty>: a file kept aside comes
      // back; a file that was new goes.
      const stdfs::path file = field(1), kept = field(2);
      Delete(stdfs::path(file) += ".cvxnew");
      if (kept.empty())
        Delete(file);
      else if (stdfs::exists(kept, ec)) {
        Delete(file);
        MoveAside(kept, file);
      }
    } else if (kind == "folder") {
      stdfs::remove(field(1), ec);  // only when empty
    } else if (kind == "value") {
      // value <root> <key> <name> <had 0|1> <type> <data in hex> <view>
      const HKEY root = RootOf(field(1));
      const REGSAM view = ViewFromName(field(7));
      if (field(4) == "1") {
        win::UniqueKey key;
        const std::vector<BYTE> data = Unhex(field(6));
        if (RegOpenKeyExW(root, W(field(2)).c_str(), 0, KEY_SET_VALUE | view, key.Put()) == 0)
          RegSetValueExW(key.Get(), W(field(3)).c_str(), 0,
                         static_cast<DWORD>(std::strtoul(field(5).c_str(), nullptr, 10)), data.data(),
                         static_cast<DWORD>(data.size()));
      } else {
        DeleteValueIn(root, view, W(field(2)), W(field(3)));
      }
    } else if (kind == "key") {
      // key <root> <key> <view>: a key this installation made goes with
      // all that came into it since, its custom actions' and its services'
      // values included.
      DeleteTreeIn(RootOf(field(1)), ViewFromName(field(3)), W(field(2)));
    } else if (kind == "service") {
      win::UniqueServiceHandle service(OpenServiceW(manager.Get(), W(field(1)).c_str(), SERVICE_ALL_ACCESS));
      if (service.Get()) {
        SERVICE_STATUS status{};
        ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
        DeleteService(service.Get());
      }
    } else if (kind == "selfreg") {
      HMODULE library = LoadLibraryW(W(field(1)).c_str());
      auto entry =
          library
              ? reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(library, "DllUnregisterServer")))
              : nullptr;
      if (entry) entry();
      if (library) FreeLibrary(library);
      unregistered.push_back(field(1));
    } else if (kind == "product") {
      products::Unregister(field(1));
      stdfs::path local;
      if (win::fs::HostPathOf(W(LocalPackagePath(field(1))), &local) == 0) {
        Delete(local);
        // A run killed while it copied the package leaves the copy begun.
        Delete(stdfs::path(local) += ".new");
      }
    } else if (kind == "dll") {
      // dll <action> <library kept in the journal> <entry> <data>
      AppendLog(log, "Rollback action " + field(1) + ": return value " +
                         std::to_string(CallDeferred(field(2), field(3), field(4), log)));
    } else if (kind == "exe") {
      // exe <action> <program> <arguments>
      AppendLog(log, "Rollback action " + field(1) + ": exit code " + std::to_string(RunProgram(field(2), field(3))));
    }
  }
  // A library still there now is an earlier release's, put back above: the
  // newer one's unregistration took away what both register, so it
  // registers again, in the order it was first registered, each in a
  // process of its own (this one has loaded the newer library).
  for (auto it = unregistered.rbegin(); it != unregistered.rend(); ++it) {
    stdfs::path host;
    std::error_code ec;
    if (win::fs::HostPathOf(W(*it), &host) != 0 || !stdfs::exists(host, ec)) continue;
    AppendLog(log, "SelfReg again: " + *it + ": exit code " +
                       std::to_string(RunProgram(SystemFolderPath() + "\\regsvr32.exe", "/s \"" + *it + "\"")));
  }
  journal.Close();
}

class CInstaller {
 public:
  enum class EMode { kInstall, kRepair, kRemove };

  CInstaller(CPackage& package, EMode mode, std::map<std::string, std::string> properties, stdfs::path log)
      : m_package(package), m_mode(mode), m_properties(std::move(properties)), m_log(std::move(log)) {}

  // A removal carries on under the journal written for it before it began
  // (by the installation that replaces the product, or a killed removal's).
  void ContinueRemoval(std::unique_ptr<CRollbackJournal> journal) { m_removal = std::move(journal); }
  // The package file as it was read, which the product's registration
  // keeps (never the file that has its name by then).
  void KeepFrom(const CPackageFile* file) { m_file = file; }

  // 0, or the installer's error (1603 after a rollback).
  int Run();

 private:
  enum class EComponentAction { kNone, kInstall, kRemove };
  struct Component {
    std::string id, folder, key_path;  // id: the component's GUID
    EComponentAction action = EComponentAction::kNone;
    REGSAM view = KEY_WOW64_32KEY;  // the registry view it writes
  };

  std::string Property(const std::string& name) const {
    auto it = m_properties.find(name);
    return it == m_properties.end() ? std::string() : it->second;
  }
  void Log(const std::string& line) { AppendLog(m_log, line); }
  bool Removing() const { return m_mode == EMode::kRemove; }
  // Written to the journal, when there is one; false when it cannot be.
  bool Journal(const CRollbackJournal::Record& record) { return !m_journal || m_journal->Add(record); }
  // "[NAME]" becomes the property, "[#FileKey]" the installed file's path.
  std::string Format(const std::string& text) const;
  void ResolveFolders();
  void PlanComponents();
  bool Acts(const std::string& component, EComponentAction action) const {
    auto it = m_components.find(component);
    return it != m_components.end() && it->second.action == action;
  }
  std::string ComponentFolder(const std::string& component) const;
  std::string Redirected(const std::string& component, const std::string& folder) const;
  REGSAM ViewOfComponent(const std::string& component) const {
    auto it = m_components.find(component);
    return it == m_components.end() ? KEY_WOW64_32KEY : it->second.view;
  }
  std::string FilePath(const std::string& file_key) const;
  bool Step(const std::string& action);
  // The package's descriptions of its actions, for the window.
  CBasicUi::ActionTexts PackageActionTexts() const {
    CBasicUi::ActionTexts texts;
    for (const auto& row : m_package.Rows("SELECT `Action`, `Description` FROM `ActionText`"))
      texts[row[0]] = W(row[1]);
    return texts;
  }
  bool FindRelatedProducts();
  bool LaunchConditions();
  std::vector<std::string> ProductsToReplace() const;
  bool RemoveExistingProducts();
  bool CreateFolders(const stdfs::path& folder);
  bool KeepAside(const stdfs::path& target);
  bool KeepCopy(const stdfs::path& target);
  bool InstallFile(const stdfs::path& source, const stdfs::path& target);
  bool InstallFiles();
  bool RemoveFiles();
  bool KeepsWhatIsThere(const std::string& component) const;
  bool CreateKeys(HKEY root, REGSAM view, const std::u16string& key);
  bool WriteRegistryValues();
  void RemoveRegistryValues();
  bool InstallServices();
  void DeleteServices();
  bool RegisterProduct();
  void KeepPackageAgain();
  bool RunCustomAction(const std::vector<std::string>& row);
  bool SelfRegister(bool add);
  bool EndInstallation();
  // Whether every condition of the package can be read; one that cannot
  // makes it a bad package, refused before anything changes.
  bool ConditionsReadable(const std::vector<std::vector<std::string>>& sequence);
  // A condition's name: "$Component" is what this run does with the
  // component (3 installs it, 2 removes it, -1 nothing), any other a
  // property.
  std::string ConditionValue(const std::string& name) const;

  CPackage& m_package;
  EMode m_mode;
  std::map<std::string, std::string> m_properties;
  stdfs::path m_log;
  std::map<std::string, std::string> m_folders;  // Directory key -> path with a backslash
  std::map<std::string, Component> m_components;
  std::unique_ptr<CRollbackJournal> m_journal;  // while the installation can still be undone
  std::unique_ptr<CRollbackJournal> m_removal;  // while a removal runs: what the next run completes
  // The removals of the products this installation replaces once it ends,
  // written down before its own journal closes.
  std::map<std::string, std::unique_ptr<CRollbackJournal>> m_replacements;
  bool m_replacesAfterEnd = false;  // RemoveExistingProducts comes after InstallFinalize
  stdfs::path m_work;               // the run's own scratch folder
  const CPackageFile* m_file = nullptr;
};

std::string CInstaller::Format(const std::string& text) const {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') {
      const std::size_t end = text.find(']', i);
      if (end != std::string::npos) {
        const std::string name = text.substr(i + 1, end - i - 1);
        if (!name.empty() && name[0] == '#')
          out += FilePath(name.substr(1));
        else
          out += Property(name);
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
      // On a 64-bit machine the system folder of the package is the 32-bit
      // one; System64Folder names the native one.
      {"SystemFolder", KnownFolder(CSIDL_SYSTEMX86)},
      {"System64Folder", KnownFolder(CSIDL_SYSTEM)},
  };
  // Parents may come after their children: resolve until nothing changes.
  for (std::size_t pass = 0; pass <= rows.size(); ++pass) {
    bool changed = false;
    for (const auto& row : rows) {
      const std::string& id = row[0];
      if (m_folders.count(id)) continue;
      std::string path;
      if (!Property(id).empty())
        path = Property(id);
      else if (standard.count(id))
        path = standard.at(id);
      else if (id == "WindowsFolder")
        path = WindowsFolder();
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

// What this run does with each component: a new installation and a repair
// put every one in place; a removal takes away those no other product
// uses; running the package of an installed product again changes none.
void CInstaller::PlanComponents() {
  const bool installed = !Property("Installed").empty();
  const std::string product = Property("ProductCode");
  for (const auto& row :
       m_package.Rows("SELECT `Component`, `ComponentId`, `Directory_`, `KeyPath`, `Attributes` FROM `Component`")) {
    Component component{row[1], row[2], row[3], EComponentAction::kNone, ViewOf(row[4])};
    if (Removing())
      component.action = !row[1].empty() && products::UsedByAnother(row[1], product) ? EComponentAction::kNone
                                                                                     : EComponentAction::kRemove;
    else if (!installed || !Property("REINSTALL").empty())
      component.action = EComponentAction::kInstall;
    m_components[row[0]] = component;
  }
}

std::string CInstaller::ComponentFolder(const std::string& component) const {
  auto it = m_components.find(component);
  if (it == m_components.end() || !m_folders.count(it->second.folder)) return {};
  return Redirected(component, m_folders.at(it->second.folder));
}

// A 32-bit component's files bound for the native system folder go to the
// 32-bit one, as the system redirects a 32-bit program's.
std::string CInstaller::Redirected(const std::string& component, const std::string& folder) const {
  if (ViewOfComponent(component) == KEY_WOW64_64KEY) return folder;
  const std::string native = KnownFolder(CSIDL_SYSTEM);
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  if (lower(folder.substr(0, native.size())) != lower(native)) return folder;
  return KnownFolder(CSIDL_SYSTEMX86) + folder.substr(native.size());
}

std::string CInstaller::FilePath(const std::string& file_key) const {
  for (const auto& row : m_package.Rows("SELECT `File`, `Component_`, `FileName` FROM `File`"))
    if (row[0] == file_key) return ComponentFolder(row[1]) + LongName(row[2]);
  return {};
}

// Sets each Upgrade row's property to the installed products of its
// upgrade code whose version lies in the row's range.
bool CInstaller::FindRelatedProducts() {
  if (Removing()) return true;
  const std::string own = Property("ProductCode");
  for (const auto& row : m_package.Rows("SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, "
                                        "`ActionProperty` FROM `Upgrade`")) {
    const DWORD attributes = static_cast<DWORD>(std::strtoul(row[3].c_str(), nullptr, 10));
    std::string found;
    for (const auto& code : products::ProductsOfUpgradeCode(row[0])) {
      if (products::SameCode(code, own)) continue;
      const std::string version = products::VersionOf(code);
      if (!row[1].empty()) {
        const int low = products::CompareVersions(version, row[1]);
        if (low < 0 || (low == 0 && !(attributes & kUpgradeIncludeMinimum))) continue;
      }
      if (!row[2].empty()) {
        const int high = products::CompareVersions(version, row[2]);
        if (high > 0 || (high == 0 && !(attributes & kUpgradeIncludeMaximum))) continue;
      }
      found += (found.empty() ? "" : ";") + code;
      Log("FindRelatedProducts: found " + code + " " + version + " for " + row[4]);
    }
    if (!found.empty()) m_properties[row[4]] = found;
  }
  return true;
}

bool CInstaller::LaunchConditions() {
  if (Removing()) return true;
  for (const auto& row : m_package.Rows("SELECT `Condition`, `Description` FROM `LaunchCondition`")) {
    if (EvaluateCondition(row[0], [this](const std::string& name) { return Property(name); }).value_or(false)) continue;
    const std::string message = Format(row[1]);
    Log("LaunchConditions: " + message);
    std::fprintf(stderr, "msiexec: %s\n", message.c_str());
    return false;
  }
  return true;
}

// The installed products this package upgrades (not only detects).
std::vector<std::string> CInstaller::ProductsToReplace() const {
  std::vector<std::string> found;
  for (const auto& row : m_package.Rows("SELECT `Attributes`, `ActionProperty` FROM `Upgrade`")) {
    if (std::strtoul(row[0].c_str(), nullptr, 10) & kUpgradeOnlyDetect) continue;
    const std::string codes = Property(row[1]);
    for (std::size_t start = 0; start < codes.size();) {
      std::size_t end = codes.find(';', start);
      if (end == std::string::npos) end = codes.size();
      const std::string code = codes.substr(start, end - start);
      start = end + 1;
      if (!code.empty() && std::find(found.begin(), found.end(), code) == found.end()) found.push_back(code);
    }
  }
  return found;
}

// Removes the products this package upgrades, each with its own package
// and UPGRADINGPRODUCTCODE set; what this product shares with them stays.
bool CInstaller::RemoveExistingProducts() {
  if (Removing()) return true;
  for (const auto& code : ProductsToReplace()) {
    std::unique_ptr<CRollbackJournal> pending;
    if (auto it = m_replacements.find(code); it != m_replacements.end()) pending = std::move(it->second);
    stdfs::path local;
    if (win::fs::HostPathOf(W(products::LocalPackageOf(code)), &local) != 0) {
      if (pending) pending->Close();
      continue;
    }
    std::string error;
    auto package = CPackage::Open(local, &error);
    if (!package) {
      Log("RemoveExistingProducts: " + code + ": " + error);
      return false;
    }
    Log("RemoveExistingProducts: removing " + code);
    CInstaller removal(*package, EMode::kRemove,
                       {{"UPGRADINGPRODUCTCODE", Property("ProductCode")}, {"OriginalDatabase", local.string()}},
                       m_log);
    if (pending) removal.ContinueRemoval(std::move(pending));
    if (removal.Run() != 0) return false;
  }
  return true;
}

// Makes `folder` and the parents it lacks, each written down first.
bool CInstaller::CreateFolders(const stdfs::path& folder) {
  std::error_code ec;
  if (folder.empty() || stdfs::is_directory(folder, ec)) return true;
  if (!CreateFolders(folder.parent_path()) || !Journal({"folder", folder.string()})) return false;
  stdfs::create_directory(folder, ec);
  return !ec;
}

// Writes down what lies at `target` and moves it into the journal: a
// rollback puts it back, or, where nothing lay, takes away what a later
// step puts there.
bool CInstaller::KeepAside(const stdfs::path& target) {
  std::error_code ec;
  const bool existed = stdfs::exists(stdfs::symlink_status(target, ec));
  const stdfs::path kept = existed && m_journal ? m_journal->NewFileName("file") : stdfs::path();
  if (!Journal({"file", target.string(), kept.string()})) return false;
  if (!existed) return true;
  return !kept.empty() ? MoveAside(target, kept) : stdfs::remove(target, ec);
}

// A file left in place as the machine holds it: a copy of its bytes now
// goes into the journal, so that a rollback puts it back as it was, what
// the installed programs wrote into it meanwhile undone. The copy is
// written down only once whole.
bool CInstaller::KeepCopy(const stdfs::path& target) {
  std::error_code ec;
  if (!m_journal || !stdfs::is_regular_file(stdfs::symlink_status(target, ec))) return true;
  const stdfs::path kept = m_journal->NewFileName("file");
  stdfs::copy_file(target, kept, ec);
  if (ec) return false;
  return Journal({"file", target.string(), kept.string()});
}

// Puts `source` in place as `target`. A file there is moved aside into the
// journal first (a program running from it keeps running) and the new one
// appears whole under its name.
bool CInstaller::InstallFile(const stdfs::path& source, const stdfs::path& target) {
  std::error_code ec;
  if (!CreateFolders(target.parent_path()) || !KeepAside(target)) return false;
  stdfs::path incoming = target;
  incoming += ".cvxnew";
  stdfs::copy_file(source, incoming, stdfs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  // Programs keep the execute right they were built with.
  stdfs::permissions(incoming,
                     stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                         stdfs::perms::others_read | stdfs::perms::others_exec,
                     ec);
  stdfs::rename(incoming, target, ec);
  return !ec;
}

bool CInstaller::InstallFiles() {
  if (Removing()) return true;
  const auto files = m_package.Rows("SELECT `File`, `Component_`, `FileName` FROM `File`");
  if (std::none_of(files.begin(), files.end(),
                   [this](const auto& row) { return Acts(row[1], EComponentAction::kInstall); }))
    return true;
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
  for (const auto& row : files) {
    if (!Acts(row[1], EComponentAction::kInstall)) continue;
    const std::string machine = ComponentFolder(row[1]) + LongName(row[2]);
    stdfs::path host;
    if (win::fs::HostPathOf(W(machine), &host) != 0) {
      Log("InstallFiles: no place for " + machine);
      return false;
    }
    if (KeepsWhatIsThere(row[1])) {
      Log("Kept as the machine holds it: " + FilePath(row[0]));
      if (!KeepCopy(host)) {
        Log("InstallFiles: cannot keep a copy of " + machine);
        return false;
      }
      continue;
    }
    if (!InstallFile(cabinets / row[0], host)) {
      Log("InstallFiles: cannot put " + machine + " in place");
      return false;
    }
    Log("Installed " + machine);
  }
  return true;
}

bool CInstaller::RemoveFiles() {
  const bool removing = Removing();
  std::set<std::string> folders;  // the removed components' folders
  for (const auto& row : m_package.Rows("SELECT `File`, `Component_`, `FileName` FROM `File`")) {
    if (!removing || !Acts(row[1], EComponentAction::kRemove)) continue;
    stdfs::path host;
    if (win::fs::HostPathOf(W(ComponentFolder(row[1]) + LongName(row[2])), &host) == 0) Delete(host);
  }
  // Files the package names for removal, though it did not install them.
  for (const auto& row :
       m_package.Rows("SELECT `Component_`, `FileName`, `DirProperty`, `InstallMode` FROM `RemoveFile`")) {
    const int mode = std::atoi(row[3].c_str());
    const bool now = removing ? Acts(row[0], EComponentAction::kRemove) && (mode & kRemoveOnUninstall)
                              : Acts(row[0], EComponentAction::kInstall) && (mode & kRemoveOnInstall);
    // A row without a file name names its folder, which goes when empty.
    if (now && removing && row[1].empty() && !Property(row[2]).empty()) {
      folders.insert(Redirected(row[0], WithBackslash(Property(row[2]))));
      continue;
    }
    stdfs::path host;
    if (!now || row[1].empty() ||
        win::fs::HostPathOf(W(Redirected(row[0], WithBackslash(Property(row[2]))) + LongName(row[1])), &host) != 0)
      continue;
    // An installation keeps the file aside, to put it back should it fail;
    // a folder of that name is no file to remove.
    std::error_code ec;
    if (removing)
      Delete(host);
    else if (!stdfs::is_directory(stdfs::symlink_status(host, ec)) && !KeepAside(host))
      return false;
  }
  if (!removing) return true;
  // The removed components' folders and the package's folders above them,
  // when empty now, deepest first; the system's folders stay.
  static const char* const kSystemFolders[] = {"TARGETDIR",           "ProgramFilesFolder", "ProgramFiles64Folder",
                                               "CommonAppDataFolder", "SystemFolder",       "System64Folder",
                                               "WindowsFolder"};
  std::map<std::string, std::string> parents;
  for (const auto& row : m_package.Rows("SELECT `Directory`, `Directory_Parent` FROM `Directory`"))
    parents[row[0]] = row[1];
  for (const auto& [key, component] : m_components) {
    if (component.action != EComponentAction::kRemove) continue;
    for (std::string id = component.folder; !id.empty() && m_folders.count(id); id = parents[id]) {
      if (std::find(std::begin(kSystemFolders), std::end(kSystemFolders), id) != std::end(kSystemFolders)) break;
      folders.insert(m_folders.at(id));
    }
  }
  std::vector<std::string> ordered(folders.begin(), folders.end());
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& folder : ordered) RemoveDirectoryW(W(folder).c_str());
  return true;
}

// Creates `key` and the parents it lacks, each written down first.
bool CInstaller::CreateKeys(HKEY root, REGSAM view, const std::u16string& key) {
  std::vector<std::u16string> missing;
  for (std::u16string path = key; !path.empty() && !KeyExistsIn(root, view, path);) {
    missing.push_back(path);
    const std::size_t slash = path.rfind(u'\\');
    path = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
  }
  const std::string root_name = root == HKEY_CLASSES_ROOT   ? "0"
                                : root == HKEY_CURRENT_USER ? "1"
                                : root == HKEY_USERS        ? "3"
                                                            : "2";
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (!Journal({"key", root_name, U(*it), ViewName(view)})) return false;
  win::UniqueKey created;
  return RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, created.Put(), nullptr) == 0;
}

// A component marked never to be overwritten is left as the machine holds
// it where its key path, a value or a file, is there already.
bool CInstaller::KeepsWhatIsThere(const std::string& component) const {
  constexpr unsigned long kNeverOverwrite = 0x80;
  for (const auto& row : m_package.Rows("SELECT `Component`, `Attributes`, `KeyPath` FROM `Component`")) {
    if (row[0] != component) continue;
    if (row[1].empty() || !(std::stoul(row[1]) & kNeverOverwrite)) return false;
    for (const auto& file : m_package.Rows("SELECT `File` FROM `File`")) {
      if (file[0] != row[2]) continue;
      stdfs::path host;
      std::error_code ec;
      return win::fs::HostPathOf(W(FilePath(row[2])), &host) == 0 && stdfs::exists(stdfs::symlink_status(host, ec));
    }
    for (const auto& value : m_package.Rows("SELECT `Registry`, `Root`, `Key`, `Name` FROM `Registry`")) {
      if (value[0] != row[2]) continue;
      DWORD type = 0;
      std::vector<BYTE> bytes;
      return GetRawIn(RootOf(value[1]), ViewOfComponent(component), W(Format(value[2])), W(value[3]), &type, &bytes);
    }
  }
  return false;
}

bool CInstaller::WriteRegistryValues() {
  if (Removing()) return true;
  for (const auto& row : m_package.Rows("SELECT `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`")) {
    if (!Acts(row[4], EComponentAction::kInstall) || row[2] == "-" || KeepsWhatIsThere(row[4])) continue;
    const HKEY root = RootOf(row[0]);
    const REGSAM view = ViewOfComponent(row[4]);
    const std::u16string key = W(Format(row[1]));
    if (!CreateKeys(root, view, key)) {
      Log("WriteRegistryValues: cannot create " + row[1]);
      return false;
    }
    if (row[2] == "+" || row[2] == "*") continue;  // the key alone
    const std::u16string name = W(row[2]);
    std::string value = Format(row[3]);
    DWORD type = REG_SZ;
    std::vector<BYTE> bytes;
    if (value.rfind("#%", 0) == 0) {
      type = REG_EXPAND_SZ;
      value = value.substr(2);
    } else if (value.rfind("#x", 0) == 0 || value.rfind("#X", 0) == 0) {
      type = REG_BINARY;
      bytes = Unhex(value.substr(2));
    } else if (value.rfind("##", 0) == 0) {
      value = value.substr(1);
    } else if (value.rfind("#", 0) == 0) {
      type = REG_DWORD;
      const DWORD number = static_cast<DWORD>(std::strtoul(value.c_str() + 1, nullptr, 10));
      bytes.assign(reinterpret_cast<const BYTE*>(&number), reinterpret_cast<const BYTE*>(&number) + 4);
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      const std::u16string text = W(value);
      bytes.assign(reinterpret_cast<const BYTE*>(text.c_str()),
                   reinterpret_cast<const BYTE*>(text.c_str() + text.size() + 1));
    }
    DWORD old_type = 0;
    std::vector<BYTE> old_bytes;
    const bool had = GetRawIn(root, view, key, name, &old_type, &old_bytes);
    win::UniqueKey k;
    if (!Journal({"value", row[0] == "-1" ? "2" : row[0], U(key), row[2], had ? "1" : "0", std::to_string(old_type),
                  Hex(old_bytes), ViewName(view)}) ||
        RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE | view, k.Put()) != 0 ||
        RegSetValueExW(k.Get(), name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())) != 0) {
      Log("WriteRegistryValues: cannot write " + row[1] + "\\" + row[2]);
      return false;
    }
  }
  return true;
}

// The removed components' values, and the keys they name for removal; then
// every key they leave empty.
void CInstaller::RemoveRegistryValues() {
  if (!Removing()) return;
  for (const auto& row : m_package.Rows("SELECT `Root`, `Key`, `Name`, `Component_` FROM `Registry`")) {
    if (!Acts(row[3], EComponentAction::kRemove)) continue;
    const HKEY root = RootOf(row[0]);
    const REGSAM view = ViewOfComponent(row[3]);
    const std::u16string key = W(Format(row[1]));
    if (row[2] == "-" || row[2] == "*") {
      DeleteTreeIn(root, view, key);
      DeleteEmptyKeys(root, key.substr(0, key.rfind(u'\\')), view);
    } else {
      if (row[2] != "+") DeleteValueIn(root, view, key, W(row[2]));
      DeleteEmptyKeys(root, key, view);
    }
  }
}

bool CInstaller::InstallServices() {
  if (Removing()) return true;
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.Get()) return false;
  for (const auto& row : m_package.Rows("SELECT `Name`, `DisplayName`, `ServiceType`, `StartType`, `ErrorControl`, "
                                        "`Arguments`, `Component_` FROM `ServiceInstall`")) {
    if (!Acts(row[6], EComponentAction::kInstall)) continue;
    const std::string program = FilePath(m_components[row[6]].key_path);
    const std::string command = "\"" + program + "\"" + (row[5].empty() ? "" : " " + Format(row[5]));
    if (!Journal({"service", row[0]})) return false;
    win::UniqueServiceHandle service(
        CreateServiceW(manager.Get(), W(row[0]).c_str(), W(Format(row[1])).c_str(), SERVICE_ALL_ACCESS,
                       static_cast<DWORD>(std::strtoul(row[2].c_str(), nullptr, 10)),
                       static_cast<DWORD>(std::strtoul(row[3].c_str(), nullptr, 10)),
                       static_cast<DWORD>(std::strtoul(row[4].c_str(), nullptr, 10)) & 0xFF, W(command).c_str(),
                       nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service.Get()) {
      Log("InstallServices: " + row[0] + " error " + std::to_string(GetLastError()));
      return false;
    }
  }
  return true;
}

void CInstaller::DeleteServices() {
  if (!Removing()) return;
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  for (const auto& row : m_package.Rows("SELECT `Name`, `Component_` FROM `ServiceInstall`")) {
    if (!Acts(row[1], EComponentAction::kRemove)) continue;
    win::UniqueServiceHandle service(OpenServiceW(manager.Get(), W(row[0]).c_str(), SERVICE_ALL_ACCESS));
    if (!service.Get()) continue;
    SERVICE_STATUS status{};
    ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
    DeleteService(service.Get());
  }
}

// The product's registration, the components it now uses, and a copy of
// its package for later removal and repair.
bool CInstaller::RegisterProduct() {
  if (Removing() || !Property("Installed").empty()) return true;
  const std::string code = Property("ProductCode");
  if (!Journal({"product", code})) return false;
  products::Registration product{code,
                                 Property("ProductName"),
                                 Property("ProductVersion"),
                                 Property("Manufacturer"),
                                 Property("INSTALLDIR"),
                                 Property("UpgradeCode"),
                                 {},
                                 {}};
  stdfs::path local;
  if (m_file && win::fs::HostPathOf(W(LocalPackagePath(code)), &local) == 0) {
    std::error_code ec;
    stdfs::create_directories(local.parent_path(), ec);
    if (m_file->WriteTo(local, [] { KillPoint("CopyLocalPackage"); })) product.local_package = LocalPackagePath(code);
    product.package_digest = m_file->Digest();
  }
  products::Register(product);
  for (const auto& [key, component] : m_components)
    if (!component.id.empty()) products::AddComponentUse(component.id, code);
  return true;
}

// An installed product whose kept package is gone (a removal cut short by
// an earlier installer that deleted it first) gets it back from the same
// package run again, so that it can be repaired and removed by its code:
// only the very package it was installed from, as this run read it.
void CInstaller::KeepPackageAgain() {
  const std::string code = Property("ProductCode");
  stdfs::path local;
  std::error_code ec;
  if (win::fs::HostPathOf(W(products::LocalPackageOf(code)), &local) == 0 && stdfs::exists(local, ec)) return;
  if (!m_file) return;
  const std::string digest = products::PackageDigestOf(code);
  if (digest.empty() || digest != m_file->Digest()) {
    Log("The package run is not the one " + code + " was installed from: its kept package is not put back");
    return;
  }
  if (win::fs::HostPathOf(W(LocalPackagePath(code)), &local) != 0) return;
  stdfs::create_directories(local.parent_path(), ec);
  if (!m_file->WriteTo(local)) return;
  products::SetLocalPackage(code, LocalPackagePath(code));
  Log("The kept package of " + code + " is put back");
}

bool CInstaller::RunCustomAction(const std::vector<std::string>& row) {
  const std::string& name = row[0];
  const DWORD type = static_cast<DWORD>(std::strtoul(row[1].c_str(), nullptr, 10));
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
    if (type & kCustomRollback) return Journal({"exe", name, Property(row[2]), Format(row[3])});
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
  // A rollback action is only written down, with its own copy of the
  // library: a later run may have to call it when this one is gone.
  const stdfs::path library = (type & kCustomRollback) && m_journal
                                  ? m_journal->Folder() / ("binary-" + row[2] + ".dll")
                                  : m_work / (row[2] + ".dll");
  if (!stdfs::exists(library) && !m_package.WriteBinary(row[2], library)) {
    Log("Custom action " + name + ": no library " + row[2]);
    return false;
  }
  if (type & kCustomRollback) return Journal({"dll", name, library.string(), row[3], Property(name)});
  win::msi::SessionOptions options;
  for (const auto& [key, value] : m_properties) options.properties[W(key)] = W(value);
  options.show_dialogs = ShowsMessages(Property("UILevel"));
  // A deferred action sees its data only, through CustomActionData.
  if (type & kCustomInScript) options.properties[u"CustomActionData"] = W(Property(name));
  options.log_file = m_log;
  MSIHANDLE session = win::msi::OpenInstallSession(options);
  UINT result = 0;
  const DWORD loaded = win::msi::RunCustomAction(session, W(library.string()), row[3], &result);
  // An immediate action's property changes belong to the installation.
  if (loaded == 0 && !(type & kCustomInScript)) {
    m_properties.clear();
    for (const auto& [key, value] : win::msi::SessionProperties(session)) m_properties[U(key)] = U(value);
  }
  MsiCloseHandle(session);
  if (loaded != 0) {
    Log("Custom action " + name + ": cannot call " + row[3] + " (error " + std::to_string(loaded) + ")");
    return (type & kCustomContinue) != 0;
  }
  Log("Action ended " + name + ". Return value " + std::to_string(result) + ".");
  return result == 0 || (type & kCustomContinue) != 0;
}

// The SelfReg table's libraries register (or unregister) themselves, those
// of the components this run installs (or removes).
bool CInstaller::SelfRegister(bool add) {
  for (const auto& row : m_package.Rows("SELECT `File_` FROM `SelfReg`")) {
    std::string component;
    for (const auto& file : m_package.Rows("SELECT `File`, `Component_` FROM `File`"))
      if (file[0] == row[0]) component = file[1];
    if (!Acts(component, add ? EComponentAction::kInstall : EComponentAction::kRemove)) continue;
    const std::u16string path = W(FilePath(row[0]));
    if (add && !Journal({"selfreg", U(path)})) return false;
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
  }
  return true;
}

// The installation can no longer be undone: what it kept aside goes. The
// products it replaces after this are as good as gone: their removals are
// written down first, so that a run cut short between the two is completed
// by the next one, and the replacement is one step.
bool CInstaller::EndInstallation() {
  if (m_journal && m_replacesAfterEnd) {
    for (const auto& code : ProductsToReplace()) {
      if (m_replacements.count(code) || !products::IsInstalled(code)) continue;
      auto removal = BeginRemoval(code, Property("ProductCode"));
      if (!removal) return false;
      m_replacements[code] = std::move(removal);
    }
  }
  if (m_journal) m_journal->Close();
  m_journal.reset();
  return true;
}

bool CInstaller::ConditionsReadable(const std::vector<std::vector<std::string>>& sequence) {
  const auto unset = [](const std::string&) { return std::string(); };
  for (const auto& row : sequence)
    if (!EvaluateCondition(row[1], unset)) {
      Log("The condition of " + row[0] + " cannot be read");
      return false;
    }
  for (const auto& row : m_package.Rows("SELECT `Condition` FROM `LaunchCondition`"))
    if (!EvaluateCondition(row[0], unset)) {
      Log("A launch condition cannot be read");
      return false;
    }
  return true;
}

std::string CInstaller::ConditionValue(const std::string& name) const {
  if (name.size() < 2 || name[0] != '$') return Property(name);
  auto it = m_components.find(name.substr(1));
  if (it == m_components.end() || it->second.action == EComponentAction::kNone) return "-1";
  return it->second.action == EComponentAction::kRemove ? "2" : "3";
}

bool CInstaller::Step(const std::string& action) {
  if (action == "FindRelatedProducts") return FindRelatedProducts();
  if (action == "LaunchConditions") return LaunchConditions();
  if (action == "RemoveExistingProducts") return RemoveExistingProducts();
  if (action == "InstallFinalize") return EndInstallation();
  if (action == "SelfRegModules") return Removing() || SelfRegister(true);
  if (action == "SelfUnregModules") {
    if (Removing()) SelfRegister(false);  // a library that cannot unregister does not stop a removal
    return true;
  }
  if (action == "InstallFiles") return InstallFiles();
  if (action == "RemoveFiles") return RemoveFiles();
  if (action == "WriteRegistryValues") return WriteRegistryValues();
  if (action == "RemoveRegistryValues") return RemoveRegistryValues(), true;
  if (action == "InstallServices") return InstallServices();
  if (action == "StopServices" || action == "DeleteServices") return DeleteServices(), true;
  if (action == "RegisterProduct") return RegisterProduct();
  for (const auto& row : m_package.Rows("SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`"))
    if (row[0] == action) return RunCustomAction(row);
  return true;  // a standard action with nothing to do here
}

int CInstaller::Run() {
  int lock = -1;
  if (!CRollbackJournal::MakeWorkFolder(stdfs::temp_directory_path(), kWorkPrefix, &m_work, &lock))
    return static_cast<int>(ERROR_INSTALL_FAILURE);
  for (const auto& row : m_package.Rows("SELECT `Property`, `Value` FROM `Property`"))
    if (!m_properties.count(row[0])) m_properties[row[0]] = row[1];
  const bool installed = products::IsInstalled(Property("ProductCode"));
  int result = 0;
  // A table that cannot be read would pass for an empty one and install
  // nothing: such a package is a bad one, refused before anything changes.
  if (std::string unreadable; !m_package.Readable(&unreadable)) {
    Log("The package cannot be read: " + unreadable);
    result = static_cast<int>(kPackageInvalid);
  }
  if (installed) m_properties["Installed"] = "1";
  if (Removing()) m_properties["REMOVE"] = "ALL";
  if (m_mode == EMode::kRepair && Property("REINSTALL").empty()) m_properties["REINSTALL"] = "ALL";
  if (!installed && m_mode != EMode::kInstall) result = static_cast<int>(kUnknownProduct);
  // The version properties that conditions test, from the machine's version.
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(&version)) {
    m_properties["VersionNT"] = std::to_string(version.dwMajorVersion * 100 + version.dwMinorVersion);
    m_properties["VersionNT64"] = m_properties["VersionNT"];
  }
  const auto sequence = m_package.Rows(
      "SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence` "
      "ORDER BY `Sequence`");
  if (result == 0 && !ConditionsReadable(sequence)) result = static_cast<int>(kPackageInvalid);
  ResolveFolders();
  PlanComponents();
  if (result == 0 && !m_package.Unreadable().empty()) {
    Log("The package cannot be read: " + m_package.Unreadable());
    result = static_cast<int>(kPackageInvalid);
  }
  if (result == 0 && !Removing()) {
    m_journal = CRollbackJournal::Begin(RollbackStore());
    if (!m_journal) result = static_cast<int>(ERROR_INSTALL_FAILURE);
  }
  // A removal is not undone but completed: should this run be killed, the
  // next one removes the product again from its kept package, as asked.
  if (result == 0 && Removing() && !m_removal) {
    m_removal = BeginRemoval(Property("ProductCode"), Property("UPGRADINGPRODUCTCODE"));
    if (!m_removal) result = static_cast<int>(ERROR_INSTALL_FAILURE);
  }
  for (const auto& row : sequence) {
    if (row[0] == "InstallFinalize") m_replacesAfterEnd = false;
    if (row[0] == "RemoveExistingProducts") m_replacesAfterEnd = true;
  }
  m_replacesAfterEnd = m_replacesAfterEnd && !Removing();
  CBasicUi ui(Property("UILevel"), Property("ProductName"), PackageActionTexts());
  unsigned done = 0;
  for (const auto& row : sequence) {
    if (result != 0) break;
    ++done;
    if (!EvaluateCondition(row[1], [this](const std::string& name) { return ConditionValue(name); }).value_or(false))
      continue;
    // Cancel pressed in the window ends the run as a failed step does:
    // everything done so far is undone.
    const bool cancelled = ui.Cancelled();
    if (!cancelled) {
      KillPoint(row[0]);
      Log("Action start: " + row[0]);
      ui.ActionStarted(row[0], done - 1, static_cast<unsigned>(sequence.size()));
    }
    if (cancelled || !Step(row[0])) {
      Log(cancelled ? "Cancelled by the user before: " + row[0] : "Action failed: " + row[0]);
      if (m_journal) RollBack(*m_journal, m_log);
      m_journal.reset();
      result = static_cast<int>(cancelled ? kErrorInstallUserExit : ERROR_INSTALL_FAILURE);
    } else if (!m_package.Unreadable().empty()) {
      // A step that met a table it could not read did only part of its work.
      Log("Action failed: " + row[0] + ": the package cannot be read: " + m_package.Unreadable());
      if (m_journal) RollBack(*m_journal, m_log);
      m_journal.reset();
      result = static_cast<int>(kPackageInvalid);
    }
  }
  EndInstallation();
  if (!Removing() && result == 0 && installed) KeepPackageAgain();
  // The registration goes before the kept package: a run cut short between
  // the two leaves only the package of a product no longer installed,
  // which the next run removes.
  if (Removing() && result == 0) {
    KillPoint("UnregisterProduct");
    products::Unregister(Property("ProductCode"));
    KillPoint("RemoveLocalPackage");
    stdfs::path local;
    if (win::fs::HostPathOf(W(LocalPackagePath(Property("ProductCode"))), &local) == 0) Delete(local);
  }
  if (m_removal) m_removal->Close();
  // Removals written down for a replacement that did not come to run.
  for (auto& [code, removal] : m_replacements)
    if (removal) removal->Close();
  CRollbackJournal::RemoveFolder(m_work);
  ::close(lock);
  Log("Installation ended with " + std::to_string(result));
  return result;
}

// One installation runs on the machine at a time (the lock lies in the
// machine's run-time folder). Before it starts, what killed runs left is
// settled: their installations rolled back, their removals completed,
// their scratch folders cleared.
class CInstallerLock {
 public:
  CInstallerLock() {
    const stdfs::path folder = win::PrefixPath("run");
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    m_fd = ::open((folder / "msiexec.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~CInstallerLock() {
    // The rollback store goes when nothing is left in it, as on Windows.
    std::error_code ec;
    if (m_fd >= 0) stdfs::remove(RollbackStore(), ec);
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// Removes once more, from the package kept at its installation (or the
// journal's copy of it), a product whose removal was killed, under the same
// journal; of one no longer registered only the kept package may be left.
void CompleteRemoval(std::unique_ptr<CRollbackJournal> journal, const stdfs::path& log) {
  const CRollbackJournal::Record removal = journal->Records().front();
  const std::string code = removal.size() > 1 ? removal[1] : std::string();
  stdfs::path local;
  std::error_code ec;
  if (code.empty()) return journal->Close();
  if (!products::IsInstalled(code)) {
    if (win::fs::HostPathOf(W(LocalPackagePath(code)), &local) == 0) Delete(local);
    return journal->Close();
  }
  if (win::fs::HostPathOf(W(products::LocalPackageOf(code)), &local) != 0 || !stdfs::exists(local, ec))
    local = journal->Folder() / kRemovalPackage;
  std::string error;
  auto package = CPackage::Open(local, &error);
  if (!package) {
    AppendLog(log, "The interrupted removal of " + code + " cannot be completed: " + error);
    return journal->Close();
  }
  std::map<std::string, std::string> properties = {{"OriginalDatabase", local.string()}, {"UILevel", "2"}};
  if (removal.size() > 2 && !removal[2].empty()) properties["UPGRADINGPRODUCTCODE"] = removal[2];
  CInstaller installer(*package, CInstaller::EMode::kRemove, std::move(properties), log);
  installer.ContinueRemoval(std::move(journal));
  const int result = installer.Run();
  AppendLog(log, "The interrupted removal of " + code + " ended with " + std::to_string(result));
}

// Installations are rolled back before removals are completed: a
// replacement whose installation was cut short as it ended is undone, and
// the removal written down for it then finds no product replacing the
// earlier one and leaves that as it is.
void RecoverAbandonedRuns(const stdfs::path& log) {
  std::vector<std::unique_ptr<CRollbackJournal>> removals;
  for (const auto& folder : CRollbackJournal::Abandoned(RollbackStore())) {
    auto journal = CRollbackJournal::Adopt(folder);
    if (!journal) continue;
    const auto& records = journal->Records();
    if (!records.empty() && records.front().front() == kRemovalRecord) {
      removals.push_back(std::move(journal));
    } else {
      AppendLog(log, "An interrupted installation is rolled back (" + folder.filename().string() + ")");
      RollBack(*journal, log);
    }
  }
  for (auto& journal : removals) {
    const auto& removal = journal->Records().front();
    if (removal.size() > 2 && !removal[2].empty() && !products::IsInstalled(removal[2])) {
      AppendLog(log, "An interrupted replacement is dropped (" + journal->Folder().filename().string() + ")");
      journal->Close();
      continue;
    }
    AppendLog(log, "An interrupted removal is completed (" + journal->Folder().filename().string() + ")");
    CompleteRemoval(std::move(journal), log);
  }
  for (const auto& folder : CRollbackJournal::AbandonedWorkFolders(stdfs::temp_directory_path(), kWorkPrefix))
    CRollbackJournal::RemoveFolder(folder);
  // Folders whose removal was cut short: no run owns them any more.
  CRollbackJournal::RemoveUnlockableRuns(RollbackStore());
  CRollbackJournal::RemoveUnlockable(stdfs::temp_directory_path(), kWorkPrefix);
}

int Main() {
  std::vector<std::u16string> args = win::process::SplitCommandLine(GetCommandLineW());
  CInstaller::EMode mode = CInstaller::EMode::kInstall;
  std::u16string package_name;
  stdfs::path log;
  std::map<std::string, std::string> properties;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string arg = U(args[i]);
    std::string lower = arg;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((lower == "/i" || lower == "/x") && i + 1 < args.size()) {
      mode = lower == "/x" ? CInstaller::EMode::kRemove : CInstaller::EMode::kInstall;
      package_name = args[++i];
    } else if (lower.rfind("/x", 0) == 0 && lower.size() > 2) {
      mode = CInstaller::EMode::kRemove;
      package_name = W(arg.substr(2));
    } else if (lower.rfind("/f", 0) == 0 && i + 1 < args.size() &&
               lower.find_first_not_of("pecdaoumsv", 2) == std::string::npos) {
      // A repair: every file and value put back, whatever the modes ask.
      mode = CInstaller::EMode::kRepair;
      properties["REINSTALL"] = "ALL";
      if (lower.size() > 2) properties["REINSTALLMODE"] = arg.substr(2);
      package_name = args[++i];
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
  if (mode == CInstaller::EMode::kInstall && properties.count("REINSTALL")) mode = CInstaller::EMode::kRepair;
  if (mode == CInstaller::EMode::kInstall && properties.count("REMOVE") && properties["REMOVE"] == "ALL")
    mode = CInstaller::EMode::kRemove;
  // Products are installed for every user of the machine: only the
  // administrator's elevated run may change it. Said before the lock, which
  // another account cannot take either and would be taken for a run in
  // progress.
  if (::geteuid() != 0) {
    std::fprintf(stderr,
                 "msiexec: installing, repairing or removing a product needs the administrator's rights, "
                 "which this run does not have\n");
    ReportFailure(ERROR_ACCESS_DENIED, properties.count("UILevel") ? properties["UILevel"] : "5");
    return static_cast<int>(ERROR_ACCESS_DENIED);
  }
  // The machine's logging policy asks for a log of every installation.
  std::u16string logging;
  if (log.empty() &&
      win::registry::GetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Microsoft\\Windows\\Installer", u"Logging",
                               &logging) == 0 &&
      !logging.empty()) {
    win::fs::HostPathOf(W(WindowsFolder()) + u"\\Temp\\MSI" + W(std::to_string(::getpid())) + u".LOG", &log);
    std::error_code ec;
    stdfs::create_directories(log.parent_path(), ec);
  }
  if (!properties.count("UILevel")) properties["UILevel"] = "5";
  if (package_name.empty()) {
    std::fprintf(stderr,
                 "usage: msiexec /i <package> | /f[modes] <package or product code> | "
                 "/x <package or product code> [/qn] [/l*v <log>]\n");
    return static_cast<int>(ERROR_INVALID_PARAMETER);
  }
  CInstallerLock lock;
  if (!lock.Held()) {
    std::fprintf(stderr, "msiexec: another installation is in progress\n");
    return static_cast<int>(kInstallAlreadyRunning);
  }
  RecoverAbandonedRuns(log);
  // A product code names the copy kept at its installation.
  if (package_name[0] == u'{') {
    const std::string local = products::LocalPackageOf(U(package_name));
    if (local.empty()) {
      ReportFailure(kUnknownProduct, properties["UILevel"]);
      return static_cast<int>(kUnknownProduct);
    }
    package_name = W(local);
  }
  const std::string ui_level = properties["UILevel"];
  stdfs::path host;
  std::string error;
  std::unique_ptr<CPackageFile> file;
  std::unique_ptr<CPackage> package;
  // The package is read once; the run reads, keeps and checks that copy.
  if (win::fs::HostPathOf(package_name, &host) == 0) file = CPackageFile::Read(host, &error);
  if (file) package = CPackage::Open(file->Path(), &error);
  if (!package) {
    if (!log.empty())
      win::msi::AppendInstallLog(log, "Cannot open the package " + U(package_name) + ": " +
                                          (error.empty() ? "the path cannot be reached" : error));
    ReportFailure(kPackageOpenFailed, ui_level);
    return static_cast<int>(kPackageOpenFailed);
  }
  properties["OriginalDatabase"] = host.string();
  CInstaller installer(*package, mode, std::move(properties), log);
  installer.KeepFrom(file.get());
  const int result = installer.Run();
  ReportFailure(static_cast<DWORD>(result), ui_level);
  return result;
}

}  // namespace

// Installer results (1603 and others) do not fit a host exit status:
// ExitProcess passes them whole to the process that waits.
int main() { ExitProcess(static_cast<UINT>(Main())); }
