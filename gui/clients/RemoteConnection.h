// CRemoteConnection: the activation of one server class (the engine's
// drive manager, the agent) on this computer or on a named one, optionally
// under an explicit account, and the call blanket every proxy of that
// connection gets. Each client makes one per connect and drops it at its
// disconnect.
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

  // Activates `clsid` in `context` and holds its interface `iid`: S_OK, or
  // the result of the step that failed (activation, the interface's entry,
  // out of memory for the credential block, a blanket).
  HRESULT Connect(REFCLSID clsid, DWORD context, REFIID iid = IID_IDriveManager);
  // This connection's blanket on another proxy (each drive the engine
  // hands out).
  HRESULT ApplySecurity(IUnknown* proxy);
  // The interface held since the last successful Connect, as the `iid` it
  // was asked for (no reference added).
  template <class Interface>
  Interface* Object() const {
    return static_cast<Interface*>(m_object.get());
  }
  IDriveManager* Manager() const { return Object<IDriveManager>(); }
  // The credential block, null until built.
  const COAUTHIDENTITY* Credentials() const { return m_credentials; }
  // Whether the object still holds the password in clear (it does not once
  // the credential block was built).
  bool HoldsPassword() const { return !m_password.empty(); }

 private:
  bool UsesCredentials() const { return !m_user.empty(); }
  HRESULT BuildCredentials();
  HRESULT SetBlanket(IUnknown* proxy);
  void FreeCredentials();

  win::atl::CComPtr<IUnknown> m_object;
  std::u16string m_computer;
  std::u16string m_domain;
  std::u16string m_user;
  std::u16string m_password;
  COAUTHIDENTITY* m_credentials = nullptr;
};
