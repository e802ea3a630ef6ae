// Opening the machine's image files (see ImageAccess.h).
#include "platform/io/ImageAccess.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/core/HostCalls.h"
#include "win/identity.h"
#include "win/prefix.h"

// The broker's client lives in the COM runtime, another module: taken when
// it is linked.
namespace win::com {
[[gnu::weak]] int ImageFromBroker(const std::string& path, bool lock_file);
}

namespace win::io {

namespace {

// The shared lock files of the volumes sit in the machine's run folder.
bool IsVolumeLockFile(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return path.parent_path() == win::PrefixPath("run") && name.rfind("volume-", 0) == 0 && name.size() > 12 &&
         name.compare(name.size() - 5, 5, ".lock") == 0;
}

}  // namespace

int OpenImageFile(const std::filesystem::path& path, int flags) {
  auto open = [&] {
    return win::host::RetryAfterSignal([&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0600); });
  };
  const int fd = open();
  if (fd >= 0 || (errno != EACCES && errno != EPERM)) return fd;
  const int refused = errno;
  // Only what the broker may hand out is granted: an image to read, a
  // volume's lock file to share; only for an administrator. The account
  // is the one this thread acts for: a service serving a client opens as
  // that client (win/identity.h).
  const bool lock_file = IsVolumeLockFile(path);
  const bool granted_kind = lock_file ? (flags & O_ACCMODE) == O_RDWR : (flags & O_ACCMODE) == O_RDONLY;
  const auto acting = static_cast<unsigned>(::syscall(SYS_setfsuid, -1));
  if (!granted_kind || acting == 0 || !win::IdentityOfUid(acting).is_administrator) {
    errno = refused;
    return -1;
  }
  // A root process acting for an administrator grants it itself, as the
  // broker would; any other process asks the broker.
  if (::geteuid() == 0) {
    win::CFileSystemIdentity root(0);
    if (root.Active()) return open();
  } else if (&win::com::ImageFromBroker != nullptr) {
    if (const int handed = win::com::ImageFromBroker(path.string(), lock_file); handed >= 0) return handed;
  }
  errno = refused;
  return -1;
}

}  // namespace win::io
