// CRemoteConnection: the activation of the engine's drive manager on this
// computer or on a named one, optionally under an explicit account, and
// the call blanket every proxy of that connection gets. The engine client
// makes one per connect and drops it at its disconnect.
//
// The account's credential block is built once, on the first named
// connect with a user name, and lives as long as the object: the proxies
// it was given keep pointing at it. The password is kept in clear only
// there: the copy the object was made with is wiped once the block holds
// it, and the block's copy is wiped before it is freed.
#pragma once

#include <string>

#include "Nq2Engine.h"
#include "win/atl.h"
#include "win/com.h"

class CRemoteConnection {
 public:
  CRemoteConnection(std::u16string computer, std::u16string domain, std::u16string user, std::u16string password);
  ~CRemoteConnection();
  CRemoteConnection(const CRemoteConnection&) = delete;
  CRemoteConnection& operator=(const CRemoteConnection&) = delete;

  // Activates `clsid` in `context` and holds its IDriveManager: S_OK, or
  // the result of the step that failed (activation, the interface's entry,
  // out of memory for the credential block, a blanket).
  HRESULT Connect(REFCLSID clsid, DWORD context);
  // This connection's blanket on another proxy (each drive the engine
  // hands out).
  HRESULT ApplySecurity(IUnknown* proxy);
  // The manager held since the last successful Connect (no reference added).
  IDriveManager* Manager() const { return m_manager.get(); }
  // The credential block, null until built.
  const COAUTHIDENTITY* Credentials() const { return m_credentials; }

 private:
  bool UsesCredentials() const { return !m_user.empty(); }
  HRESULT BuildCredentials();
  HRESULT SetBlanket(IUnknown* proxy);
  void FreeCredentials();

  win::atl::CComPtr<IDriveManager> m_manager;
  std::u16string m_computer;
  std::u16string m_domain;
  std::u16string m_user;
  std::u16string m_password;
  COAUTHIDENTITY* m_credentials = nullptr;
};
