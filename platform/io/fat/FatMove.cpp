// Moving clusters of a file on a FAT volume (FSCTL_MOVE_FILE).
//
// The order of writes is what keeps data safe if the process dies at any
// point: (0) the first claim after a settled state marks the volume dirty,
// so that the next writable mount gives back what a stop left claimed; (1)
// copy the clusters to the free target and (2) chain the target
// clusters together, ending where the moved run ended, in every table
// copy; (3) make the file use them, by one write of the entry before the
// run (or of the folder entry's first cluster), held until the next flush,
// so that (1) and (2) are on disk before it; (4) free the old clusters,
// held until the flush after that, so that (3) is on disk before them
// (WriteHold.h). No move flushes by itself: the device is flushed when
// enough waits, when a move needs clusters whose release was committed but
// is not yet durable (only as often as that commit needs), and by Flush. Until (3) reaches the disk the file is
// untouched; after it the old clusters are merely lost until (4). The mark is cleared once a flush has left nothing
// waiting.
#include <algorithm>
#include <cstring>

#include "platform/io/ClaimsRecord.h"
#include "platform/io/MoveBuffer.h"
#include "platform/io/fat/FatVolume.h"
#include "win/synctally.h"

namespace win::io::fat {

NTSTATUS CFatVolume::MoveClusters(CVolumeFile& file, std::uint64_t vcn, std::uint64_t lcn, std::uint32_t count) {
  const std::uint32_t node = static_cast<CFatNode&>(file).index;
  if (!device_->IsWritable()) return STATUS_ACCESS_DENIED;
  // The fixed root of FAT12/16 has no clusters; the FAT32 root's first
  // cluster is named by the boot sector, which is never rewritten.
  if (node == 0 && (kind_ != EFatKind::Fat32 || vcn == 0)) return STATUS_ACCESS_DENIED;
  FatMove move{node, {}, static_cast<std::uint32_t>(vcn), count, static_cast<std::uint32_t>(lcn + 2)};
  NTSTATUS status = Chain((*tree_)[node].first_cluster, &move.chain);
  if (!NT_SUCCESS(status)) return status;
  if (vcn >= move.chain.size() || count > move.chain.size() - vcn) return STATUS_INVALID_PARAMETER;
  if (lcn >= table_.Clusters() || count > table_.Clusters() - lcn) return STATUS_INVALID_PARAMETER;
  if (vcn == 0 && IsDirectory(node)) {
    // Subfolders name their parent's first cluster in "..": rewriting them
    // could not be made safe against a crash, so such a move is refused.
    for (std::uint32_t child = (*tree_)[node].first_child; child != FatRecord::kNone;
         child = (*tree_)[child].next_sibling)
      if (IsDirectory(child)) return STATUS_ACCESS_DENIED;
  }
  if (!NT_SUCCESS(status = WaitForReleases(move))) return status;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!table_.IsFree(table_.Get(move.target + i))) return STATUS_ALREADY_COMMITTED;

  if (!NT_SUCCESS(status = MarkClaims())) return status;
  if (!NT_SUCCESS(status = CopyToTarget(move))) return status;
  if (!NT_SUCCESS(status = ChainTarget(move))) return status;
  if (!NT_SUCCESS(status = SwitchOver(move))) return status;
  if (!NT_SUCCESS(status = FreeOld(move))) return status;
  if (device_->HeldPages() > kMaxHeldPages) {
    win::CSyncCause cause(win::ESyncCause::kHeldCap);
    return device_->Flush();
  }
  return STATUS_SUCCESS;
}

