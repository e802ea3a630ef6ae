// System facts and identity: computer and user name, Windows version,
// processor and memory, language. Answered from the prefix's registry with
// the defaults of a 64-bit Windows 7 SP1 workstation, so that a test can
// make the machine any version the suite distinguishes. Implemented by the
// `svc` module.
#pragma once

#include "win/types.h"

inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
inline constexpr DWORD UNLEN = 256;

enum COMPUTER_NAME_FORMAT {
  ComputerNameNetBIOS = 0,
  ComputerNameDnsHostname = 1,
  ComputerNameDnsDomain = 2,
  ComputerNameDnsFullyQualified = 3,
  ComputerNamePhysicalNetBIOS = 4,
  ComputerNamePhysicalDnsHostname = 5,
  ComputerNamePhysicalDnsDomain = 6,
  ComputerNamePhysicalDnsFullyQualified = 7,
  ComputerNameMax = 8,
};

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;

static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284, "version structure sizes");

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr BYTE VER_NT_SERVER = 3;
inline constexpr WORD VER_SUITE_SMALLBUSINESS = 0x0001;
inline constexpr WORD VER_SUITE_ENTERPRISE = 0x0002;
inline constexpr WORD VER_SUITE_BACKOFFICE = 0x0004;
inline constexpr WORD VER_SUITE_TERMINAL = 0x0010;
inline constexpr WORD VER_SUITE_DATACENTER = 0x0080;
inline constexpr WORD VER_SUITE_SINGLEUSERTS = 0x0100;
inline constexpr WORD VER_SUITE_PERSONAL = 0x0200;
inline constexpr WORD VER_SUITE_BLADE = 0x0400;

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;
inline constexpr DWORD PROCESSOR_INTEL_386 = 386;
inline constexpr DWORD PROCESSOR_INTEL_486 = 486;
inline constexpr DWORD PROCESSOR_INTEL_PENTIUM = 586;
inline constexpr DWORD PROCESSOR_INTEL_IA64 = 2200;
inline constexpr DWORD PROCESSOR_AMD_X8664 = 8664;

struct SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    } s;
  } u;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

struct MEMORYSTATUSEX {
  DWORD dwLength;  // must be sizeof(MEMORYSTATUSEX), 64
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;

static_assert(sizeof(SYSTEM_INFO) == 48 && sizeof(MEMORYSTATUSEX) == 64, "system structure sizes");

// GetSystemPowerStatus. The machine's power line and battery come from the
// prefix's registry, so a test can put the machine on battery: DWORD
// values "ACLineStatus" (default 1, on AC power), "BatteryFlag" (default
// 128, no battery) and "BatteryLifePercent" (default 255, unknown) under
// HKLM\SYSTEM\CurrentControlSet\Control\Power\Status.
struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;  // 0 offline, 1 online, 255 unknown
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
};
using LPSYSTEM_POWER_STATUS = SYSTEM_POWER_STATUS*;
static_assert(sizeof(SYSTEM_POWER_STATUS) == 12, "power status size");
inline constexpr BYTE AC_LINE_OFFLINE = 0;
inline constexpr BYTE AC_LINE_ONLINE = 1;
inline constexpr BYTE AC_LINE_UNKNOWN = 255;

// SetThreadExecutionState flags.
using EXECUTION_STATE = DWORD;
inline constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
inline constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
inline constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

extern "C" {
// `size` counts units with the NUL; too small: ERROR_BUFFER_OVERFLOW and the
// size needed.
CALVORIX_EXPORT BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
// Too small: ERROR_MORE_DATA and the size needed.
CALVORIX_EXPORT BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size);
// On success `size` is the length with the NUL; too small:
// ERROR_INSUFFICIENT_BUFFER and the size needed.
CALVORIX_EXPORT BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
// Takes OSVERSIONINFOW or OSVERSIONINFOEXW, chosen by dwOSVersionInfoSize.
CALVORIX_EXPORT BOOL GetVersionExW(LPOSVERSIONINFOW info);
// Major version in bits 0-7, minor in 8-15, build in 16-31.
CALVORIX_EXPORT DWORD GetVersion();
CALVORIX_EXPORT void GetSystemInfo(LPSYSTEM_INFO info);
CALVORIX_EXPORT void GetNativeSystemInfo(LPSYSTEM_INFO info);
CALVORIX_EXPORT BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);
CALVORIX_EXPORT BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status);
// Nothing here sleeps: the state is kept per thread and the previous one
// returned, so callers can restore it.
CALVORIX_EXPORT EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);
CALVORIX_EXPORT BOOL IsWow64Process(HANDLE process, BOOL* wow64);
CALVORIX_EXPORT LANGID GetUserDefaultLangID();
CALVORIX_EXPORT LCID GetUserDefaultLCID();
CALVORIX_EXPORT LANGID GetUserDefaultUILanguage();
CALVORIX_EXPORT LANGID GetSystemDefaultLangID();
CALVORIX_EXPORT LCID GetSystemDefaultLCID();
CALVORIX_EXPORT LANGID GetSystemDefaultUILanguage();
}
