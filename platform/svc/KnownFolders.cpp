// The shell's known folders (SHGetFolderPathW, SHGetKnownFolderPath).
//
// A folder's path comes from where Windows keeps it: the user's folders
// from HKCU\...\Explorer\User Shell Folders (expanded) and then Shell
// Folders, the shared ones from the same keys under HKLM, program folders
// from HKLM\...\Windows\CurrentVersion (ProgramFilesDir ...), the Windows
// folder from ...\Windows NT\CurrentVersion SystemRoot, the profile from
// ProfileList. Without a value the prefix's C: layout answers.
#include "win/shell.h"

#include <cstring>
#include <string>

#include "platform/core/CaseFold.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/registry.h"

extern "C" {
// Documented identifiers of the known folders.
const KNOWNFOLDERID FOLDERID_RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
const KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
const KNOWNFOLDERID FOLDERID_LocalAppDataLow = {
    0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};
const KNOWNFOLDERID FOLDERID_ProgramData = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
const KNOWNFOLDERID FOLDERID_Profile = {0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
const KNOWNFOLDERID FOLDERID_ProgramFiles = {
    0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
const KNOWNFOLDERID FOLDERID_ProgramFilesX86 = {
    0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};
const KNOWNFOLDERID FOLDERID_ProgramFilesX64 = {
    0x6D809377, 0x6AF0, 0x444B, {0x89, 0x57, 0xA3, 0x77, 0x3F, 0x02, 0x20, 0x0E}};
const KNOWNFOLDERID FOLDERID_ProgramFilesCommon = {
    0xF7F1ED05, 0x9F6D, 0x47A2, {0xAA, 0xAE, 0x29, 0xD3, 0x17, 0xC6, 0xF0, 0x66}};
const KNOWNFOLDERID FOLDERID_Windows = {0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
const KNOWNFOLDERID FOLDERID_System = {0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
const KNOWNFOLDERID FOLDERID_SystemX86 = {0xD65231B0, 0xB2F1, 0x4857, {0xA4, 0xCE, 0xA8, 0xE7, 0xC6, 0xEA, 0x7D, 0x27}};
const KNOWNFOLDERID FOLDERID_Documents = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
const KNOWNFOLDERID FOLDERID_PublicDocuments = {
    0xED4824AF, 0xDCE4, 0x45A8, {0x81, 0xE2, 0xFC, 0x79, 0x65, 0x08, 0x36, 0x34}};
const KNOWNFOLDERID FOLDERID_Desktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
const KNOWNFOLDERID FOLDERID_PublicDesktop = {
    0xC4AA340D, 0xF20F, 0x4863, {0xAF, 0xEF, 0xF8, 0x7E, 0xF2, 0xE6, 0xBA, 0x25}};
const KNOWNFOLDERID FOLDERID_InternetCache = {
    0x352481E8, 0x33BE, 0x4251, {0xBA, 0x85, 0x60, 0x07, 0xCA, 0xED, 0xCF, 0x9D}};
const KNOWNFOLDERID FOLDERID_Cookies = {0x2B0F765D, 0xC0E9, 0x4171, {0x90, 0x8E, 0x08, 0xA6, 0x11, 0xB8, 0x4F, 0xF6}};
const KNOWNFOLDERID FOLDERID_History = {0xD9DC8A3B, 0xB784, 0x432E, {0xA7, 0x81, 0x5A, 0x11, 0x30, 0xA7, 0x59, 0x63}};
const KNOWNFOLDERID FOLDERID_Templates = {0xA63293E8, 0x664E, 0x48DB, {0xA0, 0x79, 0xDF, 0x75, 0x9E, 0x05, 0x09, 0xF7}};
const KNOWNFOLDERID FOLDERID_Favorites = {0x1777F761, 0x68AD, 0x4D8A, {0x87, 0xBD, 0x30, 0xB7, 0x59, 0xFA, 0x33, 0xDD}};
const KNOWNFOLDERID FOLDERID_StartMenu = {0x625B53C3, 0xAB48, 0x4EC1, {0xBA, 0x1F, 0xA1, 0xEF, 0x41, 0x46, 0xFC, 0x19}};
const KNOWNFOLDERID FOLDERID_Programs = {0xA77F5D77, 0x2E2B, 0x44C3, {0xA6, 0xA2, 0xAB, 0xA6, 0x01, 0x05, 0x4A, 0x51}};
const KNOWNFOLDERID FOLDERID_Startup = {0xB97D20BB, 0xF46A, 0x4C97, {0xBA, 0x10, 0x5E, 0x36, 0x08, 0x43, 0x08, 0x54}};
const KNOWNFOLDERID FOLDERID_Recent = {0xAE50C081, 0xEBD2, 0x438A, {0x86, 0x55, 0x8A, 0x09, 0x2E, 0x34, 0x98, 0x7A}};
const KNOWNFOLDERID FOLDERID_SendTo = {0x8983036C, 0x27C0, 0x404B, {0x8F, 0x08, 0x10, 0x2D, 0x10, 0xDC, 0xFD, 0x74}};
const KNOWNFOLDERID FOLDERID_Music = {0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}};
const KNOWNFOLDERID FOLDERID_Pictures = {0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
const KNOWNFOLDERID FOLDERID_Videos = {0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};
const KNOWNFOLDERID FOLDERID_CommonPrograms = {
    0x0139D44E, 0x6AFE, 0x49F2, {0x86, 0x90, 0x3D, 0xAF, 0xCA, 0xE6, 0xFF, 0xB8}};
const KNOWNFOLDERID FOLDERID_CommonStartMenu = {
    0xA4115719, 0xD62E, 0x491D, {0xAA, 0x7C, 0xE7, 0x4B, 0x8B, 0xE3, 0xB0, 0x67}};
const KNOWNFOLDERID FOLDERID_UserProfiles = {
    0x0762D272, 0xC50A, 0x4BB0, {0xA3, 0x82, 0x69, 0x7D, 0xCD, 0x72, 0x9B, 0x80}};
const KNOWNFOLDERID FOLDERID_Public = {0xDFDF76A2, 0xC82A, 0x4D63, {0x90, 0x6A, 0x56, 0x44, 0xAC, 0x45, 0x73, 0x85}};
}

namespace {

// These key paths carry no root; PathOf and ProfileFolder supply HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE, so the two Shell Folders paths serve both the user's and the machine's
// folders.
constexpr char16_t kWindowsCurrent[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char16_t kShellFolders[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char16_t kUserShellFolders[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr char16_t kProfileList[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The source picks the branch of PathOf, and with it the registry root and how the fallback is
// read. An enumerator without a case there would fall out of the switch and give an empty path.
enum class ESource {
  kUser,        // a Shell Folders value of the user, default below the profile
  kMachine,     // a Shell Folders value of the machine, default absolute
  kProgramDir,  // a value of ...\Windows\CurrentVersion, default absolute
  kWindows,     // below the Windows folder
  kProfile,
  kProfiles,  // ProfileList values
};

// One row ties a CSIDL, a known folder id or both to the place where the path is looked up. A row
// needs at least one of the two, or neither lookup function can reach it.
struct CFolder {
  int csidl;  // -1: none
  // Points at one of the constants above. Null marks a folder reached by CSIDL alone, such as
  // CSIDL_NETHOOD, and SHGetKnownFolderPath must test for that before it compares.
  const KNOWNFOLDERID* id;
  ESource source;
  // May be null only for kWindows and kProfile, whose branches read no value by this name. The
  // other branches build a string from it, which a null pointer would break.
  const char16_t* value;     // registry value name
  // Must not be null where PathOf appends or returns it, so the Windows folder itself uses an
  // empty string. Fallbacks that are appended begin with a backslash, since the base folder is
  // joined without one.
  const char16_t* fallback;  // below the profile (kUser), else absolute or below the Windows folder
};

// Both lookup functions scan from the top and stop at the first match, so a CSIDL or id should
// stand in one row only. The two desktop rows share a path but not a CSIDL, and just one of them
// carries an id, which keeps the lookup by id unambiguous.
const CFolder kFolders[] = {
    {CSIDL_APPDATA, &FOLDERID_RoamingAppData, ESource::kUser, u"AppData", u"\\AppData\\Roaming"},
    {CSIDL_LOCAL_APPDATA, &FOLDERID_LocalAppData, ESource::kUser, u"Local AppData", u"\\AppData\\Local"},
    {-1, &FOLDERID_LocalAppDataLow, ESource::kUser, u"{A520A1A4-1780-4FF6-BD18-167343C5AF16}", u"\\AppData\\LocalLow"},
    {CSIDL_PERSONAL, &FOLDERID_Documents, ESource::kUser, u"Personal", u"\\Documents"},
    {CSIDL_DESKTOPDIRECTORY, &FOLDERID_Desktop, ESource::kUser, u"Desktop", u"\\Desktop"},
    {CSIDL_DESKTOP, nullptr, ESource::kUser, u"Desktop", u"\\Desktop"},
    {CSIDL_INTERNET_CACHE, &FOLDERID_InternetCache, ESource::kUser, u"Cache",
     u"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files"},
    {CSIDL_COOKIES, &FOLDERID_Cookies, ESource::kUser, u"Cookies", u"\\AppData\\Roaming\\Microsoft\\Windows\\Cookies"},
    {CSIDL_HISTORY, &FOLDERID_History, ESource::kUser, u"History", u"\\AppData\\Local\\Microsoft\\Windows\\History"},
    {CSIDL_TEMPLATES, &FOLDERID_Templates, ESource::kUser, u"Templates",
     u"\\AppData\\Roaming\\Microsoft\\Windows\\Templates"},
    {CSIDL_FAVORITES, &FOLDERID_Favorites, ESource::kUser, u"Favorites", u"\\Favorites"},
    {CSIDL_STARTMENU, &FOLDERID_StartMenu, ESource::kUser, u"Start Menu",
     u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_PROGRAMS, &FOLDERID_Programs, ESource::kUser, u"Programs",
     u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_STARTUP, &FOLDERID_Startup, ESource::kUser, u"Startup",
     u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {CSIDL_RECENT, &FOLDERID_Recent, ESource::kUser, u"Recent", u"\\AppData\\Roaming\\Microsoft\\Windows\\Recent"},
    {CSIDL_SENDTO, &FOLDERID_SendTo, ESource::kUser, u"SendTo", u"\\AppData\\Roaming\\Microsoft\\Windows\\SendTo"},
    {CSIDL_MYMUSIC, &FOLDERID_Music, ESource::kUser, u"My Music", u"\\Music"},
    {CSIDL_MYPICTURES, &FOLDERID_Pictures, ESource::kUser, u"My Pictures", u"\\Pictures"},
    {CSIDL_MYVIDEO, &FOLDERID_Videos, ESource::kUser, u"My Video", u"\\Videos"},
    {CSIDL_NETHOOD, nullptr, ESource::kUser, u"NetHood", u"\\AppData\\Roaming\\Microsoft\\Windows\\Network Shortcuts"},
    {CSIDL_PRINTHOOD, nullptr, ESource::kUser, u"PrintHood",
     u"\\AppData\\Roaming\\Microsoft\\Windows\\Printer Shortcuts"},
    {CSIDL_ADMINTOOLS, nullptr, ESource::kUser, u"Administrative Tools",
     u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {CSIDL_COMMON_APPDATA, &FOLDERID_ProgramData, ESource::kMachine, u"Common AppData", u"C:\\ProgramData"},
    {CSIDL_COMMON_DOCUMENTS, &FOLDERID_PublicDocuments, ESource::kMachine, u"Common Documents",
     u"C:\\Users\\Public\\Documents"},
    {CSIDL_COMMON_DESKTOPDIRECTORY, &FOLDERID_PublicDesktop, ESource::kMachine, u"Common Desktop",
     u"C:\\Users\\Public\\Desktop"},
    {CSIDL_COMMON_PROGRAMS, &FOLDERID_CommonPrograms, ESource::kMachine, u"Common Programs",
     u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_COMMON_STARTMENU, &FOLDERID_CommonStartMenu, ESource::kMachine, u"Common Start Menu",
     u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_COMMON_STARTUP, nullptr, ESource::kMachine, u"Common Startup",
     u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {CSIDL_COMMON_TEMPLATES, nullptr, ESource::kMachine, u"Common Templates",
     u"C:\\ProgramData\\Microsoft\\Windows\\Templates"},
    {CSIDL_COMMON_ADMINTOOLS, nullptr, ESource::kMachine, u"Common Administrative Tools",
     u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {CSIDL_PROGRAM_FILES, &FOLDERID_ProgramFiles, ESource::kProgramDir, u"ProgramFilesDir", u"C:\\Program Files"},
    {-1, &FOLDERID_ProgramFilesX64, ESource::kProgramDir, u"ProgramW6432Dir", u"C:\\Program Files"},
    {CSIDL_PROGRAM_FILESX86, &FOLDERID_ProgramFilesX86, ESource::kProgramDir, u"ProgramFilesDir (x86)",
     u"C:\\Program Files (x86)"},
    {CSIDL_PROGRAM_FILES_COMMON, &FOLDERID_ProgramFilesCommon, ESource::kProgramDir, u"CommonFilesDir",
     u"C:\\Program Files\\Common Files"},
    {CSIDL_PROGRAM_FILES_COMMONX86, nullptr, ESource::kProgramDir, u"CommonFilesDir (x86)",
     u"C:\\Program Files (x86)\\Common Files"},
    {CSIDL_WINDOWS, &FOLDERID_Windows, ESource::kWindows, nullptr, u""},
    {CSIDL_SYSTEM, &FOLDERID_System, ESource::kWindows, nullptr, u"\\system32"},
    {CSIDL_SYSTEMX86, &FOLDERID_SystemX86, ESource::kWindows, nullptr, u"\\SysWOW64"},
    {CSIDL_PROFILE, &FOLDERID_Profile, ESource::kProfile, nullptr, u""},
    {-1, &FOLDERID_UserProfiles, ESource::kProfiles, u"ProfilesDirectory", u"C:\\Users"},
    {-1, &FOLDERID_Public, ESource::kProfiles, u"Public", u"C:\\Users\\Public"},
};

// A failed read and an empty value both come back as an empty string, so callers test for empty
// alone and move on to their next source.
std::u16string Read(HKEY root, const std::u16string& path, const std::u16string& name) {
  std::u16string value;
  return win::registry::GetString(root, path, name, &value) == ERROR_SUCCESS ? value : std::u16string();
}

// The SystemRoot value is used as it stands, without Expand. Expand itself calls this function for
// %SystemRoot% and %windir%.
std::u16string WindowsFolder() {
  std::u16string root = Read(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"SystemRoot");
  return root.empty() ? u"C:\\Windows" : root;
}

// Declared ahead because Expand and ProfileFolder call each other: folder values name the profile,
// and the profile's own path may name the system folder.
std::u16string ProfileFolder(HANDLE token);

// Expands the variables that folder values use; an unknown one stays.
std::u16string Expand(const std::u16string& text, HANDLE token) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    // A percent sign opens a variable only if another one follows; a lone one is copied like any
    // other character. In "%PUBLIC%\Music" i is 0 and end is 7, so the name is the six characters
    // between them.
    std::size_t end = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string::npos;
    if (end == std::u16string::npos) {
      out += text[i++];
      continue;
    }
    // Variable names are compared in upper case, so "%SystemRoot%" and "%SYSTEMROOT%" give the
    // same folder.
    std::u16string name = win::core::Upcase(text.substr(i + 1, end - i - 1));
    std::u16string value;
    if (name == u"USERPROFILE")
      value = ProfileFolder(token);
    else if (name == u"SYSTEMDRIVE")
      value = u"C:";
    else if (name == u"SYSTEMROOT" || name == u"WINDIR")
      value = WindowsFolder();
    else if (name == u"PROGRAMDATA" || name == u"ALLUSERSPROFILE")
      value = u"C:\\ProgramData";
    else if (name == u"PUBLIC")
      value = u"C:\\Users\\Public";
    else if (name == u"APPDATA")
      value = ProfileFolder(token) + u"\\AppData\\Roaming";
    else if (name == u"LOCALAPPDATA")
      value = ProfileFolder(token) + u"\\AppData\\Local";
    else if (name == u"PROGRAMFILES")
      value = u"C:\\Program Files";
    // An empty value means an unknown name, and the text goes out with both percent signs.
    // ProfileFolder relies on this: a sign left in the result tells it that the expansion was
    // incomplete.
    if (value.empty()) {
      out += text.substr(i, end - i + 1);
    } else {
      out += value;
    }
    // Resumes after the closing sign, so inserted text is not scanned again. With "%PUBLIC%\Music"
    // i becomes 8, and the result is "C:\Users\Public\Music".
    i = end + 1;
  }
  return out;
}

// A token of -1 is the shell's convention for the Default User, the template for new profiles, and
// not a handle to look up.
bool IsDefaultUserToken(HANDLE token) { return token == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

// Tries the profile path stored under the current user's SID, then the same path expanded, then
// the prefix's default. Only the value -1 of the token is told apart here; a null or other token
// leads to the current user.
std::u16string ProfileFolder(HANDLE token) {
  if (IsDefaultUserToken(token)) return u"C:\\Users\\Default";
  std::u16string image =
      Read(HKEY_LOCAL_MACHINE, std::u16string(kProfileList) + u"\\" + win::CurrentUser().sid, u"ProfileImagePath");
  // Without a percent sign there is nothing to expand, so the stored path is final.
  if (!image.empty() && image.find(u'%') == std::u16string::npos) return image;
  if (!image.empty()) {
    // "%systemroot%\system32\config\systemprofile" and the like; the
    // profile variable itself cannot appear here.
    std::u16string expanded = Expand(image, nullptr);
    // A path that still holds a variable is no usable folder, so it is dropped in favour of the
    // default below.
    if (expanded.find(u'%') == std::u16string::npos) return expanded;
  }
  return win::fs::DefaultProfileFolder();
}

std::u16string PathOf(const CFolder& folder, bool defaults_only, HANDLE token) {
  switch (folder.source) {
    case ESource::kUser: {
      // HKEY_CURRENT_USER holds the current user's settings, which say nothing about the Default
      // User, so that token goes straight to the fallback below its own profile.
      if (!defaults_only && !IsDefaultUserToken(token)) {
        std::u16string value = Read(HKEY_CURRENT_USER, kUserShellFolders, folder.value);
        if (value.empty()) value = Read(HKEY_CURRENT_USER, kShellFolders, folder.value);
        if (!value.empty()) return Expand(value, token);
      }
      return ProfileFolder(token) + folder.fallback;
    }
    case ESource::kMachine: {
      if (!defaults_only) {
        std::u16string value = Read(HKEY_LOCAL_MACHINE, kUserShellFolders, folder.value);
        // An empty value in the first key counts as missing, so the second key is still asked.
        if (value.empty()) value = Read(HKEY_LOCAL_MACHINE, kShellFolders, folder.value);
        if (!value.empty()) return Expand(value, token);
      }
      return folder.fallback;
    }
    case ESource::kProgramDir: {
      std::u16string value = defaults_only ? std::u16string() : Read(HKEY_LOCAL_MACHINE, kWindowsCurrent, folder.value);
      return value.empty() ? folder.fallback : Expand(value, token);
    }
    case ESource::kWindows:
      // The fallback is added to whichever root was chosen: with SystemRoot "D:\Win", CSIDL_SYSTEM
      // becomes "D:\Win\system32", and with defaults_only "C:\Windows\system32".
      return (defaults_only ? std::u16string(u"C:\\Windows") : WindowsFolder()) + folder.fallback;
    case ESource::kProfile:
      return ProfileFolder(token);
    case ESource::kProfiles: {
      std::u16string value = defaults_only ? std::u16string() : Read(HKEY_LOCAL_MACHINE, kProfileList, folder.value);
      return value.empty() ? folder.fallback : Expand(value, token);
    }
  }
  return {};
}

// Creates the folder and any missing parents; a Win32 code.
DWORD CreateFolders(const std::u16string& path) {
  // The search starts at index 3 to step over the root "C:\", which cannot be created. For
  // "C:\Users\Public\Music" the separators at 8 and 15 give "C:\Users" and "C:\Users\Public", and
  // the last pass takes the whole path.
  for (std::size_t at = path.find(u'\\', 3);; at = path.find(u'\\', at + 1)) {
    std::u16string part = at == std::u16string::npos ? path : path.substr(0, at);
    // Parents usually exist already, and another process may create one in the meantime, so that
    // error does not stop the walk. Any other error ends it and leaves the levels made so far in
    // place.
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
    if (at == std::u16string::npos) return ERROR_SUCCESS;
  }
}

// Finds, verifies and (on request) creates a folder; an HRESULT.
HRESULT Resolve(const CFolder& folder, bool create, bool verify, bool defaults_only, HANDLE token,
                std::u16string* path) {
  *path = PathOf(folder, defaults_only, token);
  // The limit counts the terminator: with MAX_PATH at 260 the longest path accepted has 259
  // characters. SHGetFolderPathW depends on this, since it copies into a caller's buffer whose
  // size it is not told.
  if (path->size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  DWORD attributes = GetFileAttributesW(path->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return S_OK;
  if (create) {
    if (DWORD error = CreateFolders(*path)) return HRESULT_FROM_WIN32(error);
    return S_OK;
  }
  // Reached only if creation was not requested. Without verify the caller gets S_OK and the path
  // of a folder that may not exist.
  return verify ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK;
}

}  // namespace

extern "C" {

// The caller's buffer must have room for MAX_PATH characters. It is set to an empty string before
// the lookup, so a failure after that leaves no stale path in it.
HRESULT SHGetFolderPathW(HWND, int folder, HANDLE token, DWORD flags, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  // The flags travel in the same integer as the folder number and must come off before the
  // comparison. That also keeps a caller's -1 from matching the rows that have no CSIDL.
  const int csidl = folder & ~CSIDL_FLAG_MASK;
  for (const auto& entry : kFolders) {
    if (entry.csidl != csidl) continue;
    std::u16string result;
    HRESULT hr = Resolve(entry, (folder & CSIDL_FLAG_CREATE) != 0, !(folder & CSIDL_FLAG_DONT_VERIFY),
                         flags == SHGFP_TYPE_DEFAULT, token, &result);
    // A folder that is not there and was not asked for: E_FAIL, no path.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return E_FAIL;
    if (FAILED(hr)) return hr;
    // The added one copies the terminating null as well.
    std::memcpy(path, result.c_str(), (result.size() + 1) * sizeof(WCHAR));
    return S_OK;
  }
  return E_INVALIDARG;
}

// Returns a Win32 code and not an HRESULT. A folder that already exists is reported as
// ERROR_ALREADY_EXISTS, so callers that only need it to be there must accept that code too.
int SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  if (!path) return ERROR_BAD_PATHNAME;
  const std::u16string folder(path);
  // Only full paths ("X:\…"): a relative one would depend on the current folder.
  if (folder.size() < 3 || folder[1] != u':' || folder[2] != u'\\') return ERROR_BAD_PATHNAME;
  if (folder.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
  return static_cast<int>(CreateFolders(folder));
}

BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create) {
  // Verification stays on, so with create false a missing folder gives FALSE. With create true the
  // flag is merged into the folder number, where SHGetFolderPathW looks for it.
  return SHGetFolderPathW(owner, folder | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, path) == S_OK;
}

// On success the caller owns the returned string and frees it with CoTaskMemFree. The output is
// nulled before the lookup, so it stays null on any later failure.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  for (const auto& entry : kFolders) {
    if (!entry.id || !(*entry.id == id)) continue;
    std::u16string result;
    HRESULT hr = Resolve(entry, (flags & KF_FLAG_CREATE) != 0, !(flags & KF_FLAG_DONT_VERIFY), false, token, &result);
    // A missing folder keeps its own code here, 0x80070002 for ERROR_FILE_NOT_FOUND, while
    // SHGetFolderPathW turns it into E_FAIL.
    if (FAILED(hr)) return hr;
    auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((result.size() + 1) * sizeof(WCHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, result.c_str(), (result.size() + 1) * sizeof(WCHAR));
    *path = copy;
    return S_OK;
  }
  return E_INVALIDARG;  // not a folder this machine knows
}
}
