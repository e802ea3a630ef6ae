// LoadLibraryW and its companions over the host loader. Windows names are
// resolved to host files through the prefix's drives; the system libraries
// the platform stands in for resolve to the platform itself. Everything in
// the platform that loads code (COM's in-process servers, the kernel's
// drivers) comes through here, and this file alone calls the host loader.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/core/CaseFold.h"
#include "platform/loader/LoaderInternal.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/module.h"
#include "win/text.h"

namespace win::loader {

void* HostOpen(const char* host_path, int mode) { return ::dlopen(host_path, mode); }

}  // namespace win::loader

namespace {

using win::loader::HostOpen;

// Windows adds ".dll" to a file name without an extension; a trailing dot
// says the name has none.
std::u16string WithExtension(std::u16string name) {
  const size_t slash = name.find_last_of(u"\\/");
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return name + u".dll";
  if (dot + 1 == name.size()) name.pop_back();
  return name;
}

bool IsPlatformLibrary(const std::u16string& file_name) {
  static const char16_t* const kNames[] = {
      u"kernel32.dll", u"kernelbase.dll", u"ntdll.dll",   u"advapi32.dll", u"user32.dll",   u"gdi32.dll",
      u"shell32.dll",  u"shlwapi.dll",    u"ole32.dll",   u"oleaut32.dll", u"version.dll",  u"psapi.dll",
      u"wtsapi32.dll", u"wintrust.dll",   u"userenv.dll", u"ws2_32.dll",   u"netapi32.dll", u"msi.dll",
      u"hhctrl.ocx",   u"crypt32.dll",    u"secur32.dll", u"rpcrt4.dll",   u"comctl32.dll", u"setupapi.dll"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char16_t* n) { return win::core::EqualNoCase(file_name, n); });
}

// The loader's handle of the file this code lives in: the platform library,
// or the program when the platform is linked into it.
void* PlatformHandle(int mode) {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) && info.dli_fname) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!std::filesystem::equivalent(info.dli_fname, self, ec)) return HostOpen(info.dli_fname, mode);
  }
  return HostOpen(nullptr, mode);
}

// A file of `folder` whose name matches `name` without case.
std::filesystem::path MatchInFolder(const std::filesystem::path& folder, const std::u16string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (win::core::EqualNoCase(win::FromUtf8(entry.path().filename().native()), name) && entry.is_regular_file(ec))
      return entry.path();
  }
  return {};
}

std::filesystem::path ExistingHostFile(const std::u16string& windows_path) {
  std::filesystem::path host;
  std::error_code ec;
  if (win::fs::HostPathOf(windows_path, &host) == ERROR_SUCCESS && std::filesystem::is_regular_file(host, ec))
    return host;
  return {};
}

// The host file a Windows name stands for; empty when none exists. A host
// path (from the root) stands for itself: registrations made from the build
// tree, and drivers' ImagePath values, name host files.
std::filesystem::path Resolve(const std::u16string& given, DWORD flags) {
  if (given.front() == u'/') {
    std::error_code ec;
    const std::filesystem::path host(win::ToUtf8(given));
    return std::filesystem::is_regular_file(host, ec) ? host : std::filesystem::path();
  }
  const std::u16string name = WithExtension(given);
  if (name.find_first_of(u"\\/") != std::u16string::npos) return ExistingHostFile(name);
  if (!(flags & LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      std::filesystem::path found = MatchInFolder(program.parent_path(), name);
      if (!found.empty()) return found;
    }
  }
  WCHAR system[260] = {};
  const UINT length = GetSystemDirectoryW(system, 260);
  if (length > 0 && length < 260) return ExistingHostFile(std::u16string(system, length) + u"\\" + name);
  return {};
}

std::u16string FileNameOf(const std::u16string& name) {
  const size_t slash = name.find_last_of(u"\\/");
  return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

HMODULE Open(LPCWSTR name, DWORD flags, bool only_loaded) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string given(name);
  const int mode = RTLD_NOW | RTLD_LOCAL | (only_loaded ? RTLD_NOLOAD : 0);
  const std::filesystem::path host = Resolve(given, flags);
  void* handle = nullptr;
  // A library of the platform's own whose file in the system folder holds
  // only its resources (shell32.dll, hhctrl.ocx): its code is the platform.
  const bool platform_library = IsPlatformLibrary(WithExtension(FileNameOf(given)));
  if (!host.empty()) {
    handle = HostOpen(host.c_str(), mode);
    if (!handle && platform_library) handle = PlatformHandle(mode & ~RTLD_NOLOAD);
    if (!handle && !only_loaded) {
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return nullptr;
    }
  } else if (platform_library) {
    handle = PlatformHandle(mode & ~RTLD_NOLOAD);
  }
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A module handle asked for by name does not keep the module loaded.
  if (only_loaded) ::dlclose(handle);
  return static_cast<HMODULE>(handle);
}

}  // namespace

extern "C" {

HMODULE LoadLibraryW(LPCWSTR name) { return Open(name, 0, false); }

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  if (file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Open(name, flags, false);
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) {
    void* program = HostOpen(nullptr, RTLD_NOW);
    if (program) ::dlclose(program);
    return static_cast<HMODULE>(program);
  }
  return Open(name, 0, true);
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  link_map* map = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info{};
    if (!name || !::dladdr1(name, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) map = nullptr;
  } else if (HMODULE found = GetModuleHandleW(name)) {
    if (::dlinfo(static_cast<void*>(found), RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
  }
  if (!map) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // A counted handle is one more reference, which FreeLibrary gives back;
  // the host loader's link map is the handle either way.
  if (!(flags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN))) {
    void* counted = HostOpen(map->l_name && *map->l_name ? map->l_name : nullptr, RTLD_NOW | RTLD_NOLOAD);
    if (!counted) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    *module = static_cast<HMODULE>(counted);
    return TRUE;
  }
  *module = reinterpret_cast<HMODULE>(map);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  // Ordinals (a value below 0x10000 in place of a name) are not kept.
  if (!name || reinterpret_cast<UINT_PTR>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* handle = module ? static_cast<void*>(module) : HostOpen(nullptr, RTLD_NOW);
  void* symbol = handle ? ::dlsym(handle, name) : nullptr;
  if (!module && handle) ::dlclose(handle);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module || ::dlclose(static_cast<void*>(module)) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
