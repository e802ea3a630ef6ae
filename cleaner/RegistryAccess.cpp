// The registry access layer: privileges, key security, ownership takeover
// and the shared key and text helpers.
#include "cleaner/RegistryAccess.h"

#include <vector>

#include "win/core.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/sysinfo.h"
#include "win/uniquehandle.h"

namespace {

// Adjusting is needed to switch privileges on; querying is needed by SetKeyOwnerToCaller, which
// reads the owner from the same token.
constexpr DWORD kTokenAccess = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;

// This is the process token, not a thread's, so a privilege switched on through it also applies to
// the other threads that run without a token of their own.
DWORD OpenProcessTokenInto(win::UniqueHandle& token) {
  if (!OpenProcessToken(GetCurrentProcess(), kTokenAccess, token.Put())) return GetLastError();
  return ERROR_SUCCESS;
}

// Windows 6 and later carry an integrity label beside the SACL.
bool HasIntegrityLabels() {
  // Version 5.1 gives false and 6.0 gives true. A failed version query counts as no labels, so the
  // label flag is not passed to a system that may not know it.
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  return GetVersionExW(&version) && version.dwMajorVersion > 5;
}

// The first error among a step's result and the close of its key.
DWORD CloseKeyKeepingFirstError(HKEY key, DWORD result) {
  // The key is closed whatever the step returned. With result 5 and a good close the answer is 5;
  // with result 0 and a close that fails with 6 it is 6.
  const LSTATUS closed = RegCloseKey(key);
  return result != ERROR_SUCCESS ? result : static_cast<DWORD>(closed);
}

// The self-relative descriptor made from SDDL text, with its four parts.
class CConvertedSecurity {
 public:
  ~CConvertedSecurity() {
    if (m_descriptor) LocalFree(m_descriptor);
  }
  // To be called once per object: a second conversion would overwrite m_descriptor without freeing
  // the first block.
  DWORD Convert(const std::u16string& text) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &m_descriptor, nullptr))
      return GetLastError();
    if (!m_descriptor) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
  }
  // Points the record at the descriptor's parts; the record does not own
  // the block (its descriptor stays null).
  DWORD TakeParts(KeySecurity& record) const {
    // The pointers lead into m_descriptor, so the record may be used only while this object lives.
    // Callers declare the converter before the record and call Disown when they are done.
    BOOL present = FALSE, defaulted = FALSE;
    if (!GetSecurityDescriptorDacl(m_descriptor, &present, &record.dacl, &defaulted)) return GetLastError();
    if (!GetSecurityDescriptorSacl(m_descriptor, &present, &record.sacl, &defaulted)) return GetLastError();
    if (!GetSecurityDescriptorOwner(m_descriptor, &record.owner, &defaulted)) return GetLastError();
    if (!GetSecurityDescriptorGroup(m_descriptor, &record.group, &defaulted)) return GetLastError();
    return ERROR_SUCCESS;
  }
  PSECURITY_DESCRIPTOR Get() const { return m_descriptor; }

 private:
  PSECURITY_DESCRIPTOR m_descriptor = nullptr;
};

// A record that borrows another's pointers and must not free them.
void Disown(KeySecurity& record) {
  record.owner = record.group = nullptr;
  record.dacl = record.sacl = nullptr;
  record.descriptor = nullptr;
}

// RegCreateKeyExW for backup and restore into the holder; a key created by
// the call gets all four parts of `security`.
DWORD CreateWithBackupRights(RegKeyHolder& holder, HKEY root, const std::u16string& key, KeySecurity& security,
                             REGSAM access) {
  win::UniqueHandle token;
  if (DWORD status = OpenProcessTokenInto(token); status != ERROR_SUCCESS) return status;
  // REG_OPTION_BACKUP_RESTORE lets the enabled privileges decide about access instead of the key's
  // own list. The restore privilege also permits an owner other than the caller, and the security
  // privilege is needed to write the SACL.
  ScopedPrivilege restore(token.Get(), SE_RESTORE_NAME);
  ScopedPrivilege audit(token.Get(), SE_SECURITY_NAME);
  DWORD disposition = 0;
  DWORD result = holder.Create(root, key, REG_OPTION_BACKUP_RESTORE, access, &disposition);
  // A key that already existed keeps the security it has. If this write fails, the new key stays
  // and the holder keeps it open, although an error is returned.
  if (result == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY)
    result = WriteKeySecurity(root, key, security,
                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                  SACL_SECURITY_INFORMATION);
  return result;
}

}  // namespace

