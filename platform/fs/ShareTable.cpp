// Windows' sharing modes across the processes of a prefix.
//
// Each host file that is open with data access has a lock file
// <prefix>/run/share/<device>-<inode>. Every open handle holds its own open
// file description of it and read-locks (F_OFD_SETLK) one byte per right it
// uses and one byte per right it denies:
//   byte 0 read, 1 write, 2 delete   - this handle has the access
//   byte 3 read, 4 write, 5 delete   - this handle does not share it
// A new open conflicts when a byte it needs to be free is locked by another
// description: reading needs byte 3 free, not sharing read needs byte 0
// free, and so on. Open-file-description locks belong to the handle, not
// the process, so two handles of one process conflict as on Windows, and
// the kernel drops them when the process ends, however it ends. Byte 16 is
// held exclusively while a handle checks and takes its bytes. The last
// handle to leave removes the lock file, so the folder holds entries only
// for files open now (and those of processes that died holding them).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "FsInternal.h"
#include "win/prefix.h"

namespace win::fs::detail {
namespace {

constexpr off_t kGuardByte = 16;

bool LockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when another description holds a lock on `byte`.
bool ByteTaken(int fd, off_t byte) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

struct Rights {
  bool read, write, del;
};

Rights DataRights(DWORD mapped) {
  return Rights{(mapped & (FILE_READ_DATA | FILE_EXECUTE)) != 0, (mapped & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0,
                (mapped & DELETE) != 0};
}

std::string LockFilePath(dev_t device, ino_t inode) {
  auto folder = PrefixPath("run") / "share";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  char name[64];
  std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(device),
                static_cast<unsigned long long>(inode));
  return (folder / name).string();
}

// Opens the lock file and takes its guard byte. A lock file is removed by
// the last handle that leaves it, so after taking the guard the name must
// still lead to the file we hold; otherwise it is opened again.
int OpenAndGuard(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (!LockByte(fd, kGuardByte, F_WRLCK, true)) {
      ::close(fd);
      return -1;
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      return fd;
    ::close(fd);
  }
  return -1;
}

bool Conflicts(int fd, const Rights& want, DWORD share) {
  return (want.read && ByteTaken(fd, 3)) || (want.write && ByteTaken(fd, 4)) || (want.del && ByteTaken(fd, 5)) ||
         (!(share & FILE_SHARE_READ) && ByteTaken(fd, 0)) || (!(share & FILE_SHARE_WRITE) && ByteTaken(fd, 1)) ||
         (!(share & FILE_SHARE_DELETE) && ByteTaken(fd, 2));
}

}  // namespace

DWORD MapFileAccess(DWORD access) {
  DWORD mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (access & GENERIC_READ) mapped |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
  if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) mapped |= FILE_ALL_ACCESS;
  return mapped;
}

CShareEntry::~CShareEntry() { Release(); }

void CShareEntry::Release() {
  if (fd_ < 0) return;
  // The last one out removes the lock file: when no other description holds
  // any byte, nobody uses it (a process about to use it re-checks the name).
  struct flock all {};
  all.l_type = F_WRLCK;
  all.l_whence = SEEK_SET;
  all.l_start = 0;
  all.l_len = kGuardByte + 1;
  if (::fcntl(fd_, F_OFD_SETLK, &all) == 0) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

DWORD CShareEntry::Acquire(dev_t device, ino_t inode, DWORD mapped_access, DWORD share) {
  Release();
  Rights want = DataRights(mapped_access);
  // Opens without data access (attribute reads, existence probes) neither
  // check nor count, as on Windows.
  if (!want.read && !want.write && !want.del) return ERROR_SUCCESS;
  std::string path = LockFilePath(device, inode);
  int fd = OpenAndGuard(path);
  if (fd < 0) return ERROR_SUCCESS;  // no run folder: sharing cannot be kept, the open still works
  if (Conflicts(fd, want, share)) {
    ::close(fd);
    return ERROR_SHARING_VIOLATION;
  }
  if (want.read) LockByte(fd, 0, F_RDLCK, false);
  if (want.write) LockByte(fd, 1, F_RDLCK, false);
  if (want.del) LockByte(fd, 2, F_RDLCK, false);
  if (!(share & FILE_SHARE_READ)) LockByte(fd, 3, F_RDLCK, false);
  if (!(share & FILE_SHARE_WRITE)) LockByte(fd, 4, F_RDLCK, false);
  if (!(share & FILE_SHARE_DELETE)) LockByte(fd, 5, F_RDLCK, false);
  LockByte(fd, kGuardByte, F_UNLCK, false);
  fd_ = fd;
  path_ = std::move(path);
  return ERROR_SUCCESS;
}

DWORD CheckShare(dev_t device, ino_t inode, DWORD mapped_access, DWORD share) {
  CShareEntry probe;
  return probe.Acquire(device, inode, mapped_access, share);
}

}  // namespace win::fs::detail
