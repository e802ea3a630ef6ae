// The registry (Reg… API). One SQLite file per hive in <prefix>/registry;
// every process of a prefix sees every other's writes. Implemented by the
// `registry` module.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "win/registrytypes.h"
#include "win/security.h"
#include "win/types.h"

using HKEY = struct HKEY__*;
using PHKEY = HKEY*;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))
#define HKEY_PERFORMANCE_DATA (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000004u)))
#define HKEY_PERFORMANCE_TEXT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000050u)))
#define HKEY_PERFORMANCE_NLSTEXT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000060u)))
#define HKEY_CURRENT_CONFIG (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000005u)))
#define HKEY_DYN_DATA (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000006u)))

// Value types and key access rights: win/registrytypes.h.
// Options.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_OPTION_BACKUP_RESTORE = 4;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
inline constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;
inline constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
inline constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;
inline constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;
inline constexpr DWORD REG_OPTION_OPEN_LINK = 0x8;

extern "C" {
CALVORIX_EXPORT LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM sam, PHKEY result);
CALVORIX_EXPORT LSTATUS RegOpenKeyW(HKEY key, LPCWSTR sub_key, PHKEY result);
CALVORIX_EXPORT LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR klass, DWORD options,
                                        REGSAM sam, const SECURITY_ATTRIBUTES* security, PHKEY result,
                                        LPDWORD disposition);
CALVORIX_EXPORT LSTATUS RegCreateKeyW(HKEY key, LPCWSTR sub_key, PHKEY result);
CALVORIX_EXPORT LSTATUS RegCloseKey(HKEY key);
CALVORIX_EXPORT LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                         LPDWORD data_size);
CALVORIX_EXPORT LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                       DWORD data_size);
CALVORIX_EXPORT LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
CALVORIX_EXPORT LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
CALVORIX_EXPORT LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM sam, DWORD reserved);
CALVORIX_EXPORT LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                                      LPWSTR klass, LPDWORD class_size, PFILETIME last_write);
CALVORIX_EXPORT LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                                      LPDWORD type, LPBYTE data, LPDWORD data_size);
CALVORIX_EXPORT LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR klass, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                                         LPDWORD max_sub_key_len, LPDWORD max_class_len, LPDWORD values,
                                         LPDWORD max_value_name_len, LPDWORD max_value_len,
                                         LPDWORD security_descriptor_size, PFILETIME last_write);
CALVORIX_EXPORT LSTATUS RegFlushKey(HKEY key);
CALVORIX_EXPORT LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watch_subtree, DWORD filter, HANDLE event,
                                                BOOL asynchronous);
CALVORIX_EXPORT LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key);
// A key's security (also through GetSecurityInfo/SetSecurityInfo with
// SE_REGISTRY_KEY, win/security.h): the self-relative descriptor of the
// parts asked for; a short buffer gets ERROR_INSUFFICIENT_BUFFER and the size.
CALVORIX_EXPORT LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor,
                                          LPDWORD size);
CALVORIX_EXPORT LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor);
// Loads a registry hive file (regf, as Windows writes ntuser.dat) under
// HKEY_USERS\<name> or HKEY_LOCAL_MACHINE\<name>, and writes it back into
// its file when it is unloaded. Both need SeBackupPrivilege and
// SeRestorePrivilege enabled (else ERROR_PRIVILEGE_NOT_HELD); a file that
// is no hive fails with ERROR_NOT_REGISTRY_FILE and loads nothing; a name
// that is loaded already fails with ERROR_ALREADY_EXISTS. Unloading while
// a handle of this process is open below the hive fails with
// ERROR_ACCESS_DENIED.
CALVORIX_EXPORT LSTATUS RegLoadKeyW(HKEY key, LPCWSTR sub_key, LPCWSTR file);
CALVORIX_EXPORT LSTATUS RegUnLoadKeyW(HKEY key, LPCWSTR sub_key);
}