// Clusters an earlier move let go of may be the target: that move's commit
// must be durable first, since the target is about to be overwritten and
// until then the table on disk still gives those clusters to the file.
// That takes the flushes that send the commit and make it durable; the
// release itself need not be durable (a stop before it leaves lost
// clusters, which the next writable mount gives back).
NTSTATUS CFatVolume::WaitForReleases(const FatMove& move) {
  std::uint64_t needed = 0;  // the flush count after which the commits are durable
  for (const Release& r : releasing_)
    if (r.cluster >= move.target && r.cluster - move.target < move.count) needed = std::max(needed, r.flushes + 2);
  NTSTATUS status = STATUS_SUCCESS;
  win::CSyncCause cause(win::ESyncCause::kRingDepth);
  while (NT_SUCCESS(status) && device_->Flushes() < needed && device_->HeldPages() > 0) status = device_->Flush();
  if (!NT_SUCCESS(status)) return status;
  // Once nothing waits, every commit is durable: its release waited for the
  // flush after the one that sent it.
  if (device_->HeldPages() == 0) {
    releasing_.clear();
  } else {
    const std::uint64_t flushes = device_->Flushes();
    std::erase_if(releasing_, [flushes](const Release& r) { return r.flushes + 2 <= flushes; });
  }
  return STATUS_SUCCESS;
}

// (1) Copy, as many clusters at a time as lie one after another.
NTSTATUS CFatVolume::CopyToTarget(const FatMove& move) {
  constexpr std::uint32_t kCopyClusters = 256;
  const auto& chain = move.chain;
  std::uint8_t* const buffer = MoveBuffer(std::size_t{cluster_bytes_} * std::min(move.count, kCopyClusters));
  for (std::uint32_t i = 0; i < move.count;) {
    std::uint32_t n = 1;
    while (i + n < move.count && n < kCopyClusters && chain[move.vcn + i + n] == chain[move.vcn + i] + n) ++n;
    const std::size_t bytes = std::size_t{cluster_bytes_} * n;
    NTSTATUS status = device_->ReadAt(ClusterOffset(chain[move.vcn + i]), buffer, bytes);
    if (!NT_SUCCESS(status)) return status;
    if (move.vcn == 0 && i == 0 && IsDirectory(move.node)) {
      // The folder's own "." entry names its first cluster.
      std::uint8_t* dot = buffer;
      if (dot[0] == '.' && dot[1] == ' ') SetFirstCluster(dot, move.target);
    }
    status = device_->WriteAt(ClusterOffset(move.target + i), buffer, bytes);
    if (!NT_SUCCESS(status)) return status;
    i += n;
  }
  return STATUS_SUCCESS;
}

// (2) Chain the new clusters, ending where the moved run ended.
NTSTATUS CFatVolume::ChainTarget(const FatMove& move) {
  const std::uint64_t end = std::uint64_t{move.vcn} + move.count;
  for (std::uint32_t i = 0; i + 1 < move.count; ++i) table_.Set(move.target + i, move.target + i + 1);
  table_.Set(move.target + move.count - 1, end < move.chain.size() ? move.chain[end] : table_.EndOfChain());
  return table_.WriteBack(*device_);
}

// (3) Commit: one write, held until the next flush, makes the file use the
// new clusters: the entry before the run, or the folder entry's first
// cluster.
NTSTATUS CFatVolume::SwitchOver(const FatMove& move) {
  struct Release {
    CBlockDevice& device;
    ~Release() { device.HoldWrites(0); }
  } release{*device_};
  device_->HoldWrites(1);
  if (move.vcn != 0) {
    table_.Set(move.chain[move.vcn - 1], move.target);
    return table_.WriteBack(*device_);
  }
  std::uint64_t offset = 0;
  NTSTATUS status = EntryOffset(move.node, &offset);
  if (!NT_SUCCESS(status)) return status;
  std::uint8_t entry[32];
  if (!NT_SUCCESS(status = device_->ReadAt(offset, entry, sizeof entry))) return status;
  SetFirstCluster(entry, move.target);
  if (!NT_SUCCESS(status = device_->WriteAt(offset, entry, sizeof entry))) return status;
  (*tree_)[move.node].first_cluster = move.target;
  return STATUS_SUCCESS;
}

// (4) Free the old clusters, held until the flush after the commit's.
NTSTATUS CFatVolume::FreeOld(const FatMove& move) {
  struct Release {
    CBlockDevice& device;
    ~Release() { device.HoldWrites(0); }
  } release{*device_};
  device_->HoldWrites(2);
  for (std::uint32_t i = 0; i < move.count; ++i) {
    table_.Set(move.chain[move.vcn + i], 0);
    releasing_.push_back({move.chain[move.vcn + i], device_->Flushes()});
  }
  return table_.WriteBack(*device_);
}

