// AgentConnection: one creation of the agent object, on this computer or
// on a named one with an explicit user, and the security settings that
// every proxy of it then gets: the engine client's CRemoteConnection, held
// for the agent's interface. With a user name the credentials travel as
// an identity block built once; the password is wiped from the record as
// soon as the block holds it, and the block's copy when the record goes.
#pragma once

#include <string>

#include "Nq2Agent.h"
#include "gui/clients/RemoteConnection.h"

class AgentConnection {
 public:
  AgentConnection(std::u16string computer, std::u16string domain, std::u16string user, std::u16string password)
      : m_connection(std::move(computer), std::move(domain), std::move(user), std::move(password)) {}

  // Creates the agent object (on a named computer through the server-info
  // path): S_OK or the failing step's HRESULT.
  HRESULT CreateAgent(REFCLSID clsid, DWORD context) { return m_connection.Connect(clsid, context, IID_INQ2AgentOp); }
  // The connection's blanket on a proxy of the agent or one of its objects.
  HRESULT SecureProxy(IUnknown* proxy) { return m_connection.ApplySecurity(proxy); }

  INQ2AgentOp* Agent() const { return m_connection.Object<INQ2AgentOp>(); }
  bool HasIdentity() const { return m_connection.Credentials() != nullptr; }
  // Whether the record still holds the password in clear (it does not once
  // the identity block was built).
  bool HoldsPassword() const { return m_connection.HoldsPassword(); }

 private:
  CRemoteConnection m_connection;
};
