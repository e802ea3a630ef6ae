// The runs of a non-resident attribute read straight from the mapping
// pairs of its extents' records, as FSCTL_GET_RETRIEVAL_POINTERS reports
// them. The library's own run list (ntfs_attr_map_whole_runlist) allocates
// and merges a fresh list on every call: a run of moves asks where each
// moved file now lies several times, and that churn cost more than the
// decoding. The runs come out as the library would list them (a run that
// the next extent continues is one run), cut at the allocated size.
#pragma once

#include <vector>

#include "platform/io/FileSystemVolume.h"
#include "win/types.h"

namespace ntfs3g {
struct _ntfs_inode;
struct _ntfs_attr;
}  // namespace ntfs3g

namespace win::io::ntfs {

// Replaces `extents` with the runs of `attribute` (open on `inode`);
// STATUS_FILE_CORRUPT_ERROR when the mapping pairs do not describe the
// attribute's allocation.
NTSTATUS ReadRuns(ntfs3g::_ntfs_inode* inode, ntfs3g::_ntfs_attr* attribute, std::vector<Extent>* extents);

}  // namespace win::io::ntfs
