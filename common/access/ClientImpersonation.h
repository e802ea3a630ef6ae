// CClientImpersonation: the browser's operations act for the COM client
// that called them. While one lives, CoImpersonateClient is in force and,
// for a client in another process, the thread's file access is checked as
// the client's account (win/identity.h), so a client learns and reads only
// what its own account may. A call that does not come through COM runs as
// the host process.
#pragma once

#include <optional>

#include "win/identity.h"

namespace nq2utils {

class CClientImpersonation {
 public:
  CClientImpersonation();
  ~CClientImpersonation();
  CClientImpersonation(const CClientImpersonation&) = delete;
  CClientImpersonation& operator=(const CClientImpersonation&) = delete;

  // False when the client's identity could not be taken; the operation
  // must then be refused rather than run with the host's rights.
  bool Acting() const { return m_acting; }
  // Whether the account acted for is an administrator.
  bool IsAdministrator() const { return m_administrator; }

 private:
  bool m_impersonating = false;
  bool m_acting = true;
  bool m_administrator = false;
  std::optional<win::CFileSystemIdentity> m_identity;
};

}  // namespace nq2utils
