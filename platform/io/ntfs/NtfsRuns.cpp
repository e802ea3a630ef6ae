// Runs read from mapping pairs (see NtfsRuns.h).
#include "platform/io/ntfs/NtfsRuns.h"

#include <algorithm>

#include "platform/io/ntfs/NtfsLibrary.h"
#include "win/errors.h"

namespace win::io::ntfs {
using namespace ntfs3g;

namespace {

// A little-endian value of `bytes` bytes (at most 8), sign-extended.
std::int64_t SignedValue(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  if (bytes < 8 && (at[bytes - 1] & 0x80)) value |= ~std::uint64_t{0} << (8 * bytes);
  return static_cast<std::int64_t>(value);
}

// Appends one extent's runs from its mapping pairs, its first at `*vcn`;
// the LCNs count from 0 again in each extent.
bool DecodeExtent(const ATTR_RECORD* record, std::int64_t* vcn, std::vector<Extent>* extents) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(record);
  const std::uint32_t length = le32_to_cpu(record->length);
  const std::uint16_t offset = le16_to_cpu(record->mapping_pairs_offset);
  if (offset >= length) return false;
  const std::uint8_t* at = base + offset;
  const std::uint8_t* const end = base + length;
  const std::int64_t highest = sle64_to_cpu(record->highest_vcn);
  std::int64_t lcn = 0;
  bool first = true;
  while (at < end && *at != 0) {
    const int length_bytes = *at & 0x0F, lcn_bytes = *at >> 4;
    if (length_bytes == 0 || length_bytes > 8 || lcn_bytes > 8 || at + 1 + length_bytes + lcn_bytes > end) return false;
    const std::int64_t clusters = SignedValue(at + 1, length_bytes);
    if (clusters <= 0) return false;
    std::uint64_t run_lcn = kHoleLcn;
    if (lcn_bytes != 0) {
      lcn += SignedValue(at + 1 + length_bytes, lcn_bytes);
      if (lcn < 0) return false;
      run_lcn = static_cast<std::uint64_t>(lcn);
    }
    const Extent run{static_cast<std::uint64_t>(*vcn), run_lcn, static_cast<std::uint64_t>(clusters)};
    // Where the previous extent's last run goes on here, the library
    // lists one run.
    Extent* last = first && !extents->empty() ? &extents->back() : nullptr;
    if (last && ((last->lcn == kHoleLcn && run.lcn == kHoleLcn) ||
                 (last->lcn != kHoleLcn && run.lcn != kHoleLcn && last->lcn + last->length == run.lcn)))
      last->length += run.length;
    else
      extents->push_back(run);
    first = false;
    *vcn += clusters;
    at += 1 + length_bytes + lcn_bytes;
  }
  return *vcn == highest + 1;
}

struct SearchContext {
  explicit SearchContext(ntfs_inode* inode) : ctx(Ntfs3gCalls().attr_get_search_ctx(inode, nullptr)) {}
  ~SearchContext() {
    if (ctx) Ntfs3gCalls().attr_put_search_ctx(ctx);
  }
  SearchContext(const SearchContext&) = delete;
  SearchContext& operator=(const SearchContext&) = delete;
  ntfs_attr_search_ctx* ctx;
};

}  // namespace

NTSTATUS ReadRuns(ntfs_inode* inode, ntfs_attr* attribute, std::vector<Extent>* extents) {
  extents->clear();
  const std::int64_t allocated = attribute->allocated_size >> inode->vol->cluster_size_bits;
  SearchContext search(inode);
  if (!search.ctx) return STATUS_INSUFFICIENT_RESOURCES;
  // The extents in order of their first VCN, each going on where the one
  // before it ended (the attribute list keeps them in that order).
  std::int64_t vcn = 0;
  while (vcn < allocated) {
    if (Ntfs3gCalls().attr_lookup(attribute->type, attribute->name, attribute->name_len, CASE_SENSITIVE, vcn, nullptr,
                                  0, search.ctx) != 0)
      return STATUS_FILE_CORRUPT_ERROR;
    const ATTR_RECORD* record = search.ctx->attr;
    if (!record->non_resident || sle64_to_cpu(record->lowest_vcn) != vcn) return STATUS_FILE_CORRUPT_ERROR;
    if (!DecodeExtent(record, &vcn, extents)) return STATUS_FILE_CORRUPT_ERROR;
  }
  // As the retrieval pointers end at the allocated size.
  while (!extents->empty() && extents->back().vcn >= static_cast<std::uint64_t>(allocated)) extents->pop_back();
  if (!extents->empty()) {
    Extent& last = extents->back();
    last.length = std::min<std::uint64_t>(last.length, static_cast<std::uint64_t>(allocated) - last.vcn);
  }
  return STATUS_SUCCESS;
}

}  // namespace win::io::ntfs
