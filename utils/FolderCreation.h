// CreateFolderPath: makes every missing folder of a Windows path, from the
// drive root or the share down. The browser's CreateFolder runs it for its
// client, and the log object creates its file's folder with it.
#pragma once

#include <string>

#include "win/types.h"

namespace nq2utils {

// `path` is "X:\a\b..." (at least four characters, second one ':') or
// "\\server\share\a\b..."; the root ("X:\" or "\\server\share\") must be an
// existing folder, else ERROR_BAD_PATHNAME (so a relative path always
// fails so). Each folder on the way down that is not an existing folder is
// created; when one cannot be created, the folders this call created are
// removed again, deepest first, and the creation's Windows error is
// returned (ERROR_ALREADY_EXISTS where a part is a file). ERROR_SUCCESS
// when the path names a folder at the end.
DWORD CreateFolderPath(const std::u16string& path);

}  // namespace nq2utils
