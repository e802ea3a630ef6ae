// CreateFolderPath: makes every missing folder of a Windows path, from the
// drive root or the share down. The log object creates its file's folder
// with it, and the network and file browser's CreateFolder uses the same
// routine.
#pragma once

#include <string>

#include "win/types.h"

namespace nq2utils {

// `path` is "X:\a\b..." (at least four characters, second one ':') or
// "\\server\share\a\b..."; the root or share must exist. Each folder on the
// way down that is not an existing directory is created; when one cannot
// be created, the folders this call created are removed again, deepest
// first, and the Windows error is returned. A path of neither form creates
// nothing and returns ERROR_INVALID_NAME. ERROR_SUCCESS when every folder
// exists at the end.
DWORD CreateFolderPath(const std::u16string& path);

}  // namespace nq2utils
