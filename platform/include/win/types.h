// Basic Windows data types as the suite uses them, laid out as on 64-bit
// Windows (LLP64: LONG and DWORD are 32 bits even though `long` is 64 here).
// Wide text is UTF-16: WCHAR is char16_t, never the 32-bit C wide type.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using CHAR = char;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using INT = std::int32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using DWORDLONG = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using SSIZE_T = std::ptrdiff_t;
using FLOAT = float;
using DOUBLE = double;
using WCHAR = char16_t;
using VOID = void;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PULONG = ULONG*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using HRESULT = std::int32_t;
using NTSTATUS = std::int32_t;
using LCID = DWORD;
using LANGID = WORD;
using ATOM = WORD;
using ACCESS_MASK = DWORD;
using REGSAM = ACCESS_MASK;
using LSTATUS = LONG;

using HANDLE = void*;
using PHANDLE = HANDLE*;
using HMODULE = struct HMODULE__*;
using HINSTANCE = HMODULE;

// A BOOL is a 32-bit integer and any nonzero value counts as true, so compare with FALSE rather
// than with TRUE.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
// Has the same bits as WAIT_FAILED in win/sync.h, but this one is a timeout passed in, that one a
// result handed back.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD MAX_PATH = 260;

// Not constexpr, because a reinterpret_cast is not allowed in a constant expression. The -1 is
// widened to pointer size first, so all 64 bits are set. It differs from nullptr, and a test for
// one does not catch the other.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Both views share the same eight bytes, and LowPart comes first, which matches QuadPart only on a
// little-endian machine. A QuadPart of 0x100000002 reads as HighPart 1 and LowPart 2; the sign
// lies in HighPart, so -1 gives HighPart -1 and LowPart 0xFFFFFFFF.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

// The fields add up to 4 + 2 + 2 + 8 = 16 bytes without padding.
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using UUID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
// IID and CLSID are aliases of GUID, so these three are the same comparison and the compiler does
// not notice an interface id passed for a class id.
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// 100-nanosecond intervals since 1 January 1601 UTC.
struct FILETIME {
  // Two DWORDs need only 4-byte alignment, so build the 64-bit tick count from the halves instead
  // of casting the pointer. High 1 with low 0 is 4294967296 ticks, about 429.5 seconds.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  // Sits between month and day, which matters for brace initialisers: Friday 15 March has 3, 5, 15
  // here, counting Sunday as 0.
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using PSYSTEMTIME = SYSTEMTIME*;
using LPSYSTEMTIME = SYSTEMTIME*;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      // The two halves of a 64-bit file position: 0x100000200 is Offset 0x200 and OffsetHigh 1.
      DWORD Offset;
      DWORD OffsetHigh;
    } s;
    PVOID Pointer;
  } u;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// Exported functions of the platform and of the suite's libraries.
#define WINAPI
#define STDMETHODCALLTYPE
#define CALVORIX_EXPORT __attribute__((visibility("default")))

// Severity/facility helpers for HRESULT.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// The mask also drops the sign bits that the shift of a negative HRESULT brings in: 0x80070005
// gives facility 7 and code 5.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)

inline constexpr WORD LOWORD(DWORD_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
// Takes bits 16 to 31 only; the upper half of a 64-bit argument is dropped.
inline constexpr WORD HIWORD(DWORD_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr BYTE LOBYTE(DWORD_PTR v) { return static_cast<BYTE>(v & 0xFF); }
inline constexpr BYTE HIBYTE(DWORD_PTR v) { return static_cast<BYTE>((v >> 8) & 0xFF); }
// hi is widened to DWORD before the shift, since a WORD would be promoted to signed int and 0x8000
// or more would reach its sign bit. MAKELONG(0x1234, 0xABCD) is 0xABCD1234.
inline constexpr DWORD MAKELONG(WORD lo, WORD hi) { return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16); }
inline constexpr WORD MAKEWORD(BYTE lo, BYTE hi) { return static_cast<WORD>(lo | (hi << 8)); }

static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4, "LLP64 sizes");
static_assert(sizeof(GUID) == 16, "GUID layout");
static_assert(sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16, "time layouts");
