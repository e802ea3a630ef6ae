// Open keys, predefined roots, views and the mapping of logical key names
// onto hives (see RegKey.h).
#include "platform/registry/RegKey.h"

#include <optional>

#include "platform/registry/Hives.h"
#include "platform/security/Token.h"
#include "win/errors.h"

namespace win::registry {
namespace {

// The generic bits live only in the requested mask: NormalizeAccess turns them into key rights and
// clears them, so the access it returns holds none of these five.
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

const KeyPath& HardwareProfilePath() {
  static const KeyPath path = {u"SYSTEM", u"CurrentControlSet", u"Hardware Profiles", u"Current"};
  return path;
}

// Class keys that have their own 32-bit copy under Classes\Wow6432Node.
bool IsRedirectedClassKey(std::u16string_view name) {
  static const char16_t* const kKeys[] = {u"CLSID", u"DirectShow", u"Interface", u"Media Type", u"MediaFoundation"};
  for (const char16_t* k : kKeys)
    if (EqualNoCase(name, k)) return true;
  return false;
}

bool Is(const std::u16string& a, std::u16string_view b) { return EqualNoCase(a, b); }

KeyPath Concat(const KeyPath& a, const KeyPath& b) {
  KeyPath out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Looks a key up; a missing key is id 0, not an error.
LSTATUS Find(ERoot root, const KeyPath& logical, bool create, std::u16string_view klass, CHiveKey* key, bool* created,
             const CNewKeys& new_keys) {
  // Set before any early return, so a caller reads false and not an old value when the mapping or
  // the walk fails.
  if (created) *created = false;
  // With `create`, the mapping may write a link key and commit it in a transaction of its own.
  // That one has ended before the transaction below opens, so the link key stays even if the walk
  // then fails.
  if (LSTATUS status = MapToHive(root, logical, create, &key->hive, &key->path); status != ERROR_SUCCESS) return status;
  CHiveTransaction txn(*key->hive, create);
  if (txn.Status() != ERROR_SUCCESS) return txn.Status();
  LSTATUS status = WalkPath(*key->hive, key->path, create, klass, &key->id, created, new_keys);
  // The hive and path in `key` stay filled in while the id is 0, so code that needs an existing
  // key must test the id and not just the hive pointer.
  if (status == ERROR_FILE_NOT_FOUND) {
    key->id = 0;
    return ERROR_SUCCESS;
  }
  if (status != ERROR_SUCCESS) return status;
  return txn.Commit();
}

LSTATUS Resolve(ERoot root, const KeyPath& logical, bool create, std::u16string_view klass, CRegKey* key, bool* created,
                const CNewKeys& new_keys = CNewKeys{}) {
  // Root and path are stored before any look-up, so the object still names its key when the result
  // is ERROR_FILE_NOT_FOUND. KeyFromHandle relies on this for HKCC and HKCR.
  key->root = root;
  key->path = logical;
  if (created) *created = false;
  switch (root) {
    case ERoot::Empty:
      if (logical.empty()) return ERROR_SUCCESS;
      return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    case ERoot::Users:
      // HKEY_USERS itself belongs to no single hive, and MapToHive rejects an empty path for this
      // root, so it has to be answered here.
      if (logical.empty()) {
        key->users_root = true;
        return ERROR_SUCCESS;
      }
      [[fallthrough]];
    case ERoot::Machine: {
      if (LSTATUS status = Find(root, logical, create, klass, &key->main, created, new_keys); status != ERROR_SUCCESS)
        return status;
      return key->main.id != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    case ERoot::Classes: {
      // The user's side is looked up with `create` false in every case, so creating through HKCR
      // can only add a key on the machine side.
      LSTATUS status = Find(ERoot::Users, Concat({ClassesHiveName(CurrentUserSid())}, logical), false, u"", &key->user,
                            nullptr, new_keys);
      if (status != ERROR_SUCCESS) return status;
      // A key the user already has is opened, not created again on the machine side.
      bool create_machine = create && key->user.id == 0;
      // This look-up runs even when the user's side has the key, so `main` gets its hive and path
      // either way. `created` therefore speaks of the machine side alone.
      status = Find(ERoot::Machine, Concat({u"SOFTWARE", u"Classes"}, logical), create_machine, klass, &key->main,
                    created, new_keys);
      if (status != ERROR_SUCCESS) return status;
      return (key->main.id != 0 || key->user.id != 0) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
  }
  return ERROR_INVALID_HANDLE;
}

bool PredefinedCode(HKEY handle, std::uint32_t* code) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  // Accept the 32-bit value both as is and sign-extended, as 64-bit Windows defines it.
  std::uintptr_t high = value >> 32;
  // For example 0x80000002 has a high half of 0 and 0xFFFFFFFF80000002 one of 0xFFFFFFFF, and both
  // give the code 0x80000002. 0x180000002 has a high half of 1 and is looked up as an ordinary
  // handle.
  if (high != 0 && high != 0xFFFFFFFFu) return false;
  *code = static_cast<std::uint32_t>(value);
  // The range is wider than the set of known codes: 0x80000007 passes here and is turned down by
  // the default case in KeyFromHandle.
  return *code >= 0x80000000u && *code <= 0x80000060u;
}

}  // namespace

LSTATUS NormalizeAccess(REGSAM sam, REGSAM* access) {
  if ((sam & KEY_WOW64_32KEY) && (sam & KEY_WOW64_64KEY)) return ERROR_INVALID_PARAMETER;
  // The view flags choose a path and are not rights, so they must not reach the access mask.
  // GENERIC_READ with KEY_WOW64_32KEY comes out as plain KEY_READ.
  REGSAM a = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (a & kGenericRead) a |= KEY_READ;
  if (a & kGenericWrite) a |= KEY_WRITE;
  if (a & kGenericExecute) a |= KEY_EXECUTE;
  // MAXIMUM_ALLOWED counts as full access here because no descriptor is at hand. Where the key's
  // security matters, CheckKeyAccess is given the unmapped request and works out the real grant.
  if (a & (kGenericAll | kMaximumAllowed)) a |= KEY_ALL_ACCESS;
  *access = a & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed);
  return ERROR_SUCCESS;
}

void ApplyView(ERoot root, REGSAM sam, KeyPath* path) {
  if (!(sam & KEY_WOW64_32KEY)) return;
  KeyPath& p = *path;
  const std::u16string node = u"Wow6432Node";
  switch (root) {
    case ERoot::Machine:
      if (p.empty() || !Is(p[0], u"SOFTWARE")) return;
      // OpenRelative passes the base's path joined with the new part, and the base may already be
      // in the 32-bit view. Without this test a second open would insert the node twice.
      if (p.size() >= 2 && Is(p[1], node)) return;
      if (p.size() >= 2 && Is(p[1], u"Classes")) {
        // SOFTWARE\Classes\CLSID\X becomes SOFTWARE\Classes\Wow6432Node\CLSID\X, while
        // SOFTWARE\Classes\.txt is shared by both views and stays as it is.
        if (p.size() >= 3 && IsRedirectedClassKey(p[2])) p.insert(p.begin() + 2, node);
        return;
      }
      // The path SOFTWARE alone also gets the node: inserting at index 1 of a one-element path
      // appends it.
      p.insert(p.begin() + 1, node);
      return;
    case ERoot::Classes:
      if (!p.empty() && IsRedirectedClassKey(p[0])) p.insert(p.begin(), node);
      return;
    case ERoot::Users: {
      // HKU\<SID>\Software\Classes\CLSID and HKU\<SID>_Classes\CLSID.
      std::size_t at = 0;
      // `at` is the index of the component right below the Classes root, and 0 means the path does
      // not go below one. The size tests guarantee that p[at] exists: four components for index 3,
      // two for index 1.
      if (p.size() >= 4 && Is(p[1], u"Software") && Is(p[2], u"Classes"))
        at = 3;
      else if (p.size() >= 2 && p[0].size() > 8 &&
               EqualNoCase(std::u16string_view(p[0]).substr(p[0].size() - 8), u"_Classes"))
        at = 1;
      if (at != 0 && IsRedirectedClassKey(p[at])) p.insert(p.begin() + static_cast<std::ptrdiff_t>(at), node);
      return;
    }
    case ERoot::Empty:
      return;
  }
}

LSTATUS MapToHive(ERoot root, const KeyPath& logical, bool for_write, std::shared_ptr<CHive>* hive, KeyPath* in_hive) {
  if (root == ERoot::Machine) {
    if (!logical.empty() && IsSecretsHiveName(logical[0])) {
      // The entry is committed to the machine's hive before the secrets hive is opened, so it
      // remains if SecretsHive then fails. Making it is subject to the default KEY_CREATE_SUB_KEY
      // check on the hive's root.
      if (for_write) {  // keep the hive's name visible among the machine's keys
        std::shared_ptr<CHive> machine;
        if (LSTATUS status = MachineHive(&machine); status != ERROR_SUCCESS) return status;
        CHiveTransaction txn(*machine, true);
        if (txn.Status() != ERROR_SUCCESS) return txn.Status();
        KeyId id = 0;
        if (LSTATUS status = WalkPath(*machine, {logical[0]}, true, u"", &id, nullptr); status != ERROR_SUCCESS)
          return status;
        if (LSTATUS status = txn.Commit(); status != ERROR_SUCCESS) return status;
      }
      *in_hive = KeyPath(logical.begin() + 1, logical.end());
      return SecretsHive(logical[0], for_write, hive);
    }
    *in_hive = logical;
    return MachineHive(hive);
  }
  // HKCR paths must already have been split into their Users and Machine forms, as Resolve does.
  if (root != ERoot::Users || logical.empty()) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<CHive> user;
  // The user's own hive has to open even when the path leads on to the Classes hive; a failure
  // here ends the mapping for writes as well.
  if (LSTATUS status = UserHive(logical[0], &user); status != ERROR_SUCCESS) return status;
  KeyPath rest(logical.begin() + 1, logical.end());
  const std::u16string& name = logical[0];
  // The suffix has 8 characters, so the size test demands something before it and keeps the
  // subtraction from wrapping. A path already in a Classes hive is thereby not sent through the
  // link again.
  bool is_classes_hive = name.size() > 8 && EqualNoCase(std::u16string_view(name).substr(name.size() - 8), u"_Classes");
  if (!is_classes_hive && rest.size() >= 2 && Is(rest[0], u"Software") && Is(rest[1], u"Classes")) {
    std::u16string classes = ClassesHiveName(name);
    LSTATUS status = for_write ? CreateUserHive(classes, hive) : UserHive(classes, hive);
    if (status != ERROR_SUCCESS) return status;
    if (for_write) {  // keep the link key visible in the user's hive
      CHiveTransaction txn(*user, true);
      if (txn.Status() != ERROR_SUCCESS) return txn.Status();
      KeyId id = 0;
      // The false turns off the KEY_CREATE_SUB_KEY check for the link key; it still gets the
      // security inherited from its parent.
      if (status = WalkPath(*user, {rest[0], rest[1]}, true, u"", &id, nullptr, CNewKeys{false});
          status != ERROR_SUCCESS)
        return status;
      if (status = txn.Commit(); status != ERROR_SUCCESS) return status;
    }
    *in_hive = KeyPath(rest.begin() + 2, rest.end());
    return ERROR_SUCCESS;
  }
  *hive = std::move(user);
  *in_hive = std::move(rest);
  return ERROR_SUCCESS;
}

namespace {

// Opens no transaction itself, so the caller must hold one on `hive`.
LSTATUS ReadKeyDescriptor(CHive& hive, KeyId key, security::CDescriptor* descriptor) {
  std::vector<BYTE> bytes;
  if (LSTATUS status = hive.Security(key, &bytes); status != ERROR_SUCCESS) return status;
  if (bytes.empty()) {  // a hive without a default: no access control, as Windows' NULL DACL
    *descriptor = security::CDescriptor{};
    return ERROR_SUCCESS;
  }
  return security::FromSelfRelative(bytes.data(), bytes.size(), descriptor) == ERROR_SUCCESS ? ERROR_SUCCESS
                                                                                             : ERROR_REGISTRY_CORRUPT;
}

// Makes one missing key below `parent` with the security it inherits.
LSTATUS CreateSecuredChild(CHive& hive, KeyId parent, std::u16string_view name, std::u16string_view klass, bool last,
                           const CNewKeys& new_keys, KeyId* child) {
  security::CDescriptor parent_descriptor;
  if (LSTATUS status = ReadKeyDescriptor(hive, parent, &parent_descriptor); status != ERROR_SUCCESS) return status;
  const security::CCaller caller = security::ThreadCaller();
  // Checked for each missing key against its direct parent, which may itself have been made one
  // step earlier in the same walk. Whatever error the check gives, the caller sees
  // ERROR_ACCESS_DENIED.
  if (new_keys.check) {
    ACCESS_MASK granted = 0;
    if (security::AccessCheck(parent_descriptor, caller, KEY_CREATE_SUB_KEY, kKeyMapping, new_keys.backup_restore,
                              &granted) != ERROR_SUCCESS)
      return ERROR_ACCESS_DENIED;
  }
  security::CDescriptor descriptor =
      security::InheritForChild(parent_descriptor, security::DefaultOwner(), security::PrimaryGroup());
  // Keys made on the way keep purely inherited security. For the last key each given part replaces
  // the inherited one, and parts not given stay inherited.
  if (last && new_keys.explicit_descriptor) {
    const security::CDescriptor& given = *new_keys.explicit_descriptor;
    if (given.owner) descriptor.owner = given.owner;
    if (given.group) descriptor.group = given.group;
    if (given.dacl_present) {
      descriptor.dacl_present = true;
      descriptor.dacl = given.dacl;
      // Only the protected bit is taken over from the given control word, since it belongs to the
      // DACL being replaced; the other control bits stay.
      descriptor.control =
          static_cast<WORD>((descriptor.control & ~SE_DACL_PROTECTED) | (given.control & SE_DACL_PROTECTED));
    }
    if (given.sacl_present) {
      descriptor.sacl_present = true;
      descriptor.sacl = given.sacl;
    }
  }
  bool made = false;
  // The child exists before its security is set. If SetSecurity fails, undoing the child depends
  // on the caller leaving its transaction uncommitted, as Find and MapToHive do.
  if (LSTATUS status = hive.CreateChild(parent, name, klass, child, &made); status != ERROR_SUCCESS) return status;
  return hive.SetSecurity(*child, security::ToSelfRelative(descriptor));
}

}  // namespace

LSTATUS WalkPath(CHive& hive, const KeyPath& path, bool create, std::u16string_view klass, KeyId* id, bool* created,
                 const CNewKeys& new_keys) {
  // An empty path skips the loop and yields the hive's root with `created` false.
  KeyId at = kHiveRootKey;
  bool made = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    KeyId next = 0;
    LSTATUS status = hive.Child(at, path[i], &next);
    if (status == ERROR_FILE_NOT_FOUND && create) {
      const bool last = i + 1 == path.size();
      // Names are checked only when a key is about to be made. Keys already made earlier in this
      // walk are left to the caller's transaction.
      if (path[i].empty() || path[i].size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
      // The class string goes to the last key only; creating A\B\C with class K where only A
      // exists makes B without a class and C with K.
      status = CreateSecuredChild(hive, at, path[i], last ? klass : u"", last, new_keys, &next);
      made = status == ERROR_SUCCESS;
    } else {
      made = false;
    }
    if (status != ERROR_SUCCESS) return status;
    at = next;
  }
  *id = at;
  if (created) *created = made;
  return ERROR_SUCCESS;
}

// View flags are not stripped here, unlike in CheckKeyAccess, and the backup and restore
// privileges are not counted.
LSTATUS CheckHiveKeyAccess(CHive& hive, KeyId key, REGSAM desired) {
  security::CDescriptor descriptor;
  if (LSTATUS status = ReadKeyDescriptor(hive, key, &descriptor); status != ERROR_SUCCESS) return status;
  ACCESS_MASK granted = 0;
  return static_cast<LSTATUS>(
      security::AccessCheck(descriptor, security::ThreadCaller(), desired, kKeyMapping, false, &granted));
}

const CHiveKey* SecuritySide(const CRegKey& key) {
  if (key.users_root || key.root == ERoot::Empty) return nullptr;
  // Both tests are needed, because Find leaves the hive set with id 0 for a missing key.
  if (key.main.hive && key.main.id != 0) return &key.main;
  if (key.user.hive && key.user.id != 0) return &key.user;
  return nullptr;
}

// Opens its own read transaction, so it can be called without one. OpenRelative may reach it while
// its `lookup` transaction on the same hive is still open.
LSTATUS ReadDescriptor(const CHiveKey& side, security::CDescriptor* descriptor) {
  CHiveTransaction txn(*side.hive, false);
  if (txn.Status() != ERROR_SUCCESS) return txn.Status();
  return ReadKeyDescriptor(*side.hive, side.id, descriptor);
}

LSTATUS CheckKeyAccess(const CRegKey& key, REGSAM desired, bool backup_restore, REGSAM* granted) {
  desired &= ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  const CHiveKey* side = SecuritySide(key);
  if (!side) {
    REGSAM access = 0;
    // The status can be ignored: the call fails only for both view flags together, and they were
    // cleared above.
    NormalizeAccess(desired, &access);
    *granted = access;
    return ERROR_SUCCESS;
  }
  security::CDescriptor descriptor;
  if (LSTATUS status = ReadDescriptor(*side, &descriptor); status != ERROR_SUCCESS) return status;
  ACCESS_MASK rights = 0;
  const DWORD status =
      security::AccessCheck(descriptor, security::ThreadCaller(), desired, kKeyMapping, backup_restore, &rights);
  if (status != ERROR_SUCCESS) return static_cast<LSTATUS>(status);
  *granted = rights;
  return ERROR_SUCCESS;
}

std::u16string RootName(ERoot root) {
  switch (root) {
    case ERoot::Machine:
      return u"HKEY_LOCAL_MACHINE";
    case ERoot::Users:
      return u"HKEY_USERS";
    case ERoot::Classes:
      return u"HKEY_CLASSES_ROOT";
    case ERoot::Empty:
      break;
  }
  return u"";
}

LSTATUS KeyFromHandle(HKEY handle, CRegKeyPtr* key) {
  std::uint32_t code = 0;
  if (!PredefinedCode(handle, &code)) {
    auto opened = win::LookupHandleAs<CRegKey>(reinterpret_cast<HANDLE>(handle));
    if (!opened) return ERROR_INVALID_HANDLE;
    *key = std::move(opened);
    return ERROR_SUCCESS;
  }
  // Each call builds a new object for a predefined handle, so changes made to one are not seen
  // through the next call.
  auto k = std::make_shared<CRegKey>();
  LSTATUS status;
  switch (code) {
    case 0x80000000u:
      status = Resolve(ERoot::Classes, {}, false, u"", k.get(), nullptr);
      break;
    case 0x80000001u:
      status = Resolve(ERoot::Users, {CurrentUserSid()}, false, u"", k.get(), nullptr);
      break;
    case 0x80000002u:
      status = Resolve(ERoot::Machine, {}, false, u"", k.get(), nullptr);
      break;
    case 0x80000003u:
      status = Resolve(ERoot::Users, {}, false, u"", k.get(), nullptr);
      break;
    case 0x80000005u:
      // The hardware profile may not exist yet: the handle stays usable for creating below it.
      status = Resolve(ERoot::Machine, HardwareProfilePath(), false, u"", k.get(), nullptr);
      if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
      break;
    case 0x80000004u:
    case 0x80000006u:
    case 0x80000050u:
    case 0x80000060u:
      status = Resolve(ERoot::Empty, {}, false, u"", k.get(), nullptr);
      break;
    default:
      return ERROR_INVALID_HANDLE;
  }
  // HKCR stays usable when neither Classes side exists, so that keys can be created below it.
  if (status == ERROR_FILE_NOT_FOUND && k->root == ERoot::Classes) status = ERROR_SUCCESS;  // fresh prefix
  if (status != ERROR_SUCCESS) return status;
  // A predefined key is open with all the rights its security gives the process.
  REGSAM granted = 0;
  // A failed check does not fail the call: the handle is returned with no rights, and Allows then
  // refuses every nonzero right.
  k->access = CheckKeyAccess(*k, kMaximumAllowed, false, &granted) == ERROR_SUCCESS ? granted : 0;
  *key = std::move(k);
  return ERROR_SUCCESS;
}

LSTATUS OpenRelative(const CRegKey& base, std::u16string_view relative, REGSAM sam, bool create,
                     std::u16string_view klass, CRegKeyPtr* out, bool* created, DWORD options,
                     const security::CDescriptor* new_descriptor) {
  KeyPath rel;
  if (LSTATUS status = SplitKeyPath(relative, &rel); status != ERROR_SUCCESS) return status;
  REGSAM access = 0;
  if (LSTATUS status = NormalizeAccess(sam, &access); status != ERROR_SUCCESS) return status;
  // The view is applied to the whole path because the rules look at its first components. With
  // base HKLM\SOFTWARE and relative X, X alone would not show that it lies below SOFTWARE.
  KeyPath logical = Concat(base.path, rel);
  ApplyView(base.root, sam, &logical);
  // Opening a key of the machine's hive reads that hive alone: the base's
  // check, the walk and the access check share one read transaction (and
  // one snapshot) instead of taking one each.
  std::optional<CHiveTransaction> lookup;
  // Secrets names are left out because MapToHive sends them to another hive. Creating is left out
  // because it needs write transactions.
  if (!create && base.root == ERoot::Machine && base.main.hive &&
      !(!logical.empty() && IsSecretsHiveName(logical[0]))) {
    lookup.emplace(*base.main.hive, false);
    if (lookup->Status() != ERROR_SUCCESS) return lookup->Status();
  }
  // A handle whose key was deleted meanwhile opens nothing below it.
  if (base.main.id > kHiveRootKey) {
    CHiveTransaction txn(*base.main.hive, false);
    if (txn.Status() != ERROR_SUCCESS) return txn.Status();
    if (LSTATUS status = base.main.hive->CheckKey(base.main.id); status != ERROR_SUCCESS) return status;
  }
  if (base.root == ERoot::Users && logical.empty() && create) create = false;
  auto key = std::make_shared<CRegKey>();
  // Holds the mapped request for now. It stays for a newly made key, while for an existing one
  // CheckKeyAccess below replaces it with the rights really granted.
  key->access = access;
  if (base.root == ERoot::Users && base.users_root && create && !rel.empty()) {
    // New hives are not made by creating keys under HKEY_USERS.
    std::shared_ptr<CHive> hive;
    if (UserHive(rel[0], &hive) != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
  }
  const bool backup_restore = options & REG_OPTION_BACKUP_RESTORE;
  CNewKeys new_keys{true, backup_restore, new_descriptor};
  bool made = false;
  LSTATUS status = Resolve(base.root, logical, create, klass, key.get(), &made, new_keys);
  // Written before the status is tested, so the caller gets a defined value on failure too.
  if (created) *created = made;
  if (status != ERROR_SUCCESS) return status;
  // The maker of a key gets the rights it asked for, whatever the new key's list says.
  if (!made)
    if (status = CheckKeyAccess(*key, sam, backup_restore, &key->access); status != ERROR_SUCCESS) return status;
  *out = std::move(key);
  return ERROR_SUCCESS;
}

}  // namespace win::registry
