// Owners of the API's handles: each closes its handle on scope exit, so that
// a function with many ways out closes what it opened on each of them. One
// template (win/uniqueresource.h) holds the logic; a small traits type says,
// per kind of handle, what "no handle" is and which call closes one. The
// platform's libntfs-3g volume owner (io/ntfs/Ntfs3g.h) is made the same way.
#pragma once

#include "win/fs.h"
#include "win/handles.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/uniqueresource.h"

namespace win {

// A handle of the API closed by `Closer`. Empty is both nullptr and
// INVALID_HANDLE_VALUE, the two "no handle" values of the API's callers.
template <BOOL (*Closer)(HANDLE)>
struct HandleTraits {
  using Type = HANDLE;
  static Type Empty() { return INVALID_HANDLE_VALUE; }
  static bool Held(Type handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void Close(Type handle) { Closer(handle); }
};
// A kernel object's handle.
using UniqueHandle = UniqueResource<HandleTraits<::CloseHandle>>;
// A search of FindFirstFileW.
using UniqueFindHandle = UniqueResource<HandleTraits<::FindClose>>;

// A service manager's or a service's handle (CloseServiceHandle).
struct ServiceHandleTraits {
  using Type = SC_HANDLE;
  static Type Empty() { return nullptr; }
  static bool Held(Type handle) { return handle != nullptr; }
  static void Close(Type handle) { ::CloseServiceHandle(handle); }
};
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;

// An open registry key (RegCloseKey).
struct KeyTraits {
  using Type = HKEY;
  static Type Empty() { return nullptr; }
  static bool Held(Type key) { return key != nullptr; }
  static void Close(Type key) { ::RegCloseKey(key); }
};
class UniqueKey : public UniqueResource<KeyTraits> {
 public:
  using UniqueResource::UniqueResource;
  // RegOpenKeyExW into this owner (closing the key held before); the Win32
  // error code.
  LSTATUS Open(HKEY root, const WCHAR* path, REGSAM access) { return ::RegOpenKeyExW(root, path, 0, access, Put()); }
};

// A loaded module (FreeLibrary).
struct LibraryTraits {
  using Type = HMODULE;
  static Type Empty() { return nullptr; }
  static bool Held(Type module) { return module != nullptr; }
  static void Close(Type module) { ::FreeLibrary(module); }
};
using UniqueLibrary = UniqueResource<LibraryTraits>;

}  // namespace win
