// The installer's registry actions: the update settings' defaults, the
// list of files the engine never moves, the product key of the service
// accounts, the gates against outdated builds of the sibling product and
// the repair of its tool interfaces' registration.
#include <cwctype>
#include <string>

#include "common/registry/ExactDword.h"
#include "common/settings/ProductKey.h"
#include "install/actions/InstallerActions.h"
#include "win/aclapi.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

// Reads and writes the registry for a set of installer actions that stand alone and share only the
// small helpers here. ExcludeFiles and RestoreExcludeFiles are a pair, adding and removing the key
// of unmovable files, as are UsersReg and DeleteUsersReg for the service accounts' keys. CheckKv8
// and CheckKv10 change nothing and end the installation by returning ERROR_INSTALL_FAILURE. The
// removing actions and UsersReg log their failures and still return success, while ExcludeFiles
// hands the Win32 code back as its result.
constexpr const char16_t* kSessionManagerKey = u"System\\CurrentControlSet\\Control\\Session Manager";
constexpr const char16_t* kUnmovableFilesKey = u"System\\CurrentControlSet\\Control\\Session Manager\\KvUnmovableFiles";
// The well-known SIDs of the network service, local service and local system accounts; each names
// that account's subkey of HKEY_USERS.
constexpr const char16_t* kServiceAccounts[] = {u"S-1-5-20", u"S-1-5-19", u"S-1-5-18"};

// The size is in bytes and includes the terminator: "http" is stored as (4 + 1) * 2 = 10 bytes.
LSTATUS WriteString(HKEY key, const char16_t* name, const std::u16string& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

// Any failure to open counts as absent, a refused access included.
bool KeyOpens(const char16_t* path) {
  win::UniqueKey key;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

// Deletes `name` under `parent` with its whole tree: the subkey at index 0
// first, again and again, then the key itself.
LSTATUS DeleteKeyTree(HKEY parent, const std::u16string& name, int depth = 0) {
  // The registry nests keys no deeper than 512 levels, so this limit stops a runaway recursion
  // without getting in the way of a real tree.
  if (depth > 512) return ERROR_INVALID_DATA;
  win::UniqueKey key;
  LSTATUS status = RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, key.Put());
  if (status != ERROR_SUCCESS) return status;
  while (true) {
    // A key name has at most 255 characters, so a child's name fits with its terminator.
    WCHAR child[257] = {};
    DWORD size = 257;
    // The index stays 0 because each deletion moves the remaining subkeys down; counting up would
    // skip every other one.
    status = RegEnumKeyExW(key.Get(), 0, child, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    // Has to return on failure: a child that cannot be deleted would stay at index 0 and the loop
    // would never end. What was deleted before that stays deleted.
    if (LSTATUS deleted = DeleteKeyTree(key.Get(), child, depth + 1); deleted != ERROR_SUCCESS) return deleted;
  }
  // Closed first, because a deleted key does not vanish until its last handle is closed, and the
  // parent's own deletion needs it gone: RegDeleteKeyW refuses a key that still has subkeys.
  key.Reset();
  return RegDeleteKeyW(parent, name.c_str());
}

}  // namespace

// "BootDir" of the setup key when it names a drive, else the drive of the
// system folder with a backslash.
std::u16string GetSystemPartition() {
  win::UniqueKey setup;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", 0, KEY_READ,
                    setup.Put()) == ERROR_SUCCESS) {
    std::u16string boot_dir;
    // Only the first character is tested, and the value is returned as stored. ExcludeFiles
    // appends file names directly to the result, so it counts on a closing backslash.
    if (win::registry::ReadString(setup.Get(), u"BootDir", boot_dir) == ERROR_SUCCESS && !boot_dir.empty() &&
        ((boot_dir[0] >= u'A' && boot_dir[0] <= u'Z') || (boot_dir[0] >= u'a' && boot_dir[0] <= u'z')))
      return boot_dir;
  }
  WCHAR system[MAX_PATH] = {}, drive[_MAX_DRIVE] = {};
  // A system folder of C:\Windows\system32 is split down to "C:", and the backslash added below
  // makes it "C:\".
  GetSystemDirectoryW(system, MAX_PATH);
  _wsplitpath(system, drive, nullptr, nullptr, nullptr);
  return std::u16string(drive) + u"\\";
}

