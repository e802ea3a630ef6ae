// Moving clusters of a file on an NTFS volume (FSCTL_MOVE_FILE).
//
// As on FAT, the order of writes keeps data safe whenever the process
// stops: (0) the first claim after a settled state sets the volume's dirty
// flag, so that a stop leaves no claim unrecoverable (NtfsClaims.h); (1) mark the target clusters used in $Bitmap and
// (2) copy the clusters; (3) write the new run list into the file record (the commit), held until the next flush so
// that (1) and (2) are on disk before it; (4) clear the old clusters in $Bitmap, held until the flush after that, so
// that (3) is on disk before them (WriteHold.h). No move flushes by itself:
// flushes run beside the moves on the device's own thread (NtfsDevice.cpp),
// asked for once half the held-page budget waits, and by Flush; a move
// waits only for a flush it depends on, or when the whole budget waits. A move into
// clusters an earlier move freed, whose commit is not yet durable, holds its
// (1) and (2) until that commit is, and its (3) and (4) one and two flushes
// after them; a later move of the same file waits at least as long, so that
// its writes reach the disk in the order they were made (every other byte
// two moves share is a bitmap bit, ordered by the wait itself). Only a
// chain deeper than the hold allows (and a move of the table itself)
// flushes to let the writes it waits for out. Until (3) reaches the disk the file is
// untouched; after it the old clusters are merely marked used until (4).
// The flag is cleared once a flush has left nothing waiting.
// The table's record 0 goes to the table, then to its mirror; a kill
// between the two is repaired by the next mount (NtfsMirror.h).
//
// A compressed file moves in whole compression units, as on Windows: the
// range widens to the units it touches, and the clusters those units hold
// (a compressed unit holds fewer clusters than it spans) are laid one after
// another from the target; the holes that end compressed units stay holes.
#include "platform/io/ntfs/NtfsVolume.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/io/ClaimsRecord.h"
#include "platform/io/MoveBuffer.h"
#include "platform/io/WriteHold.h"
#include "platform/io/ntfs/NtfsClaims.h"
#include "platform/io/ntfs/NtfsDevice.h"
#include "platform/io/ntfs/NtfsLibrary.h"
#include "platform/io/ntfs/NtfsVolume.h"
#include "win/synctally.h"

namespace win::io::ntfs {
using namespace ntfs3g;

namespace {

struct Run {
  std::int64_t vcn, lcn, length;  // lcn LCN_HOLE for a hole
};

}  // namespace

// The clusters of the range being moved: where they are and where they go.
struct MovePlan {
  std::vector<Run> runs;         // the file's runs, the moved range cut out as runs of its own
  runlist_element terminator{};  // the library's end of the run list
  std::vector<Run> old, moved;   // the moved range's allocated runs, before and after
};

namespace {

constexpr std::int64_t kCopyClusters = 256;  // per read and write

bool ClustersFree(ntfs_volume* vol, std::int64_t lcn, std::int64_t count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>((lcn % 8 + count + 7) / 8 + 1));
  const s64 first = lcn / 8;
  const s64 n = static_cast<s64>(bytes.size());
  if (Ntfs3gCalls().attr_pread(vol->lcnbmp_na, first, n, bytes.data()) < (lcn % 8 + count + 7) / 8) return false;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t bit = lcn % 8 + i;
    if (bytes[static_cast<std::size_t>(bit / 8)] & (1u << (bit % 8))) return false;
  }
  return true;
}

