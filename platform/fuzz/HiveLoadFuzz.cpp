// Fuzz target: a registry hive file (regf) loaded under HKEY_USERS of the
// fuzz prefix, and, when it loads, written back and loaded again. A file
// that does not load must leave no hive behind.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/fuzz/FuzzPrefix.h"
#include "platform/fuzz/FuzzTargets.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/sharedfolder.h"

namespace {

constexpr char16_t kName[] = u"S-1-5-21-1847392017-2847163050-3381920471-7777";

// Loading takes the backup and restore privileges (held by root).
void EnableLoadPrivileges() {
  static bool done = false;
  if (done) return;
  done = true;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  for (const char16_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME}) {
    TOKEN_PRIVILEGES change{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    LookupPrivilegeValueW(nullptr, name, &change.Privileges[0].Luid);
    AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr);
  }
  CloseHandle(token);
}

bool Loaded() {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_USERS, kName, 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

}  // namespace

int FuzzHiveLoad(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = FuzzPrefix() / "fuzz-ntuser.dat";
  EnableLoadPrivileges();
  if (!win::ReplaceSharedFile(file, std::string_view(reinterpret_cast<const char*>(data), size), 0600)) std::abort();
  const LSTATUS status = win::registry::LoadHiveFile(kName, file);
  if (status != ERROR_SUCCESS) {
    if (Loaded()) std::abort();  // a refused file left a hive behind
    return 0;
  }
  if (win::registry::UnloadHiveFile(kName) != ERROR_SUCCESS || Loaded()) std::abort();
  // What was written back is a sound hive again.
  if (win::registry::LoadHiveFile(kName, file) != ERROR_SUCCESS) std::abort();
  if (win::registry::UnloadHiveFile(kName) != ERROR_SUCCESS) std::abort();
  return 0;
}
