// The host files under the machine's image volumes, opened for this
// process. The images and their shared lock files are root's and closed to
// other accounts; one of the machine's administrators that is not root is
// handed them read-only (the lock files for writing) by the machine's
// broker, a root-side part of the platform that checks the administrators
// file, as Linux's disk group is handed its disks; a root process (a
// service) serving such an administrator opens them for it itself. An
// ordinary account's open stays refused.
#pragma once

#include <filesystem>

namespace win::io {

// Opens `path` with `flags` (O_CLOEXEC added): the descriptor, or -1 with
// errno set (EACCES when neither the host nor the broker grants it).
int OpenImageFile(const std::filesystem::path& path, int flags);

}  // namespace win::io