std::u16string RootNameFromCode(DWORD code) {
  switch (code) {
    case kRootClassesRoot:
      return u"HKEY_CLASSES_ROOT";
    case kRootCurrentUser:
      return u"HKEY_CURRENT_USER";
    case kRootLocalMachine:
      return u"HKEY_LOCAL_MACHINE";
    case kRootUsers:
      return u"HKEY_USERS";
    default:
      // An unknown code gives an empty name, not an error, so callers that build a path from it
      // must allow for that.
      return std::u16string();
  }
}

HKEY RootKeyFromCode(DWORD code) {
  switch (code) {
    case 1:
      return HKEY_CLASSES_ROOT;
    case 2:
      return HKEY_CURRENT_USER;
    case 3:
      return HKEY_LOCAL_MACHINE;
    case 4:
      return HKEY_USERS;
    case 5:
      return HKEY_PERFORMANCE_DATA;
    case 6:
      return HKEY_PERFORMANCE_TEXT;
    case 7:
      return HKEY_PERFORMANCE_NLSTEXT;
    case 8:
      return HKEY_CURRENT_CONFIG;
    case 9:
      return HKEY_DYN_DATA;
    default:
      // Codes outside 1 to 9 give null, which the open and create helpers here turn into
      // ERROR_INVALID_HANDLE before they touch the registry.
      return nullptr;
  }
}

void CloseRegKey(HKEY* key) {
  // Accepts a null pointer as well as a null key. Setting the key to null afterwards makes a
  // second call do nothing.
  if (key && *key) {
    RegCloseKey(*key);
    *key = nullptr;
  }
}

// --- RegKeyHolder ---

RegKeyHolder::~RegKeyHolder() { Close(); }

// Takes over the key and closes the one held before. The result is that of closing the old key: on
// an error the new key is held all the same. Attaching the key already held would leave a closed
// handle in the holder.
LSTATUS RegKeyHolder::Attach(HKEY key) {
  const LSTATUS closed = Close();
  m_key = key;
  return closed;
}

LSTATUS RegKeyHolder::Close() {
  if (!m_key) return ERROR_SUCCESS;
  const LSTATUS status = RegCloseKey(m_key);
  // Cleared even when the close failed, so the destructor does not close the same handle again.
  m_key = nullptr;
  return status;
}

LSTATUS RegKeyHolder::Open(HKEY root, const std::u16string& path, REGSAM access, DWORD options) {
  if (!root) return ERROR_INVALID_HANDLE;
  // Opened into a local first, so a failed open leaves the key held so far untouched.
  HKEY opened = nullptr;
  if (LSTATUS status = RegOpenKeyExW(root, path.c_str(), options, access, &opened); status != ERROR_SUCCESS)
    return status;
  return Attach(opened);
}

LSTATUS RegKeyHolder::Create(HKEY root, const std::u16string& path, DWORD options, REGSAM access, DWORD* disposition) {
  if (!root) return ERROR_INVALID_HANDLE;
  HKEY created = nullptr;
  // No security attributes are given, so a new key starts with default security;
  // CreateWithBackupRights writes the wanted parts afterwards and uses the disposition to see
  // whether it must. The disposition means something only on success.
  if (LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, access, nullptr, &created, disposition);
      status != ERROR_SUCCESS)
    return status;
  return Attach(created);
}

// --- KeySecurity ---

void KeySecurity::Free() {
  // The four parts point into this one block, so freeing it frees them all, and every pointer has
  // to be cleared with it.
  if (descriptor) LocalFree(descriptor);
  Disown(*this);
}

// --- Privileges ---

bool CanTakeOwnership() {
  win::UniqueHandle token;
  if (OpenProcessTokenInto(token) != ERROR_SUCCESS) return false;
  // Both privileges are required: one to take a key, the other to give it back to an owner who is
  // not the caller.
  ScopedPrivilege take(token.Get(), SE_TAKE_OWNERSHIP_NAME);
  ScopedPrivilege restore(token.Get(), SE_RESTORE_NAME);
  return take.Result() == ERROR_SUCCESS && restore.Result() == ERROR_SUCCESS;
}

// --- Key security ---

