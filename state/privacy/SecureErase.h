// Secure erasure: a file's data overwritten three times in place (0x63,
// 0x9C, then one random byte) before it is deleted; for a sparse file only
// its allocated ranges, for a compressed file by rewriting its data with
// every byte shifted. The overwrite never renames the file or changes its
// times. Also the request to the engine to purge Internet Explorer's index
// files at the next restart.
#pragma once

#include <string>

#include "win/fs.h"
#include "win/types.h"

// The three passes over the file open on `file` (read and write access),
// then a flush. E_FAIL for an invalid handle.
HRESULT OverwriteFileContents(const std::u16string& path, HANDLE file);
// One pass of one fill byte over [offset, offset + length): whole
// 1024-byte units, many to a write, then one write of the remainder.
HRESULT OverwriteRange(HANDLE file, LONGLONG offset, LONGLONG length, BYTE fill);
// One pass over the allocated ranges of a sparse file.
HRESULT OverwriteAllocatedRanges(HANDLE file, LONGLONG size, BYTE fill);
// One pass of the compressed-file rewrite: 16-cluster blocks read, shifted
// by one random value and written back in place.
HRESULT RewriteCompressedFile(HANDLE file, LONGLONG size, DWORD cluster_size);
// The cluster size of the volume holding `path`.
HRESULT GetClusterSize(const std::u16string& path, DWORD& cluster_size);

// Opens `path` unshared with write-through for reading, writing and
// deletion. INVALID_HANDLE_VALUE with the last error set on failure.
HANDLE OpenForSecureDelete(const std::u16string& path);
// Marks the file open on `file` for deletion when its last handle closes.
HRESULT MarkForDeletion(HANDLE file);

// Overwrites and deletes one file, reached from its drive's root without
// following a link (win::fs::CLinkSafeFolder). S_OK when there is no such
// file; the open's or the overwrite's error otherwise, and then the file
// stays where it is, undeleted (a file that cannot be overwritten is never
// deleted with its data readable). A link, or a file with more than one
// name (a hard link), only loses its name: its data is another file's too.
// A file not owned by the account `owner_sid` ("S-1-…"), whose files are
// being cleaned, is never overwritten (E_ACCESSDENIED).
HRESULT SecureDeleteFile(const std::u16string& path, const std::u16string& owner_sid);
// The same for an entry listed in a folder opened link-safely.
HRESULT SecureDeleteEntry(const win::fs::CLinkSafeFolder& folder, const win::fs::FolderEntry& entry,
                          const std::u16string& owner_sid);

// Kinds of PurgeOnReboot.
enum EPurgeKind : long { kPurgeHistory = 0, kPurgeCache = 1, kPurgeCookies = 2 };
// Asks the engine to delete the Internet Explorer history, cache or cookie
// index files of a profile folder at the next restart.
HRESULT PurgeOnReboot(const std::u16string& profile_folder, long kind);
