// libntfs-3g's calls that the platform's NTFS makes, reached through the
// library loaded by the first mount of an NTFS image rather than with the
// platform: only the programs that open image drives (the engine, the
// driver's tools) use it, and every other program, the main program among
// them, would map and relocate it at its start for nothing.
#pragma once

#include "platform/io/ntfs/Ntfs3g.h"

namespace win::io::ntfs {

struct NtfsLibrary {
  decltype(&ntfs3g::ntfs_device_alloc) device_alloc;
  decltype(&ntfs3g::ntfs_device_free) device_free;
  decltype(&ntfs3g::ntfs_device_mount) device_mount;
  decltype(&ntfs3g::ntfs_umount) umount;
  decltype(&ntfs3g::ntfs_volume_get_free_space) volume_get_free_space;
  decltype(&ntfs3g::ntfs_volume_write_flags) volume_write_flags;
  decltype(&ntfs3g::ntfs_log_clear_levels) log_clear_levels;
  decltype(&ntfs3g::ntfs_inode_open) inode_open;
  decltype(&ntfs3g::ntfs_inode_close) inode_close;
  decltype(&ntfs3g::ntfs_inode_sync) inode_sync;
  decltype(&ntfs3g::ntfs_attr_open) attr_open;
  decltype(&ntfs3g::ntfs_attr_close) attr_close;
  decltype(&ntfs3g::ntfs_attr_pread) attr_pread;
  decltype(&ntfs3g::ntfs_attr_mst_pread) attr_mst_pread;
  decltype(&ntfs3g::ntfs_attr_get_search_ctx) attr_get_search_ctx;
  decltype(&ntfs3g::ntfs_attr_put_search_ctx) attr_put_search_ctx;
  decltype(&ntfs3g::ntfs_attr_lookup) attr_lookup;
  decltype(&ntfs3g::ntfs_attr_map_whole_runlist) attr_map_whole_runlist;
  decltype(&ntfs3g::ntfs_attr_update_mapping_pairs) attr_update_mapping_pairs;
  decltype(&ntfs3g::ntfs_mapping_pairs_decompress) mapping_pairs_decompress;
  decltype(&ntfs3g::ntfs_mst_post_read_fixup) mst_post_read_fixup;
  decltype(&ntfs3g::ntfs_bitmap_set_run) bitmap_set_run;
  decltype(&ntfs3g::ntfs_bitmap_clear_run) bitmap_clear_run;
  decltype(&ntfs3g::ntfs_cluster_read) cluster_read;
  decltype(&ntfs3g::ntfs_cluster_write) cluster_write;
  decltype(&ntfs3g::ntfs_readdir) readdir;
  // The names the library gives a folder's index ("$I30") and an unnamed
  // attribute.
  ntfs3g::ntfschar* index_i30;
  ntfs3g::ntfschar* unnamed;
};

// The library, loaded by the first call; null when it cannot be loaded or
// lacks a call, then and ever after. A mount calls it first.
const NtfsLibrary* LoadNtfsLibrary();

// The library's calls, for code working on a mounted volume (whose mount
// loaded them).
inline const NtfsLibrary& Ntfs3gCalls() { return *LoadNtfsLibrary(); }

}  // namespace win::io::ntfs
