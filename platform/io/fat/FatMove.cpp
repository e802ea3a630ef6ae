// Moving clusters of a file on a FAT volume (FSCTL_MOVE_FILE).
//
// The order of writes is what keeps data safe if the process dies at any
// point: (1) copy the clusters to the free target and (2) chain the target
// clusters together, ending where the moved run ended, in every table
// copy; (3) make the file use them, by one write of the entry before the
// run (or of the folder entry's first cluster), held until the next flush,
// so that (1) and (2) are on disk before it; (4) free the old clusters,
// held until the flush after that, so that (3) is on disk before them
// (WriteHold.h). No move flushes by itself: the device is flushed when
// enough waits, when a move needs clusters whose release still waits, and
// by Flush. Until (3) reaches the disk the file is untouched; after it the
// old clusters are merely lost until (4).
#include <algorithm>
#include <cstring>

#include "FatVolume.h"

namespace win::io::fat {

NTSTATUS CFatVolume::MoveClusters(CVolumeFile& file, std::uint64_t vcn, std::uint64_t lcn, std::uint32_t count) {
  auto& node = static_cast<CFatNode&>(file);
  if (!device_->IsWritable()) return STATUS_ACCESS_DENIED;
  // The fixed root of FAT12/16 has no clusters; the FAT32 root's first
  // cluster is named by the boot sector, which is never rewritten.
  if (node.is_root && (kind_ != EFatKind::Fat32 || vcn == 0)) return STATUS_ACCESS_DENIED;
  std::vector<std::uint32_t> chain;
  NTSTATUS status = Chain(node.first_cluster, &chain);
  if (!NT_SUCCESS(status)) return status;
  if (vcn >= chain.size() || count > chain.size() - vcn) return STATUS_INVALID_PARAMETER;
  if (lcn >= table_.Clusters() || count > table_.Clusters() - lcn) return STATUS_INVALID_PARAMETER;
  const bool moves_first = vcn == 0;
  if (moves_first && node.IsDirectory()) {
    // Subfolders name their parent's first cluster in "..": rewriting them
    // could not be made safe against a crash, so such a move is refused.
    for (const auto& child : node.children)
      if (child->IsDirectory()) return STATUS_ACCESS_DENIED;
  }
  const std::uint32_t target = static_cast<std::uint32_t>(lcn + 2);
  // Clusters an earlier move let go of may be the target: everything that
  // waits goes to disk first, since the target is about to be overwritten.
  // (Once nothing waits, every such release is on disk.)
  if (device_->HeldPages() == 0) releasing_.clear();
  for (std::uint32_t c : releasing_) {
    if (c < target || c >= target + count) continue;
    if (!NT_SUCCESS(status = Flush())) return status;
    break;
  }
  for (std::uint32_t i = 0; i < count; ++i)
    if (!table_.IsFree(table_.Get(target + i))) return STATUS_ALREADY_COMMITTED;

  // (1) Copy, as many clusters at a time as lie one after another.
  constexpr std::uint32_t kCopyClusters = 256;
  std::vector<std::uint8_t> buffer(std::size_t{cluster_bytes_} * std::min(count, kCopyClusters));
  for (std::uint32_t i = 0; i < count;) {
    std::uint32_t n = 1;
    while (i + n < count && n < kCopyClusters && chain[vcn + i + n] == chain[vcn + i] + n) ++n;
    const std::size_t bytes = std::size_t{cluster_bytes_} * n;
    status = device_->ReadAt(ClusterOffset(chain[vcn + i]), buffer.data(), bytes);
    if (!NT_SUCCESS(status)) return status;
    if (moves_first && i == 0 && node.IsDirectory()) {
      // The folder's own "." entry names its first cluster.
      std::uint8_t* dot = buffer.data();
      if (dot[0] == '.' && dot[1] == ' ') {
        dot[26] = static_cast<std::uint8_t>(target), dot[27] = static_cast<std::uint8_t>(target >> 8);
        if (kind_ == EFatKind::Fat32)
          dot[20] = static_cast<std::uint8_t>(target >> 16), dot[21] = static_cast<std::uint8_t>(target >> 24);
      }
    }
    status = device_->WriteAt(ClusterOffset(target + i), buffer.data(), bytes);
    if (!NT_SUCCESS(status)) return status;
    i += n;
  }

  // (2) Chain the new clusters.
  const std::uint64_t end = vcn + count;
  for (std::uint32_t i = 0; i + 1 < count; ++i) table_.Set(target + i, target + i + 1);
  table_.Set(target + count - 1, end < chain.size() ? chain[end] : table_.EndOfChain());
  if (!NT_SUCCESS(status = table_.WriteBack(*device_))) return status;

  // (3) Commit: one write makes the file use the new clusters.
  struct Release {
    CBlockDevice& device;
    ~Release() { device.HoldWrites(0); }
  } release{*device_};
  device_->HoldWrites(1);
  if (!moves_first) {
    table_.Set(chain[vcn - 1], target);
    if (!NT_SUCCESS(status = table_.WriteBack(*device_))) return status;
  } else {
    std::uint64_t offset = 0;
    if (!NT_SUCCESS(status = EntryOffset(node, &offset))) return status;
    std::uint8_t entry[32];
    if (!NT_SUCCESS(status = device_->ReadAt(offset, entry, sizeof entry))) return status;
    entry[26] = static_cast<std::uint8_t>(target), entry[27] = static_cast<std::uint8_t>(target >> 8);
    if (kind_ == EFatKind::Fat32)
      entry[20] = static_cast<std::uint8_t>(target >> 16), entry[21] = static_cast<std::uint8_t>(target >> 24);
    if (!NT_SUCCESS(status = device_->WriteAt(offset, entry, sizeof entry))) return status;
    node.first_cluster = target;
  }

  // (4) Free the old clusters.
  device_->HoldWrites(2);
  for (std::uint32_t i = 0; i < count; ++i) {
    table_.Set(chain[vcn + i], 0);
    releasing_.push_back(chain[vcn + i]);
  }
  if (!NT_SUCCESS(status = table_.WriteBack(*device_))) return status;
  device_->HoldWrites(0);
  if (device_->HeldPages() > kMaxHeldPages) return device_->Flush();
  return STATUS_SUCCESS;
}

NTSTATUS CFatVolume::Flush() {
  // Until nothing waits, then once more so that the last of it is durable.
  NTSTATUS status = STATUS_SUCCESS;
  while (NT_SUCCESS(status) && device_->HeldPages() > 0) status = device_->Flush();
  if (NT_SUCCESS(status)) status = device_->Flush();
  if (NT_SUCCESS(status)) releasing_.clear();
  return status;
}

}  // namespace win::io::fat
