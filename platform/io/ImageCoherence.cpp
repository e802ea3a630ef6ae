// The file an image volume's processes share (see ImageCoherence.h).
#include "platform/io/ImageCoherence.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/core/HostCalls.h"
#include "platform/io/ImageAccess.h"
#include "win/fs.h"
#include "win/prefix.h"

namespace win::io {
namespace {

constexpr off_t kRequestByte = 0;
constexpr off_t kTurnstileByte = 1;
constexpr off_t kPresenceByte = 2;
// Byte kSlotLockBase + i is locked by the owner of reader slot i.
constexpr off_t kSlotLockBase = 64;
constexpr std::size_t kPageBytes = win::fs::kVolumePageBytes;

// The shared page, in 64-bit words: the generation first, the writer word,
// then the reader slots from the second cache line on.
constexpr std::size_t kGenerationWord = 0;
constexpr std::size_t kWriterWord = 1;
constexpr std::size_t kFirstSlotWord = 8;
constexpr std::size_t kSlotCount = kPageBytes / sizeof(std::uint64_t) - kFirstSlotWord;

std::atomic_ref<std::uint64_t> Word(std::uint64_t* page, std::size_t index) {
  return std::atomic_ref<std::uint64_t>(page[index]);
}

struct flock ByteLock(off_t byte, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return lock;
}

void LockByte(int fd, off_t byte, short type) {
  struct flock lock = ByteLock(byte, type);
  win::host::RetryAfterSignal([&] { return ::fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &lock); });
}

bool TryLockByte(int fd, off_t byte) {
  struct flock lock = ByteLock(byte, F_WRLCK);
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether another open file description holds a lock on `byte`. Our own
// locks never conflict with a probe of our own description.
bool OthersLock(int fd, off_t byte) {
  struct flock probe = ByteLock(byte, F_WRLCK);
  return ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

bool Flock(int fd, int operation) {
  return win::host::RetryAfterSignal([&] { return ::flock(fd, operation); }) == 0;
}

// A reader's request is short: spin a little, then yield, then sleep in
// growing steps up to a millisecond.
void Pause(int round) {
  if (round < 64) return;
  if (round < 128) {
    ::sched_yield();
    return;
  }
  const long micros = std::min(1000L, 10L << std::min(round - 128, 7));
  timespec delay{0, micros * 1000};
  ::nanosleep(&delay, nullptr);
}

}  // namespace

CImageCoherence::~CImageCoherence() {
  if (slot_) Word(slot_, 0).store(0, std::memory_order_release);
  if (page_) ::munmap(page_, kPageBytes);
  if (fd_ >= 0) ::close(fd_);  // also lets go of presence and the slot
}

bool CImageCoherence::Arrive(const GUID& g) {
  std::error_code ec;
  const auto folder = PrefixPath("run");
  std::filesystem::create_directories(folder, ec);
  // The locks are taken only by processes that may write the volume (root's,
  // and root's services acting for a caller): anyone holding them could keep
  // a writer out, so the lock file is handed to no one else.
  fd_ = OpenImageFile(folder / win::fs::VolumeRunFileName(g, ".lock"), O_RDWR | O_CREAT | O_NOFOLLOW);
  const bool writer = fd_ >= 0;
  if (writer) {
    if (!Flock(fd_, LOCK_SH | LOCK_NB)) return false;
    writer_id_ = static_cast<std::uint64_t>(::getpid());
    LockByte(fd_, kPresenceByte, F_RDLCK);
  }
  // The page: shared for writing among the writers; an administrator's
  // reader is handed it read-only (by the broker), which shows it the
  // generation and lets it neither block nor change anything.
  const std::filesystem::path page_file = folder / win::fs::VolumeRunFileName(g, ".page");
  const int page_fd = writer ? OpenImageFile(page_file, O_RDWR | O_CREAT | O_NOFOLLOW)
                             : OpenImageFile(page_file, O_RDONLY | O_NOFOLLOW);
  if (page_fd < 0) return true;  // no run folder, or not handed: nothing is shared
  watching_ = !writer;
  struct stat st;
  if (::fstat(page_fd, &st) == 0 && S_ISREG(st.st_mode) &&
      (static_cast<std::size_t>(st.st_size) >= kPageBytes || (writer && ::ftruncate(page_fd, kPageBytes) == 0))) {
    void* page = ::mmap(nullptr, kPageBytes, writer ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, page_fd, 0);
    if (page != MAP_FAILED) page_ = static_cast<std::uint64_t*>(page);
  }
  ::close(page_fd);  // the mapping stays
  if (page_ && writer) ClaimSlot();
  return true;
}

// The first free slot from a place that differs between processes; with
// every slot taken, this process's requests take the request lock.
void CImageCoherence::ClaimSlot() {
  const std::size_t start = static_cast<std::size_t>(::getpid()) % kSlotCount;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    const std::size_t slot = (start + i) % kSlotCount;
    if (!TryLockByte(fd_, kSlotLockBase + static_cast<off_t>(slot))) continue;
    slot_ = page_ + kFirstSlotWord + slot;
    // A dead owner may have left it marked.
    Word(slot_, 0).store(0, std::memory_order_seq_cst);
    return;
  }
}

// A reader that only watches cannot tell who else has the volume mounted.
bool CImageCoherence::TakeExclusive() { return fd_ < 0 ? !watching_ : Flock(fd_, LOCK_EX | LOCK_NB); }

void CImageCoherence::ReturnShared() {
  if (fd_ >= 0) Flock(fd_, LOCK_SH | LOCK_NB);
}

bool CImageCoherence::OthersPresent() const { return fd_ >= 0 && OthersLock(fd_, kPresenceByte); }

std::uint64_t CImageCoherence::Generation() const {
  return page_ ? Word(page_, kGenerationWord).load(std::memory_order_acquire) : 0;
}

std::uint64_t CImageCoherence::Advance() {
  if (!page_ || watching_) return Generation();
  return Word(page_, kGenerationWord).fetch_add(1, std::memory_order_acq_rel) + 1;
}

bool CImageCoherence::SlotOwned(std::size_t slot) const {
  return OthersLock(fd_, kSlotLockBase + static_cast<off_t>(slot));
}

void CImageCoherence::TakeShared() {
  LockByte(fd_, kTurnstileByte, F_RDLCK);
  LockByte(fd_, kRequestByte, F_RDLCK);
  LockByte(fd_, kTurnstileByte, F_UNLCK);
  if (!page_) return;
  // A live writer holds the request lock exclusive for as long as its word
  // is set; holding it shared, a word still set is a dead writer's.
  auto writer = Word(page_, kWriterWord);
  std::uint64_t stale = writer.load(std::memory_order_seq_cst);
  if (stale != 0) writer.compare_exchange_strong(stale, 0, std::memory_order_seq_cst);
}

void CImageCoherence::TakeExclusiveRequest() {
  // Free at once, the request lock alone does. Otherwise closing the
  // turnstile first keeps new readers out while the ones inside finish.
  if (!TryLockByte(fd_, kRequestByte)) {
    LockByte(fd_, kTurnstileByte, F_WRLCK);
    LockByte(fd_, kRequestByte, F_WRLCK);
  }
  if (!page_) return;
  Word(page_, kWriterWord).store(writer_id_, std::memory_order_seq_cst);
  WaitForReaders();
}

// Every marked slot but our own, until its owner unmarks it or is found
// dead. A reader that marks its slot after the writer word was set sees the
// word and unmarks it at once.
void CImageCoherence::WaitForReaders() const {
  for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
    std::uint64_t* word = page_ + kFirstSlotWord + slot;
    if (word == slot_) continue;
    for (int round = 0; Word(word, 0).load(std::memory_order_seq_cst) != 0; ++round) {
      if (round % 64 == 63 && !SlotOwned(slot)) {
        // Its owner died inside a request; whoever claims the slot next
        // marks it only after seeing the writer word.
        std::uint64_t marked = 1;
        Word(word, 0).compare_exchange_strong(marked, 0, std::memory_order_seq_cst);
        break;
      }
      Pause(round);
    }
  }
}

