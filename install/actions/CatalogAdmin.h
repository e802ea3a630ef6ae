// CCatalogAdmin: the five catalog-administration functions of the system's
// trust library, loaded by name when the object is made and released with
// it. When the library or any of the five is missing it holds none.
#pragma once

#include "win/module.h"
#include "win/types.h"

using HCATADMIN = HANDLE;
using HCATINFO = HANDLE;

class CCatalogAdmin {
 public:
  using AcquireContextFn = BOOL (*)(HCATADMIN* admin, const GUID* subsystem, DWORD flags);
  using AddCatalogFn = HCATINFO (*)(HCATADMIN admin, LPCWSTR catalog_file, LPCWSTR member_name, DWORD flags);
  using RemoveCatalogFn = BOOL (*)(HCATADMIN admin, LPCWSTR catalog_file, DWORD flags);
  using ReleaseCatalogContextFn = BOOL (*)(HCATADMIN admin, HCATINFO catalog, DWORD flags);
  using ReleaseContextFn = BOOL (*)(HCATADMIN admin, DWORD flags);

  CCatalogAdmin();
  ~CCatalogAdmin();
  CCatalogAdmin(const CCatalogAdmin&) = delete;
  CCatalogAdmin& operator=(const CCatalogAdmin&) = delete;

  bool Loaded() const { return m_acquire != nullptr; }

  AcquireContextFn m_acquire = nullptr;
  AddCatalogFn m_add = nullptr;
  RemoveCatalogFn m_remove = nullptr;
  ReleaseCatalogContextFn m_releaseCatalog = nullptr;
  ReleaseContextFn m_releaseContext = nullptr;

 private:
  HMODULE m_library = nullptr;
};

// The driver-verification policy the catalog is added under.
inline constexpr GUID DRIVER_ACTION_VERIFY = {
    0xF750E6C3, 0x38EE, 0x11D1, {0x85, 0xE5, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
