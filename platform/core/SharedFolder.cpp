// Files in shared folders (see win/sharedfolder.h). The checks run on the
// opened descriptor, never on the name, so that nothing can be swapped in
// between a check and its use.
#include "win/sharedfolder.h"

#include "platform/core/HostCalls.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace win {

namespace {

// A plain file with one link, of this account or of root.
bool Trusted(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

int OpenNoFollow(const std::filesystem::path& path, int flags, mode_t mode) {
  return win::host::RetryAfterSignal([&] { return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); });
}

// Renames what stands at `path` to a free name beside it.
bool MoveAside(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string aside = path.string() + ".displaced-XXXXXX";
    // mkdtemp makes the name ours; the planted entry then replaces it.
    if (!::mkdtemp(aside.data())) return false;
    if (::rename(path.c_str(), aside.c_str()) == 0) return true;
    const int saved = errno;
    ::rmdir(aside.c_str());
    if (saved != EEXIST && saved != ENOTEMPTY) return false;
  }
  return false;
}

}  // namespace

std::filesystem::path MakeSharedFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 01777);
  }
  return folder;
}

std::filesystem::path AccountFolder(const std::filesystem::path& parent) {
  MakeSharedFolder(parent);
  const int folder = win::host::RetryAfterSignal(
      [&] { return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (folder < 0) return {};
  const std::string name = std::to_string(::geteuid());
  // Made closed, whatever the umask; an entry that exists is judged below.
  ::mkdirat(folder, name.c_str(), 0700);
  struct stat st {};
  const bool own = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
                   st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  ::close(folder);
  // In a sticky folder nobody but this account (and root) can rename or
  // remove the entry once it is this account's.
  return own ? parent / name : std::filesystem::path();
}

bool FreeSharedName(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return ::rmdir(path.c_str()) == 0 || MoveAside(path);
  return ::unlink(path.c_str()) == 0;
}

int OpenSharedFile(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NONBLOCK: a FIFO planted under the name must not hold the open.
  flags |= O_NONBLOCK;
  const bool create = (flags & O_CREAT) != 0;
  // Two rounds: the second after taking the name back from what another
  // account put there.
  for (int round = 0; round < 2; ++round) {
    int fd = OpenNoFollow(path, flags & ~O_CREAT, 0);
    if (fd < 0 && errno == ENOENT && create) {
      fd = OpenNoFollow(path, flags | O_EXCL, mode);
      if (fd < 0 && errno == EEXIST) continue;  // made meanwhile: look again
    }
    if (fd < 0) {
      if (errno == ELOOP && create && round == 0 && ::unlink(path.c_str()) == 0) continue;
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    if (Trusted(st)) return fd;
    ::close(fd);
    if (create && round == 0 && ::unlink(path.c_str()) == 0) continue;
    errno = EACCES;
    return -1;
  }
  errno = EACCES;
  return -1;
}

bool ReplaceSharedFile(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  std::string temporary = path.string() + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;
  ok = ok && win::host::WriteFull(fd, content.data(), content.size()) == content.size();
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  // A folder planted under the name: an empty one goes, any other is moved
  // aside whole (never walked: what it holds is another account's). Only
  // root or its owner may do either in a folder with the sticky bit.
  if (ok && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) &&
      (::rmdir(path.c_str()) == 0 || MoveAside(path)) && ::rename(temporary.c_str(), path.c_str()) == 0)
    return true;
  if (ok) saved = errno;
  ::unlink(temporary.c_str());
  errno = saved;
  return false;
}

bool ReadSharedFile(const std::filesystem::path& path, std::string* content, uid_t* owner, std::size_t limit) {
  content->clear();
  int fd = OpenNoFollow(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  *owner = st.st_uid;
  char chunk[4096];
  for (;;) {
    const ssize_t n = win::host::RetryAfterSignal([&] { return ::read(fd, chunk, sizeof chunk); });
    if (n <= 0) break;
    content->append(chunk, static_cast<std::size_t>(n));
    if (content->size() >= limit) {
      content->resize(limit);
      break;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace win
