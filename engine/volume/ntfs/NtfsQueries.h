// The metadata queries served from records that the engine decodes itself,
// each answering with the driver's reply layout (TrevfsRequests.h) and an NT
// status: 0, STATUS_BUFFER_OVERFLOW when only part fit, or an error.
#pragma once

#include <cstdint>

#include "engine/volume/ntfs/NtfsReadContext.h"

namespace ntfsrec {

// The bitmap of the master file table from `first_record` (rounded down to a
// whole cluster of the bitmap) into an MftBitmapReply of `size` bytes;
// *returned = bitmap bytes + the 8-byte header.
NTSTATUS QueryMftBitmap(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume, std::uint64_t first_record,
                        std::uint32_t size, std::uint8_t* reply, std::uint32_t* returned);

// The raw attribute definition table, 65536 bytes (the file's data, zeros after).
NTSTATUS QueryAttributeDefinitionTable(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume,
                                       std::uint8_t* table);

// The non-resident attributes of a base record (`nearest`: of the nearest
// in-use base record at or below *record, whose number is written back).
// The whole buffer is cleared first unless `clear` is false: then only the
// list's header and entries are written.
NTSTATUS QueryNonResidentAttributes(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume,
                                    std::uint32_t* record, bool nearest, std::uint32_t size, std::uint8_t* list,
                                    bool clear = true);

// The extents of one attribute of the nearest in-use base record at or
// below `record` into an ExtentList, and its AttributeInformation.
NTSTATUS QueryExtents(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume, std::uint32_t record,
                      const trevfs::AttributeSelector* selector, std::uint64_t first_vcn, std::uint32_t size,
                      std::uint8_t* list, std::uint32_t* returned, trevfs::AttributeInformation* info);

// Every file name of a base record into a NameList of `size` bytes
// (cleared first unless `clear` is false, as above).
NTSTATUS QueryNames(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume, std::uint32_t record,
                    std::uint32_t size, std::uint8_t* list, bool clear = true);

// The name of the selected attribute of a base record; `*length` holds the
// capacity in characters and receives the length, unchanged (with
// STATUS_BUFFER_OVERFLOW) when the name is longer.
NTSTATUS QueryAttributeName(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume, std::uint32_t record,
                            const trevfs::AttributeSelector& selector, char16_t* name, std::uint8_t* length);

}  // namespace ntfsrec