DWORD ReadKeySecurity(HKEY root, const std::u16string& key, KeySecurity& security, SECURITY_INFORMATION parts) {
  REGSAM access = KEY_READ;
  // The SACL can be read only through a handle opened with ACCESS_SYSTEM_SECURITY, which in turn
  // needs the security privilege enabled below. Where labels exist, the label is read along with
  // it.
  if (parts & SACL_SECURITY_INFORMATION) {
    access |= ACCESS_SYSTEM_SECURITY;
    if (HasIntegrityLabels()) parts |= LABEL_SECURITY_INFORMATION;
  }
  win::UniqueHandle token;
  if (DWORD status = OpenProcessTokenInto(token); status != ERROR_SUCCESS) return status;
  // The result is not checked here: if the privilege is missing, the open below fails when the
  // SACL was asked for, and a read of the other parts does not need it.
  ScopedPrivilege audit(token.Get(), SE_SECURITY_NAME);

  HKEY opened = nullptr;
  LSTATUS status = root ? RegOpenKeyExW(root, key.c_str(), 0, access, &opened) : ERROR_INVALID_HANDLE;
  if (status == ERROR_ACCESS_DENIED) {
    // A key whose list shuts the administrators out (the keys worth taking
    // over) is still readable for backup; without this its security could
    // never be saved, and so never be taken over and given back.
    ScopedPrivilege backup(token.Get(), SE_BACKUP_NAME);
    status = RegOpenKeyExW(root, key.c_str(), REG_OPTION_BACKUP_RESTORE, access, &opened);
  }
  if (status != ERROR_SUCCESS) return status;
  // Freed only now that the key is open, so a failed open leaves the caller's record as it was.
  security.Free();
  DWORD result = GetSecurityInfo(reinterpret_cast<HANDLE>(opened), SE_REGISTRY_KEY, parts, &security.owner,
                                 &security.group, &security.dacl, &security.sacl, &security.descriptor);
  // After a failure the pointers do not describe a block to free, so they are dropped. The lines
  // below clear the parts that were not asked for, so a null pointer marks them.
  if (result != ERROR_SUCCESS) Disown(security);
  if (!(parts & OWNER_SECURITY_INFORMATION)) security.owner = nullptr;
  if (!(parts & GROUP_SECURITY_INFORMATION)) security.group = nullptr;
  if (!(parts & DACL_SECURITY_INFORMATION)) security.dacl = nullptr;
  // The label is delivered through the SACL pointer, so either flag keeps it.
  if (!(parts & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION))) security.sacl = nullptr;
  return CloseKeyKeepingFirstError(opened, result);
}

// Opens the key for WRITE_OWNER alone. On a key whose list does not grant that, the caller must
// have switched on the take-ownership privilege first, as TakeKeyOwnership does.
DWORD SetKeyOwnerToCaller(HKEY root, const std::u16string& key) {
  win::UniqueHandle token;
  if (DWORD status = OpenProcessTokenInto(token); status != ERROR_SUCCESS) return status;
  HKEY opened = nullptr;
  if (!root) return ERROR_INVALID_HANDLE;
  if (LSTATUS status = RegOpenKeyExW(root, key.c_str(), 0, WRITE_OWNER, &opened); status != ERROR_SUCCESS)
    return status;
  // Room for the TOKEN_OWNER structure and the SID behind it, which is at most 68 bytes long. The
  // Owner pointer leads into this buffer, so the buffer must outlive SetSecurityInfo. TokenOwner
  // is the default owner for new objects, which can be a group such as Administrators and not the
  // user.
  std::vector<BYTE> owner(1024);
  DWORD needed = 0;
  DWORD result = ERROR_SUCCESS;
  if (!GetTokenInformation(token.Get(), TokenOwner, owner.data(), static_cast<DWORD>(owner.size()), &needed))
    result = GetLastError();
  if (result == ERROR_SUCCESS)
    result = SetSecurityInfo(reinterpret_cast<HANDLE>(opened), SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION,
                             reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner, nullptr, nullptr, nullptr);
  return CloseKeyKeepingFirstError(opened, result);
}

// Builds the access mask from the parts: owner and DACL together give READ_CONTROL, WRITE_DAC and
// WRITE_OWNER. It switches on no privilege itself; callers need the restore privilege to set a
// foreign owner and the security privilege for the SACL.
DWORD WriteKeySecurity(HKEY root, const std::u16string& key, const KeySecurity& security, SECURITY_INFORMATION parts) {
  const bool identity = parts & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION);
  REGSAM access = READ_CONTROL;
  if (parts & DACL_SECURITY_INFORMATION) access |= WRITE_DAC;
  if (identity) access |= WRITE_OWNER;
  if (parts & SACL_SECURITY_INFORMATION) {
    access |= ACCESS_SYSTEM_SECURITY | WRITE_DAC;
    // Writing a label needs WRITE_OWNER, so the SACL should be passed together with the owner or
    // group, as the callers here do.
    if (HasIntegrityLabels()) parts |= LABEL_SECURITY_INFORMATION;
  }
  if (!root) return ERROR_INVALID_HANDLE;
  HKEY opened = nullptr;
  if (LSTATUS status = RegOpenKeyExW(root, key.c_str(), 0, access, &opened); status != ERROR_SUCCESS) return status;
  const DWORD result = SetSecurityInfo(reinterpret_cast<HANDLE>(opened), SE_REGISTRY_KEY, parts, security.owner,
                                       security.group, security.dacl, security.sacl);
  return CloseKeyKeepingFirstError(opened, result);
}

