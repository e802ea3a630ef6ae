// Windows' sharing modes across the processes of a prefix.
//
// One table in shared memory (<prefix>/run/share/table, a shared region of
// the sync module) holds a slot per open handle with data access: the file
// (host device and inode), the owner process (pid and start time) and six
// bits, three for the rights the handle uses (read, write, delete) and
// three for the rights it does not share. A new open conflicts with a slot
// of the same file when it wants a right the slot does not share, or does
// not share a right the slot uses. Slots of one file are chained from a
// hash bucket, so an open costs a lock and a short walk.
//
// Every step runs under the region's robust lock. A process that dies
// holding it leaves at worst a half-linked chain: the next holder rebuilds
// every chain from the slots, which are marked in use only once filled. A
// process that dies with handles open leaves its slots behind; they are
// freed when they would stand in another open's way (their owner is
// checked first) or when the table runs full.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/fs/FsInternal.h"
#include "platform/sync/SharedMapping.h"
#include "win/prefix.h"

namespace win::fs::detail {
namespace {

constexpr std::uint32_t kTableKind = 0x53484152;  // "SHAR"
constexpr std::uint32_t kBuckets = 4096;
constexpr std::uint32_t kSlots = 32768;

// Bits of ShareSlot::bits.
constexpr std::uint32_t kUsesRead = 1u << 0, kUsesWrite = 1u << 1, kUsesDelete = 1u << 2;
constexpr std::uint32_t kDeniesRead = 1u << 3, kDeniesWrite = 1u << 4, kDeniesDelete = 1u << 5;
constexpr std::uint32_t kInUse = 1u << 31;

struct ShareSlot {
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t owner_start;
  std::int32_t owner_pid;
  std::uint32_t bits;  // 0: free
  std::uint32_t next;  // the next slot of the chain + 1, 0 at the end
  std::uint32_t reserved;
};

struct ShareTableData {
  std::uint32_t next_free;  // where the search for a free slot starts
  std::uint32_t reserved;
  std::uint32_t buckets[kBuckets];  // first slot + 1, 0 when empty
  ShareSlot slots[kSlots];
};

std::uint32_t BucketOf(std::uint64_t device, std::uint64_t inode) {
  std::uint64_t h = device * 0x9e3779b97f4a7c15ull ^ inode;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h % kBuckets);
}

std::uint32_t BitsFor(DWORD mapped_access, DWORD share) {
  std::uint32_t bits = 0;
  if (mapped_access & (FILE_READ_DATA | FILE_EXECUTE)) bits |= kUsesRead;
  if (mapped_access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) bits |= kUsesWrite;
  if (mapped_access & DELETE) bits |= kUsesDelete;
  if (!(share & FILE_SHARE_READ)) bits |= kDeniesRead;
  if (!(share & FILE_SHARE_WRITE)) bits |= kDeniesWrite;
  if (!(share & FILE_SHARE_DELETE)) bits |= kDeniesDelete;
  return bits;
}

// Windows' rule: each side's access must be allowed by the other's sharing.
// The "denies" bits sit three above the "uses" bits.
bool Conflict(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t uses = kUsesRead | kUsesWrite | kUsesDelete;
  return ((a & uses) & (b >> 3)) != 0 || ((b & uses) & (a >> 3)) != 0;
}

// This process as slots name their owner. Kept here rather than asked of
// the kernel at every open; a forked child asks again.
struct Owner {
  std::int32_t pid;
  std::uint64_t start;
};
std::atomic<std::int32_t> g_owner_pid{0};
std::atomic<std::uint64_t> g_owner_start{0};

Owner Self() {
  static const bool registered = (::pthread_atfork(nullptr, nullptr, [] { g_owner_pid = 0; }), true);
  (void)registered;
  std::int32_t pid = g_owner_pid.load(std::memory_order_acquire);
  if (pid == 0) {
    pid = ::getpid();
    g_owner_start = sync::OwnProcessStartTime();
    g_owner_pid.store(pid, std::memory_order_release);
  }
  return Owner{pid, g_owner_start.load()};
}

}  // namespace

