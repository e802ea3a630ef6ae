// The core's Windows facilities beyond the basic types: HRESULT and NTSTATUS
// conversions, system message texts, GUIDs, local/global/heap memory and the
// COM task allocator, IStream on global memory, and the process environment.
// Implemented by the `core` module.
#pragma once

#include <cstdarg>

#include "win/errors.h"
#include "win/handles.h"  // GetLastError, SetLastError
#include "win/types.h"
#include "win/unknwn.h"

// HRESULT composition.
inline constexpr DWORD FACILITY_NULL = 0;
inline constexpr DWORD FACILITY_RPC = 1;
inline constexpr DWORD FACILITY_DISPATCH = 2;
inline constexpr DWORD FACILITY_STORAGE = 3;
inline constexpr DWORD FACILITY_ITF = 4;
inline constexpr DWORD FACILITY_WIN32 = 7;
inline constexpr DWORD FACILITY_WINDOWS = 8;
inline constexpr DWORD FACILITY_NT_BIT = 0x10000000;
inline constexpr DWORD SEVERITY_SUCCESS = 0;
inline constexpr DWORD SEVERITY_ERROR = 1;

inline constexpr HRESULT MAKE_HRESULT(DWORD severity, DWORD facility, DWORD code) {
  return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
// A Win32 code as an HRESULT: positive codes get facility 7 and the error
// bit; zero and values that already are HRESULTs (negative) pass unchanged.
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                         : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}
inline constexpr HRESULT HRESULT_FROM_NT(NTSTATUS status) {
  return static_cast<HRESULT>(static_cast<DWORD>(status) | FACILITY_NT_BIT);
}
#define HRESULT_SEVERITY(hr) ((static_cast<DWORD>(hr) >> 31) & 0x1)
#define SCODE_CODE(sc) ((sc)&0xFFFF)

// Language ids (FormatMessageW and the locale functions take them).
inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD LANG_JAPANESE = 0x11;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_ENGLISH_US = 0x01;
inline constexpr WORD MAKELANGID(WORD primary, WORD sub) { return static_cast<WORD>((sub << 10) | primary); }
inline constexpr WORD PRIMARYLANGID(WORD lang) { return static_cast<WORD>(lang & 0x3FF); }
inline constexpr WORD SUBLANGID(WORD lang) { return static_cast<WORD>(lang >> 10); }

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

// Memory.
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_MODIFY = 0x0080;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_MOVEABLE = 0x0002;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LMEM_MODIFY = 0x0080;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
inline constexpr UINT LHND = LMEM_MOVEABLE | LMEM_ZEROINIT;
inline constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
inline constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;
inline constexpr DWORD HEAP_REALLOC_IN_PLACE_ONLY = 0x00000010;
enum HEAP_INFORMATION_CLASS {
  HeapCompatibilityInformation = 0,
  HeapEnableTerminationOnCorruption = 1,
  HeapOptimizeResources = 3,
};

// RPC UUID functions.
using RPC_STATUS = LONG;
using RPC_WSTR = WCHAR*;
inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;
inline constexpr RPC_STATUS RPC_S_UUID_LOCAL_ONLY = 1824;

extern "C" {
// Errors.
CALVORIX_EXPORT ULONG RtlNtStatusToDosError(NTSTATUS status);
CALVORIX_EXPORT DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                                     DWORD size, va_list* arguments);

// GUIDs. StringFromGUID2 writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// (39 units with the NUL) and returns 39, or 0 when `size` is too small.
CALVORIX_EXPORT INT StringFromGUID2(REFGUID guid, LPWSTR buffer, INT size);
CALVORIX_EXPORT HRESULT StringFromCLSID(REFCLSID clsid, LPWSTR* text);  // CoTaskMemFree the text
CALVORIX_EXPORT HRESULT StringFromIID(REFIID iid, LPWSTR* text);
CALVORIX_EXPORT HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid);  // braced form only
CALVORIX_EXPORT HRESULT IIDFromString(LPCWSTR text, IID* iid);
CALVORIX_EXPORT HRESULT CoCreateGuid(GUID* guid);
CALVORIX_EXPORT RPC_STATUS UuidCreate(UUID* uuid);
CALVORIX_EXPORT RPC_STATUS UuidCreateNil(UUID* uuid);
CALVORIX_EXPORT RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text);  // 36 units, lower case
CALVORIX_EXPORT RPC_STATUS UuidFromStringW(RPC_WSTR text, UUID* uuid);
CALVORIX_EXPORT RPC_STATUS RpcStringFreeW(RPC_WSTR* text);

