// Loading libraries and finding their functions: LoadLibraryW,
// LoadLibraryExW, GetModuleHandleW, GetProcAddress, FreeLibrary, and the
// Windows name of a loaded module, GetModuleFileNameW. A module
// handle is the host loader's handle of the library. Names are matched
// without case; a name without an extension gets ".dll". A bare name is
// looked for in the program's folder, then in C:\Windows\system32 of the
// prefix; the system libraries the platform stands in for (kernel32.dll,
// user32.dll, advapi32.dll …) are the platform itself, so their functions
// that the platform lacks give NULL. A host path (from "/") names that host
// file, for older registrations; the platform itself names every file by
// its machine path (win::fs::MachinePathOf). Implemented
// by the `loader` module, through which everything that loads code goes.
#pragma once

#include "win/types.h"

using FARPROC = INT_PTR (*)();

inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;
inline constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_APPLICATION_DIR = 0x00000200;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;

// GetModuleHandleExW.
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x00000001;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

extern "C" {
// NULL with ERROR_MOD_NOT_FOUND when no file answers the name, or
// ERROR_BAD_EXE_FORMAT (193) when the file is no library of this machine.
CALVORIX_EXPORT HMODULE LoadLibraryW(LPCWSTR name);
CALVORIX_EXPORT HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
// NULL names the program. A module not loaded: NULL, ERROR_MOD_NOT_FOUND.
CALVORIX_EXPORT HMODULE GetModuleHandleW(LPCWSTR name);
// The module a name or (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) an address
// in it belongs to; a reference that FreeLibrary gives back, unless
// UNCHANGED_REFCOUNT or PIN is set. ERROR_MOD_NOT_FOUND when none does.
CALVORIX_EXPORT BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);
// An absent function (or an ordinal): NULL with ERROR_PROC_NOT_FOUND.
CALVORIX_EXPORT FARPROC GetProcAddress(HMODULE module, LPCSTR name);
CALVORIX_EXPORT BOOL FreeLibrary(HMODULE module);
// The program's (NULL) or a loaded library's Windows name: its place on a
// drive letter, else in the folder CALVORIX_MODULE_FOLDER names, else below
// the drive that maps the host's root (see win::fs::MachinePathOf).
CALVORIX_EXPORT DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
}