// The table of one prefix, mapped for the life of the process (and of the
// entries taken in it, should the prefix change under them).
class CShareTable {
 public:
  static std::shared_ptr<CShareTable> ForCurrentPrefix();

  DWORD Take(std::uint64_t device, std::uint64_t inode, std::uint32_t bits, bool keep, std::uint32_t* slot);
  void Give(std::uint32_t slot);
  // Takes the lock; when its last holder died in the middle of a change,
  // the chains are made again from the slots.
  void Lock();
  void Unlock() { mapping_->Unlock(); }
  std::size_t CountInUse();

 private:
  explicit CShareTable(std::unique_ptr<sync::CSharedMapping> mapping)
      : mapping_(std::move(mapping)), data_(static_cast<ShareTableData*>(mapping_->Payload())) {}
  bool OwnerGone(const ShareSlot& slot) const;
  void Unlink(std::uint32_t slot);
  bool FindFree(std::uint32_t* found);
  void FreeSlotsOfDeadProcesses();
  void RebuildChains();

  std::unique_ptr<sync::CSharedMapping> mapping_;
  ShareTableData* data_;
};

std::shared_ptr<CShareTable> CShareTable::ForCurrentPrefix() {
  static std::mutex lock;
  // Never destroyed: handles may be closed by other static destructors.
  static auto* current = new std::pair<std::string, std::shared_ptr<CShareTable>>();
  // The prefix is named by the environment: while that stays, so does the
  // table, and an open spends no path arithmetic on finding it.
  const char* named = std::getenv("CALVORIX_PREFIX");
  const char* home = std::getenv("HOME");
  std::lock_guard<std::mutex> guard(lock);
  const std::string& known = current->first;
  const bool same =
      named && *named ? known == named
                      : !known.empty() && known[0] == '~' && known.compare(1, std::string::npos, home ? home : "") == 0;
  if (current->second && same) return current->second;
  const std::string key = named && *named ? named : std::string("~") + (home ? home : "");
  const std::string run = PrefixPath("run").string();
  DWORD error = 0;
  auto mapping = sync::CSharedMapping::OpenRegion(run + "/share", "table", kTableKind, sizeof(ShareTableData), error);
  if (!mapping) return nullptr;
  current->first = key;
  current->second.reset(new CShareTable(std::move(mapping)));
  return current->second;
}

void CShareTable::Lock() {
  if (mapping_->Lock()) RebuildChains();
}

bool CShareTable::OwnerGone(const ShareSlot& slot) const {
  if (slot.owner_pid == Self().pid) return false;
  return !sync::ProcessAlive(slot.owner_pid, slot.owner_start);
}

void CShareTable::RebuildChains() {
  std::fill(std::begin(data_->buckets), std::end(data_->buckets), 0u);
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    ShareSlot& slot = data_->slots[i];
    if (!(slot.bits & kInUse)) continue;
    std::uint32_t& head = data_->buckets[BucketOf(slot.device, slot.inode)];
    slot.next = head;
    head = i + 1;
  }
}

void CShareTable::Unlink(std::uint32_t index) {
  ShareSlot& slot = data_->slots[index];
  for (std::uint32_t* link = &data_->buckets[BucketOf(slot.device, slot.inode)]; *link != 0;
       link = &data_->slots[*link - 1].next) {
    if (*link == index + 1) {
      *link = slot.next;
      break;
    }
  }
  std::atomic_ref<std::uint32_t>(slot.bits).store(0, std::memory_order_release);
}

bool CShareTable::FindFree(std::uint32_t* found) {
  const std::uint32_t start = data_->next_free % kSlots;
  for (std::uint32_t n = 0; n < kSlots; ++n) {
    const std::uint32_t i = (start + n) % kSlots;
    if (data_->slots[i].bits == 0) {
      *found = i;
      data_->next_free = i + 1;
      return true;
    }
  }
  return false;
}

