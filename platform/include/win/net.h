// Network enumeration and the remote registry, as the prefix's world
// answers them: the local computer is the only computer, a member of the
// workgroup "WORKGROUP"; any other computer name answers as an unreachable
// computer (ERROR_BAD_NETPATH). Implemented by the `net` module.
//
// - NetServerEnum (levels 100 and 101) lists the workgroup for the domain
//   kind and the local computer for the server kinds it has; the buffer is
//   one block, freed with NetApiBufferFree.
// - The WNet enumeration of the Windows network provider lists, below
//   "\\<local computer>", the computer's disk and print shares: the values
//   of HKLM "SYSTEM\CurrentControlSet\Services\LanManServer\Shares" (each
//   a REG_MULTI_SZ of "Name=value" lines; "Type=1" is a print queue and
//   "Remark=" gives the comment). Hidden shares (a name ending in "$") are
//   not listed, as with the Windows network provider.
// - RegConnectRegistryW gives a new handle to HKEY_LOCAL_MACHINE or
//   HKEY_USERS of the local computer.
#pragma once

#include "win/registry.h"
#include "win/types.h"

using NET_API_STATUS = DWORD;

inline constexpr DWORD MAX_PREFERRED_LENGTH = 0xFFFFFFFF;
inline constexpr DWORD NERR_Success = 0;

// Server kinds.
inline constexpr DWORD SV_TYPE_WORKSTATION = 0x00000001;
inline constexpr DWORD SV_TYPE_SERVER = 0x00000002;
inline constexpr DWORD SV_TYPE_NT = 0x00001000;
inline constexpr DWORD SV_TYPE_WINDOWS = 0x00400000;
inline constexpr DWORD SV_TYPE_DOMAIN_ENUM = 0x80000000;
inline constexpr DWORD SV_TYPE_ALL = 0xFFFFFFFF;
inline constexpr DWORD PLATFORM_ID_NT = 500;

struct SERVER_INFO_100 {
  DWORD sv100_platform_id;
  LPWSTR sv100_name;
};
struct SERVER_INFO_101 {
  DWORD sv101_platform_id;
  LPWSTR sv101_name;
  DWORD sv101_version_major;
  DWORD sv101_version_minor;
  DWORD sv101_type;
  LPWSTR sv101_comment;
};
using PSERVER_INFO_101 = SERVER_INFO_101*;
using LPSERVER_INFO_101 = SERVER_INFO_101*;

// WNet.
inline constexpr DWORD WNNC_NET_LANMAN = 0x00020000;
inline constexpr DWORD RESOURCE_CONNECTED = 1;
inline constexpr DWORD RESOURCE_GLOBALNET = 2;
inline constexpr DWORD RESOURCE_REMEMBERED = 3;
inline constexpr DWORD RESOURCETYPE_ANY = 0;
inline constexpr DWORD RESOURCETYPE_DISK = 1;
inline constexpr DWORD RESOURCETYPE_PRINT = 2;
inline constexpr DWORD RESOURCEUSAGE_CONNECTABLE = 1;
inline constexpr DWORD RESOURCEUSAGE_CONTAINER = 2;
inline constexpr DWORD RESOURCEDISPLAYTYPE_GENERIC = 0;
inline constexpr DWORD RESOURCEDISPLAYTYPE_DOMAIN = 1;
inline constexpr DWORD RESOURCEDISPLAYTYPE_SERVER = 2;
inline constexpr DWORD RESOURCEDISPLAYTYPE_SHARE = 3;
inline constexpr DWORD RESOURCEDISPLAYTYPE_NETWORK = 6;

struct NETRESOURCEW {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  LPWSTR lpLocalName;
  LPWSTR lpRemoteName;
  LPWSTR lpComment;
  LPWSTR lpProvider;
};
using LPNETRESOURCEW = NETRESOURCEW*;

extern "C" {
// `server` null, empty or the local computer (with or without "\\");
// `domain` null or the workgroup. Another server: ERROR_BAD_NETPATH;
// another domain: ERROR_NO_BROWSER_SERVERS_FOUND; a level other than 100
// or 101: ERROR_INVALID_LEVEL. Everything fits in one call.
CALVORIX_EXPORT NET_API_STATUS NetServerEnum(LPCWSTR server, DWORD level, BYTE** buffer, DWORD preferred_length,
                                             LPDWORD entries_read, LPDWORD total_entries, DWORD server_type,
                                             LPCWSTR domain, LPDWORD resume_handle);
CALVORIX_EXPORT NET_API_STATUS NetApiBufferFree(LPVOID buffer);

// `size` counts characters with the NUL; too small: ERROR_MORE_DATA and the
// size needed. A provider other than WNNC_NET_LANMAN: ERROR_NO_NETWORK.
CALVORIX_EXPORT DWORD WNetGetProviderNameW(DWORD net_type, LPWSTR provider_name, LPDWORD size);
// The container decides what is listed: none, the network; the workgroup
// (its remote name), the computers; "\\computer", its shares.
CALVORIX_EXPORT DWORD WNetOpenEnumW(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEW container, HANDLE* handle);
// Packs as many entries as fit (at most *count; 0xFFFFFFFF for any
// number) into the buffer, texts after the structures. ERROR_NO_MORE_ITEMS
// when none are left; ERROR_MORE_DATA and the size needed when not even
// one fits.
CALVORIX_EXPORT DWORD WNetEnumResourceW(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD buffer_size);
CALVORIX_EXPORT DWORD WNetCloseEnum(HANDLE handle);

// `machine` null, empty or the local computer; `key` HKEY_LOCAL_MACHINE or
// HKEY_USERS (another key: ERROR_INVALID_HANDLE).
CALVORIX_EXPORT LSTATUS RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result);
}
