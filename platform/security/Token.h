// The process token: the account the process runs as (its real host user,
// never a name a caller sends), its groups, and the privileges it holds
// with their enabled state, shared by every thread (AdjustTokenPrivileges
// acts on the process).
#pragma once

#include "platform/security/Descriptor.h"

namespace win::security {

// Privilege numbers (the LUIDs' low parts Windows gives them).
inline constexpr DWORD kSeSecurity = 8;
inline constexpr DWORD kSeTakeOwnership = 9;
inline constexpr DWORD kSeBackup = 17;
inline constexpr DWORD kSeRestore = 18;
inline constexpr DWORD kSeShutdown = 19;
inline constexpr DWORD kSeChangeNotify = 23;

bool PrivilegeEnabled(DWORD privilege);
// The calling process as an access check sees it now.
CCaller ProcessCaller();
// The caller a registry access check sees on this thread: the account a
// live CRegistryIdentity acts for (its user and groups, no privileges:
// those belong to the process), else the process.
CCaller ThreadCaller();
// The token's default owner for new objects (administrators for root) and
// primary group.
SidBytes DefaultOwner();
SidBytes PrimaryGroup();
// True when the process may name `sid` as an object's owner without
// SeRestorePrivilege: its own account, or a group it owns through.
bool MayOwnAs(const SidBytes& sid);

}  // namespace win::security