void CImageCoherence::ReleaseRequest() {
  // The request lock and the turnstile (adjacent bytes) in one call,
  // whichever of them this request holds.
  static_assert(kTurnstileByte == kRequestByte + 1);
  struct flock both = ByteLock(kRequestByte, F_UNLCK);
  both.l_len = 2;
  ::fcntl(fd_, F_OFD_SETLK, &both);
}

CImageCoherence::CRequest::CRequest(CImageCoherence& owner, bool exclusive) : owner_(owner) {
  if (owner.fd_ < 0) return;
  if (exclusive) {
    owner.TakeExclusiveRequest();
    held_ = EHeld::kExclusive;
    return;
  }
  if (owner.slot_) {
    auto slot = Word(owner.slot_, 0);
    slot.store(1, std::memory_order_seq_cst);
    if (Word(owner.page_, kWriterWord).load(std::memory_order_seq_cst) == 0) {
      held_ = EHeld::kSlot;
      return;
    }
    slot.store(0, std::memory_order_seq_cst);
  }
  owner.TakeShared();
  held_ = EHeld::kShared;
}

CImageCoherence::CRequest::~CRequest() {
  switch (held_) {
    case EHeld::kNothing:
      return;
    case EHeld::kSlot:
      Word(owner_.slot_, 0).store(0, std::memory_order_release);
      return;
    case EHeld::kExclusive:
      if (owner_.page_) Word(owner_.page_, kWriterWord).store(0, std::memory_order_seq_cst);
      owner_.ReleaseRequest();
      return;
    case EHeld::kShared:
      owner_.ReleaseRequest();
      return;
  }
}

}  // namespace win::io
