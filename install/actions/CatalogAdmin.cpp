// The trust library's catalog functions, found at run time (see
// CatalogAdmin.h).
#include "install/actions/CatalogAdmin.h"

namespace {

template <typename Function>
Function Find(HMODULE library, const char* name) {
  // A missing export gives null, which passes through both casts and is tested by the constructor.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

CCatalogAdmin::CCatalogAdmin() {
  m_library = LoadLibraryW(u"Wintrust.dll");
  if (!m_library) return;
  auto acquire = Find<AcquireContextFn>(m_library, "CryptCATAdminAcquireContext");
  auto add = Find<AddCatalogFn>(m_library, "CryptCATAdminAddCatalog");
  auto remove = Find<RemoveCatalogFn>(m_library, "CryptCATAdminRemoveCatalog");
  auto release_catalog = Find<ReleaseCatalogContextFn>(m_library, "CryptCATAdminReleaseCatalogContext");
  auto release_context = Find<ReleaseContextFn>(m_library, "CryptCATAdminReleaseContext");
  // Members are assigned only once all five are found: Loaded() tests m_acquire alone, so a
  // partial set would pass for a complete one. On this return the library stays loaded until the
  // destructor.
  if (!acquire || !add || !remove || !release_catalog || !release_context) return;
  m_acquire = acquire;
  m_add = add;
  m_remove = remove;
  m_releaseCatalog = release_catalog;
  m_releaseContext = release_context;
}

CCatalogAdmin::~CCatalogAdmin() {
  // The function pointers lead into this library, so none may be called afterwards.
  if (m_library) FreeLibrary(m_library);
}
