// The shell's known folders: SHGetFolderPathW by CSIDL and
// SHGetKnownFolderPath by FOLDERID, answered from the registry's Shell
// Folders keys with the prefix's C: layout as default. Implemented by the
// `svc` module (the rest of the shell, ShellExecuteExW ..., comes with it).
#pragma once

#include "win/process.h"  // ShellExecuteExW, ShellExecuteW
#include "win/types.h"

using HWND = struct HWND__*;
using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;

// CSIDL values.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_MYDOCUMENTS = 0x0005;
inline constexpr int CSIDL_FAVORITES = 0x0006;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_RECENT = 0x0008;
inline constexpr int CSIDL_SENDTO = 0x0009;
inline constexpr int CSIDL_STARTMENU = 0x000B;
inline constexpr int CSIDL_MYMUSIC = 0x000D;
inline constexpr int CSIDL_MYVIDEO = 0x000E;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_NETHOOD = 0x0013;
inline constexpr int CSIDL_TEMPLATES = 0x0015;
inline constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
inline constexpr int CSIDL_COMMON_STARTUP = 0x0018;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_PRINTHOOD = 0x001B;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_INTERNET_CACHE = 0x0020;
inline constexpr int CSIDL_COOKIES = 0x0021;
inline constexpr int CSIDL_HISTORY = 0x0022;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_PROFILE = 0x0028;
inline constexpr int CSIDL_SYSTEMX86 = 0x0029;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 0x002A;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002B;
inline constexpr int CSIDL_PROGRAM_FILES_COMMONX86 = 0x002C;
inline constexpr int CSIDL_COMMON_TEMPLATES = 0x002D;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
inline constexpr int CSIDL_COMMON_ADMINTOOLS = 0x002F;
inline constexpr int CSIDL_ADMINTOOLS = 0x0030;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;
inline constexpr int CSIDL_FLAG_MASK = 0xFF00;

inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// SHGetKnownFolderPath flags.
inline constexpr DWORD KF_FLAG_DEFAULT = 0x00000000;
inline constexpr DWORD KF_FLAG_DONT_VERIFY = 0x00004000;
inline constexpr DWORD KF_FLAG_CREATE = 0x00008000;

extern "C" {
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_RoamingAppData;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_LocalAppData;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_LocalAppDataLow;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_ProgramData;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Profile;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_ProgramFiles;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_ProgramFilesX86;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_ProgramFilesX64;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_ProgramFilesCommon;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Windows;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_System;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_SystemX86;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Documents;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_PublicDocuments;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Desktop;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_PublicDesktop;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_InternetCache;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Cookies;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_History;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Templates;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Favorites;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_StartMenu;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Programs;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Startup;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Recent;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_SendTo;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Music;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Pictures;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Videos;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_CommonPrograms;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_CommonStartMenu;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_UserProfiles;
CALVORIX_EXPORT extern const KNOWNFOLDERID FOLDERID_Public;

// `path` holds MAX_PATH units; missing folder without CSIDL_FLAG_CREATE:
// E_FAIL and an empty path; unknown CSIDL: E_INVALIDARG.
CALVORIX_EXPORT HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
CALVORIX_EXPORT BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create);
// Makes the folder and every missing parent: ERROR_SUCCESS, ERROR_ALREADY_EXISTS
// (a folder) or ERROR_FILE_EXISTS (a file) when it is there, ERROR_BAD_PATHNAME
// for a path that is not a full one, else the error of the folder that failed.
CALVORIX_EXPORT int SHCreateDirectoryExW(HWND owner, LPCWSTR path, const SECURITY_ATTRIBUTES* security);
// The result is freed with CoTaskMemFree (also on failure, when not NULL).
CALVORIX_EXPORT HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);
}
