// A fresh machine (registry and drives initialised) made ready for the
// suite's programs as an installed machine is: the folder of the build's
// programs as drive T:, so that services and COM classes registered from
// there start; the support driver's service; the product key; and the
// local database with its tables. The prefix's folder is opened to every
// account, as the services' clients of other accounts need.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "win/types.h"

// Prepares the machine of `prefix`; `programs` is the build's programs
// folder, `driver` the support driver's file. Returns an empty text, or
// which step failed. `database` gets the local database's host path.
std::string PrepareProgramMachine(const std::filesystem::path& prefix, const std::string& programs,
                                  const std::string& driver, std::string* database);

// Registers (or removes) the COM classes of a library of the programs'
// folder, as its installer does (DllRegisterServer, DllUnregisterServer).
HRESULT RegisterProgramLibrary(const std::string& programs, const std::string& file, bool add);

// Installs `files` of the build's programs folder into the machine folder
// `folder` (created) as the installer would place them: each one linked,
// or copied where it cannot be, so that a program started from there finds
// its own folder there. The host path of the folder, or an empty path when
// a file could not be placed.
std::filesystem::path InstallProgramFiles(const std::string& programs, const std::u16string& folder,
                                          const std::vector<std::string>& files);
