// The clean pass, the rollback save and the roll back (see RegistryFixer.h).
#include "cleaner/RegistryFixer.h"

#include "cleaner/RegistryAccess.h"
#include "cleaner/ScanUtilities.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/strings.h"
#include "win/sync.h"

namespace {

// Deeper trees than Windows allows keys (512 levels) are not deleted.
constexpr int kMaxDeleteDepth = 512;

// Opens a key for every change, taking ownership for the moment of the open
// when its list refuses the administrators.
LSTATUS OpenForChange(RegKeyHolder& holder, HKEY root, const std::u16string& path) {
  LSTATUS status = holder.Open(root, path, KEY_ALL_ACCESS);
  if (status == ERROR_ACCESS_DENIED) status = OpenKeyTakingOwnership(holder, root, path, KEY_ALL_ACCESS);
  return status;
}

// Value names match without regard to case, as the registry's do.
bool IsNewValueName(const NewValueList::List& values, const std::u16string& name) {
  for (const NewValue& value : values)
    if (_wcsicmp(value.first.c_str(), name.c_str()) == 0) return true;
  return false;
}

LSTATUS DeleteTree(HKEY parent, const std::u16string& name, int depth) {
  if (depth > kMaxDeleteDepth) return ERROR_INVALID_DATA;
  if (name.empty()) return ERROR_INVALID_PARAMETER;  // would name the parent itself
  {
    RegKeyHolder key;
    LSTATUS status = OpenForChange(key, parent, name);
    if (status != ERROR_SUCCESS) return status;
    std::vector<std::u16string> subkeys;
    EnumSubKeyNames(key.Address(), subkeys);
    for (const std::u16string& subkey : subkeys) {
      status = DeleteTree(key.Get(), subkey, depth + 1);
      if (status != ERROR_SUCCESS) return status;
    }
  }
  // The plain delete first; ownership is taken only when the key's list
  // refuses it, and given back when the delete fails all the same.
  LSTATUS status = RegDeleteKeyW(parent, name.c_str());
  if (status != ERROR_ACCESS_DENIED) return status;
  if (!CanTakeOwnership()) return ERROR_ACCESS_DENIED;
  KeySecurity saved;
  if (TakeKeyOwnership(parent, name, saved) != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
  status = RegDeleteKeyW(parent, name.c_str());
  if (status != ERROR_SUCCESS) RestoreKeySecurity(parent, name, saved);
  return status;
}

}  // namespace

bool CRegistryFixer::StopRequested() const { return WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0; }

void CRegistryFixer::Report(LONG code) {
  if (m_notifier) m_notifier->Notify(code, 0, std::u16string());
}

LONG CRegistryFixer::Clean(const CRegCleanerAdvice& advice, CRegCleanerAdvice& results) {
  for (size_t i = 0; i < kCategoryCount; ++i) {
    if (StopRequested()) continue;
    Report(kCleanCategoryStarted + 2 * static_cast<LONG>(i));
    CleanCategory(advice.lists[i], results.lists[i]);
    Report(kCleanCategoryDone + 2 * static_cast<LONG>(i));
  }
  return 0;
}

void CRegistryFixer::CleanCategory(const RegistryIssueList& list, RegistryIssueList& results) {
  for (const RegistryIssue& issue : list)
    if (ApplyRegistryIssue(issue) == ERROR_SUCCESS) results.push_back(issue);
}

LONG CRegistryFixer::SaveRollback(const CRegCleanerAdvice& advice, const std::u16string& path) {
  Report(kRollbackSaveStarted);
  if (StopRequested()) return 0;
  std::vector<PlannedChange> planned;
  for (const RegistryIssueList& list : advice.lists) AppendPlannedChanges(list, planned);
  if (StopRequested()) return 0;
  RollbackList capture;
  DWORD error = CaptureChanges(planned, capture);
  if (error != ERROR_SUCCESS) return static_cast<LONG>(error);
  if (StopRequested()) return 0;
  if (!capture.records.empty()) {
    error = capture.WriteToFile(path);
    if (error != ERROR_SUCCESS) return static_cast<LONG>(error);
  } else {
    DeleteFileW(path.c_str());
  }
  Report(kRollbackSaved);
  return 0;
}

LONG CRegistryFixer::RollBack(const std::u16string& path, std::vector<RollbackFailure>* failures) {
  Report(kRollbackApplyStarted);
  RollbackList list;
  const LONG status = list.ReadFromFile(path);
  if (status != 0) return status;
  if (StopRequested()) return 0;
  const DWORD error = list.Apply(failures);
  if (error != ERROR_SUCCESS) return static_cast<LONG>(error);
  Report(kRollbackApplied);
  return 0;
}

LSTATUS DeleteKeyTree(HKEY parent, const std::u16string& name) { return DeleteTree(parent, name, 0); }

LSTATUS ApplyRegistryIssue(const RegistryIssue& issue) {
  const IssueActions& actions = issue.actions;
  const HKEY root = RootKeyFromCode(issue.root);
  if (actions.flags == 0) return ERROR_SUCCESS;
  if (actions.flags == kDeleteKey) {
    std::vector<std::u16string> parts;
    SplitText(issue.key_path, u"\\", parts);
    if (parts.empty()) return ERROR_SUCCESS;
    const std::u16string name = parts.back();
    parts.pop_back();
    std::u16string parent_path;
    for (const std::u16string& part : parts) parent_path += (parent_path.empty() ? u"" : u"\\") + part;
    RegKeyHolder parent;
    LSTATUS status = OpenForChange(parent, root, parent_path);
    if (status != ERROR_SUCCESS) return status;
    return DeleteKeyTree(parent.Get(), name);
  }
  if (actions.flags & kDeleteSubkeys) {
    RegKeyHolder key;
    LSTATUS status = OpenForChange(key, root, issue.key_path);
    if (status != ERROR_SUCCESS) return status;
    for (const std::u16string& name : actions.subkey_names) {
      status = DeleteKeyTree(key.Get(), name);
      if (status != ERROR_SUCCESS) return status;
    }
  }
  if (actions.flags & kDeleteValues) {
    RegKeyHolder key;
    LSTATUS status = OpenForChange(key, root, issue.key_path);
    if (status != ERROR_SUCCESS) return status;
    for (const std::u16string& name : actions.value_names) {
      status = RegDeleteValueW(key.Get(), name.c_str());
      if (status != ERROR_SUCCESS) return status;
    }
  }
  if (actions.flags & kReplaceValues) {
    RegKeyHolder key;
    LSTATUS status = OpenForChange(key, root, issue.key_path);
    if (status != ERROR_SUCCESS) return status;
    std::vector<std::u16string> current;
    EnumValueNames(key.Address(), current);
    // The new list is whole before anything of the old one goes, so that a
    // clean stopped at any point leaves the new values, or the old ones
    // that the rollback file holds, never a key stripped of both.
    for (const NewValue& value : actions.new_values) {
      status =
          RegSetValueExW(key.Get(), value.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.second.c_str()),
                         static_cast<DWORD>((value.second.size() + 1) * sizeof(char16_t)));
      if (status != ERROR_SUCCESS) return status;
    }
    for (const std::u16string& name : current) {
      if (IsNewValueName(actions.new_values, name)) continue;
      status = RegDeleteValueW(key.Get(), name.c_str());
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
    }
  }
  return ERROR_SUCCESS;
}
