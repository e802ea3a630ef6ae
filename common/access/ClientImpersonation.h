// CClientImpersonation: the browser's operations act for the COM client
// that called them. While one lives, CoImpersonateClient is in force and,
// for a client in another process, the thread's file access is checked as
// the client's account (win/identity.h), so a client learns and reads only
// what its own account may. A call that does not come through COM runs as
// the host process.
#pragma once

#include <optional>
#include <string>

#include "win/identity.h"
#include "win/uniquehandle.h"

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

// Opens `path` (a file or a folder) as the calling client: an
// administrator may learn of every file and opens it for no access at all,
// another account opens it for reading, so that a client learns of a file
// only what it may read itself. E_ACCESSDENIED when the client's identity
// cannot be taken, the open's error as an HRESULT otherwise.
HRESULT OpenAsClient(const std::u16string& path, win::UniqueHandle& file);

}  // namespace nq2utils
