// Named objects' files and other shared regions of the prefix: name
// encoding, creation, opening, the shared lock and removal by the last
// process (see SharedMapping.h).
#include "platform/sync/SharedMapping.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/core/HostCalls.h"
#include "win/errors.h"
#include "win/prefix.h"
#include "win/sharedfolder.h"
#include "win/text.h"

namespace win::sync {

// The head of every file; the payload follows at kPayloadOffset.
struct CSharedMapping::Block {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t size;  // head and payload
  std::uint32_t kind;  // 0 for named objects
  pthread_mutex_t guard;
};

namespace {

constexpr std::uint32_t kMagic = 0x53585643;  // "CVXS"
constexpr std::uint32_t kVersion = 2;         // 2: named objects carry a futex word
// Longer encoded names are cut and completed by a hash, so that any name a
// caller may use (database paths included) fits in a file name.
constexpr std::size_t kMaxPlainName = 160;
constexpr std::size_t kPayloadOffset = (sizeof(pthread_mutex_t) + 16 + 15) & ~std::size_t{15};
constexpr std::uint32_t kNamedObjectKind = 0;

std::uint64_t Fnv1a(const std::string& text, std::uint64_t basis) {
  std::uint64_t hash = basis;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  // Final mix so that similar names spread over all bits.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  return hash;
}

// Letters, digits, '_' and '-' stay; every other byte of the UTF-8 form
// becomes %XX, so "\", ":", "/" and "." can never make a path.
std::string EncodeName(const std::u16string& name) {
  const std::string utf8 = ToUtf8(name);
  std::string encoded = "n-";
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  if (encoded.size() <= kMaxPlainName) return encoded;
  char hash[40];
  std::snprintf(hash, sizeof hash, "~%016llx%016llx",
                static_cast<unsigned long long>(Fnv1a(utf8, 0xcbf29ce484222325ULL)),
                static_cast<unsigned long long>(Fnv1a(utf8, 0x84222325cbf29ce4ULL)));
  std::string head = encoded.substr(0, kMaxPlainName - 40);
  // Do not leave half an escape at the cut.
  auto percent = head.rfind('%');
  if (percent != std::string::npos && percent + 3 > head.size()) head.resize(percent);
  return "h-" + head.substr(2) + hash;
}

// Named objects live in run/sync, the prefix owner's and the
// administrator's (whose services and programs share them). The processes
// of any other account keep theirs apart, in a folder of that account
// alone (run/objects/<uid>, made ready by a console logon or made here),
// so that each account has its own "first instance"; without one they use
// run/sync as before (and can make nothing there).
std::string SyncDirectory() {
  const uid_t self = ::geteuid();
  struct stat st {};
  if (self != 0 && ::stat(PrefixRoot().c_str(), &st) == 0 && st.st_uid != self) {
    const std::filesystem::path own = AccountFolder(PrefixPath("run") / "objects");
    if (!own.empty()) return own.string();
  }
  return (PrefixPath("run") / "sync").string();
}

// A missing file here is a missing run/sync folder: the path, not the
// object, is not found.
DWORD ErrorFromErrno(int error) { return error == ENOENT ? ERROR_PATH_NOT_FOUND : win::host::ErrorFromErrno(error); }

// The exclusive lock on run/sync/.lock for the time of one open or close.
class DirectoryLock : public win::host::CLockFile {
 public:
  explicit DirectoryLock(const std::string& directory) : CLockFile(directory + "/.lock", EFolder::kPrivate) {}
  bool ok() const { return Held(); }
};

}  // namespace

std::string CSharedMapping::PathForName(const std::u16string& name) { return SyncDirectory() + "/" + EncodeName(name); }

std::unique_ptr<CSharedMapping> CSharedMapping::Open(const std::u16string& name, const SyncState* initial,
                                                     bool& existed, DWORD& error) {
  existed = false;
  return OpenFile(SyncDirectory(), PathForName(name), kNamedObjectKind, sizeof(SyncState), initial, initial != nullptr,
                  existed, error);
}

std::unique_ptr<CSharedMapping> CSharedMapping::OpenRegion(const std::string& directory, const std::string& file_name,
                                                           std::uint32_t kind, std::uint32_t payload_size,
                                                           DWORD& error) {
  bool existed = false;
  return OpenFile(directory, directory + "/" + file_name, kind, payload_size, nullptr, true, existed, error);
}

std::unique_ptr<CSharedMapping> CSharedMapping::OpenFile(const std::string& directory, const std::string& path,
                                                         std::uint32_t kind, std::uint32_t payload_size,
                                                         const void* initial, bool create, bool& existed,
                                                         DWORD& error) {
  existed = false;
  const std::size_t total = kPayloadOffset + payload_size;
  std::error_code ec;
  if (create) {
    std::filesystem::create_directories(directory, ec);
  } else if (!std::filesystem::is_directory(directory, ec)) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  DirectoryLock directory_lock(directory);
  if (!directory_lock.ok()) {
    error = ErrorFromErrno(errno);
    return nullptr;
  }

  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Left behind by processes that all died: the object is gone.
      ::unlink(path.c_str());
      ::close(fd);
      fd = -1;
    } else {
      ::flock(fd, LOCK_SH);  // immediate: only a closer holding the directory lock takes it exclusively
      struct stat info {};
      if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) != total) {
        ::close(fd);
        error = ERROR_INVALID_HANDLE;
        return nullptr;
      }
      void* address = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (address == MAP_FAILED) {
        error = ErrorFromErrno(errno);
        ::close(fd);
        return nullptr;
      }
      auto* block = static_cast<Block*>(address);
      if (block->magic != kMagic || block->version != kVersion || block->size != total || block->kind != kind) {
        ::munmap(address, total);
        ::close(fd);
        error = ERROR_INVALID_HANDLE;
        return nullptr;
      }
      existed = true;
      return std::unique_ptr<CSharedMapping>(new CSharedMapping(directory, path, fd, block, total));
    }
  } else if (errno != ENOENT) {
    error = ErrorFromErrno(errno);
    return nullptr;
  }

  if (!create) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = ErrorFromErrno(errno);
    return nullptr;
  }
  ::flock(fd, LOCK_SH);
  void* address = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(total)) == 0)
    address = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    error = ErrorFromErrno(errno);
    ::unlink(path.c_str());
    ::close(fd);
    return nullptr;
  }
  auto* block = static_cast<Block*>(address);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  // A process killed while holding the lock must not block everyone else.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&block->guard, &attr);
  pthread_mutexattr_destroy(&attr);
  // A new file reads as zeros: the payload needs writing only when given.
  if (initial) std::memcpy(static_cast<std::uint8_t*>(address) + kPayloadOffset, initial, payload_size);
  block->size = static_cast<std::uint32_t>(total);
  block->kind = kind;
  block->version = kVersion;
  block->magic = kMagic;  // others read the file only under the directory lock we hold
  return std::unique_ptr<CSharedMapping>(new CSharedMapping(directory, path, fd, block, total));
}

CSharedMapping::~CSharedMapping() {
  DirectoryLock directory_lock(directory_);
  ::munmap(block_, mapped_);
  // An exclusive lock means no other process has the object open.
  if (directory_lock.ok() && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
  ::close(fd_);
}

void* CSharedMapping::Payload() { return reinterpret_cast<std::uint8_t*>(block_) + kPayloadOffset; }

SyncState* CSharedMapping::State() { return static_cast<SyncState*>(Payload()); }

bool CSharedMapping::Lock() {
  int rc = pthread_mutex_lock(&block_->guard);
  if (rc != EOWNERDEAD) return false;
  // The previous holder died holding it. A named object's state is a few
  // plain fields, still usable, and mutex abandonment is decided from its
  // owner record; other payloads are checked by their owner.
  pthread_mutex_consistent(&block_->guard);
  return true;
}

void CSharedMapping::Unlock() { pthread_mutex_unlock(&block_->guard); }

}  // namespace win::sync
