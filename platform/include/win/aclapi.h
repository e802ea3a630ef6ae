// Access lists made from explicit entries: SetEntriesInAclW and its
// entry and trustee records. Implemented by the `security` module.
#pragma once

#include "win/security.h"

// Explicit entries for SetEntriesInAclW.
enum ACCESS_MODE {
  NOT_USED_ACCESS = 0,
  GRANT_ACCESS = 1,
  SET_ACCESS = 2,
  DENY_ACCESS = 3,
  REVOKE_ACCESS = 4,
};
enum TRUSTEE_FORM {
  TRUSTEE_IS_SID = 0,
  TRUSTEE_IS_NAME = 1,
};
enum TRUSTEE_TYPE {
  TRUSTEE_IS_UNKNOWN = 0,
  TRUSTEE_IS_USER = 1,
  TRUSTEE_IS_GROUP = 2,
  TRUSTEE_IS_DOMAIN = 3,
  TRUSTEE_IS_ALIAS = 4,
  TRUSTEE_IS_WELL_KNOWN_GROUP = 5,
};
enum MULTIPLE_TRUSTEE_OPERATION {
  NO_MULTIPLE_TRUSTEE = 0,
};
struct TRUSTEE_W {
  TRUSTEE_W* pMultipleTrustee;
  MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
  TRUSTEE_FORM TrusteeForm;
  TRUSTEE_TYPE TrusteeType;
  LPWSTR ptstrName;  // the SID itself for TRUSTEE_IS_SID
};
struct EXPLICIT_ACCESS_W {
  DWORD grfAccessPermissions;
  ACCESS_MODE grfAccessMode;
  DWORD grfInheritance;  // the entry's inheritance flags (NO_INHERITANCE 0)
  TRUSTEE_W Trustee;
};
using PEXPLICIT_ACCESS_W = EXPLICIT_ACCESS_W*;
inline constexpr DWORD NO_INHERITANCE = 0x0;
inline constexpr DWORD SUB_CONTAINERS_AND_OBJECTS_INHERIT = 0x3;

extern "C" {
// A new list (LocalAlloc) from `old` (may be null) and the entries: SET
// replaces a trustee's entries with one allowing entry, GRANT adds to what
// it is allowed, DENY puts a denying entry first, REVOKE removes the
// trustee's entries. Trustees by SID only (ERROR_INVALID_PARAMETER else).
// Returns a Win32 code.
CALVORIX_EXPORT DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL old, PACL* result);
}
