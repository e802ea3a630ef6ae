// The dirty flag around moves and the recovery of what a stopped move
// claimed (see NtfsClaims.h).
#include "platform/io/ntfs/NtfsClaims.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/io/ntfs/NtfsDevice.h"
#include "platform/io/ntfs/NtfsLibrary.h"

namespace win::io::ntfs {
using namespace ntfs3g;

namespace {

// The table is read in batches of this many records; with 1024-byte records that makes a 256 KiB
// buffer.
constexpr std::int64_t kRecordsPerRead = 256;

// The flush follows the write, so a failure of either one comes back as STATUS_UNSUCCESSFUL.
NTSTATUS WriteFlags(ntfs_volume* volume, le16 flags) {
  if (Ntfs3gCalls().volume_write_flags(volume, flags) != 0) return STATUS_UNSUCCESSFUL;
  return SyncDevice(volume->dev) == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Bits count from the lowest of each byte: index 10 is bit 2 of byte 1. An index past the end
// reads as clear.
bool BitSet(const std::vector<std::uint8_t>& bits, std::int64_t index) {
  const auto byte = static_cast<std::size_t>(index / 8);
  return byte < bits.size() && (bits[byte] >> (index % 8)) & 1;
}

// Marks every cluster the record's non-resident attributes name. False when
// the record's attributes or run lists do not parse.
bool MarkOwned(ntfs_volume* volume, MFT_RECORD* record, std::vector<std::uint8_t>& owned) {
  const std::uint32_t used = le32_to_cpu(record->bytes_in_use);
  // The size comes from the disk, and the walk below trusts it as its bound, so it must fit the
  // record's buffer.
  if (used > volume->mft_record_size) return false;
  auto* bytes = reinterpret_cast<std::uint8_t*>(record);
  // Type and length fill an attribute's first 8 bytes, so both lie within the used part before
  // they are read.
  for (std::uint32_t at = le16_to_cpu(record->attrs_offset); at + 8 <= used;) {
    auto* attribute = reinterpret_cast<ATTR_RECORD*>(bytes + at);
    if (attribute->type == AT_END) return true;
    const std::uint32_t length = le32_to_cpu(attribute->length);
    // The minimum keeps the walk moving forward, since a zero length would loop for ever; the
    // maximum keeps the attribute inside the record.
    if (length < 24 || length > used - at) return false;
    if (attribute->non_resident) {
      runlist_element* runs = Ntfs3gCalls().mapping_pairs_decompress(volume, attribute, nullptr);
      if (!runs) return false;
      bool sound = true;
      for (const runlist_element* run = runs; run->length; ++run) {
        // A negative lcn stands for a hole or an unmapped stretch, which takes no clusters.
        if (run->lcn < 0) continue;
        // A run past the volume's end would write outside `owned`. The loop breaks rather than
        // returns so that the run list is still freed.
        if (run->lcn + run->length > volume->nr_clusters) {
          sound = false;
          break;
        }
        for (std::int64_t lcn = run->lcn; lcn < run->lcn + run->length; ++lcn)
          owned[static_cast<std::size_t>(lcn / 8)] |= static_cast<std::uint8_t>(1u << (lcn % 8));
      }
      std::free(runs);
      if (!sound) return false;
    }
    at += length;
  }
  return false;  // no end marker within the record
}

// The clusters that the attributes of the table's records own. A record
// the table's bitmap or its own header says is in use must read whole.
NTSTATUS OwnedClusters(ntfs_volume* volume, std::vector<std::uint8_t>* owned) {
  owned->assign(static_cast<std::size_t>((volume->nr_clusters + 7) / 8), 0);
  const std::int64_t records = volume->mft_na->initialized_size >> volume->mft_record_size_bits;
  std::vector<std::uint8_t> in_use(static_cast<std::size_t>((records + 7) / 8), 0);
  // A short read passes: the bytes it leaves at zero say "not in use", and then the record's own
  // header decides.
  if (Ntfs3gCalls().attr_pread(volume->mftbmp_na, 0, static_cast<s64>(in_use.size()), in_use.data()) < 0)
    return STATUS_FILE_CORRUPT_ERROR;
  const std::uint32_t size = volume->mft_record_size;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kRecordsPerRead) * size);
  for (std::int64_t first = 0; first < records; first += kRecordsPerRead) {
    // The last batch may be smaller: 600 records are read as 256, 256 and 88.
    const std::int64_t count = std::min(kRecordsPerRead, records - first);
    const s64 bytes = count * size;
    if (Ntfs3gCalls().attr_pread(volume->mft_na, first * size, bytes, block.data()) != bytes)
      return STATUS_FILE_CORRUPT_ERROR;
    for (std::int64_t i = 0; i < count; ++i) {
      auto* record = reinterpret_cast<MFT_RECORD*>(block.data() + i * size);
      const bool file = record->magic == magic_FILE;
      // Either sign of use is enough, since overlooking a live record would make its clusters look
      // lost.
      const bool used = BitSet(in_use, first + i) || (file && (record->flags & MFT_RECORD_IN_USE));
      if (!used) continue;
      // The fixup must come before the parse: until it is undone, the last two bytes of each
      // sector hold a check value instead of the record's data.
      if (!file || Ntfs3gCalls().mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(record), size) != 0 ||
          !MarkOwned(volume, record, *owned))
        return STATUS_FILE_CORRUPT_ERROR;
    }
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS MarkClaimsPending(ntfs_volume* volume) {
  // The volume's other flags are kept.
  return WriteFlags(volume, static_cast<le16>(volume->flags | VOLUME_IS_DIRTY));
}

NTSTATUS MarkClaimsSettled(ntfs_volume* volume) {
  return WriteFlags(volume, static_cast<le16>(volume->flags & ~VOLUME_IS_DIRTY));
}

NTSTATUS FreeLostClusters(ntfs_volume* volume, std::int64_t* freed) {
  *freed = 0;
  std::vector<std::uint8_t> owned;
  NTSTATUS status = OwnedClusters(volume, &owned);
  if (!NT_SUCCESS(status)) return status;
  // Sized like `owned`, so one index serves both bitmaps. Both are complete before the first bit
  // is cleared, so a failed read changes nothing.
  std::vector<std::uint8_t> used(owned.size());
  if (Ntfs3gCalls().attr_pread(volume->lcnbmp_na, 0, static_cast<s64>(used.size()), used.data()) !=
      static_cast<s64>(used.size()))
    return STATUS_FILE_CORRUPT_ERROR;
  for (std::int64_t lcn = 0; lcn < volume->nr_clusters;) {
    if (!BitSet(used, lcn) || BitSet(owned, lcn)) {
      ++lcn;
      continue;
    }
    // Neighbouring lost clusters are cleared in one call: with 5 to 8 used and only 5 and 8 owned,
    // lcn is 6, end is 8 and two clusters are freed.
    std::int64_t end = lcn + 1;
    while (end < volume->nr_clusters && BitSet(used, end) && !BitSet(owned, end)) ++end;
    if (Ntfs3gCalls().bitmap_clear_run(volume->lcnbmp_na, lcn, end - lcn) != 0) return STATUS_UNSUCCESSFUL;
    volume->free_clusters += end - lcn;
    *freed += end - lcn;
    lcn = end;
  }
  // The cleared bits are flushed before the dirty flag drops. An error up to here leaves the flag
  // alone, so the recovery can be run again.
  if (SyncDevice(volume->dev) != 0) return STATUS_UNSUCCESSFUL;
  return MarkClaimsSettled(volume);
}

}  // namespace win::io::ntfs
