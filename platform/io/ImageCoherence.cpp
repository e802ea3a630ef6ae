// The file an image volume's processes share (see ImageCoherence.h).
#include "ImageCoherence.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "HostCalls.h"
#include "win/prefix.h"

namespace win::io {
namespace {

constexpr off_t kRequestByte = 0;
constexpr off_t kTurnstileByte = 1;
constexpr off_t kPresenceByte = 2;
constexpr std::size_t kPageBytes = 4096;

void LockByte(int fd, off_t byte, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  win::host::RetryAfterSignal([&] { return ::fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &lock); });
}

bool Flock(int fd, int operation) {
  return win::host::RetryAfterSignal([&] { return ::flock(fd, operation); }) == 0;
}

}  // namespace

CImageCoherence::~CImageCoherence() {
  if (page_) ::munmap(page_, kPageBytes);
  if (fd_ >= 0) ::close(fd_);  // also lets go of presence
}

bool CImageCoherence::Arrive(const GUID& g) {
  std::error_code ec;
  const auto folder = PrefixPath("run");
  std::filesystem::create_directories(folder, ec);
  char name[64];
  std::snprintf(name, sizeof name, "volume-%08x%04x%04x%02x%02x.lock", g.Data1, g.Data2, g.Data3, g.Data4[0],
                g.Data4[7]);
  fd_ = ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return true;  // no run folder: nothing is shared
  if (!Flock(fd_, LOCK_SH | LOCK_NB)) return false;
  LockByte(fd_, kPresenceByte, F_RDLCK);
  // The first page holds the generation; a file made by an older build is
  // empty and starts at generation 0 like a new one.
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
      (static_cast<std::size_t>(st.st_size) >= kPageBytes || ::ftruncate(fd_, kPageBytes) == 0)) {
    void* page = ::mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (page != MAP_FAILED) page_ = static_cast<std::uint64_t*>(page);
  }
  return true;
}

bool CImageCoherence::TakeExclusive() { return fd_ < 0 || Flock(fd_, LOCK_EX | LOCK_NB); }

void CImageCoherence::ReturnShared() {
  if (fd_ >= 0) Flock(fd_, LOCK_SH | LOCK_NB);
}

bool CImageCoherence::OthersPresent() const {
  if (fd_ < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kPresenceByte;
  probe.l_len = 1;
  // Our own read lock never conflicts with a probe of our own description.
  return ::fcntl(fd_, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

std::uint64_t CImageCoherence::Generation() const {
  return page_ ? std::atomic_ref<std::uint64_t>(*page_).load(std::memory_order_acquire) : 0;
}

std::uint64_t CImageCoherence::Advance() {
  return page_ ? std::atomic_ref<std::uint64_t>(*page_).fetch_add(1, std::memory_order_acq_rel) + 1 : 0;
}

CImageCoherence::CRequest::CRequest(CImageCoherence& owner, bool exclusive) : fd_(owner.fd_) {
  if (fd_ < 0) return;
  if (exclusive) {
    // Closing the turnstile first keeps new readers out while the ones
    // inside finish.
    LockByte(fd_, kTurnstileByte, F_WRLCK);
    LockByte(fd_, kRequestByte, F_WRLCK);
  } else {
    LockByte(fd_, kTurnstileByte, F_RDLCK);
    LockByte(fd_, kRequestByte, F_RDLCK);
    LockByte(fd_, kTurnstileByte, F_UNLCK);
  }
}

CImageCoherence::CRequest::~CRequest() {
  if (fd_ < 0) return;
  LockByte(fd_, kRequestByte, F_UNLCK);
  LockByte(fd_, kTurnstileByte, F_UNLCK);
}

}  // namespace win::io
