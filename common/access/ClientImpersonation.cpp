// Acting for the calling client (see ClientImpersonation.h).
#include "common/access/ClientImpersonation.h"

#include "win/com.h"
#include "win/fs.h"
#include "win/prefix.h"

namespace nq2utils {

// Opens files with the rights of the calling client for as long as one object lives. The
// constructor finds the caller, notes whether it is an administrator and takes on its file
// identity; without a COM caller the host's own rights apply and the object still counts as
// acting.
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
  // Ends the file identity before the COM impersonation, the reverse of the order in which they
  // were taken on.
  m_identity.reset();
  if (m_impersonating) CoRevertToSelf();
}

HRESULT OpenAsClient(const std::u16string& path, win::UniqueHandle& file) {
  CClientImpersonation client;
  if (!client.Acting()) return E_ACCESSDENIED;
  const DWORD access = client.IsAdministrator() ? 0 : GENERIC_READ;
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  file.Reset(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.Valid() ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

}  // namespace nq2utils