namespace win::registry {

// How deep a key may lie below its root key, as in Windows: a key 512
// levels down has no subkeys. Creating one deeper fails with
// ERROR_INVALID_PARAMETER, and every walk of a tree stops at this depth.
inline constexpr std::size_t kMaxKeyDepth = 512;

// Small conveniences for platform code and the prefix tool (not Windows API).
// Each returns a Win32 error code.
LSTATUS SetString(HKEY root, const std::u16string& path, const std::u16string& name, const std::u16string& value,
                  DWORD type = REG_SZ);
LSTATUS SetDword(HKEY root, const std::u16string& path, const std::u16string& name, DWORD value);
LSTATUS GetString(HKEY root, const std::u16string& path, const std::u16string& name, std::u16string* value);
LSTATUS GetDword(HKEY root, const std::u16string& path, const std::u16string& name, DWORD* value);

// More of the same. Setters create the key path; readers follow the rules
// the suite's own readers use: a string must have an even byte count and
// end in a zero unit (empty allowed), else ERROR_INVALID_DATA, and is never
// expanded; a DWORD or QWORD of another type or size counts as absent
// (ERROR_FILE_NOT_FOUND).
LSTATUS SetBinary(HKEY root, const std::u16string& path, const std::u16string& name, const void* data, std::size_t size,
                  DWORD type = REG_BINARY);
LSTATUS SetQword(HKEY root, const std::u16string& path, const std::u16string& name, ULONGLONG value);
LSTATUS SetMultiString(HKEY root, const std::u16string& path, const std::u16string& name,
                       const std::vector<std::u16string>& strings);
LSTATUS GetQword(HKEY root, const std::u16string& path, const std::u16string& name, ULONGLONG* value);
// A REG_MULTI_SZ as the suite's readers take it: at most 32768 bytes (else
// ERROR_MORE_DATA), a missing final NUL is supplied, a lone NUL is one empty
// string and empty strings before the end are elements.
LSTATUS GetMultiString(HKEY root, const std::u16string& path, const std::u16string& name,
                       std::vector<std::u16string>* strings);
// Any value's type and bytes as stored.
LSTATUS GetRaw(HKEY root, const std::u16string& path, const std::u16string& name, DWORD* type, std::vector<BYTE>* data);

// The same readers over a key the caller holds open (`name` null or empty:
// the key's default value). Each reads the whole value, whatever its size
// (ERROR_OUTOFMEMORY when it cannot be held); on failure the output is
// left as it was.
LSTATUS ReadRaw(HKEY key, const char16_t* name, DWORD* type, std::vector<BYTE>* data);
LSTATUS ReadString(HKEY key, const char16_t* name, std::u16string& text);
LSTATUS ReadDword(HKEY key, const char16_t* name, DWORD& value);
LSTATUS ReadQword(HKEY key, const char16_t* name, ULONGLONG& value);
LSTATUS ReadMultiString(HKEY key, const char16_t* name, std::vector<std::u16string>& strings);
LSTATUS CreateKey(HKEY root, const std::u16string& path);
bool KeyExists(HKEY root, const std::u16string& path);
LSTATUS DeleteValue(HKEY root, const std::u16string& path, const std::u16string& name);
LSTATUS DeleteTree(HKEY root, const std::u16string& path);

// Registry hive files in Windows' format (regf). LoadHiveFile makes the
// file HKEY_USERS\<name> and UnloadHiveFile writes the hive back into that
// file and removes it from HKEY_USERS (RegLoadKeyW and RegUnLoadKeyW, in
// win::registry terms: a host path, privileges checked as there).
// CreateHiveFile writes an empty hive of the account `owner` (its own key
// security) as a new file.
LSTATUS LoadHiveFile(std::u16string_view name, const std::filesystem::path& file);
LSTATUS UnloadHiveFile(std::u16string_view name);
LSTATUS CreateHiveFile(const std::filesystem::path& file, unsigned owner);
// The hive file of a new profile: an empty hive of the account `owner` with
// the keys and values of a fresh profile in folder `profile` ("C:\Users\x").
// The administrator's only.
LSTATUS CreateProfileHive(const std::filesystem::path& file, unsigned owner, const std::u16string& profile);
// LoadHiveFile without its privilege check, for a profile's file: refused
// (ERROR_ACCESS_DENIED) unless the file is the account `owner`'s, and
// written back at unloading only while it and its folder still are.
LSTATUS LoadProfileHiveFile(std::u16string_view name, const std::filesystem::path& file, unsigned owner);
// An account's logon and logoff (root's work, as the profile service's):
// loads the hives of its profile folder `profile` (a host path), its
// "ntuser.dat" as HKEY_USERS\<SID> and its classes file
// "AppData\Local\Microsoft\Windows\UsrClass.dat" (made when missing) as
// "<SID>_Classes", in stores that only the account (and root) can open;
// unloading writes them back into their files. The files are the
// account's true copies: a store that a finished load left (a logon never
// logged off) stays as it is, any other store of those names gives way to
// the file read again.
LSTATUS LoadProfileHives(unsigned uid, unsigned gid, const std::filesystem::path& profile);
LSTATUS UnloadProfileHives(unsigned uid);

// Creates the standard keys and values of a fresh 64-bit Windows 7 SP1
// workstation in the prefix (HKLM\SOFTWARE, SYSTEM, the hives under
// HKEY_USERS for .DEFAULT, the service accounts and the current user).
// Idempotent: a value that exists already is left as it is.
LSTATUS InitializeMachine();

}  // namespace win::registry