// Cuts the file's runs at the range's ends and lays the range's clusters
// at lcn + (their vcn - vcn), or for a compressed file one after another
// from lcn; holes stay.
NTSTATUS PlanMove(const ntfs_attr* attribute, std::int64_t vcn, std::int64_t count, std::int64_t lcn, bool compressed,
                  MovePlan* plan) {
  for (const runlist_element* rl = attribute->rl; rl; ++rl) {
    if (rl->length == 0) {
      plan->terminator = *rl;
      break;
    }
    if (rl->lcn < LCN_HOLE) return STATUS_FILE_CORRUPT_ERROR;
    std::int64_t start = rl->vcn, end = rl->vcn + rl->length;
    for (std::int64_t cut : {vcn, vcn + count}) {
      if (cut > start && cut < end) {
        plan->runs.push_back(
            {start, rl->lcn == LCN_HOLE ? std::int64_t{LCN_HOLE} : rl->lcn + (start - rl->vcn), cut - start});
        start = cut;
      }
    }
    plan->runs.push_back(
        {start, rl->lcn == LCN_HOLE ? std::int64_t{LCN_HOLE} : rl->lcn + (start - rl->vcn), end - start});
  }
  std::int64_t packed = lcn;
  for (const auto& run : plan->runs) {
    if (run.vcn < vcn || run.vcn >= vcn + count || run.lcn == LCN_HOLE) continue;
    plan->old.push_back(run);
    plan->moved.push_back({run.vcn, compressed ? packed : lcn + (run.vcn - vcn), run.length});
    packed += run.length;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ClaimTargets(ntfs_volume* vol, const std::vector<Run>& moved) {
  for (const auto& m : moved) {
    if (Ntfs3gCalls().bitmap_set_run(vol->lcnbmp_na, m.lcn, m.length) != 0) return STATUS_UNSUCCESSFUL;
    vol->free_clusters -= m.length;
  }
  return STATUS_SUCCESS;
}

// Holds the device's next writes for a number of flushes while alive.
struct HeldWrites {
  HeldWrites(ntfs_device* dev, int flushes) : dev(dev) { HoldWrites(dev, flushes); }
  ~HeldWrites() { HoldWrites(dev, 0); }
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;
  ntfs_device* dev;
};

// The clusters go through the buffer a batch at a time: the pieces of a
// fragmented file that land one after another are read one by one and
// written in one write.
NTSTATUS CopyClusters(ntfs_volume* vol, const MovePlan& plan) {
  std::int64_t total = 0;
  for (const Run& run : plan.moved) total += run.length;
  const std::int64_t batch = std::min(kCopyClusters, total);
  std::uint8_t* buffer = MoveBuffer(static_cast<std::size_t>(vol->cluster_size * batch));
  CBulkTransfers bulk(vol->dev);
  std::int64_t to = 0, filled = 0;  // the batch's target and the clusters read into it
  const auto write = [&] {
    const bool written = filled == 0 || Ntfs3gCalls().cluster_write(vol, to, filled, buffer) == filled;
    filled = 0;
    return written;
  };
  for (std::size_t i = 0; i < plan.moved.size(); ++i) {
    for (std::int64_t done = 0; done < plan.moved[i].length;) {
      const std::int64_t target = plan.moved[i].lcn + done;
      if (filled > 0 && to + filled != target && !write()) return STATUS_UNSUCCESSFUL;
      if (filled == 0) to = target;
      const std::int64_t n = std::min(batch - filled, plan.moved[i].length - done);
      if (Ntfs3gCalls().cluster_read(vol, plan.old[i].lcn + done, n, buffer + filled * vol->cluster_size) != n)
        return STATUS_UNSUCCESSFUL;
      filled += n;
      done += n;
      if (filled == batch && !write()) return STATUS_UNSUCCESSFUL;
    }
  }
  return write() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Runs that continue one another joined into one, in order of place: a
// file's pieces claimed or let go of with one change of the bitmap each
// stretch.
std::vector<Run> Joined(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.lcn < b.lcn; });
  std::vector<Run> joined;
  for (const Run& run : runs) {
    if (!joined.empty() && joined.back().lcn + joined.back().length == run.lcn)
      joined.back().length += run.length;
    else
      joined.push_back(run);
  }
  return joined;
}

// The attribute's new run list in the library's form, neighbours that now
// touch merged into one run.
NTSTATUS NewRunList(const std::int64_t vcn, const std::int64_t count, MovePlan& plan, ntfs_attr* attribute) {
  for (std::size_t i = 0, m = 0; i < plan.runs.size(); ++i) {
    Run& run = plan.runs[i];
    if (run.vcn >= vcn && run.vcn < vcn + count && run.lcn != LCN_HOLE) run.lcn = plan.moved[m++].lcn;
  }
  std::vector<Run> merged;
  for (const auto& run : plan.runs) {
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
  rl[merged.size()] = plan.terminator;
  std::free(attribute->rl);
  attribute->rl = rl;
  return STATUS_SUCCESS;
}

}  // namespace

// Opens what holds the file's clusters and closes it at the end of the
// move; the table's own data attribute is the library's and stays open.
struct CNtfsVolume::MovedAttribute {
  ntfs_inode* inode = nullptr;
  ntfs_attr* attribute = nullptr;
  ntfs_attr* library_mft = nullptr;
  MovedAttribute() = default;
  MovedAttribute(const MovedAttribute&) = delete;
  MovedAttribute& operator=(const MovedAttribute&) = delete;
  ~MovedAttribute() {
    if (library_mft && attribute == library_mft) return;
    if (attribute) Ntfs3gCalls().attr_close(attribute);
    if (inode) Ntfs3gCalls().inode_close(inode);
  }
};

NTSTATUS CNtfsVolume::MoveClusters(CVolumeFile& file, std::uint64_t vcn_in, std::uint64_t lcn_in,
                                   std::uint32_t count_in) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!writable_) return STATUS_ACCESS_DENIED;
  auto& f = static_cast<CNtfsFile&>(file);
  MovedAttribute moved;
  NTSTATUS status = OpenMoved(f, vcn_in, &moved);
  if (!NT_SUCCESS(status)) return status;
  ntfs_attr* const attribute = moved.attribute;
  std::int64_t vcn = static_cast<std::int64_t>(vcn_in);
  const std::int64_t lcn = static_cast<std::int64_t>(lcn_in);
  std::int64_t count = count_in;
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

  MovePlan plan;
  if (!NT_SUCCESS(status = PlanMove(attribute, vcn, count, lcn, compressed, &plan))) return status;
  if (plan.moved.empty()) return STATUS_SUCCESS;
  if (plan.moved.back().lcn + plan.moved.back().length > volume_->nr_clusters) return STATUS_INVALID_PARAMETER;
  int held = 0;  // flushes the claim and the copy wait for
  if (!NT_SUCCESS(status = WaitForReleases(plan, f.record, moved.library_mft != nullptr, &held))) return status;
  const std::vector<Run> targets = Joined(plan.moved);
  for (const auto& t : targets)
    if (!ClustersFree(volume_, t.lcn, t.length)) return STATUS_ALREADY_COMMITTED;

  if (!NT_SUCCESS(status = MarkClaims())) return status;
  {
    HeldWrites hold(volume_->dev, held);
    if (!NT_SUCCESS(status = ClaimTargets(volume_, targets))) return status;
    if (!NT_SUCCESS(status = CopyClusters(volume_, plan))) return status;
  }
  const std::uint64_t out = DeviceFlushes(volume_->dev) + static_cast<std::uint64_t>(held);
  data_out_ = std::max(data_out_, out);
  if (held > 0) record_out_[f.record] = std::max(record_out_[f.record], out);
  if (!NT_SUCCESS(status = NewRunList(vcn, count, plan, attribute))) return status;
  if (!NT_SUCCESS(status = CommitRunList(moved, held + 1))) return status;
  if (!NT_SUCCESS(status = ReleaseOld(plan, held + 2))) return status;
  // Past half the budget a flush is asked for and runs beside the next
  // moves; past all of it the moves wait for one.
  const std::size_t held_pages = HeldPages(volume_->dev);
  if (held_pages > kMaxHeldPages / 2) {
    win::CSyncCause cause(win::ESyncCause::kHeldCap);
    if (held_pages <= kMaxHeldPages) {
      AskFlush(volume_->dev);
      return STATUS_SUCCESS;
    }
    // The next flush to end lets a level of them go.
    return EndFlushes(volume_->dev, DeviceFlushesEnded(volume_->dev) + 1) == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// The metadata files stay where they are, except the master file table's
// data past its first 16 records (those the mirror and the boot sector
// name), which moves as Windows lets it. The library reads and writes
// records through its own open $MFT data attribute, so that is the one
// whose run list must change.
NTSTATUS CNtfsVolume::OpenMoved(const CNtfsFile& file, std::uint64_t vcn, MovedAttribute* moved) {
  const bool mft = file.record == FILE_MFT && file.stream.empty();
  if (file.record < FILE_first_user && !mft) return STATUS_ACCESS_DENIED;
  if (mft) {
    const std::int64_t first_movable =
        (std::int64_t{FILE_first_user} * volume_->mft_record_size + volume_->cluster_size - 1) >>
        volume_->cluster_size_bits;
    if (static_cast<std::int64_t>(vcn) < first_movable) return STATUS_ACCESS_DENIED;
    moved->attribute = moved->library_mft = volume_->mft_na;
  } else {
    const NTSTATUS status = OpenClusters(file, &moved->inode, &moved->attribute);
    if (status == STATUS_END_OF_FILE) return STATUS_INVALID_PARAMETER;
    if (!NT_SUCCESS(status)) return status;
  }
  if (!NAttrNonResident(moved->attribute)) return STATUS_INVALID_PARAMETER;
  if (Ntfs3gCalls().attr_map_whole_runlist(moved->attribute) != 0) return STATUS_FILE_CORRUPT_ERROR;
  return STATUS_SUCCESS;
}

// Clusters an earlier move let go of may be the target: that move's commit
// must be durable before the target is overwritten, since until then the
// file's record on disk still names those clusters. The new claim and data
// are held until that commit is durable; a file moved again is held at
// least as long as its last move, so that its records and data reach the
// disk in the order they were written. What the hold cannot reach, and a
// move of the table itself (whose copy carries every record waiting in it),
// is waited for by flushing. The release itself need not be durable (a stop
// before it is a lost cluster, which the claims give back).
NTSTATUS CNtfsVolume::WaitForReleases(const MovePlan& plan, std::uint64_t record, bool table, int* held) {
  ntfs_device* const dev = volume_->dev;
  std::uint64_t needed = 0;  // the flush count from which the new data may reach the disk
  if (table) {
    needed = data_out_;
  } else if (const auto last = record_out_.find(record); last != record_out_.end()) {
    needed = last->second;
  }
  for (const auto& m : plan.moved)
    for (const Release& r : releasing_)
      if (m.lcn < r.lcn + r.length && r.lcn < m.lcn + m.length) needed = std::max(needed, r.flushes + 2);
  // The data waits at most all but three of the flushes a write can wait
  // for, so that its release (two more) fits the hold beside a flush that
  // has begun and not ended.
  const std::uint64_t reach = static_cast<std::uint64_t>(win::io::CWriteHold::kMaxFlushes - 3);
  win::CSyncCause cause(table ? win::ESyncCause::kOther : win::ESyncCause::kRingDepth);
  if (table ? EndFlushes(dev, needed) != 0 : needed > reach && BeginFlushes(dev, needed - reach) != 0)
    return STATUS_UNSUCCESSFUL;
  // Flushes run beside the moves: one that has begun takes no more writes,
  // so what must follow it waits for the next one.
  const std::uint64_t flushes = DeviceFlushes(dev), ended = DeviceFlushesEnded(dev);
  if (HeldPages(dev) == 0 || needed <= ended)
    *held = 0;
  else
    *held = needed > flushes ? static_cast<int>(needed - flushes) : 1;
  // Once nothing waits, every commit is durable: its release waited for the
  // flush after the one that sent it.
  if (HeldPages(dev) == 0) {
    releasing_.clear();
    record_out_.clear();
  } else if (ended != pruned_at_) {
    pruned_at_ = ended;
    std::erase_if(releasing_, [ended](const Release& r) { return r.flushes + 2 <= ended; });
    if (record_out_.size() > kMaxHeldPages)
      std::erase_if(record_out_, [ended](const auto& last) { return last.second <= ended; });
  }
  return STATUS_SUCCESS;
}

// The first claim after a settled state sets the dirty flag, on disk
// before the claim (NtfsClaims.h); a flag the mount found and left stays.
NTSTATUS CNtfsVolume::MarkClaims() {
  // Without the record (a read-only folder) the flag could not be told
  // from another's: the moves go on unmarked, as before there was one.
  if (claims_pending_ || keep_dirty_ || !NoteClaims(image_)) return STATUS_SUCCESS;
  const NTSTATUS status = MarkClaimsPending(volume_);
  if (!NT_SUCCESS(status)) return status;
  claims_pending_ = true;
  return STATUS_SUCCESS;
}

// The commit: the record(s) with the new run list, held until the flush
// after the claim's and the copy's so that they are on disk before them. Record 0
// is written to the table, then to its mirror.
NTSTATUS CNtfsVolume::CommitRunList(MovedAttribute& moved, int flushes) {
  HeldWrites hold(volume_->dev, flushes);
  if (Ntfs3gCalls().attr_update_mapping_pairs(moved.attribute, 0) != 0) return STATUS_UNSUCCESSFUL;
  if (moved.library_mft) return Ntfs3gCalls().inode_sync(volume_->mft_ni) == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  // The library marks the directory entries for rewriting whenever a run
  // list changes; a move changes no size or time that they repeat, and
  // rewriting them read and wrote the parent's index for every move.
  NInoFileNameClearDirty(moved.inode);
  Ntfs3gCalls().attr_close(moved.attribute);
  moved.attribute = nullptr;
  const int closed = Ntfs3gCalls().inode_close(moved.inode);  // writes the record(s)
  moved.inode = nullptr;
  return closed == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The old clusters are freed in $Bitmap, held until the flush after the
// commit's.
NTSTATUS CNtfsVolume::ReleaseOld(const MovePlan& plan, int flushes) {
  HeldWrites hold(volume_->dev, flushes);
  // The commit is durable two flushes after the count its release names.
  const std::uint64_t committed = DeviceFlushes(volume_->dev) + static_cast<std::uint64_t>(flushes) - 2;
  for (const auto& o : Joined(plan.old)) {
    if (Ntfs3gCalls().bitmap_clear_run(volume_->lcnbmp_na, o.lcn, o.length) != 0) return STATUS_UNSUCCESSFUL;
    volume_->free_clusters += o.length;
    releasing_.push_back({o.lcn, o.length, committed});
  }
  return STATUS_SUCCESS;
}

NTSTATUS CNtfsVolume::Settle() {
  win::CSyncCause cause(win::ESyncCause::kStageEnd);
  // Until nothing waits, then once more so that the last of it is durable.
  while (HeldPages(volume_->dev) > 0)
    if (SyncDevice(volume_->dev) != 0) return STATUS_UNSUCCESSFUL;
  if (SyncDevice(volume_->dev) != 0) return STATUS_UNSUCCESSFUL;
  releasing_.clear();
  ReleaseSpares(volume_->dev);
  // Every claim is now committed or released on disk.
  if (!claims_pending_) return STATUS_SUCCESS;
  const NTSTATUS status = MarkClaimsSettled(volume_);
  if (!NT_SUCCESS(status)) return status;
  DropClaims(image_);
  claims_pending_ = false;
  return STATUS_SUCCESS;
}

}  // namespace win::io::ntfs
