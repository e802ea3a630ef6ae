// GetModuleFileNameW: the Windows name of the program or of a loaded
// library.
//
// The host file is found from the module (NULL: the program, else the
// library whose handle or load address `module` is). Its Windows name is:
//  1. its place on a folder drive, when a drive letter's folder holds it
//     (the usual case: the prefix's program folder, or a letter attached to
//     the build tree with `cvxprefix drive-attach`);
//  2. else, when CALVORIX_MODULE_FOLDER names a Windows folder, the file's
//     name in that folder (tests that give a program a folder of the
//     machine to find its files beside);
//  3. else its place below the drive that maps the host's root (Z:), so
//     that the name opens the very file and registrations made from it
//     name a file of the machine, never a host path.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>

#include "platform/loader/LoaderInternal.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/text.h"

namespace {

std::filesystem::path HostFileOf(HMODULE module) {
  if (!module) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
  }
  // `module` may be what dlopen returned (a link map) or a load address;
  // walk the loaded objects and accept either, never dereferencing blindly.
  void* self = win::loader::HostOpen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  link_map* map = nullptr;
  if (self && ::dlinfo(self, RTLD_DI_LINKMAP, &map) == 0) {
    while (map && map->l_prev) map = map->l_prev;
    for (; map; map = map->l_next) {
      if (reinterpret_cast<void*>(map) == static_cast<void*>(module) ||
          reinterpret_cast<void*>(map->l_addr) == static_cast<void*>(module)) {
        if (map->l_name && *map->l_name) return map->l_name;
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/self/exe", ec);
      }
    }
  }
  Dl_info info;
  if (::dladdr(static_cast<void*>(module), &info) && info.dli_fname) return info.dli_fname;
  return {};
}

}  // namespace

extern "C" {

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::filesystem::path host = HostFileOf(module);
  if (host.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string name = win::fs::WindowsPathOf(host);
  const char* folder = std::getenv("CALVORIX_MODULE_FOLDER");
  if (name.empty() && folder && *folder) {
    std::u16string base = win::FromUtf8(folder);
    if (base.back() == u'\\') base.pop_back();
    name = base + u"\\" + win::FromUtf8(host.filename().native());
  }
  if (name.empty()) name = win::fs::MachinePathOf(host);
  if (name.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (size == 0 || !buffer) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Too small: truncated, terminated, the size returned and the error set.
  if (name.size() >= size) {
    std::copy(name.begin(), name.begin() + (size - 1), buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(name.size());
}
}
