// libntfs-3g loaded by the first mount (NtfsLibrary.h), by the run-time name
// of the library the build found.
#include "platform/io/ntfs/NtfsLibrary.h"

#include "platform/core/HostCalls.h"

namespace win::io::ntfs {

namespace {

using host::FindHostCall;

// Every call of the table, or false.
bool Load(NtfsLibrary* ntfs) {
  void* library = host::OpenHostLibrary(CALVORIX_NTFS3G_LIBRARY);
  if (!library) return false;
  // The chain stops at the first name not found, leaving the table partly filled, so its entries
  // count only when this returns true. Each member takes its type from the library's headers, but
  // the symbol is a plain string that must be matched to it by hand. A call added to NtfsLibrary
  // needs its line here too, or Load succeeds without having looked it up. The last two names are
  // character arrays rather than functions, so their addresses serve directly as the ntfschar
  // pointers.
  return FindHostCall(library, "ntfs_device_alloc", &ntfs->device_alloc) &&
         FindHostCall(library, "ntfs_device_free", &ntfs->device_free) &&
         FindHostCall(library, "ntfs_device_mount", &ntfs->device_mount) &&
         FindHostCall(library, "ntfs_umount", &ntfs->umount) &&
         FindHostCall(library, "ntfs_volume_get_free_space", &ntfs->volume_get_free_space) &&
         FindHostCall(library, "ntfs_volume_write_flags", &ntfs->volume_write_flags) &&
         FindHostCall(library, "ntfs_log_clear_levels", &ntfs->log_clear_levels) &&
         FindHostCall(library, "ntfs_inode_open", &ntfs->inode_open) &&
         FindHostCall(library, "ntfs_inode_close", &ntfs->inode_close) &&
         FindHostCall(library, "ntfs_inode_sync", &ntfs->inode_sync) &&
         FindHostCall(library, "ntfs_attr_open", &ntfs->attr_open) &&
         FindHostCall(library, "ntfs_attr_close", &ntfs->attr_close) &&
         FindHostCall(library, "ntfs_attr_pread", &ntfs->attr_pread) &&
         FindHostCall(library, "ntfs_attr_mst_pread", &ntfs->attr_mst_pread) &&
         FindHostCall(library, "ntfs_attr_get_search_ctx", &ntfs->attr_get_search_ctx) &&
         FindHostCall(library, "ntfs_attr_put_search_ctx", &ntfs->attr_put_search_ctx) &&
         FindHostCall(library, "ntfs_attr_lookup", &ntfs->attr_lookup) &&
         FindHostCall(library, "ntfs_attr_map_whole_runlist", &ntfs->attr_map_whole_runlist) &&
         FindHostCall(library, "ntfs_attr_update_mapping_pairs", &ntfs->attr_update_mapping_pairs) &&
         FindHostCall(library, "ntfs_mapping_pairs_decompress", &ntfs->mapping_pairs_decompress) &&
         FindHostCall(library, "ntfs_mst_post_read_fixup", &ntfs->mst_post_read_fixup) &&
         FindHostCall(library, "ntfs_bitmap_set_run", &ntfs->bitmap_set_run) &&
         FindHostCall(library, "ntfs_bitmap_clear_run", &ntfs->bitmap_clear_run) &&
         FindHostCall(library, "ntfs_cluster_read", &ntfs->cluster_read) &&
         FindHostCall(library, "ntfs_cluster_write", &ntfs->cluster_write) &&
         FindHostCall(library, "ntfs_readdir", &ntfs->readdir) &&
         FindHostCall(library, "NTFS_INDEX_I30", &ntfs->index_i30) &&
         FindHostCall(library, "AT_UNNAMED", &ntfs->unnamed);
}

}  // namespace

// Ntfs3gCalls() dereferences this result unchecked, so a mount has to stop on null before it
// reaches code that uses the table. That includes ImageDeviceOperations(), whose first call
// already goes through the table to silence the library's log.
const NtfsLibrary* LoadNtfsLibrary() { return host::LoadHostTableOnce<NtfsLibrary, Load>(); }

}  // namespace win::io::ntfs
