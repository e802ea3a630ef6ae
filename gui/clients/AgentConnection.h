// AgentConnection: one creation of the agent object, on this computer or
// on a named one with an explicit user, and the security settings that
// every proxy of it then gets. With a user name the credentials travel as
// an identity block built once; the password is wiped from the record as
// soon as the block holds it, and the block's copy when the record goes.
#pragma once

#include <string>

#include "Nq2Agent.h"
#include "win/atl.h"
#include "win/com.h"

class AgentConnection {
 public:
  AgentConnection(std::u16string computer, std::u16string domain, std::u16string user, std::u16string password);
  ~AgentConnection();
  AgentConnection(const AgentConnection&) = delete;
  AgentConnection& operator=(const AgentConnection&) = delete;

  // Creates the agent object (on a named computer through the server-info
  // path): S_OK or the failing step's HRESULT.
  HRESULT CreateAgent(REFCLSID clsid, DWORD context);
  // The connection's blanket on a proxy of the agent or one of its objects.
  HRESULT SecureProxy(IUnknown* proxy);

  INQ2AgentOp* Agent() const { return m_agent.get(); }
  bool HasIdentity() const { return m_identity != nullptr; }
  // Whether the record still holds the password in clear (it does not once
  // the identity block was built).
  bool HoldsPassword() const { return !m_password.empty(); }

 private:
  bool UsesCredentials() const { return !m_user.empty(); }
  HRESULT BuildIdentity();
  HRESULT SetBlanket(IUnknown* proxy);
  void FreeIdentity();

  win::atl::CComPtr<INQ2AgentOp> m_agent;
  std::u16string m_computer;
  std::u16string m_domain;
  std::u16string m_user;
  std::u16string m_password;
  COAUTHIDENTITY* m_identity = nullptr;
};
