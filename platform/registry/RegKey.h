// Open registry keys and the views the Reg... API shows of the hives.
//
// A key is named logically by a root (HKLM, HKU, the merged HKCR, or an
// always-empty root for the performance and dynamic-data keys) and a path
// below it; HKCU is HKU\<current SID> and HKCC is
// HKLM\SYSTEM\CurrentControlSet\Hardware Profiles\Current. The logical name
// maps to a key of one hive, with two links:
//   HKU\<SID>\Software\Classes       -> the root of the hive HKU\<SID>_Classes
//   HKCR\<path>                      -> HKCU\Software\Classes\<path> for reading,
//                                       else HKLM\SOFTWARE\Classes\<path>, which
//                                       also receives every write.
// KEY_WOW64_32KEY rewrites the logical path into the 32-bit view before the
// mapping (HKLM\SOFTWARE\X -> HKLM\SOFTWARE\Wow6432Node\X, and the COM class
// keys under Classes likewise); without it Wow6432Node is an ordinary key.
#pragma once

#include <memory>
#include <mutex>

#include "platform/registry/Hive.h"
#include "platform/registry/KeyName.h"
#include "platform/security/Descriptor.h"
#include "win/handles.h"
#include "win/registry.h"

namespace win::registry {

enum class ERoot { Machine, Users, Classes, Empty };

// A key of one hive: the hive, its key id (0 when the key does not exist)
// and its path inside the hive.
struct CHiveKey {
  std::shared_ptr<CHive> hive;
  KeyId id = 0;
  KeyPath path;
};

class CRegKey : public win::KObject {
 public:
  const char* TypeName() const override { return "Key"; }

  ERoot root = ERoot::Empty;
  KeyPath path;  // logical path below the root, in the view it was opened in
  REGSAM access = KEY_ALL_ACCESS;
  bool users_root = false;  // HKEY_USERS itself: its subkeys are the hives
  CHiveKey main;            // the key (HKCR: the HKLM\SOFTWARE\Classes side)
  CHiveKey user;            // HKCR only: the user's Classes side
  std::mutex mutex;         // guards `main` while a write makes it exist (HKCR, HKCC)

  bool Allows(REGSAM right) const { return (access & right) == right; }
  // A closed handle ends the change notifications registered on it.
  void OnHandleClosed() override;
};

using CRegKeyPtr = std::shared_ptr<CRegKey>;

// Makes the change-notification watcher look at its registrations again
// (a key handle was closed); nothing when no notification was ever asked.
void WakeNotifyWatcher();

// Maps generic rights and MAXIMUM_ALLOWED onto key rights; ERROR_INVALID_PARAMETER
// for both view flags at once.
LSTATUS NormalizeAccess(REGSAM sam, REGSAM* access);

// The key behind a handle (predefined or opened); ERROR_INVALID_HANDLE if none.
LSTATUS KeyFromHandle(HKEY handle, CRegKeyPtr* key);

// Opens (or with `create`, creates with every missing key on the way) the
// key at `relative` below `base`. `created` tells whether the last key was new.
// The open checks the key's security for `sam` (REG_OPTION_BACKUP_RESTORE in
// `options` counts the backup and restore privileges); a new key gets
// `new_descriptor`'s parts.
LSTATUS OpenRelative(const CRegKey& base, std::u16string_view relative, REGSAM sam, bool create,
                     std::u16string_view klass, CRegKeyPtr* out, bool* created, DWORD options = 0,
                     const security::CDescriptor* new_descriptor = nullptr);

// The logical path of a key after applying the view flags in `sam`.
void ApplyView(ERoot root, REGSAM sam, KeyPath* path);

// Where a logical key lives: hive and path inside it (no look-up of the key
// itself). With `for_write` the link key Software\Classes is made in the
// user's hive when the path crosses it.
LSTATUS MapToHive(ERoot root, const KeyPath& logical, bool for_write, std::shared_ptr<CHive>* hive, KeyPath* in_hive);

// How keys are made: each new key takes its parent's inheritable entries
// (security::InheritForChild) with the process's default owner, the last
// one `explicit_descriptor`'s parts where given. With `check`, a parent
// must grant the caller KEY_CREATE_SUB_KEY (ERROR_ACCESS_DENIED otherwise);
// `backup_restore` counts the enabled backup and restore privileges.
struct CNewKeys {
  bool check = true;
  bool backup_restore = false;
  const security::CDescriptor* explicit_descriptor = nullptr;
};

// Walks (creating when asked) `path` from the hive's root; inside a
// transaction of the caller.
LSTATUS WalkPath(CHive& hive, const KeyPath& path, bool create, std::u16string_view klass, KeyId* id, bool* created,
                 const CNewKeys& new_keys = CNewKeys{});

// The rights a key's descriptor gives the process (`desired` as asked, view
// flags left out): ERROR_ACCESS_DENIED, or ERROR_PRIVILEGE_NOT_HELD for
// ACCESS_SYSTEM_SECURITY without SeSecurityPrivilege. Keys outside any
// hive (HKEY_USERS itself, the empty roots) grant what is asked.
LSTATUS CheckKeyAccess(const CRegKey& key, REGSAM desired, bool backup_restore, REGSAM* granted);
// The same for a key of a hive by its id (inside a transaction of the caller).
LSTATUS CheckHiveKeyAccess(CHive& hive, KeyId key, REGSAM desired);

// The key's own side in a hive for its security (HKCR: the machine's, else
// the user's); null when the key is in no hive.
const CHiveKey* SecuritySide(const CRegKey& key);
LSTATUS ReadDescriptor(const CHiveKey& side, security::CDescriptor* descriptor);

// The generic rights of keys.
inline constexpr GENERIC_MAPPING kKeyMapping = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};

// The name to show for a root and a logical path ("HKEY_LOCAL_MACHINE\SOFTWARE").
std::u16string RootName(ERoot root);

}  // namespace win::registry