DWORD RestoreKeySecurity(HKEY root, const std::u16string& key, const KeySecurity& saved) {
  win::UniqueHandle token;
  if (DWORD status = OpenProcessTokenInto(token); status != ERROR_SUCCESS) return status;
  ScopedPrivilege restore(token.Get(), SE_RESTORE_NAME);
  if (restore.Result() != ERROR_SUCCESS) return restore.Result();
  // Owner and list go back through one handle in one call. Once the old list is in force it may
  // shut the caller out, so a second open could fail. Group and SACL are left alone because a
  // takeover does not change them.
  return WriteKeySecurity(root, key, saved, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
}

constexpr SECURITY_INFORMATION kAllSecurityParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// The text is assigned only on success; after an error it keeps its old content.
DWORD ReadKeySecurityText(HKEY root, const std::u16string& key, std::u16string& text) {
  KeySecurity security;
  DWORD error = ReadKeySecurity(root, key, security, kAllSecurityParts);
  if (error != ERROR_SUCCESS) return error;
  LPWSTR converted = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(security.descriptor, SDDL_REVISION_1, kAllSecurityParts,
                                                            &converted, nullptr))
    return GetLastError();
  if (!converted) return ERROR_PATH_NOT_FOUND;
  text = converted;
  LocalFree(converted);
  return ERROR_SUCCESS;
}

DWORD ResetKeySecurity(HKEY root, const std::u16string& key, const std::u16string& text) {
  std::u16string current;
  // An exact text match saves the rewrite. If the security cannot be read, that is no error here:
  // the write is tried anyway, which is what a damaged key needs.
  if (ReadKeySecurityText(root, key, current) == ERROR_SUCCESS && current == text) return ERROR_SUCCESS;
  CConvertedSecurity converted;
  if (DWORD status = converted.Convert(text); status != ERROR_SUCCESS) return status;
  KeySecurity security;
  DWORD result = converted.TakeParts(security);
  if (result == ERROR_SUCCESS) {
    win::UniqueHandle token;
    result = OpenProcessTokenInto(token);
    if (result == ERROR_SUCCESS) {
      ScopedPrivilege restore(token.Get(), SE_RESTORE_NAME);
      ScopedPrivilege audit(token.Get(), SE_SECURITY_NAME);
      result = WriteKeySecurity(root, key, security, kAllSecurityParts);
      // A key stopped half way through a takeover (its owner changed, its
      // list still shutting the administrators out) is taken over whole
      // first.
      if (result == ERROR_ACCESS_DENIED) {
        // What the takeover saved is not put back, because the write after it sets all four parts
        // from the text. If the takeover fails, the result stays ERROR_ACCESS_DENIED.
        KeySecurity taken;
        if (TakeKeyOwnership(root, key, taken) == ERROR_SUCCESS)
          result = WriteKeySecurity(root, key, security, kAllSecurityParts);
      }
    }
  }
  Disown(security);
  return result;
}

// Denies guests and anonymous logons, then grants full access to the administrators, the system
// and one service account. The denials stand first because entries are checked in order. OICI lets
// subkeys inherit the entries.
const char16_t kTakeoverSecurityText[] =
    u"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)"
    u"(A;OICI;GA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)";

DWORD ApplyTakeoverDacl(HKEY root, const std::u16string& key) {
  CConvertedSecurity converted;
  if (DWORD status = converted.Convert(kTakeoverSecurityText); status != ERROR_SUCCESS) return status;
  KeySecurity list;
  BOOL present = FALSE, defaulted = FALSE;
  if (!GetSecurityDescriptorDacl(converted.Get(), &present, &list.dacl, &defaulted)) {
    const DWORD error = GetLastError();
    Disown(list);
    return error;
  }
  // Works on a key that shut the caller out because an owner may always change the list. The
  // caller must therefore own the key by now.
  const DWORD result = WriteKeySecurity(root, key, list, DACL_SECURITY_INFORMATION);
  Disown(list);
  return result;
}

