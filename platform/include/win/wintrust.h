// The trust library's catalog administration (Wintrust.dll):
// CryptCATAdminAcquireContext, CryptCATAdminAddCatalog,
// CryptCATAdminReleaseCatalogContext, CryptCATAdminRemoveCatalog and
// CryptCATAdminReleaseContext. Implemented by the `svc` module.
//
// A catalog is added to the system folder's catalog store,
// CatRoot\{subsystem GUID}\<member name>, through the machine's own file
// calls (so only an administrator adds or removes one). What is checked
// here: the file is a DER PKCS #7 SignedData whose content is a
// certificate trust list (1.3.6.1.4.1.311.10.1), the form every catalog
// has. Its signature is not checked against trusted roots: this machine
// keeps none, so a catalog need not be signed by any particular publisher.
#pragma once

#include "win/types.h"

using HCATADMIN = HANDLE;
using HCATINFO = HANDLE;

extern "C" {
// A context for the subsystem (null: the driver-verification one); flags 0.
CALVORIX_EXPORT BOOL CryptCATAdminAcquireContext(HCATADMIN* admin, const GUID* subsystem, DWORD flags);
// Copies `catalog_file` into the store as `member_name` (a plain file name;
// null: the catalog file's own name), replacing one of that name. Null and
// SetLastError on failure: ERROR_FILE_NOT_FOUND, ERROR_BAD_FORMAT (not a
// catalog), ERROR_INVALID_PARAMETER (a member name with a folder in it),
// ERROR_ACCESS_DENIED.
CALVORIX_EXPORT HCATINFO CryptCATAdminAddCatalog(HCATADMIN admin, LPCWSTR catalog_file, LPCWSTR member_name,
                                                 DWORD flags);
CALVORIX_EXPORT BOOL CryptCATAdminReleaseCatalogContext(HCATADMIN admin, HCATINFO catalog, DWORD flags);
// Deletes the store's catalog of that member name.
CALVORIX_EXPORT BOOL CryptCATAdminRemoveCatalog(HCATADMIN admin, LPCWSTR member_name, DWORD flags);
CALVORIX_EXPORT BOOL CryptCATAdminReleaseContext(HCATADMIN admin, DWORD flags);
}
