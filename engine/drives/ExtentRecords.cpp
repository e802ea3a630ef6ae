// The client's extent records from a retrieval reply (see ExtentRecords.h).
#include "engine/drives/ExtentRecords.h"

ULONG RecordRuns(const RetrievalBuffer& buffer, ULONG delivered, LONGLONG start, ULONGLONG cluster_bytes,
                 _ExtentInfo* out) {
  auto next_vcn_of = [&](ULONG k) {
    const LONGLONG next = buffer.Extents[k].NextVcn;
    // An extent ending at VCN 0 can only be a wrapped count: take the 4 GiB
    // mark in clusters (0 when the cluster size is unknown).
    if (next == 0) return cluster_bytes ? static_cast<LONGLONG>((1ull << 32) / cluster_bytes) : 0;
    return next;
  };
  ULONG written = 0;
  for (ULONG k = 0; k < delivered; ++k) {
    if (buffer.Extents[k].Lcn == -1) continue;
    const LONGLONG run_start_vcn = k == 0 ? buffer.StartingVcn : buffer.Extents[k - 1].NextVcn;
    const LONGLONG run_lcn = buffer.Extents[k].Lcn;
    LONGLONG length = next_vcn_of(k) - run_start_vcn;
    if (run_start_vcn < start) continue;
    for (ULONG j = k + 1; j < delivered; ++j) {
      if (buffer.Extents[j].Lcn == -1) {
        k = j;
        continue;
      }
      if (buffer.Extents[j].Lcn != run_lcn + length) break;
      length += buffer.Extents[j].NextVcn - buffer.Extents[j - 1].NextVcn;
      k = j;
    }
    const ULONG first = static_cast<ULONG>(run_lcn);
    out[written].nExtentStartIndex = first;
    out[written].nExtentLength = static_cast<ULONG>(run_lcn + length) - first + 1;
    ++written;
  }
  return written;
}

ULONG CountBatch(const _ExtentInfo* previous, const _ExtentInfo* batch, ULONG delivered) {
  if (delivered == 0) return 0;
  const bool continued =
      previous && previous->nExtentStartIndex + previous->nExtentLength == batch[0].nExtentStartIndex + 1;
  return continued ? delivered - 1 : delivered;
}
