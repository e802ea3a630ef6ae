// Field offsets of NTFS file records, attribute records and attribute-list
// entries, the attribute type codes and the fixed record numbers, and
// little-endian reads that never assume alignment. The driver and the
// engine's record decoder both read raw records through these, so an offset
// is declared and checked in one way.
#pragma once

#include <cstdint>
#include <cstring>

#include "win/littleendian.h"

namespace ntfsrec {

// File record header.
inline constexpr std::uint32_t kRecordSignature = 0x454C4946;  // "FILE"
inline constexpr std::uint32_t kRecUsaOffset = 4;
inline constexpr std::uint32_t kRecUsaCount = 6;
inline constexpr std::uint32_t kRecSequence = 16;
inline constexpr std::uint32_t kRecFirstAttribute = 20;
inline constexpr std::uint32_t kRecFlags = 22;
inline constexpr std::uint32_t kRecBytesInUse = 24;
inline constexpr std::uint32_t kRecBytesAllocated = 28;
inline constexpr std::uint32_t kRecBaseRecord = 32;
inline constexpr std::uint16_t kRecFlagInUse = 0x1;
inline constexpr std::uint16_t kRecFlagDirectory = 0x2;
inline constexpr std::uint32_t kRecHeaderMinimum = 48;

// Attribute record header.
inline constexpr std::uint32_t kAttrType = 0;
inline constexpr std::uint32_t kAttrLength = 4;
inline constexpr std::uint32_t kAttrNonResident = 8;
inline constexpr std::uint32_t kAttrNameLength = 9;
inline constexpr std::uint32_t kAttrNameOffset = 10;
inline constexpr std::uint32_t kAttrFlags = 12;
inline constexpr std::uint32_t kAttrInstance = 14;
inline constexpr std::uint32_t kAttrValueLength = 16;  // resident
inline constexpr std::uint32_t kAttrValueOffset = 20;  // resident
inline constexpr std::uint32_t kAttrLowestVcn = 16;    // non-resident
inline constexpr std::uint32_t kAttrHighestVcn = 24;
inline constexpr std::uint32_t kAttrPairsOffset = 32;
inline constexpr std::uint32_t kAttrCompressionUnit = 34;
inline constexpr std::uint32_t kAttrAllocatedSize = 40;
inline constexpr std::uint32_t kAttrDataSize = 48;
inline constexpr std::uint32_t kAttrInitializedSize = 56;
inline constexpr std::uint32_t kAttrNonResidentHeader = 64;
inline constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;

// Records of the master file table every volume has in the same place.
inline constexpr std::uint32_t kRootDirectoryRecord = 5;

// Attribute type codes.
inline constexpr std::uint32_t kTypeStandardInformation = 0x10;
inline constexpr std::uint32_t kTypeAttributeList = 0x20;
inline constexpr std::uint32_t kTypeFileName = 0x30;
inline constexpr std::uint32_t kTypeObjectId = 0x40;
inline constexpr std::uint32_t kTypeVolumeInformation = 0x70;
inline constexpr std::uint32_t kTypeData = 0x80;
inline constexpr std::uint32_t kTypeIndexRoot = 0x90;
inline constexpr std::uint32_t kTypeIndexAllocation = 0xA0;
inline constexpr std::uint32_t kTypeBitmap = 0xB0;

// Standard information value.
inline constexpr std::uint32_t kSiCreationTime = 0;
inline constexpr std::uint32_t kSiLastWriteTime = 8;
inline constexpr std::uint32_t kSiLastAccessTime = 24;
inline constexpr std::uint32_t kSiFileAttributes = 32;

// File name value.
inline constexpr std::uint32_t kFnParent = 0;
inline constexpr std::uint32_t kFnNameLength = 64;
inline constexpr std::uint32_t kFnNameKind = 65;
inline constexpr std::uint32_t kFnName = 66;
inline constexpr std::uint8_t kNameKindShort = 2;

// Attribute-list entry.
inline constexpr std::uint32_t kAleType = 0;
inline constexpr std::uint32_t kAleLength = 4;
inline constexpr std::uint32_t kAleNameLength = 6;
inline constexpr std::uint32_t kAleNameOffset = 7;
inline constexpr std::uint32_t kAleLowestVcn = 8;
inline constexpr std::uint32_t kAleReference = 16;
inline constexpr std::uint32_t kAleInstance = 24;
inline constexpr std::uint32_t kAleMinimum = 26;

inline std::uint8_t Rd8(const std::uint8_t* p) { return *p; }
using win::Get16;
using win::Get32;
using win::Get64;
using win::Put16;
using win::Put32;
using win::Put64;

}  // namespace ntfsrec
