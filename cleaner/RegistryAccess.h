// The registry access layer of the cleaner: switching privileges of the
// process token, reading and writing the security of a key, taking
// ownership of a key for as long as it takes to open it, creating a key
// with a security descriptor given as SDDL text, and the small key
// helpers the rest of the cleaner shares (root codes, the key holder).
// Privileges, name enumeration and splitting come from the common helpers
// it shares with the state tools.
//
// Every function keeps no state between calls, runs on the calling thread
// and returns a Win32 error code (0 for success) unless it says otherwise.
// Privileges are switched on the process token, so a switch lasts for every
// thread of the process while it is on.
#pragma once

#include <string>
#include <vector>

#include "common/registry/RegistryNames.h"
#include "common/registry/TokenPrivileges.h"
#include "common/text/StringSplit.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/types.h"

// The cleaner's root codes (1 HKEY_CLASSES_ROOT, 2 HKEY_CURRENT_USER,
// 3 HKEY_LOCAL_MACHINE, 4 HKEY_USERS, 5 to 9 the other predefined keys).
enum ERootCode : DWORD {
  kRootClassesRoot = 1,
  kRootCurrentUser = 2,
  kRootLocalMachine = 3,
  kRootUsers = 4,
};

// The predefined key of a root code; null for any code outside 1 to 9, so
// that every open under it fails.
HKEY RootKeyFromCode(DWORD code);
// The name of the predefined key of root codes 1 to 4 ("HKEY_LOCAL_MACHINE"
// …); empty for any other code.
std::u16string RootNameFromCode(DWORD code);

// The path of the key `name` below `path` (an empty path: the root's key).
inline std::u16string JoinKeyPath(const std::u16string& path, const std::u16string& name) {
  return path.empty() ? name : path + u"\\" + name;
}

// Closes the key when the handle is not null and sets it to null.
void CloseRegKey(HKEY* key);

// Holds one open key (null when none) and closes it when destroyed. A key
// opened or created into it replaces the held one only on success; on a
// failure the holder keeps what it had.
class RegKeyHolder {
 public:
  RegKeyHolder() = default;
  ~RegKeyHolder();
  RegKeyHolder(const RegKeyHolder&) = delete;
  RegKeyHolder& operator=(const RegKeyHolder&) = delete;

  HKEY Get() const { return m_key; }
  HKEY* Address() { return &m_key; }
  // RegOpenKeyExW into the holder; the result of a failing close of the
  // previous key becomes the result.
  LSTATUS Open(HKEY root, const std::u16string& path, REGSAM access, DWORD options = 0);
  // RegCreateKeyExW into the holder, with the disposition when asked for.
  LSTATUS Create(HKEY root, const std::u16string& path, DWORD options, REGSAM access, DWORD* disposition = nullptr);
  // Takes over a newly opened key, closing the previous one first.
  LSTATUS Attach(HKEY key);
  LSTATUS Close();

 private:
  HKEY m_key = nullptr;
};

// The security of one key as read, or as it is to be written. The four
// pointers point into the self-relative descriptor block, which the record
// owns (LocalFree).
struct KeySecurity {
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  PACL sacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;

  KeySecurity() = default;
  ~KeySecurity() { Free(); }
  KeySecurity(const KeySecurity&) = delete;
  KeySecurity& operator=(const KeySecurity&) = delete;
  // Releases the descriptor block and sets every pointer to null.
  void Free();
};

// True when both SeTakeOwnershipPrivilege and SeRestorePrivilege could be
// switched on; both are switched back before it returns.
bool CanTakeOwnership();

// Reads the requested parts of a key's security into the record (releasing
// what it held). A key whose list refuses the reader is opened for backup
// (SeBackupPrivilege), so that a key that denies the administrators can
// still be captured before it is taken over.
DWORD ReadKeySecurity(HKEY root, const std::u16string& key, KeySecurity& security, SECURITY_INFORMATION parts);
// Makes the process token's default owner the key's owner. The caller has
// SeTakeOwnershipPrivilege on.
DWORD SetKeyOwnerToCaller(HKEY root, const std::u16string& key);
DWORD WriteKeySecurity(HKEY root, const std::u16string& key, const KeySecurity& security, SECURITY_INFORMATION parts);
// Writes a saved owner and DACL back, with SeRestorePrivilege on.
DWORD RestoreKeySecurity(HKEY root, const std::u16string& key, const KeySecurity& saved);
// A key's owner, group, DACL and SACL as SDDL text (ERROR_PATH_NOT_FOUND
// when the conversion gives no text).
DWORD ReadKeySecurityText(HKEY root, const std::u16string& key, std::u16string& text);
// Gives an existing key all four parts of the SDDL text, with
// SeRestorePrivilege and SeSecurityPrivilege on; a key that has them
// already is not written.
DWORD ResetKeySecurity(HKEY root, const std::u16string& key, const std::u16string& text);

// The access list a taken-over key gets: Guests and anonymous logon denied,
// Administrators, LocalSystem and the TrustedInstaller service allowed
// everything, each inherited by subkeys.
extern const char16_t kTakeoverSecurityText[];
DWORD ApplyTakeoverDacl(HKEY root, const std::u16string& key);

// Saves the key's owner and DACL into `saved`, makes the process token's
// owner the owner and applies the takeover list. The caller writes `saved`
// back or drops it.
DWORD TakeKeyOwnership(HKEY root, const std::u16string& key, KeySecurity& saved);
// Opens the key into the holder after a temporary takeover; its former
// owner and DACL are written back before it returns, open or not.
DWORD OpenKeyTakingOwnership(RegKeyHolder& holder, HKEY root, const std::u16string& key, REGSAM access);
// Creates the key (or opens it when it exists) into the holder; a key
// created here gets the security of the SDDL text.
DWORD CreateKeyWithSecurity(RegKeyHolder& holder, HKEY root, const std::u16string& key, const std::u16string& text,
                            REGSAM access);
// The same, with the parent's ownership taken for the moment of the create
// and its former owner and DACL written back afterwards.
DWORD CreateKeyUnderOwnedParent(RegKeyHolder& holder, HKEY root, const std::u16string& key, const std::u16string& text,
                                REGSAM access);
