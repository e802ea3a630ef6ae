// Security descriptors as values: owner, group, DACL and SACL with their
// entries, read from and written to the self-relative binary form (what a
// hive stores and the API hands out), the access check Windows makes
// against them, and the descriptor a new child object inherits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/security/Sid.h"
#include "win/security.h"

namespace win::security {

struct CAce {
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;
  BYTE flags = 0;
  ACCESS_MASK mask = 0;
  SidBytes sid;
  bool operator==(const CAce&) const = default;
};

struct CAcl {
  BYTE revision = ACL_REVISION;
  std::vector<CAce> aces;
  bool operator==(const CAcl&) const = default;
};

struct CDescriptor {
  // Control bits other than SE_SELF_RELATIVE, SE_DACL_PRESENT and
  // SE_SACL_PRESENT, which follow from the fields.
  WORD control = 0;
  std::optional<SidBytes> owner;
  std::optional<SidBytes> group;
  // Absent: no DACL part. Present with no list: a NULL DACL (no access control).
  bool dacl_present = false;
  std::optional<CAcl> dacl;
  bool sacl_present = false;
  std::optional<CAcl> sacl;
  bool operator==(const CDescriptor&) const = default;
};

// The self-relative form. Parsing checks every offset and length against
// the bytes there are (stored descriptors are outside input).
std::vector<BYTE> ToSelfRelative(const CDescriptor& descriptor);
DWORD FromSelfRelative(const BYTE* data, std::size_t size, CDescriptor* descriptor);
// A caller's descriptor in either form (trusted memory of this process).
DWORD FromCaller(PSECURITY_DESCRIPTOR descriptor, CDescriptor* out);
// A caller's ACL; ERROR_INVALID_ACL when malformed.
DWORD AclFromCaller(const ACL* acl, CAcl* out);
std::vector<BYTE> AclBytes(const CAcl& acl);
std::size_t AclLengthAt(const BYTE* data, std::size_t limit);  // 0 when malformed

// The mandatory-label entries of a SACL, apart from the audit entries.
bool IsLabelAce(const CAce& ace);

// Who asks, for an access check: the account, its groups, the privileges
// that are enabled now.
struct CCaller {
  SidBytes user;
  std::vector<SidBytes> groups;
  bool take_ownership = false;  // SeTakeOwnershipPrivilege enabled
  bool security = false;        // SeSecurityPrivilege enabled
  bool backup = false;          // SeBackupPrivilege enabled (counted only when asked for)
  bool restore = false;         // SeRestorePrivilege enabled (likewise)
  bool Has(const SidBytes& sid) const;
};

// Windows' check: generic rights mapped; ACCESS_SYSTEM_SECURITY only with
// SeSecurityPrivilege (ERROR_PRIVILEGE_NOT_HELD); WRITE_OWNER through
// SeTakeOwnershipPrivilege; the owner's implicit READ_CONTROL|WRITE_DAC;
// the DACL's entries in order (an entry denies what is not granted yet),
// inherit-only entries skipped; a NULL DACL grants everything.
// MAXIMUM_ALLOWED grants all that may be had. `backup_restore` adds what
// the enabled backup and restore privileges grant. `granted` gets the
// rights; ERROR_ACCESS_DENIED when a right asked for is missing.
DWORD AccessCheck(const CDescriptor& descriptor, const CCaller& caller, ACCESS_MASK desired,
                  const GENERIC_MAPPING& mapping, bool backup_restore, ACCESS_MASK* granted);
ACCESS_MASK MapGeneric(ACCESS_MASK mask, const GENERIC_MAPPING& mapping);

// The descriptor of a new child container (a registry key) below `parent`,
// made by `owner` with primary group `group`: the parent's inheritable
// entries (CREATOR OWNER/GROUP turned into the creator), marked inherited.
CDescriptor InheritForChild(const CDescriptor& parent, const SidBytes& owner, const SidBytes& group);

}  // namespace win::security
