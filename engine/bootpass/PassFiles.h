// The boot-time pass's files and extents: every stream the pass may place or
// must move out of the way is an OfflineFile with its extents in VCN order;
// the same extents are held once more in the volume's extent list, ordered
// by LCN, so that the extent at any cluster is found at once. Extents are
// read from the support driver (NTFS), from the file system while the
// volume is still mounted, or from the in-memory allocation table (FAT),
// and read again after a move, when the map hears of the change.
#pragma once

#include <cstdint>

#include "engine/bootpass/OfflineTypes.h"
#include "engine/bootpass/PassBitmap.h"

// Extent replies are read into buffers of this size.
inline constexpr DWORD kExtentReplyBytes = 65536;

OfflineFile* NewOfflineFile(HANDLE heap);
// False when the copy cannot be allocated.
bool SetFilePath(HANDLE heap, OfflineFile* file, const WCHAR* path);
void SetFileRecord(OfflineFile* file, std::int64_t record, const trevfs::AttributeSelector& selector);
// Frees the extents, the name and the file (for a file in no list).
void FreeOfflineFile(HANDLE heap, OfflineFile* file);

// Fills the file's extents and size; `open` reads a FAT file through the
// mounted file system. 1, or 0 when the extents cannot be read.
int ReadFileExtents(HANDLE heap, OfflineVolume* volume, OfflineFile* file, bool open);
// Reads the extents of [first_vcn, last_vcn] (widened to whole extents)
// again and splices them into the file's and the volume's lists.
int RebuildExtents(HANDLE heap, OfflineVolume* volume, OfflineFile* file, std::int64_t first_vcn,
                   std::int64_t last_vcn);
// After clusters of a file moved: the map hears of the old runs going and
// the new ones coming, and both lists are brought up to date.
void RefreshAfterMove(OfflinePass* pass, OfflineFile* file, std::int64_t first_vcn, std::int64_t clusters);

// 1, or 0 when an equal file is already in the file list (nothing added).
int AddFileToLists(OfflineVolume* volume, OfflineFile* file);
int RemoveFileFromLists(OfflineVolume* volume, OfflineFile* file);

// The extent that holds the LCN, else the first one after it, else none.
OfflineExtent* ExtentAt(const OfflineVolume* volume, std::int64_t lcn);
// The VCN when an extent holds it, else the next extent's start, else -1.
std::int64_t NextDataVcn(const OfflineFile* file, std::int64_t vcn);
// The allocated clusters from a VCN to the end of the file.
std::int64_t ClustersFrom(const OfflineFile* file, std::int64_t vcn);
// The last VCN of the file (-1 without extents) and the LCN of its first extent (0 without).
std::int64_t LastVcnOf(const OfflineFile* file);
std::int64_t FirstLcnOf(const OfflineFile* file);
// Fragments: the first extent and every extent not continuing the one before on disk.
DWORD FragmentsOf(const OfflineFile* file);

bool IsSameFile(const OfflineFile* a, const OfflineFile* b);
int CompareOfflineFiles(const void* a, const void* b);
int CompareExtentLcn(const void* a, const void* b);
int CompareFirstLcn(const void* a, const void* b);
