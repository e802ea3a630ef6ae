// Acting for the calling client (see ClientImpersonation.h).
#include "ClientImpersonation.h"

#include "win/com.h"
#include "win/prefix.h"

namespace nq2utils {

CClientImpersonation::CClientImpersonation() {
  m_impersonating = SUCCEEDED(CoImpersonateClient());
  win::com::CallerInfo caller{};
  if (!win::com::CurrentCaller(&caller)) {
    m_administrator = win::CurrentUser().is_administrator;
    return;
  }
  m_administrator = win::IdentityOfUid(caller.uid).is_administrator;
  m_identity.emplace(caller.uid);
  m_acting = m_identity->Active();
}

CClientImpersonation::~CClientImpersonation() {
  m_identity.reset();
  if (m_impersonating) CoRevertToSelf();
}

}  // namespace nq2utils
