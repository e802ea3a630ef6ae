// Moving clusters of a file on an NTFS volume (FSCTL_MOVE_FILE).
//
// As on FAT, the order of writes keeps data safe whenever the process
// stops: (1) mark the target clusters used in $Bitmap and (2) copy the
// clusters; (3) write the new run list into the file record (the commit),
// held until the next flush so that (1) and (2) are on disk before it; (4)
// clear the old clusters in $Bitmap, held until the flush after that, so
// that (3) is on disk before them (WriteHold.h). No move flushes by itself:
// the device is flushed when enough waits, when a move needs clusters whose
// release still waits, and by Flush. Until (3) reaches the disk the file is
// untouched; after it the old clusters are merely marked used until (4).
// The table's record 0 goes to the table, then to its mirror; a kill
// between the two is repaired by the next mount (NtfsMirror.h).
//
// A compressed file moves in whole compression units, as on Windows: the
// range widens to the units it touches, and the clusters those units hold
// (a compressed unit holds fewer clusters than it spans) are laid one after
// another from the target; the holes that end compressed units stay holes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "NtfsVolume.h"
#include "Ntfs3g.h"
#include "NtfsDevice.h"

namespace win::io::ntfs {
using namespace ntfs3g;

namespace {

struct Run {
  std::int64_t vcn, lcn, length;  // lcn LCN_HOLE for a hole
};

constexpr std::int64_t kCopyClusters = 256;  // per read and write

bool Overlaps(const std::vector<std::pair<std::int64_t, std::int64_t>>& runs, std::int64_t lcn, std::int64_t length) {
  for (const auto& [first, count] : runs)
    if (lcn < first + count && first < lcn + length) return true;
  return false;
}

bool ClustersFree(ntfs_volume* vol, std::int64_t lcn, std::int64_t count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>((lcn % 8 + count + 7) / 8 + 1));
  const s64 first = lcn / 8;
  const s64 n = static_cast<s64>(bytes.size());
  if (ntfs_attr_pread(vol->lcnbmp_na, first, n, bytes.data()) < (lcn % 8 + count + 7) / 8) return false;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t bit = lcn % 8 + i;
    if (bytes[static_cast<std::size_t>(bit / 8)] & (1u << (bit % 8))) return false;
  }
  return true;
}

}  // namespace