INSTALLER_ACTION AutoUpdateDefaultSettings(MSIHANDLE install) {
  win::UniqueKey key;
  // Opens without creating, so the update settings' key must exist by the time this action runs;
  // otherwise the action reports failure.
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpdateSettingsKey, 0, KEY_READ | KEY_WRITE, key.Put());
  if (status != ERROR_SUCCESS) {
    LogActionFailure(install, u"AutoUpdateDefaultSettings : Open " + std::u16string(kUpdateSettingsKey), status);
    return ERROR_INSTALL_FAILURE;
  }
  const struct {
    const char16_t* name;
    const char16_t* value;
  } defaults[] = {{u"Protocol", u"http"}, {u"Auto_Check", u"Yes"}, {u"Install_Option", u"Notify"}};
  for (const auto& d : defaults) {
    std::u16string current;
    // A default is written only where the value is missing, so a setting the user has changed
    // survives. A read that fails for another reason leaves the value alone as well.
    if (win::registry::ReadString(key.Get(), d.name, current) == ERROR_FILE_NOT_FOUND)
      WriteString(key.Get(), d.name, d.value);
  }
  return kActionSucceeded;
}

INSTALLER_ACTION ExcludeFiles(MSIHANDLE) {
  const std::u16string root = GetSystemPartition();
  win::UniqueKey key;
  // Creates the key or opens the one already there, so the action can be repeated; entries of the
  // same name are simply written again.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUnmovableFilesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_READ | KEY_WRITE, nullptr, key.Put(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The value name is a label, and the path below the partition's root may differ from it: with
  // the root "C:\", the entry x.bin holds C:\BOOTWIZ\x.bin.
  const struct {
    const char16_t* name;
    const char16_t* path;
  } files[] = {
      {u"safeboot.fs", u"safeboot.fs"},  {u"safeboot.csc", u"safeboot.csc"}, {u"safeboot.rsv", u"safeboot.rsv"},
      {u"$ISRBIN", u"$ISR\\0\\$ISRBIN"}, {u"pgpwde01", u"pgpwde01"},         {u"x.bin", u"BOOTWIZ\\x.bin"},
      {u"SECURDSK", u"SECURDSK"},
  };
  for (const auto& f : files)
    if (LSTATUS written = WriteString(key.Get(), f.name, root + f.path); written != ERROR_SUCCESS) return written;
  if (IsWindowsMajorVersion6()) {
    WCHAR windows[MAX_PATH] = {};
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, with the folder not delivered; the boot
    // status entry is then left out and the action still succeeds.
    if (length == 0 || length >= MAX_PATH) return kActionSucceeded;
    if (LSTATUS written = WriteString(key.Get(), u"BootStat.dat", std::u16string(windows, length) + u"\\bootstat.dat");
        written != ERROR_SUCCESS)
      return written;
  }
  return kActionSucceeded;
}

INSTALLER_ACTION RestoreExcludeFiles(MSIHANDLE install) {
  // While one of these sibling versions has its key, the list of unmovable files stays.
  for (const char16_t* sibling : {u"Software\\Ostrel\\Dunmarra\\8.0", u"Software\\Wow6432Node\\Ostrel\\Dunmarra\\8.0",
                                  u"Software\\Ostrel\\Dunmarra\\9.0", u"Software\\Ostrel\\Dunmarra\\10.0"})
    if (KeyOpens(sibling)) return kActionSucceeded;
  // An absent key means there is nothing to undo, so it is not logged as a failure.
  if (!KeyOpens(kUnmovableFilesKey)) return kActionSucceeded;
  win::UniqueKey session_manager;
  // The parent is opened because DeleteKeyTree removes a key by its name beneath an open parent.
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_ALL_ACCESS, session_manager.Put());
  if (status == ERROR_SUCCESS) status = DeleteKeyTree(session_manager.Get(), u"KvUnmovableFiles");
  if (status != ERROR_SUCCESS) LogActionFailure(install, u"RestoreExcludeFiles", status);
  return kActionSucceeded;
}