void CFatVolume::SetFirstCluster(std::uint8_t* entry, std::uint32_t cluster) const {
  entry[26] = static_cast<std::uint8_t>(cluster), entry[27] = static_cast<std::uint8_t>(cluster >> 8);
  if (kind_ == EFatKind::Fat32)
    entry[20] = static_cast<std::uint8_t>(cluster >> 16), entry[21] = static_cast<std::uint8_t>(cluster >> 24);
}

// The first claim after a settled state marks the volume dirty, on disk
// before the claim; a mark the mount found and left stays.
NTSTATUS CFatVolume::MarkClaims() {
  // Without the record (a read-only folder) the mark could not be told
  // from another's: the moves go on unmarked, as before there was one.
  if (claims_pending_ || keep_dirty_ || !NoteClaims(device_->Path())) return STATUS_SUCCESS;
  NTSTATUS status = WriteDirtyMark(true);
  if (NT_SUCCESS(status)) status = device_->Flush();
  if (!NT_SUCCESS(status)) return status;
  claims_pending_ = true;
  return STATUS_SUCCESS;
}

// The boot sector's dirty flag, which the boot-time pass also uses; when
// clearing, the clean-shutdown bit of FAT16 and FAT32 is set as well.
NTSTATUS CFatVolume::WriteDirtyMark(bool dirty) {
  std::uint8_t& flags = boot_[kind_ == EFatKind::Fat32 ? 0x41 : 0x25];
  flags = static_cast<std::uint8_t>(dirty ? flags | 1 : flags & ~1);
  NTSTATUS status = device_->WriteAt(0, boot_, sizeof boot_);
  if (!NT_SUCCESS(status) || dirty) return status;
  const std::uint32_t clean_bit = kind_ == EFatKind::Fat32 ? 0x08000000 : kind_ == EFatKind::Fat16 ? 0x8000 : 0;
  if (clean_bit && !(table_.Get(1) & clean_bit)) {
    table_.Set(1, table_.Get(1) | clean_bit);
    status = table_.WriteBack(*device_);
  }
  return status;
}

// Alone with the image (the writer's lock is held), a mark that the record
// beside the image calls ours is a stopped writer's: every cluster the table marks used that no file or folder
// owns goes back, every copy of the table is written whole (a stop
// between copies leaves them differing), and the mark is cleared.
NTSTATUS CFatVolume::FreeLostClusters(const std::vector<bool>& owned) {
  for (std::uint32_t c = 2; c < table_.Clusters() + 2; ++c) {
    const std::uint32_t value = table_.Get(c);
    if (!owned[c] && !table_.IsFree(value) && !table_.IsBad(value)) table_.Set(c, 0);
  }
  table_.TouchAll();
  NTSTATUS status = table_.WriteBack(*device_);
  if (NT_SUCCESS(status)) status = device_->Flush();
  if (NT_SUCCESS(status)) status = WriteDirtyMark(false);
  if (NT_SUCCESS(status)) status = device_->Flush();
  if (NT_SUCCESS(status)) DropClaims(device_->Path());
  return status;
}

NTSTATUS CFatVolume::Flush() {
  win::CSyncCause cause(win::ESyncCause::kStageEnd);
  NTSTATUS status = Drain();
  if (!NT_SUCCESS(status)) return status;
  device_->ReleaseSpares();
  // Every claim is now committed or released on disk.
  if (!claims_pending_) return STATUS_SUCCESS;
  status = WriteDirtyMark(false);
  if (NT_SUCCESS(status)) status = device_->Flush();
  if (!NT_SUCCESS(status)) return status;
  DropClaims(device_->Path());
  claims_pending_ = false;
  return STATUS_SUCCESS;
}

// Until nothing waits, then once more so that the last of it is durable.
NTSTATUS CFatVolume::Drain() {
  NTSTATUS status = STATUS_SUCCESS;
  while (NT_SUCCESS(status) && device_->HeldPages() > 0) status = device_->Flush();
  if (NT_SUCCESS(status)) status = device_->Flush();
  if (NT_SUCCESS(status)) releasing_.clear();
  return status;
}

}  // namespace win::io::fat
