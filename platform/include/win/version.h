// File versions: GetFileVersionInfoSizeW, GetFileVersionInfoW and
// VerQueryValueW over a program file's version resource. Implemented by the
// `resources` module.
//
// A PE file (.exe, .dll, .sys) answers from its RT_VERSION resource. The
// suite's own programs are ELF files: each carries the same resource, made
// at build time, in an ELF section of its own (win/versionstamp.h), so that
// they answer their version like the programs they stand in for.
//
// The block is the resource as stored (VS_VERSIONINFO: a tree of blocks,
// each a length, a value length, a type, a key and a value, aligned to four
// bytes); GetFileVersionInfoSizeW gives its size in bytes.
#pragma once

#include "win/errors.h"
#include "win/types.h"

// VS_FIXEDFILEINFO, the value of the root block ("\").
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
inline constexpr DWORD VFT_UNKNOWN = 0;
inline constexpr DWORD VFT_APP = 1;
inline constexpr DWORD VFT_DLL = 2;
inline constexpr DWORD VFT_DRV = 3;
inline constexpr DWORD VFT2_DRV_SYSTEM = 7;

inline constexpr WORD RT_VERSION = 16;
inline constexpr WORD VS_VERSION_INFO = 1;

extern "C" {
// The size of the file's version block in bytes; 0 with the error:
// ERROR_FILE_NOT_FOUND (and the other open errors), ERROR_BAD_EXE_FORMAT
// for a file that is neither PE nor ELF or whose headers are damaged,
// ERROR_RESOURCE_DATA_NOT_FOUND without resources,
// ERROR_RESOURCE_TYPE_NOT_FOUND without a version resource. `handle`, when
// given, is set to 0.
CALVORIX_EXPORT DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle);
// Copies the block (at most `size` bytes, at least the 6 of a block's
// header) into `data`. A shorter buffer takes the start of the block; the
// block's length is cut to what was copied, there and where a damaged file
// claims more than it holds, so that VerQueryValueW never reads past it.
CALVORIX_EXPORT BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data);
// A value of the block by path, its names matched without case: "\" gives
// the VS_FIXEDFILEINFO and its size; "\VarFileInfo\Translation" the array
// of language and code-page pairs (WORD each) and its size in bytes;
// "\StringFileInfo\<language><code page>\<name>" (eight hex digits) the
// text and its length in characters with the terminating zero. FALSE when
// there is no such value or the block is damaged.
CALVORIX_EXPORT BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, UINT* length);
}