// The accounts' product keys hold no secret but are the services' own:
// only the system account and the administrators may reach them.
INSTALLER_ACTION UsersReg(MSIHANDLE install) {
  // The local service and network service accounts came only after Windows 2000. DeleteUsersReg
  // makes the same test, so the two actions cover the same systems.
  if (IsWindows2000()) return kActionSucceeded;
  PSID system_sid = nullptr, admins_sid = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Frees whatever has been allocated so far, which works at any stage because all four pointers
  // start out null. Each return after the first allocation has to go through here, either directly
  // or by way of fail. SIDs need FreeSid, while the list and the descriptor need LocalFree.
  auto release = [&] {
    if (system_sid) FreeSid(system_sid);
    if (admins_sid) FreeSid(admins_sid);
    if (acl) LocalFree(acl);
    if (descriptor) LocalFree(descriptor);
  };
  // Returns success so that the installation goes on without the keys. Callers pass GetLastError()
  // as an argument, so the code is taken before logging and freeing can change it.
  auto fail = [&](const char16_t* step, DWORD error) {
    LogActionFailure(install, step, error);
    release();
    return kActionSucceeded;
  };
  // One subauthority gives S-1-5-18, the system account; the call below uses two for S-1-5-32-544,
  // the administrators group.
  if (!AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system_sid))
    return fail(u"UsersReg : AllocateAndInitializeSid SYSTEM", GetLastError());
  if (!AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                0, 0, 0, 0, &admins_sid))
    return fail(u"UsersReg : AllocateAndInitializeSid NT", GetLastError());
  EXPLICIT_ACCESS_W entries[2] = {};
  const struct {
    PSID sid;
    TRUSTEE_TYPE type;
  } trustees[] = {{system_sid, TRUSTEE_IS_WELL_KNOWN_GROUP}, {admins_sid, TRUSTEE_IS_GROUP}};
  // The entries only point to the SIDs, which therefore must stay allocated until the list has
  // been built. With TRUSTEE_IS_SID, ptstrName carries a SID pointer and not a string, hence the
  // cast.
  for (int i = 0; i < 2; ++i) {
    entries[i].grfAccessPermissions = KEY_ALL_ACCESS;
    entries[i].grfAccessMode = SET_ACCESS;
    // The entries apply to the product key itself and are not passed on to subkeys created beneath
    // it.
    entries[i].grfInheritance = NO_INHERITANCE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = trustees[i].type;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(trustees[i].sid);
  }
  // With no old list to merge into, the new one holds exactly these two entries.
  if (DWORD error = SetEntriesInAclW(2, entries, nullptr, &acl); error != ERROR_SUCCESS)
    return fail(u"UsersReg : SetEntriesInAcl", error);
  descriptor = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
  if (!descriptor) return fail(u"UsersReg : LocalAlloc", GetLastError());
  if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION))
    return fail(u"UsersReg : InitializeSecurityDescriptor", GetLastError());
  // The descriptor stores a pointer to the list and not a copy, so the list may be freed only
  // after the loop below has created the keys.
  if (!SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE))
    return fail(u"UsersReg : SetSecurityDescriptorDacl", GetLastError());
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  // An account whose key cannot be created is logged and the next one is still tried.
  for (const char16_t* account : kServiceAccounts) {
    win::UniqueKey key;
    const std::u16string path = std::u16string(account) + u"\\" + kProductKey;
    LSTATUS status = RegCreateKeyExW(HKEY_USERS, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_READ | KEY_WRITE, &attributes, key.Put(), nullptr);
    if (status != ERROR_SUCCESS)
      LogActionFailure(install, u"UsersReg : Create key for " + std::u16string(account), status);
  }
  release();
  return kActionSucceeded;
}