// Saves owner and list, makes the caller the owner, then installs the takeover list; the order
// matters, since each step relies on the one before. On success the caller of this method must
// hand `saved` to RestoreKeySecurity or write complete new security.
DWORD TakeKeyOwnership(HKEY root, const std::u16string& key, KeySecurity& saved) {
  win::UniqueHandle token;
  if (DWORD status = OpenProcessTokenInto(token); status != ERROR_SUCCESS) return status;
  ScopedPrivilege take(token.Get(), SE_TAKE_OWNERSHIP_NAME);
  if (take.Result() != ERROR_SUCCESS) return take.Result();
  if (DWORD status = ReadKeySecurity(root, key, saved, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
      status != ERROR_SUCCESS)
    return status;
  if (DWORD status = SetKeyOwnerToCaller(root, key); status != ERROR_SUCCESS) return status;
  if (DWORD status = ApplyTakeoverDacl(root, key); status != ERROR_SUCCESS) {
    // Only the owner has to go back, as the list was not replaced. The restore privilege allows
    // naming an owner other than the caller. The error returned is that of the list, whatever
    // comes of this write.
    ScopedPrivilege restore(token.Get(), SE_RESTORE_NAME);
    WriteKeySecurity(root, key, saved, OWNER_SECURITY_INFORMATION);
    return status;
  }
  return ERROR_SUCCESS;
}

DWORD OpenKeyTakingOwnership(RegKeyHolder& holder, HKEY root, const std::u16string& key, REGSAM access) {
  // Checked before anything changes: with the take-ownership privilege but not the restore
  // privilege, the key could be taken and not given back.
  if (!CanTakeOwnership()) return ERROR_ACCESS_DENIED;
  KeySecurity saved;
  if (DWORD status = TakeKeyOwnership(root, key, saved); status != ERROR_SUCCESS) return status;
  // Access is checked when a key is opened, so the handle keeps its rights after the old security
  // returns. That is why the open must come between the takeover and the restore.
  const DWORD opened = holder.Open(root, key, access);
  const DWORD restored = RestoreKeySecurity(root, key, saved);
  // If the open worked and the restore failed with 5, the answer is 5 although the holder has the
  // key open.
  return opened == ERROR_SUCCESS ? restored : opened;
}

DWORD CreateKeyWithSecurity(RegKeyHolder& holder, HKEY root, const std::u16string& key, const std::u16string& text,
                            REGSAM access) {
  CConvertedSecurity converted;
  if (DWORD status = converted.Convert(text); status != ERROR_SUCCESS) return status;
  KeySecurity security;
  DWORD result = converted.TakeParts(security);
  if (result == ERROR_SUCCESS) result = CreateWithBackupRights(holder, root, key, security, access);
  Disown(security);
  // Only a denied access leads to a takeover; success and other errors are final. The key itself
  // is tried first, and its parent only if the key turns out not to exist.
  if (result != ERROR_ACCESS_DENIED) return result;

  result = OpenKeyTakingOwnership(holder, root, key, access);
  if (result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND)
    return CreateKeyUnderOwnedParent(holder, root, key, text, access);
  return result;
}

DWORD CreateKeyUnderOwnedParent(RegKeyHolder& holder, HKEY root, const std::u16string& key, const std::u16string& text,
                                REGSAM access) {
  std::vector<std::u16string> pieces;
  SplitToList(key, u"\\", pieces);
  std::u16string parent;
  // Joins all pieces but the last: Software\A\B gives Software\A. A key of one piece leaves the
  // parent empty, which the registry calls take as the root itself.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (!parent.empty()) parent += u'\\';
    parent += pieces[i];
  }
  KeySecurity saved;
  // Past this point the parent carries the takeover list, so there must be no return before
  // RestoreKeySecurity. The steps below pass their errors along in `result` for that reason.
  if (DWORD status = TakeKeyOwnership(root, parent, saved); status != ERROR_SUCCESS) return status;

  CConvertedSecurity converted;
  KeySecurity security;
  DWORD result = converted.Convert(text);
  if (result == ERROR_SUCCESS) result = converted.TakeParts(security);
  if (result == ERROR_SUCCESS) result = CreateWithBackupRights(holder, root, key, security, access);
  Disown(security);

  const DWORD restored = RestoreKeySecurity(root, parent, saved);
  // The create's error comes first; a failed restore is reported only when the key was created,
  // and the holder then still has it open.
  return result == ERROR_SUCCESS ? restored : result;
}
