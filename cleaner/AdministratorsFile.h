// Files the cleaner writes as the host's administrator and later acts on
// (the rollback file): they must be the administrators' own, so that an
// ordinary account cannot plant one that re-creates keys with its
// security, nor point the cleaner's writes through a link.
#pragma once

#include <string>

#include "win/types.h"

// 0 when `path` names a plain file (not a link) owned by an administrator
// and writable by nobody else; ERROR_FILE_NOT_FOUND when there is none;
// ERROR_ACCESS_DENIED for any other file.
DWORD CheckAdministratorsFile(const std::u16string& path);

// Makes the folder that holds `path` writable by its administrator owner
// alone; ERROR_ACCESS_DENIED when the folder is a link or not an
// administrator's, so nothing is written there.
DWORD SecureFolderOf(const std::u16string& path);

// A quote would end an argument early on a command line, and a file path
// the cleaner runs a program with or writes to must be a whole path.
bool IsAcceptablePath(const std::u16string& path);
