// The host files under the machine's image volumes, opened for this
// process. The images and the volumes' shared files (ImageCoherence.h) are
// root's and closed to other accounts; one of the machine's administrators
// that is not root is handed an image and a volume's page file read-only by
// the machine's broker, a root-side part of the platform that checks the
// administrators file, as Linux's disk group is handed its disks, and never
// a volume's lock file; a root process (a service) serving such an
// administrator opens them for it itself, the lock file and the page for
// writing too. An ordinary account's open stays refused.
#pragma once

#include <filesystem>

namespace win::io {

// Opens `path` with `flags` (O_CLOEXEC added): the descriptor, or -1 with
// errno set (EACCES when neither the host nor the broker grants it).
int OpenImageFile(const std::filesystem::path& path, int flags);

}  // namespace win::io
