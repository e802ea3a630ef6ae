// The PE/COFF file format's fixed values, as programs that read program
// files themselves (the resources module's reader, a digest of a program's
// code section) need them: signatures, header sizes and the places of the
// fields they follow. Values from the published format description.
#pragma once

#include "win/types.h"

inline constexpr WORD IMAGE_DOS_SIGNATURE = 0x5A4D;      // "MZ"
inline constexpr DWORD IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"
inline constexpr WORD IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B;
inline constexpr WORD IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;
inline constexpr WORD IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
inline constexpr WORD IMAGE_FILE_DLL = 0x2000;
inline constexpr DWORD IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
inline constexpr DWORD IMAGE_SIZEOF_FILE_HEADER = 20;
inline constexpr DWORD IMAGE_SIZEOF_SECTION_HEADER = 40;
inline constexpr DWORD IMAGE_SIZEOF_SHORT_NAME = 8;
inline constexpr DWORD IMAGE_DOS_HEADER_BYTES = 64;

// Offsets of the fields a reader follows.
namespace win::pe {
inline constexpr DWORD kDosNewHeaderAt = 0x3C;   // e_lfanew: where the PE signature is
inline constexpr DWORD kFileSectionCountAt = 2;  // in the file header
inline constexpr DWORD kFileOptionalSizeAt = 16;
inline constexpr DWORD kFileCharacteristicsAt = 18;
inline constexpr DWORD kOptional32DirectoryCountAt = 92;  // NumberOfRvaAndSizes
inline constexpr DWORD kOptional64DirectoryCountAt = 108;
inline constexpr DWORD kSectionVirtualSizeAt = 8;  // in a section header
inline constexpr DWORD kSectionVirtualAddressAt = 12;
inline constexpr DWORD kSectionRawSizeAt = 16;
inline constexpr DWORD kSectionRawDataAt = 20;
}  // namespace win::pe
