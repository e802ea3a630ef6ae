// The mark that keeps clusters claimed by moves recoverable on NTFS.
//
// A move claims its target clusters in $Bitmap before the file record that
// points at them is written, and frees the old ones only after it; a
// process killed in between leaves clusters marked used that no file owns.
// So the first claim after a clean state notes the claims beside the image
// (ClaimsRecord.h) and sets the volume's dirty flag (on disk before the
// claim); the flag is cleared once every claim has been committed or
// released on disk. A writable mount that finds the flag set and noted as
// ours holds the writer's lock, so the writer that set it is gone: it
// clears in $Bitmap what no record of the table owns, then the flag.
#pragma once

#include <cstdint>

#include "win/errors.h"
#include "win/types.h"

namespace ntfs3g {
struct _ntfs_volume;
}

namespace win::io::ntfs {

// Sets the dirty flag and makes it durable.
NTSTATUS MarkClaimsPending(ntfs3g::_ntfs_volume* volume);
// Clears the dirty flag and makes that durable.
NTSTATUS MarkClaimsSettled(ntfs3g::_ntfs_volume* volume);
// Clears in $Bitmap every cluster that no attribute of an in-use record
// owns, then the dirty flag; `freed` the clusters given back. Leaves
// everything as it was when a record cannot be read whole.
NTSTATUS FreeLostClusters(ntfs3g::_ntfs_volume* volume, std::int64_t* freed);

}  // namespace win::io::ntfs
