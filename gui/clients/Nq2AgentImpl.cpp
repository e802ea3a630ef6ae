// The connection to the agent service (see Nq2AgentImpl.h).
#include "gui/clients/Nq2AgentImpl.h"

#include "common/notify/LocalComputerName.h"
#include "gui/clients/AgentNotification.h"
#include "win/atl.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

// Holds one connection to the agent and turns its notifications into signals. Connect first takes
// down what is there, then creates the agent object, marshals it, starts listening and subscribes,
// each step relying on the one before. Disconnect unsubscribes while the agent is still reachable
// and then drops the rest. The computer and credentials given to SetConnection are kept, so a
// later Connect can repeat the sequence without them.
CNq2AgentImpl::~CNq2AgentImpl() { Disconnect(); }

HRESULT CNq2AgentImpl::SetConnection(const std::u16string& computer, const std::u16string& user,
                                     const std::u16string& password, const std::u16string& domain) {
  m_computerName = computer;
  m_userName = user;
  m_password = password;
  m_domain = domain;
  return Connect();
}

HRESULT CNq2AgentImpl::Connect() {
  Disconnect();
  m_connection = std::make_unique<AgentConnection>(m_computerName, m_domain, m_userName, m_password);
  HRESULT hr = m_connection->CreateAgent(CLSID_NQ2Agent, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER);
  if (FAILED(hr)) return hr;

  // Without marshal data no thread could reach the agent: not connected.
  auto holder = std::make_unique<CAgentHolder>();
  if (FAILED(hr = holder->Create(m_connection->Agent()))) return hr;
  m_agentHolder = std::move(holder);

  // Subscribe sends this id to the agent, so the id must exist by then, and listening already runs
  // when the first notification can come.
  StartListeningWithNewId(&m_connectionId);
  AdmitServer(m_connection->Agent());
  std::u16string computer;
  GetLocalComputerName(computer);
  hr = m_connection->Agent()->Subscribe(CComBSTR(computer), CComBSTR(m_connectionId));
  if (FAILED(hr)) {
    // No notification would ever arrive: take the connection down so that
    // the next getter makes a whole new one.
    Disconnect();
    // Set after Disconnect, which clears the flag.
    m_reconnectPending = true;
    return hr;
  }
  return S_OK;
}

void CNq2AgentImpl::Disconnect() {
  m_reconnectPending = false;
  if (m_agentHolder) {
    std::u16string computer;
    GetLocalComputerName(computer);
    CComPtr<INQ2AgentOp> agent;
    // Needs the id and the connection, so it comes before both are dropped. Its result is ignored:
    // the teardown goes on even when the agent no longer answers.
    if (SUCCEEDED(m_agentHolder->Get(&agent))) agent->UnSubscribe(CComBSTR(computer), CComBSTR(m_connectionId));
    m_agentHolder.reset();
  }
  m_connection.reset();
  m_connectionId.clear();
  StopListening();
}

void CNq2AgentImpl::OnNotification(uint32_t type, const NotificationBuffer& payload) {
  if (type != kScheduleStarted && type != kScheduleFinished) return;
  std::u16string name;
  // A payload that cannot be read is dropped without a signal.
  if (!ReadScheduleNotification(payload, name)) return;
  if (type == kScheduleStarted)
    emit ScheduleStarted(name);
  else
    emit ScheduleStopped(name);
}

HRESULT CNq2AgentImpl::SecureProxy(IUnknown* proxy) { return m_connection ? m_connection->SecureProxy(proxy) : E_FAIL; }
