// The File Extensions category's rules (see FileExtensionScanner.h).
#include "cleaner/rules/FileExtensionScanner.h"

#include "cleaner/FileReference.h"
#include "cleaner/RegistryAccess.h"
#include "cleaner/rules/CategoryScanners.h"
#include "win/errors.h"

namespace {

// Opens a key below HKLM or HKU for reading.
bool OpenKey(RegKeyHolder& holder, HKEY root, const std::u16string& path) {
  return holder.Open(root, path, KEY_READ) == ERROR_SUCCESS;
}

bool OpenSubkey(RegKeyHolder& holder, HKEY parent, const std::u16string& name) {
  return holder.Open(parent, name, KEY_READ) == ERROR_SUCCESS;
}

}  // namespace

CFileExtensionScanner::CFileExtensionScanner(INotifier* notifier, const FileNameSet& file_names,
                                             std::u16string classes_path, std::u16string applications_path,
                                             std::u16string file_exts_path)
    : m_notifier(notifier),
      m_file_names(file_names),
      m_classes_path(std::move(classes_path)),
      m_applications_path(std::move(applications_path)),
      m_file_exts_path(std::move(file_exts_path)) {}

std::u16string CFileExtensionScanner::ClassPath(const std::u16string& name) const {
  return JoinKeyPath(m_classes_path, name);
}

// Empty text goes straight to the reference check here, so callers must rule it out first, as
// CheckDefaultIcon and CheckShellCommands both do.
bool CFileExtensionScanner::IsBroken(const std::u16string& text) const {
  return IsInvalidFileReference(text, m_file_names) != 0;
}

// Works in two phases. The four member maps are cleared and refilled from the registry, then
// issues are emitted from them: extensions, ProgIDs, applications, then the users' lists. Clearing
// first keeps a second Run from reporting the findings of the first.
void CFileExtensionScanner::Run(RegistryIssueList& list) {
  m_extensions.clear();
  m_prog_ids.clear();
  m_applications.clear();
  m_user_lists.clear();
  // Names are gathered into sets before anything is judged, so a ProgID shared by several
  // extensions is checked once.
  NameSet extensions, prog_ids;
  CollectExtensions(extensions, prog_ids);
  for (const std::u16string& extension : extensions) m_extensions[extension] = CheckExtensionKey(extension);
  for (const std::u16string& prog_id : prog_ids) m_prog_ids[prog_id] = CheckProgIdKey(prog_id);
  ScanApplications();
  std::vector<std::u16string> hives;
  if (ListUserHives(hives) == ERROR_SUCCESS)
    for (const std::u16string& sid : hives) ScanUserFileExts(sid);

  EmitMapIssues(m_classes_path, m_extensions, list);
  EmitMapIssues(m_classes_path, m_prog_ids, list);
  EmitMapIssues(m_applications_path, m_applications, list);
  // The inner map also holds extensions whose list needs no rewrite, so only entries flagged
  // kReplaceValues become issues. The path is given without the SID, which is passed separately:
  // for ".abc" it is m_file_exts_path followed by "\.abc\OpenWithList".
  for (const auto& [sid, lists] : m_user_lists)
    for (const auto& [extension, actions] : lists)
      if (actions.flags == kReplaceValues)
        EmitUserIssue(sid, m_file_exts_path + u"\\" + extension + u"\\OpenWithList", actions, list);
}

// Fills both sets in one pass over the class store. If the store does not open, both stay empty
// and the two loops in Run have nothing to judge.
void CFileExtensionScanner::CollectExtensions(NameSet& extensions, NameSet& prog_ids) const {
  RegKeyHolder classes;
  if (!OpenKey(classes, HKEY_LOCAL_MACHINE, m_classes_path)) return;
  std::vector<std::u16string> names;
  EnumSubKeyNames(classes.Address(), names);
  for (const std::u16string& name : names) {
    if (!IsExtensionName(name)) continue;
    // The name is kept even when its key cannot be opened or has no default value;
    // CheckExtensionKey then returns empty actions for it.
    extensions.insert(name);
    RegKeyHolder extension;
    std::u16string prog_id;
    if (OpenSubkey(extension, classes.Get(), name) && win::registry::ReadString(extension.Get(), nullptr, prog_id) == 0)
      prog_ids.insert(prog_id);
  }
}

// The key is marked for deletion only after passing each test in turn; every early return leaves
// the actions empty, which means the key is kept. For example, ".abc" with default "abcfile" is
// deleted if the class key "abcfile" does not open and ".abc" has no Content Type,
// PersistentHandler or ShellEx.
IssueActions CFileExtensionScanner::CheckExtensionKey(const std::u16string& extension) const {
  IssueActions actions;
  RegKeyHolder key;
  if (!OpenKey(key, HKEY_LOCAL_MACHINE, ClassPath(extension))) return actions;
  std::u16string prog_id, content_type;
  if (win::registry::ReadString(key.Get(), nullptr, prog_id) != 0) return actions;
  RegKeyHolder probe;
  // An empty default names no ProgID, so the probe is skipped and the tests below decide.
  if (!prog_id.empty() && OpenKey(probe, HKEY_LOCAL_MACHINE, ClassPath(prog_id))) return actions;
  // Any Content Type that can be read keeps the key, whatever its text: the extension still
  // carries information without a ProgID.
  if (win::registry::ReadString(key.Get(), u"Content Type", content_type) == 0) return actions;
  if (OpenSubkey(probe, key.Get(), u"PersistentHandler") || OpenSubkey(probe, key.Get(), u"ShellEx")) return actions;
  actions.flags = kDeleteKey;
  return actions;
}

