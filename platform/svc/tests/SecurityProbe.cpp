// Run by the profile tests as another account: tries what that account
// must not be able to do and prints one Win32 code per attempt.
//   adjust                      AdjustTokenPrivileges(SeBackupPrivilege on): GetLastError
//   load <sid> <windows path>   RegLoadKeyW(HKEY_USERS, sid, path)
//   open-machine <path> <sam>   RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, sam)
//   open-users <path>           RegOpenKeyExW(HKEY_USERS, path, KEY_READ)
//   query-machine <path> <name> the value `name` of HKLM\<path>, opened to read: the first error
//   logon <name> <password>     LogonUserW: 0 or GetLastError
//   set-user <path> <name> <text>    HKCU\<path> created, its string `name` set: the first error
//   query-user <path> <name> <text>  that string read back: the first error, 13 when it differs
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/core.h"
#include "win/errors.h"
#include "win/logon.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/text.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string verb = argv[1];
  auto arg = [&](int i) { return win::FromUtf8(i < argc ? argv[i] : ""); };
  DWORD code = 0xFFFFFFFF;
  if (verb == "adjust") {
    HANDLE token = nullptr;
    TOKEN_PRIVILEGES change{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token) &&
        LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &change.Privileges[0].Luid)) {
      code = AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr) ? GetLastError() : 0xFFFFFFFE;
      CloseHandle(token);
    }
  } else if (verb == "load") {
    code = static_cast<DWORD>(RegLoadKeyW(HKEY_USERS, arg(2).c_str(), arg(3).c_str()));
  } else if (verb == "open-machine" || verb == "open-users") {
    HKEY key = nullptr;
    const REGSAM sam = verb == "open-users" ? KEY_READ : static_cast<REGSAM>(std::strtoul(argv[3], nullptr, 0));
    code = static_cast<DWORD>(
        RegOpenKeyExW(verb == "open-users" ? HKEY_USERS : HKEY_LOCAL_MACHINE, arg(2).c_str(), 0, sam, &key));
    if (code == ERROR_SUCCESS) RegCloseKey(key);
  } else if (verb == "query-machine") {
    HKEY key = nullptr;
    code = static_cast<DWORD>(RegOpenKeyExW(HKEY_LOCAL_MACHINE, arg(2).c_str(), 0, KEY_QUERY_VALUE, &key));
    if (code == ERROR_SUCCESS) {
      BYTE data[512];
      DWORD size = sizeof data;
      code = static_cast<DWORD>(RegQueryValueExW(key, arg(3).c_str(), nullptr, nullptr, data, &size));
      RegCloseKey(key);
    }
  } else if (verb == "logon") {
    HANDLE token = nullptr;
    code = LogonUserW(arg(2).c_str(), nullptr, arg(3).c_str(), LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token)
               ? 0
               : GetLastError();
  } else if (verb == "set-user") {
    HKEY key = nullptr;
    code = static_cast<DWORD>(
        RegCreateKeyExW(HKEY_CURRENT_USER, arg(2).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
    if (code == ERROR_SUCCESS) {
      const std::u16string text = arg(4);
      code =
          static_cast<DWORD>(RegSetValueExW(key, arg(3).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))));
      RegCloseKey(key);
    }
  } else if (verb == "query-user") {
    std::u16string text;
    code = static_cast<DWORD>(win::registry::GetString(HKEY_CURRENT_USER, arg(2), arg(3), &text));
    if (code == ERROR_SUCCESS && text != arg(4)) code = ERROR_INVALID_DATA;
  } else if (verb == "shell-execute") {
    const std::u16string file = arg(2);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = u"open";
    info.lpFile = file.c_str();
    code = ShellExecuteExW(&info) ? 0 : GetLastError();
    if (info.hProcess) CloseHandle(info.hProcess);
  } else {
    return 2;
  }
  std::printf("%lu\n", static_cast<unsigned long>(code));
  return 0;
}
