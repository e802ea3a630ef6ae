// The rules of Startup, Shared DLLs, Fonts, Application Info, Shared
// Folders, Help Files and MRU List (see OtherCategoryScanners.h).
#include "cleaner/rules/OtherCategoryScanners.h"

#include "cleaner/FileReference.h"
#include "cleaner/RegistryAccess.h"
#include "cleaner/rules/CategoryScanners.h"
#include "win/errors.h"

namespace {

// The path is fixed here because ScanSharedFolders ignores the key set it is given.
constexpr char16_t kSharesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\Shares";

// Empty text and UNC paths are never reported; they are ruled out before the reference check,
// whose nonzero result means broken.
bool IsBroken(const std::u16string& text, const FileNameSet& file_names) {
  return !text.empty() && !IsUncPath(text) && IsInvalidFileReference(text, file_names) != 0;
}

// Takes the handle by value, so the address passed on is that of a local copy and the caller's
// handle variable cannot be changed. The names are copied out before any value is judged.
std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  EnumValueNames(&key, names);
  return names;
}

// Sets the flag together with the name, so actions built here carry kDeleteValues exactly when
// they list at least one value.
void ListValue(IssueActions& actions, const std::u16string& name) {
  actions.flags = kDeleteValues;
  actions.value_names.push_back(name);
}

}  // namespace

// Treats each value's data as the file reference and reports the value's name. Values that cannot
// be read as strings are skipped. Startup and Fonts both use this check.
IssueActions CheckValueDataFiles(HKEY key, const FileNameSet& file_names) {
  IssueActions actions;
  for (const std::u16string& name : ValueNames(key)) {
    std::u16string data;
    if (win::registry::ReadString(key, name.c_str(), data) == 0 && IsBroken(data, file_names)) ListValue(actions, name);
  }
  return actions;
}

// Here the value's name is itself the file path, as in Shared DLLs, so the data is never read. A
// value named "C:\Gone\gone.dll" is judged by that name and listed under it.
IssueActions CheckValueNameFiles(HKEY key, const FileNameSet& file_names) {
  IssueActions actions;
  for (const std::u16string& name : ValueNames(key))
    if (IsBroken(name, file_names)) ListValue(actions, name);
  return actions;
}

IssueActions CheckHelpFileValues(HKEY key, const FileNameSet& file_names) {
  IssueActions actions;
  for (const std::u16string& name : ValueNames(key)) {
    std::u16string folder;
    if (win::registry::ReadString(key, name.c_str(), folder) != 0) continue;
    // The value holds the folder of the help file its name names; a folder
    // written without its closing backslash names the same folder.
    if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
    // "app.hlp" with data "C:\Help" is judged as "C:\Help\app.hlp". With empty data no backslash
    // is added, so the bare name "app.hlp" is judged.
    if (IsBroken(folder + name, file_names)) ListValue(actions, name);
  }
  return actions;
}

// Judges subkeys, not values: each one's default value names the program, and a broken one puts
// the whole subkey on the delete list. Subkeys that do not open or have no readable default are
// passed over.
IssueActions CheckAppPathSubkeys(HKEY key, const FileNameSet& file_names) {
  IssueActions actions;
  std::vector<std::u16string> names;
  EnumSubKeyNames(&key, names);
  for (const std::u16string& name : names) {
    RegKeyHolder application;
    std::u16string program;
    if (application.Open(key, name, KEY_READ) != ERROR_SUCCESS ||
        win::registry::ReadString(application.Get(), nullptr, program) != 0)
      continue;
    if (IsBroken(program, file_names)) {
      actions.flags = kDeleteSubkeys;
      actions.subkey_names.push_back(name);
    }
  }
  return actions;
}