// Both checks append to the same actions, so one ProgID yields a single record with DefaultIcon
// listed ahead of any shell commands. A ProgID whose key is gone yields nothing here; that case is
// handled through the extension in CheckExtensionKey.
IssueActions CFileExtensionScanner::CheckProgIdKey(const std::u16string& prog_id) const {
  IssueActions actions;
  RegKeyHolder key;
  if (!OpenKey(key, HKEY_LOCAL_MACHINE, ClassPath(prog_id))) return actions;
  CheckDefaultIcon(key.Get(), actions);
  CheckShellCommands(key.Get(), actions);
  return actions;
}

void CFileExtensionScanner::ScanApplications() {
  RegKeyHolder applications;
  if (!OpenKey(applications, HKEY_LOCAL_MACHINE, m_applications_path)) return;
  std::vector<std::u16string> names;
  EnumSubKeyNames(applications.Address(), names);
  for (const std::u16string& name : names) m_applications[name] = CheckApplicationKey(name);
}

IssueActions CFileExtensionScanner::CheckApplicationKey(const std::u16string& name) const {
  IssueActions actions;
  RegKeyHolder key;
  if (!OpenKey(key, HKEY_LOCAL_MACHINE, JoinKeyPath(m_applications_path, name))) return actions;
  CheckDefaultIcon(key.Get(), actions);
  CheckShellCommands(key.Get(), actions);
  return actions;
}

void CFileExtensionScanner::CheckDefaultIcon(HKEY key, IssueActions& actions) const {
  RegKeyHolder icon;
  std::u16string text;
  if (!OpenSubkey(icon, key, u"DefaultIcon") || win::registry::ReadString(icon.Get(), nullptr, text) != 0) return;
  if (!text.empty() && IsBroken(text)) {
    // The flag is assigned, not combined. That works because CheckShellCommands, which shares
    // these actions, sets the same value.
    actions.flags = kDeleteSubkeys;
    actions.subkey_names.push_back(u"DefaultIcon");
  }
}

void CFileExtensionScanner::CheckShellCommands(HKEY key, IssueActions& actions) const {
  RegKeyHolder shell;
  if (!OpenSubkey(shell, key, u"shell")) return;
  std::vector<std::u16string> verbs;
  EnumSubKeyNames(shell.Address(), verbs);
  for (const std::u16string& verb : verbs) {
    RegKeyHolder command;
    std::u16string text;
    // A verb without a command subkey, or whose command has no readable default value, is skipped
    // and the remaining verbs are still judged.
    if (!OpenSubkey(command, shell.Get(), verb + u"\\command") ||
        win::registry::ReadString(command.Get(), nullptr, text) != 0)
      continue;
    if (!text.empty() && IsBroken(text)) {
      actions.flags = kDeleteSubkeys;
      // The name is relative to the key being judged and stops at the command: a broken "open"
      // verb gives "shell\open\command", leaving the verb key itself out of the list.
      actions.subkey_names.push_back(u"shell\\" + verb + u"\\command");
    }
  }
}

void CFileExtensionScanner::ScanUserFileExts(const std::u16string& sid) {
  NameMap<IssueActions> lists;
  RegKeyHolder file_exts;
  if (OpenKey(file_exts, HKEY_USERS, sid + u"\\" + m_file_exts_path)) {
    std::vector<std::u16string> names;
    EnumSubKeyNames(file_exts.Address(), names);
    for (const std::u16string& name : names) lists[name] = CheckOpenWithList(sid, name);
  }
  // Stored even when the user has no such key, in which case the inner map is empty and Run emits
  // nothing for this SID.
  m_user_lists[sid] = std::move(lists);
}

IssueActions CFileExtensionScanner::CheckOpenWithList(const std::u16string& sid,
                                                      const std::u16string& extension) const {
  RegKeyHolder list;
  if (!OpenKey(list, HKEY_USERS, sid + u"\\" + m_file_exts_path + u"\\" + extension + u"\\OpenWithList"))
    return IssueActions();
  // The callback tells CheckMruList which entries are sound: an entry counts as sound when a key
  // of that name opens below the machine's applications path.
  return CheckMruList(list.Get(), [&](const std::u16string& application) {
    RegKeyHolder probe;
    return OpenKey(probe, HKEY_LOCAL_MACHINE, JoinKeyPath(m_applications_path, application));
  });
}

void ScanFileExtensions(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys,
                        RegistryIssueList& list) {
  // The keys are positional: class store, applications, then the per-user extensions path. With
  // fewer than three the scan is skipped and the list stays untouched.
  if (keys.size() < 3) return;
  CFileExtensionScanner(notifier, file_names, keys[0], keys[1], keys[2]).Run(list);
}