// COM task memory (also what StringFromCLSID hands out).
CALVORIX_EXPORT LPVOID CoTaskMemAlloc(SIZE_T size);
CALVORIX_EXPORT LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
CALVORIX_EXPORT void CoTaskMemFree(LPVOID block);

// Local and global memory: one allocator, as on Windows. Fixed blocks are
// their own handle; moveable blocks are reached through GlobalLock.
CALVORIX_EXPORT HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
CALVORIX_EXPORT HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
CALVORIX_EXPORT HGLOBAL GlobalFree(HGLOBAL memory);  // NULL on success
CALVORIX_EXPORT LPVOID GlobalLock(HGLOBAL memory);
CALVORIX_EXPORT BOOL GlobalUnlock(HGLOBAL memory);
CALVORIX_EXPORT SIZE_T GlobalSize(HGLOBAL memory);
CALVORIX_EXPORT HGLOBAL GlobalHandle(LPCVOID pointer);
CALVORIX_EXPORT HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
CALVORIX_EXPORT HLOCAL LocalReAlloc(HLOCAL memory, SIZE_T bytes, UINT flags);
CALVORIX_EXPORT HLOCAL LocalFree(HLOCAL memory);  // NULL on success
CALVORIX_EXPORT LPVOID LocalLock(HLOCAL memory);
CALVORIX_EXPORT BOOL LocalUnlock(HLOCAL memory);
CALVORIX_EXPORT SIZE_T LocalSize(HLOCAL memory);

// Heaps.
CALVORIX_EXPORT HANDLE GetProcessHeap();
CALVORIX_EXPORT HANDLE HeapCreate(DWORD options, SIZE_T initial_size, SIZE_T maximum_size);
CALVORIX_EXPORT BOOL HeapDestroy(HANDLE heap);
CALVORIX_EXPORT LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
CALVORIX_EXPORT LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);
CALVORIX_EXPORT BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
CALVORIX_EXPORT SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block);
// Gives the system back the pages that the heap's freed blocks hold. Every
// heap here lives in the C library's allocator, so any heap compacts them
// all. The bytes that stay free in them (0 with ERROR_INVALID_HANDLE for
// what is not a heap).
CALVORIX_EXPORT SIZE_T HeapCompact(HANDLE heap, DWORD flags);
// HeapCompatibilityInformation with the ULONG 2 (the low-fragmentation
// heap) makes the heaps fragment least: every thread of the process
// allocates from one arena of the C library's allocator from then on.
// HeapEnableTerminationOnCorruption succeeds (the allocator already ends a
// process whose heap it finds corrupt). Anything else:
// ERROR_INVALID_PARAMETER.
CALVORIX_EXPORT BOOL HeapSetInformation(HANDLE heap, HEAP_INFORMATION_CLASS information_class, PVOID information,
                                        SIZE_T length);

// IStream over global memory. With `memory` NULL a new moveable block is
// made; with `delete_on_release` the block is freed with the last stream.
CALVORIX_EXPORT HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL delete_on_release, IStream** stream);
CALVORIX_EXPORT HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory);

// Process environment. Names are compared without case; changes are also
// made to the host environment so that child processes inherit them.
CALVORIX_EXPORT DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
CALVORIX_EXPORT BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
CALVORIX_EXPORT DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
// A block of "NAME=value\0" strings ending in an empty string.
CALVORIX_EXPORT LPWSTR GetEnvironmentStringsW();
CALVORIX_EXPORT BOOL FreeEnvironmentStringsW(LPWSTR block);
}