NTSTATUS CNtfsVolume::MoveClusters(CVolumeFile& file, std::uint64_t vcn_in, std::uint64_t lcn_in,
                                   std::uint32_t count_in) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!writable_) return STATUS_ACCESS_DENIED;
  auto& f = static_cast<CNtfsFile&>(file);
  // The metadata files stay where they are, except the master file table's
  // data past its first 16 records (those the mirror and the boot sector
  // name), which moves as Windows lets it.
  const bool mft = f.record == FILE_MFT && f.stream.empty();
  if (f.record < FILE_first_user && !mft) return STATUS_ACCESS_DENIED;
  std::int64_t vcn = static_cast<std::int64_t>(vcn_in);
  const std::int64_t lcn = static_cast<std::int64_t>(lcn_in);
  std::int64_t count = count_in;

  if (mft) {
    const std::int64_t first_movable =
        (std::int64_t{FILE_first_user} * volume_->mft_record_size + volume_->cluster_size - 1) >>
        volume_->cluster_size_bits;
    if (vcn < first_movable) return STATUS_ACCESS_DENIED;
  }
  ntfs_inode* inode = nullptr;
  ntfs_attr* attribute = nullptr;
  // The library reads and writes records through its own open $MFT data
  // attribute, so that is the one whose run list must change.
  NTSTATUS status = mft ? STATUS_SUCCESS : OpenClusters(f, &inode, &attribute);
  ntfs_attr* const library_mft = mft ? volume_->mft_na : nullptr;
  if (mft) attribute = library_mft;
  struct Closer {
    ntfs_inode*& inode;
    ntfs_attr*& attribute;
    ntfs_attr* library_mft;
    ~Closer() {
      if (library_mft && attribute == library_mft) return;  // the library's own, never closed here
      if (attribute) ntfs_attr_close(attribute);
      if (inode) ntfs_inode_close(inode);
    }
  } closer{inode, attribute, library_mft};
  if (status == STATUS_END_OF_FILE) return STATUS_INVALID_PARAMETER;
  if (!NT_SUCCESS(status)) return status;
  if (!NAttrNonResident(attribute)) return STATUS_INVALID_PARAMETER;
  if (ntfs_attr_map_whole_runlist(attribute) != 0) return STATUS_FILE_CORRUPT_ERROR;
  const std::int64_t clusters = attribute->allocated_size >> volume_->cluster_size_bits;
  // The range checks are made on the unsigned values as asked, so that no
  // sum can wrap (a target near 2^63 is a bad parameter, not a failure).
  const auto total = static_cast<std::uint64_t>(volume_->nr_clusters);
  if (vcn_in >= static_cast<std::uint64_t>(clusters) || count_in > static_cast<std::uint64_t>(clusters) - vcn_in ||
      lcn_in >= total)
    return STATUS_INVALID_PARAMETER;
  const bool compressed = (attribute->data_flags & ATTR_COMPRESSION_MASK) && attribute->compression_block_clusters;
  if (compressed) {
    const std::int64_t unit = attribute->compression_block_clusters;
    const std::int64_t end = std::min(clusters, (vcn + count + unit - 1) / unit * unit);
    vcn = vcn / unit * unit;
    count = end - vcn;
  } else if (count_in > total - lcn_in) {
    return STATUS_INVALID_PARAMETER;
  }

  // The file's runs, with the moved range cut out as runs of its own.
  std::vector<Run> runs;
  runlist_element terminator{};
  for (const runlist_element* rl = attribute->rl; rl; ++rl) {
    if (rl->length == 0) {
      terminator = *rl;
      break;
    }
    if (rl->lcn < LCN_HOLE) return STATUS_FILE_CORRUPT_ERROR;
    std::int64_t start = rl->vcn, end = rl->vcn + rl->length;
    for (std::int64_t cut : {vcn, vcn + count}) {
      if (cut > start && cut < end) {
        runs.push_back({start, rl->lcn == LCN_HOLE ? std::int64_t{LCN_HOLE} : rl->lcn + (start - rl->vcn), cut - start});
        start = cut;
      }
    }
    runs.push_back({start, rl->lcn == LCN_HOLE ? std::int64_t{LCN_HOLE} : rl->lcn + (start - rl->vcn), end - start});
  }
  // Clusters of the moved range go to lcn + (their vcn - vcn), or for a
  // compressed file one after another from lcn; holes stay.
  std::vector<Run> moved, old;
  std::int64_t packed = lcn;
  for (auto& run : runs) {
    if (run.vcn < vcn || run.vcn >= vcn + count || run.lcn == LCN_HOLE) continue;
    old.push_back(run);
    moved.push_back({run.vcn, compressed ? packed : lcn + (run.vcn - vcn), run.length});
    packed += run.length;
  }
  if (moved.empty()) return STATUS_SUCCESS;
  if (moved.back().lcn + moved.back().length > volume_->nr_clusters) return STATUS_INVALID_PARAMETER;
  // Clusters an earlier move let go of may be the target: everything that
  // waits goes to disk first, since the target is about to be overwritten.
  // (Once nothing waits, every such release is on disk.)
  if (HeldPages(volume_->dev) == 0) releasing_.clear();
  for (const auto& m : moved) {
    if (!Overlaps(releasing_, m.lcn, m.length)) continue;
    if (!NT_SUCCESS(status = Settle())) return status;
    break;
  }
  for (const auto& m : moved)
    if (!ClustersFree(volume_, m.lcn, m.length)) return STATUS_ALREADY_COMMITTED;

  // (1) Claim the target clusters.
  for (const auto& m : moved) {
    if (ntfs_bitmap_set_run(volume_->lcnbmp_na, m.lcn, m.length) != 0) return STATUS_UNSUCCESSFUL;
    volume_->free_clusters -= m.length;
  }

  // (2) Copy the clusters.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(volume_->cluster_size * kCopyClusters));
  for (std::size_t i = 0; i < moved.size(); ++i) {
    for (std::int64_t done = 0; done < moved[i].length;) {
      const std::int64_t n = std::min<std::int64_t>(kCopyClusters, moved[i].length - done);
      if (ntfs_cluster_read(volume_, old[i].lcn + done, n, buffer.data()) != n ||
          ntfs_cluster_write(volume_, moved[i].lcn + done, n, buffer.data()) != n)
        return STATUS_UNSUCCESSFUL;
      done += n;
    }
  }

  // (3) The new run list, neighbours that now touch merged into one run.
  for (std::size_t i = 0, m = 0; i < runs.size(); ++i)
    if (runs[i].vcn >= vcn && runs[i].vcn < vcn + count && runs[i].lcn != LCN_HOLE) runs[i].lcn = moved[m++].lcn;
  std::vector<Run> merged;
  for (const auto& run : runs) {
    if (!merged.empty()) {
      Run& last = merged.back();
      const bool both_holes = last.lcn == LCN_HOLE && run.lcn == LCN_HOLE;
      const bool contiguous = last.lcn != LCN_HOLE && run.lcn != LCN_HOLE && last.lcn + last.length == run.lcn;
      if (both_holes || contiguous) {
        last.length += run.length;
        continue;
      }
    }
    merged.push_back(run);
  }
  auto* rl = static_cast<runlist_element*>(std::malloc((merged.size() + 1) * sizeof(runlist_element)));
  if (!rl) return STATUS_INSUFFICIENT_RESOURCES;
  for (std::size_t i = 0; i < merged.size(); ++i) rl[i] = {merged[i].vcn, merged[i].lcn, merged[i].length};
  rl[merged.size()] = terminator;
  std::free(attribute->rl);
  attribute->rl = rl;
  struct Release {
    ntfs_device* dev;
    ~Release() { HoldWrites(dev, 0); }
  } release{volume_->dev};
  HoldWrites(volume_->dev, 1);
  if (ntfs_attr_update_mapping_pairs(attribute, 0) != 0) return STATUS_UNSUCCESSFUL;
  if (mft) {
    // Record 0 is written to the table, then to its mirror.
    if (ntfs_inode_sync(volume_->mft_ni) != 0) return STATUS_UNSUCCESSFUL;
  } else {
    ntfs_attr_close(attribute);
    attribute = nullptr;
    const int closed = ntfs_inode_close(inode);  // writes the record(s)
    inode = nullptr;
    if (closed != 0) return STATUS_UNSUCCESSFUL;
  }

  // (4) Release the old clusters.
  HoldWrites(volume_->dev, 2);
  for (const auto& o : old) {
    if (ntfs_bitmap_clear_run(volume_->lcnbmp_na, o.lcn, o.length) != 0) return STATUS_UNSUCCESSFUL;
    volume_->free_clusters += o.length;
    releasing_.emplace_back(o.lcn, o.length);
  }
  HoldWrites(volume_->dev, 0);
  if (HeldPages(volume_->dev) > kMaxHeldPages) return Sync();
  return STATUS_SUCCESS;
}

NTSTATUS CNtfsVolume::Settle() {
  // Until nothing waits, then once more so that the last of it is durable.
  while (HeldPages(volume_->dev) > 0)
    if (SyncDevice(volume_->dev) != 0) return STATUS_UNSUCCESSFUL;
  if (SyncDevice(volume_->dev) != 0) return STATUS_UNSUCCESSFUL;
  releasing_.clear();
  return STATUS_SUCCESS;
}

}  // namespace win::io::ntfs