void CShareTable::FreeSlotsOfDeadProcesses() {
  std::map<std::pair<std::int32_t, std::uint64_t>, bool> gone;  // one /proc look-up per owner
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    const ShareSlot& slot = data_->slots[i];
    if (!(slot.bits & kInUse)) continue;
    auto [it, fresh] = gone.try_emplace({slot.owner_pid, slot.owner_start}, false);
    if (fresh) it->second = OwnerGone(slot);
    if (it->second) Unlink(i);
  }
}

DWORD CShareTable::Take(std::uint64_t device, std::uint64_t inode, std::uint32_t bits, bool keep,
                        std::uint32_t* taken) {
  Lock();
  std::uint32_t* link = &data_->buckets[BucketOf(device, inode)];
  while (*link != 0) {
    const std::uint32_t index = *link - 1;
    ShareSlot& slot = data_->slots[index];
    if (slot.device == device && slot.inode == inode && Conflict(bits, slot.bits)) {
      if (!OwnerGone(slot)) {
        Unlock();
        return ERROR_SHARING_VIOLATION;
      }
      Unlink(index);  // *link now names the slot after it
      continue;
    }
    link = &slot.next;
  }
  if (!keep) {
    Unlock();
    return ERROR_SUCCESS;
  }
  std::uint32_t index = 0;
  if (!FindFree(&index)) {
    FreeSlotsOfDeadProcesses();
    if (!FindFree(&index)) {
      Unlock();
      return ERROR_TOO_MANY_OPEN_FILES;
    }
  }
  ShareSlot& slot = data_->slots[index];
  slot.device = device;
  slot.inode = inode;
  const Owner self = Self();
  slot.owner_pid = self.pid;
  slot.owner_start = self.start;
  // In use only once filled, so that rebuilding the chains after a holder
  // died never links half a slot.
  std::atomic_ref<std::uint32_t>(slot.bits).store(bits | kInUse, std::memory_order_release);
  std::uint32_t& head = data_->buckets[BucketOf(device, inode)];
  slot.next = head;
  head = index + 1;
  Unlock();
  *taken = index;
  return ERROR_SUCCESS;
}

void CShareTable::Give(std::uint32_t index) {
  Lock();
  if (data_->slots[index].bits & kInUse) Unlink(index);
  Unlock();
}

std::size_t CShareTable::CountInUse() {
  Lock();
  std::size_t count = 0;
  for (const ShareSlot& slot : data_->slots)
    if ((slot.bits & kInUse) && !OwnerGone(slot)) ++count;
  Unlock();
  return count;
}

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
  if (!table_) return;
  table_->Give(slot_);
  table_.reset();
}

DWORD CShareEntry::Acquire(dev_t device, ino_t inode, DWORD mapped_access, DWORD share) {
  Release();
  const std::uint32_t bits = BitsFor(mapped_access, share);
  // Opens without data access (attribute reads, existence probes) neither
  // check nor count, as on Windows.
  if (!(bits & (kUsesRead | kUsesWrite | kUsesDelete))) return ERROR_SUCCESS;
  auto table = CShareTable::ForCurrentPrefix();
  if (!table) return ERROR_SUCCESS;  // no run folder: sharing cannot be kept, the open still works
  DWORD error = table->Take(device, inode, bits, true, &slot_);
  if (error == ERROR_SUCCESS) table_ = std::move(table);
  return error;
}

DWORD CheckShare(dev_t device, ino_t inode, DWORD mapped_access, DWORD share) {
  const std::uint32_t bits = BitsFor(mapped_access, share);
  if (!(bits & (kUsesRead | kUsesWrite | kUsesDelete))) return ERROR_SUCCESS;
  auto table = CShareTable::ForCurrentPrefix();
  if (!table) return ERROR_SUCCESS;
  std::uint32_t unused = 0;
  return table->Take(device, inode, bits, false, &unused);
}

std::size_t ShareEntriesInUse() {
  auto table = CShareTable::ForCurrentPrefix();
  if (!table) return 0;
  return table->CountInUse();
}

void HoldShareTableLock() {
  if (auto table = CShareTable::ForCurrentPrefix()) table->Lock();
}

}  // namespace win::fs::detail