// Only the product's own key goes: other products of the same maker keep
// theirs under the accounts' "Ostrel" key, which goes only when the
// product's key was all it held.
INSTALLER_ACTION DeleteUsersReg(MSIHANDLE install) {
  if (IsWindows2000()) return kActionSucceeded;
  for (const char16_t* account : kServiceAccounts) {
    win::UniqueKey maker;
    const std::u16string path = std::u16string(account) + u"\\Software\\Ostrel";
    // An account without the maker's key has nothing to delete, so it is passed over without a log
    // entry.
    if (RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_ALL_ACCESS, maker.Put()) != ERROR_SUCCESS) continue;
    LSTATUS status = DeleteKeyTree(maker.Get(), u"Calvorix");
    // A product key that is already missing is the wanted outcome and is not logged.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      LogActionFailure(install, u"DeleteUsersReg : Delete key Calvorix for " + std::u16string(account), status);
    // Counted after the deletion above, so the product's key no longer figures in it. A failed
    // query counts as not empty, and the maker's key is kept.
    DWORD subkeys = 1, values = 1;
    const bool empty = RegQueryInfoKeyW(maker.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                        nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       subkeys == 0 && values == 0;
    // Closed before the deletion so that no handle of this action's own keeps the key alive.
    maker.Reset();
    if (empty) RegDeleteKeyW(HKEY_USERS, path.c_str());
  }
  return kActionSucceeded;
}

INSTALLER_ACTION CheckKv8(MSIHANDLE install) {
  win::UniqueKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Dunmarra\\8.0", 0, KEY_READ, key.Put());
  if (status != ERROR_SUCCESS) {
    LogActionValue(install, u"Dunmarra 8.0 (win32) is not installed. Open returned status", status);
    // On 64-bit Windows, a 32-bit program's settings lie under Wow6432Node. Whichever of the two
    // keys opens is the one the build is read from; if neither does, there is nothing to check.
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\Ostrel\\Dunmarra\\8.0", 0, KEY_READ, key.Put());
    if (status != ERROR_SUCCESS) {
      LogActionValue(install, u"Dunmarra 8.0 (x64) is not installed. Open returned status", status);
      return kActionSucceeded;
    }
  }
  DWORD build = 0;
  // An installed product whose build cannot be read blocks the installation, since it cannot be
  // shown to be recent enough.
  if (LSTATUS read = ReadExactDword(key.Get(), u"Build", build); read != ERROR_SUCCESS) {
    ShowInstallerMessage(install,
                         u"Calvorix could not be installed. Build number for your Dunmarra 8.0 installation was not "
                         u"found. Please go to Control Panel/Add Remove Programs, select Dunmarra, click Change and "
                         u"then click Repair.  After repairing Dunmarra 8, please rerun the Calvorix installation.  "
                         u"Setup will exit now.");
    LogActionValue(install,
                   u"Installation failed due to the presence of Dunmarra 8.0 with unknown build number. Status", read);
    return ERROR_INSTALL_FAILURE;
  }
  // Build 61 itself passes and build 60 is refused.
  if (build >= 61) {
    LogActionValue(install, u"Installed software detected: Dunmarra 8.0 build", build);
    return kActionSucceeded;
  }
  ShowInstallerMessage(install,
                       u"Calvorix could not be installed. You need to update your Dunmarra 8.0 installation to Build "
                       u"61 or later. Run Dunmarra 8, click on Help and select Check for Update.  After updating "
                       u"Dunmarra 8, please rerun the Calvorix installation.  Setup will exit now.");
  LogActionValue(install, u"Installation failed due to the presence of Dunmarra 8.0 build", build);
  return ERROR_INSTALL_FAILURE;
}

