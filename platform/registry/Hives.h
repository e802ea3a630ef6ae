// Where the hives of the prefix live, and the one open connection per hive
// file that this process keeps:
//   <prefix>/registry/machine.db          HKEY_LOCAL_MACHINE (SOFTWARE, SYSTEM, HARDWARE ...)
//   <prefix>/registry/machine-closed.db   the values of its keys closed to ordinary accounts (root only)
//   <prefix>/registry/sam.db, security.db HKEY_LOCAL_MACHINE\SAM and \SECURITY (root only)
//   <prefix>/registry/users/<name>.db     HKEY_USERS\<name>: ".DEFAULT", "S-1-5-18", a user's
//                                         SID and "<SID>_Classes"
// The current user's own two hives come into being on first use, so HKCU
// and HKCR work in any prefix; other user hives exist once created by
// InitializeMachine (or an explicit CreateUserHive).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Hive.h"

namespace win::registry {

std::filesystem::path RegistryFolder();
LSTATUS MachineHive(std::shared_ptr<CHive>* out);
// HKLM\SAM and HKLM\SECURITY: hives of their own that only root can read
// (<prefix>/registry/sam.db, security.db), as Windows keeps them apart.
bool IsSecretsHiveName(std::u16string_view name);
LSTATUS SecretsHive(std::u16string_view name, bool create, std::shared_ptr<CHive>* out);
// Opens HKEY_USERS\<name> (case-insensitive); ERROR_FILE_NOT_FOUND when that
// hive is not there (the current user's hives are created instead).
LSTATUS UserHive(std::u16string_view name, std::shared_ptr<CHive>* out);
LSTATUS CreateUserHive(std::u16string_view name, std::shared_ptr<CHive>* out);
// Whether HKEY_USERS\<name> has a store, without making the current user's.
bool UserHiveExists(std::u16string_view name);
// LoadHiveFile and UnloadHiveFile (win/registry.h) without their privilege
// check, for the platform's own work on hives it makes.
LSTATUS LoadHiveFileUnchecked(std::u16string_view name, const std::filesystem::path& file);
LSTATUS UnloadHiveFileUnchecked(std::u16string_view name);
// Whether a load of a hive file under HKEY_USERS\<name> finished and was
// not unloaded (its record of the file is there).
bool LoadedFromHiveFile(std::u16string_view name);
// Forgets HKEY_USERS\<name> and removes its file (an unloaded hive).
void DropUserHive(std::u16string_view name);
// Makes HKEY_USERS\<name> whole or not at all: `fill` fills a new hive in
// a file of its own beside the stores (in one write transaction of its
// own), which no other process opens; then `publish` runs (what must be
// true once the hive is there), and the file takes the place of the store
// of that name. Until then no store of that name is there; a crash
// leaves the new file behind, removed by the next build of the name.
LSTATUS BuildUserHive(std::u16string_view name, const std::function<LSTATUS(CHive&)>& fill,
                      const std::function<LSTATUS()>& publish);
// Names of the hives under HKEY_USERS, in enumeration order.
std::vector<std::u16string> UserHiveNames();
// A hive name is one path component of letters, digits, '.', '-' and '_'.
bool IsValidHiveName(std::u16string_view name);
std::u16string CurrentUserSid();
std::u16string ClassesHiveName(std::u16string_view sid);  // "<SID>_Classes"

}  // namespace win::registry
