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

// The files the processes that mount a volume share sit in the machine's
// run folder: "volume-<hex>.lock" and "volume-<hex>.page".
bool IsVolumeRunFile(const std::filesystem::path& path, std::string_view ending) {
  const std::string name = path.filename().string();
  return path.parent_path() == win::PrefixPath("run") && name.rfind("volume-", 0) == 0 &&
         name.size() > 7 + ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

int OpenImageFile(const std::filesystem::path& path, int flags) {
  auto open = [&] {
    return win::host::RetryAfterSignal([&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0600); });
  };
  const int fd = open();
  if (fd >= 0 || (errno != EACCES && errno != EPERM)) return fd;
  const int refused = errno;
  // Only what the broker may hand out is granted, and only to an
  // administrator: an image to read, a volume's page file to read. The
  // account is the one this thread acts for: a service serving a client
  // opens as that client (win/identity.h), and a root process acting for
  // an administrator also gets the volume's lock file and its page for
  // writing, which it shares as the writer it is.
  const bool lock_file = IsVolumeRunFile(path, ".lock"), page_file = IsVolumeRunFile(path, ".page");
  const int access = flags & O_ACCMODE;
  const bool handed_kind = access == O_RDONLY && !lock_file;
  const bool root_kind = handed_kind || ((lock_file || page_file) && access == O_RDWR);
  const auto acting = static_cast<unsigned>(::syscall(SYS_setfsuid, -1));
  if (acting == 0 || !win::IdentityOfUid(acting).is_administrator) {
    errno = refused;
    return -1;
  }
  if (::geteuid() == 0) {
    if (root_kind) {
      win::CFileSystemIdentity root(0);
      if (root.Active()) return open();
    }
  } else if (handed_kind && &win::com::ImageFromBroker != nullptr) {
    if (const int handed = win::com::ImageFromBroker(path.string(), page_file); handed >= 0) return handed;
  }
  errno = refused;
  return -1;
}

}  // namespace win::io