INSTALLER_ACTION CheckKv10(MSIHANDLE install) {
  win::UniqueKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Dunmarra\\10.0", 0, KEY_READ, key.Put());
  // Any failure to open the key is taken as not installed and lets the installation go on.
  if (status != ERROR_SUCCESS) {
    LogActionValue(install, u"Dunmarra 10.0 is not installed. Open returned status", status);
    return kActionSucceeded;
  }
  DWORD build = 0;
  if (LSTATUS read = ReadExactDword(key.Get(), u"Build", build); read != ERROR_SUCCESS) {
    ShowInstallerMessage(install,
                         u"Please repair your Dunmarra 10 installation. Go to Control Panel/Add Remove Programs, "
                         u"select Dunmarra, click Change and then click Repair. After repairing Dunmarra, rerun the "
                         u"Calvorix installation. Setup will exit now.");
    LogActionValue(install,
                   u"Installation failed due to the presence of Dunmarra 10.0 with unknown build number. Status", read);
    return ERROR_INSTALL_FAILURE;
  }
  // Build 114 itself passes and build 113 is refused.
  if (build >= 114) {
    LogActionValue(install, u"Installed software detected: Dunmarra 10.0 build", build);
    return kActionSucceeded;
  }
  std::u16string message;
  // The package can supply its own text through this property. The built-in text stands in when
  // the read fails, for instance with ERROR_MORE_DATA for 260 characters or more.
  if (UINT error = ReadProperty(install, u"KV_MESSAGE", message); error != ERROR_SUCCESS) {
    LogActionFailure(install, u"CheckKv10 : MsiGetProperty KV_MESSAGE", error);
    message =
        u"Please update your Dunmarra 10 installation to Build 114 or higher. Run Dunmarra 10, click on Product "
        u"Resources and click Check For Updates. After updating Dunmarra, rerun the Calvorix installation. Setup will "
        u"exit now.";
  }
  ShowInstallerMessage(install, message);
  LogActionValue(install, u"Installation failed due to the presence of Dunmarra 10.0 build", build);
  return ERROR_INSTALL_FAILURE;
}

INSTALLER_ACTION RepairKv10(MSIHANDLE) {
  constexpr const char16_t* kInterfaces[] = {
      u"{0DE62A1F-FA72-49D6-9139-616397B6402B}", u"{6E7F6EEF-0B78-447F-94E8-20D68A2F3118}",
      u"{4C3A064E-C867-47E2-B0A1-E39285B9028A}", u"{2EA55567-5CF1-4EB8-9183-5B0E4C6043F8}",
      u"{EFB7E3A0-2F3B-438F-86EF-2497AE33A2F7}"};
  constexpr const char16_t* kTypeLib = u"{6CD37336-9F00-4654-B96F-13EBCCCB205D}";
  // The system's automation marshaller, which works from an interface's type library; that is why
  // the type library and its version are written along with it.
  constexpr const char16_t* kAutomationMarshaller = u"{00020424-0000-0000-C000-000000000046}";
  for (const char16_t* iid : kInterfaces) {
    const std::u16string base = u"Software\\Classes\\Interface\\" + std::u16string(iid);
    // Creates the subkey if it is missing, then writes one string; an empty name sets the key's
    // default value. Failures are dropped, so one entry that cannot be written does not hold up
    // the rest.
    auto write = [&](const char16_t* subkey, const char16_t* name, const char16_t* value) {
      win::UniqueKey key;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + u"\\" + subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, key.Put(), nullptr) == ERROR_SUCCESS)
        WriteString(key.Get(), name, value);
    };
    // Four values for each of the five interfaces, twenty in all, written over whatever is there,
    // so a repeated run gives the same result.
    write(u"TypeLib", u"", kTypeLib);
    write(u"TypeLib", u"Version", u"1.0");
    write(u"ProxyStubClsid", u"", kAutomationMarshaller);
    write(u"ProxyStubClsid32", u"", kAutomationMarshaller);
  }
  return kActionSucceeded;
}
