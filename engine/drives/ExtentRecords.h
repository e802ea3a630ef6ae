// The retrieval reply of DefragOnlineQueryExtentInformation (the
// platform's retrieval-pointers layout) and its translation into the
// records EnumFileExtents hands to clients.
#pragma once

#include "engine/drives/DriveManager.h"

#pragma pack(push, 1)
struct RetrievalExtent {
  LONGLONG NextVcn;
  LONGLONG Lcn;  // -1 for a run without clusters
};
struct RetrievalBuffer {
  DWORD ExtentCount;
  DWORD Padding;
  LONGLONG StartingVcn;
  RetrievalExtent Extents[CDriveManager::kExtentBatch];
};
#pragma pack(pop)
static_assert(sizeof(RetrievalBuffer) == 8208);

// The first `delivered` extents as records: runs that lie contiguously on
// the volume merged (also across runs without clusters, which are passed
// over), runs before the virtual cluster `start` skipped, each record's
// length one more than its cluster count. An extent ending at virtual
// cluster 0 counts as ending at 4 GiB (in clusters of `cluster_bytes`).
// Returns the number of records written.
ULONG RecordRuns(const RetrievalBuffer& buffer, ULONG delivered, LONGLONG start, ULONGLONG cluster_bytes,
                 _ExtentInfo* out);

// The run count over successive batches: a run cut by a batch boundary
// comes back as the last record of one batch and the first of the next, and
// counts once. `previous` is the last record of the batch before (none for
// the first batch).
ULONG CountBatch(const _ExtentInfo* previous, const _ExtentInfo* batch, ULONG delivered);