// Each share is a multi-string value whose lines have the form "Name=data". The folder is taken
// from the "Path=" line and tested directly with GetFolderState, so no file-name set is needed.
IssueActions CheckShares(HKEY key) {
  IssueActions actions;
  for (const std::u16string& name : ValueNames(key)) {
    std::vector<std::u16string> lines;
    if (win::registry::ReadMultiString(key, name.c_str(), lines) != 0) continue;
    for (const std::u16string& line : lines) {
      // The comparison is case-sensitive. A line shorter than five characters is compared as it is
      // and simply differs, so substr(5) runs only on lines that begin with the whole prefix;
      // "Path=C:\Data" gives "C:\Data".
      if (line.compare(0, 5, u"Path=") != 0) continue;
      const std::u16string folder = line.substr(5);
      // A share with an empty path names no folder that could be gone, so it is kept.
      if (!folder.empty() && GetFolderState(folder) != 0) ListValue(actions, name);
      // Only the first "Path=" line counts, which also keeps a share from being listed twice.
      break;
    }
  }
  return actions;
}

// The callback answers whether an entry is sound, the opposite sense of IsBroken above. Empty
// commands count as sound, so they alone cause no rewrite.
IssueActions CheckRunMru(HKEY key, const FileNameSet& file_names) {
  return CheckMruList(key, [&](const std::u16string& command) {
    return command.empty() || IsInvalidFileReference(command, file_names) == 0;
  });
}

CStartupScanner::CStartupScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string user_key_path,
                                 std::u16string machine_key_path)
    : m_notifier(notifier),
      m_file_names(file_names),
      m_user_key_path(std::move(user_key_path)),
      m_machine_key_path(std::move(machine_key_path)) {}

// Judges every listed user hive and then the machine key, and only afterwards emits: users first,
// machine last. Both finding members are reset at the start so that a repeated Run does not carry
// over results for hives or keys that no longer open.
void CStartupScanner::Run(RegistryIssueList& list) {
  m_user_findings.clear();
  m_machine_findings.Reset();
  std::vector<std::u16string> hives;
  if (ListUserHives(hives) == ERROR_SUCCESS) {
    for (const std::u16string& sid : hives) {
      RegKeyHolder key;
      // The SID is part of the path only for opening below HKEY_USERS; a hive without the key gets
      // no map entry. The issue later carries the SID and the bare key path separately.
      if (key.Open(HKEY_USERS, sid + u"\\" + m_user_key_path, KEY_READ) == ERROR_SUCCESS)
        m_user_findings[sid] = CheckValueDataFiles(key.Get(), m_file_names);
    }
  }
  RegKeyHolder machine;
  if (machine.Open(HKEY_LOCAL_MACHINE, m_machine_key_path, KEY_READ) == ERROR_SUCCESS)
    m_machine_findings = CheckValueDataFiles(machine.Get(), m_file_names);
  for (const auto& [sid, actions] : m_user_findings) EmitUserIssue(sid, m_user_key_path, actions, list);
  EmitMachineIssue(m_machine_key_path, m_machine_findings, list);
}

// The check is called without a null test in Run, so it must not be null. CTwoKeyScanner, by
// contrast, accepts null checks.
CSingleKeyScanner::CSingleKeyScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string key_path,
                                     Check check)
    : m_notifier(notifier), m_file_names(file_names), m_key_path(std::move(key_path)), m_check(check) {}

void CSingleKeyScanner::Run(RegistryIssueList& list) {
  m_findings.Reset();
  RegKeyHolder key;
  // If the key does not open, the findings stay as Reset left them and that empty result is what
  // gets emitted.
  if (key.Open(HKEY_LOCAL_MACHINE, m_key_path, KEY_READ) == ERROR_SUCCESS)
    m_findings = m_check(key.Get(), m_file_names);
  EmitMachineIssue(m_key_path, m_findings, list);
}

CTwoKeyScanner::CTwoKeyScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string first_key_path,
                               std::u16string second_key_path, Check first_check, Check second_check)
    : m_notifier(notifier),
      m_file_names(file_names),
      m_first_key_path(std::move(first_key_path)),
      m_second_key_path(std::move(second_key_path)),
      m_first_check(first_check),
      m_second_check(second_check) {}

