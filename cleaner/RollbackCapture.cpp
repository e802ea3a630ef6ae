// The rollback save's capture of what a clean will change, and the roll
// back that writes a capture back (see RegistryFixer.h, RollbackFile.h).
#include <cstring>

#include "cleaner/RegistryAccess.h"
#include "cleaner/RegistryFixer.h"
#include "cleaner/RollbackFile.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/security.h"
#include "win/uniquehandle.h"

namespace {

// Deeper trees than Windows allows keys (512 levels) are not captured.
constexpr int kMaxCaptureDepth = 512;
// Read, set values, create subkeys.
constexpr REGSAM kApplyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// Opens a key to read what it holds. A key that refuses the administrators
// reading fails the save, and so the clean is skipped: nothing is deleted
// that could not be given back, and the key stays as it was.
LSTATUS OpenForCapture(RegKeyHolder& holder, DWORD root, const std::u16string& path) {
  return holder.Open(RootKeyFromCode(root), path, KEY_READ);
}

DWORD CaptureTree(DWORD root, const std::u16string& path, RollbackList& list, int depth) {
  if (depth > kMaxCaptureDepth) return ERROR_INVALID_DATA;
  std::vector<std::u16string> value_names, subkey_names;
  {
    RegKeyHolder key;
    LSTATUS status = OpenForCapture(key, root, path);
    if (status != ERROR_SUCCESS) return status;
    EnumValueNames(key.Address(), value_names);
    EnumSubKeyNames(key.Address(), subkey_names);
  }
  RollbackRecord record;
  record.root = root;
  record.key_path = path;
  DWORD error = ReadKeySecurityText(RootKeyFromCode(root), path, record.security);
  if (error != ERROR_SUCCESS) return error;
  for (const std::u16string& name : value_names) {
    error = CaptureValue(root, path, name, record);
    if (error != ERROR_SUCCESS) return error;
  }
  list.records.push_back(std::move(record));
  for (const std::u16string& name : subkey_names) {
    error = CaptureTree(root, JoinKeyPath(path, name), list, depth + 1);
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

// Opens (or makes) a record's key. A key saved whole is re-created with its
// saved security, and one that is still there gets it back (a clean stopped
// between taking a key over and deleting it leaves it with another owner
// and list); a key whose values only were saved gets the default security
// of a new key, as an empty text would otherwise leave it with no access
// list at all.
DWORD OpenRecordKey(const RollbackRecord& record, RegKeyHolder& holder) {
  const HKEY root = RootKeyFromCode(record.root);
  if (!record.security.empty()) {
    const DWORD error = CreateKeyWithSecurity(holder, root, record.key_path, record.security, kApplyAccess);
    if (error != ERROR_SUCCESS) return error;
    return ResetKeySecurity(root, record.key_path, record.security);
  }
  LSTATUS status = holder.Create(root, record.key_path, 0, kApplyAccess);
  if (status == ERROR_ACCESS_DENIED) status = OpenKeyTakingOwnership(holder, root, record.key_path, kApplyAccess);
  return status;
}

// Writes one record back. A value already gone where the record deletes it
// is what the record wants (the clean was stopped before writing it), so
// only other failures count; every step is tried, the first failure kept.
DWORD ApplyRecord(const RollbackRecord& record) {
  RegKeyHolder key;
  DWORD error = OpenRecordKey(record, key);
  if (!key.Get()) return error;
  for (const std::u16string& name : record.names_to_delete) {
    const LSTATUS status = RegDeleteValueW(key.Get(), name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && error == ERROR_SUCCESS) error = status;
  }
  for (const RegistryValue& value : record.values) {
    const LSTATUS status =
        RegSetValueExW(key.Get(), value.name.c_str(), 0, value.type, value.data.empty() ? nullptr : value.data.data(),
                       static_cast<DWORD>(value.data.size()));
    if (status != ERROR_SUCCESS && error == ERROR_SUCCESS) error = status;
  }
  return error;
}

}  // namespace

void AppendPlannedChanges(const RegistryIssueList& list, std::vector<PlannedChange>& planned) {
  for (const RegistryIssue& issue : list) {
    PlannedChange change;
    change.root = issue.root;
    change.key_path = issue.key_path;
    // A combination of bits (only a client's selection holds one) keeps all
    // its lists, so that every part of it is saved.
    change.actions.flags = issue.actions.flags;
    if (issue.actions.flags != kDeleteKey) {
      if (issue.actions.flags & kDeleteSubkeys) change.actions.subkey_names = issue.actions.subkey_names;
      if (issue.actions.flags & kDeleteValues) change.actions.value_names = issue.actions.value_names;
      if (issue.actions.flags & kReplaceValues) change.actions.new_values = issue.actions.new_values;
    }
    planned.push_back(std::move(change));
  }
}

DWORD CaptureValue(DWORD root, const std::u16string& path, const std::u16string& name, RollbackRecord& record) {
  RegKeyHolder key;
  LSTATUS status = OpenForCapture(key, root, path);
  if (status != ERROR_SUCCESS) return status;
  DWORD type = 0, size = 0;
  status = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  // Values without data are captured too: the clean deletes them as well.
  RegistryValue value;
  value.name = name;
  value.type = type;
  value.data.assign(size, 0);
  if (size) {
    status = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, value.data.data(), &size);
    if (status != ERROR_SUCCESS) return status;
    value.type = type;
    value.data.resize(size);
  }
  record.values.push_back(std::move(value));
  return ERROR_SUCCESS;
}

DWORD CaptureKeyTree(DWORD root, const std::u16string& path, RollbackList& list) {
  return CaptureTree(root, path, list, 0);
}

DWORD CaptureChanges(const std::vector<PlannedChange>& planned, RollbackList& list) {
  for (const PlannedChange& change : planned) {
    const DWORD flags = change.actions.flags;
    DWORD error = ERROR_SUCCESS;
    if (flags == 0) continue;
    if (flags == kDeleteKey) {
      error = CaptureKeyTree(change.root, change.key_path, list);
      if (error != ERROR_SUCCESS) return error;
      continue;
    }
    if (flags & kDeleteSubkeys) {
      for (const std::u16string& name : change.actions.subkey_names) {
        error = CaptureKeyTree(change.root, JoinKeyPath(change.key_path, name), list);
        if (error != ERROR_SUCCESS) return error;
      }
    }
    if (flags & kDeleteValues) {
      RollbackRecord record;
      record.root = change.root;
      record.key_path = change.key_path;
      for (const std::u16string& name : change.actions.value_names) {
        error = CaptureValue(change.root, change.key_path, name, record);
        if (error != ERROR_SUCCESS) return error;
      }
      list.records.push_back(std::move(record));
    }
    if (flags & kReplaceValues) {
      std::vector<std::u16string> current;
      {
        RegKeyHolder key;
        LSTATUS status = OpenForCapture(key, change.root, change.key_path);
        if (status != ERROR_SUCCESS) return status;
        EnumValueNames(key.Address(), current);
      }
      RollbackRecord record;
      record.root = change.root;
      record.key_path = change.key_path;
      // The default value is never deleted at roll back.
      for (const NewValue& value : change.actions.new_values)
        if (!value.first.empty()) record.names_to_delete.push_back(value.first);
      for (const std::u16string& name : current) {
        error = CaptureValue(change.root, change.key_path, name, record);
        if (error != ERROR_SUCCESS) return error;
      }
      list.records.push_back(std::move(record));
    }
  }
  return ERROR_SUCCESS;
}

DWORD RollbackList::Apply(std::vector<RollbackFailure>* failures) const {
  DWORD first = ERROR_SUCCESS;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const DWORD error = ApplyRecord(records[i]);
    if (error == ERROR_SUCCESS) continue;
    if (first == ERROR_SUCCESS) first = error;
    if (failures) failures->push_back({i, records[i].root, records[i].key_path, error});
  }
  return first;
}
