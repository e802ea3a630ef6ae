// FAT16 and FAT32 volumes for the boot-time pass: the pass opens the volume
// device itself and reads and rewrites the boot sector, the allocation
// table and directory entries directly. The table is held in memory with a
// dirty mark per entry and written back, sector by sector, to every table
// copy (or only the active one when mirroring is off).
//
// Moves are ordered so that a stop between any two writes leaves the volume
// readable, every file whole: the data is copied to free clusters first, the
// new chain linked while nothing refers to it, then one sector switches the
// file over, and only then the old clusters are freed. The volume's dirty
// bit brackets each move.
#pragma once

#include <cstdint>

#include "engine/bootpass/OfflineTypes.h"
#include "engine/bootpass/PassBitmap.h"

// Reads the boot sector and the allocation table into the volume record.
// 1, or 0 with the last error set (ERROR_INVALID_FUNCTION for a volume that
// is neither FAT16 nor FAT32).
int ReadFatGeometry(HANDLE heap, OfflineVolume* volume);
void FreeFatGeometry(HANDLE heap, OfflineVolume* volume);

DWORD SetFatDirtyBit(OfflineVolume* volume);
DWORD ClearFatDirtyBit(OfflineVolume* volume);

DWORD GetFatEntry(const OfflineVolume* volume, DWORD n);
void SetFatEntry(OfflineVolume* volume, DWORD n, DWORD value);
bool IsEndOfChain(const OfflineVolume* volume, DWORD value);
// Writes every sector holding a dirty entry; 1 when all writes succeeded.
int FlushFatTable(OfflineVolume* volume);

// The first cluster of a path below the volume GUID path; 0 for the FAT16
// root region or a path that is not found.
DWORD FirstClusterOfPath(OfflineVolume* volume, const WCHAR* path);

// A file's extents from its chain, in the layout of the driver's extent
// replies. 0, ERROR_MORE_DATA when the buffer filled first, or
// ERROR_INVALID_PARAMETER when the path cannot be resolved.
DWORD FatExtents(OfflineVolume* volume, const WCHAR* path, std::uint64_t start_vcn, DWORD buffer_size, void* reply,
                 DWORD* bytes_used);
// One bit per cluster from `start_cluster` (an LCN), set when in use, after
// a 16-byte header (the start and the bitmap bytes filled).
DWORD FatBitmap(const OfflineVolume* volume, std::uint64_t start_cluster, DWORD buffer_size, void* buffer,
                DWORD* bytes_used);
// Moves `clusters` clusters of a file from `vcn` to the target LCN. 0,
// ERROR_ACCESS_DENIED when a target cluster is in use, or
// ERROR_INVALID_PARAMETER for a bad range, an unknown path or a failed step.
DWORD MoveFatClusters(OfflineVolume* volume, const WCHAR* path, std::uint64_t vcn, std::uint64_t target_lcn,
                      std::uint64_t clusters, bool is_directory);

// A stop point for tests of the write order: called before every write to
// the volume with the count of writes made so far.
using FatWriteHook = void (*)(std::uint64_t writes_before);
void SetFatWriteHook(FatWriteHook hook);

// The checksum of an 8.3 name, kept in its long-name entries.
BYTE ShortNameChecksum(const BYTE name[11]);