// The two keys are independent: failure to open one does not stop the other from being judged.
// Issues for the first key are emitted ahead of those for the second.
void CTwoKeyScanner::Run(RegistryIssueList& list) {
  m_first_findings.Reset();
  m_second_findings.Reset();
  RegKeyHolder first;
  if (first.Open(HKEY_LOCAL_MACHINE, m_first_key_path, KEY_READ) == ERROR_SUCCESS && m_first_check)
    m_first_findings = m_first_check(first.Get(), m_file_names);
  RegKeyHolder second;
  // CAppInfoScanner passes a null second check, so for it this condition fails after the open and
  // the second findings remain empty.
  if (second.Open(HKEY_LOCAL_MACHINE, m_second_key_path, KEY_READ) == ERROR_SUCCESS && m_second_check)
    m_second_findings = m_second_check(second.Get(), m_file_names);
  EmitMachineIssue(m_first_key_path, m_first_findings, list);
  EmitMachineIssue(m_second_key_path, m_second_findings, list);
}

CSharedFoldersScanner::CSharedFoldersScanner(INotifier* notifier) : m_notifier(notifier) {}

void CSharedFoldersScanner::Run(RegistryIssueList& list) {
  m_findings.Reset();
  RegKeyHolder shares;
  if (shares.Open(HKEY_LOCAL_MACHINE, kSharesKey, KEY_READ) == ERROR_SUCCESS) m_findings = CheckShares(shares.Get());
  EmitMachineIssue(kSharesKey, m_findings, list);
}

CMruScanner::CMruScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string key_path)
    : m_notifier(notifier), m_file_names(file_names), m_key_path(std::move(key_path)) {}

// Only user hives are visited; there is no machine counterpart as in CStartupScanner.
void CMruScanner::Run(RegistryIssueList& list) {
  m_user_findings.clear();
  std::vector<std::u16string> hives;
  if (ListUserHives(hives) == ERROR_SUCCESS) {
    for (const std::u16string& sid : hives) {
      RegKeyHolder key;
      if (key.Open(HKEY_USERS, sid + u"\\" + m_key_path, KEY_READ) == ERROR_SUCCESS)
        m_user_findings[sid] = CheckRunMru(key.Get(), m_file_names);
    }
  }
  for (const auto& [sid, actions] : m_user_findings) EmitUserIssue(sid, m_key_path, actions, list);
}

// The category loop's scans.
void ScanStartup(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list) {
  // Order matters: keys[0] is the per-user path and keys[1] the machine path. The scanners below
  // also take their keys by position, and with too few keys they add nothing to the list.
  if (keys.size() >= 2) CStartupScanner(notifier, file_names, keys[0], keys[1]).Run(list);
}

void ScanSharedDlls(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list) {
  if (!keys.empty()) CSharedDllsScanner(notifier, file_names, keys[0]).Run(list);
}

void ScanFonts(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list) {
  if (!keys.empty()) CFontsScanner(notifier, file_names, keys[0]).Run(list);
}

void ScanAppInfo(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list) {
  if (keys.size() >= 2) CAppInfoScanner(notifier, file_names, keys[0], keys[1]).Run(list);
}

// Neither the file names nor the key set is used: the shares path is a constant and folders are
// looked up directly.
void ScanSharedFolders(INotifier* notifier, const FileNameSet&, const KeySet&, RegistryIssueList& list) {
  CSharedFoldersScanner(notifier).Run(list);
}

void ScanHelpFiles(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list) {
  if (keys.size() >= 2) CHelpFilesScanner(notifier, file_names, keys[0], keys[1]).Run(list);
}

void ScanMruList(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list) {
  if (!keys.empty()) CMruScanner(notifier, file_names, keys[0]).Run(list);
}
