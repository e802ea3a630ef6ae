// CNq2AgentImpl: the program's connection to the agent service. It creates
// the agent object (AgentConnection), keeps it marshalled so that any
// thread can take a proxy, listens on a mailslot of its own and subscribes
// it to the agent's notifications, which it turns into the signals
// ScheduleStarted and ScheduleStopped (on the listener's thread).
//
// A connection that could not be completed (the agent object could not be
// marshalled, or the subscription failed) is taken down again; after a
// failed subscription the next getter of AgentAccess.h connects anew.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "Nq2Agent.h"
#include "common/notify/ListenerBase.h"
#include "common/notify/NotificationPayload.h"
#include "gui/clients/AgentConnection.h"
#include "gui/clients/ClientMetaTypes.h"
#include "gui/clients/MarshalledInterface.h"

using CAgentHolder = CMarshalledInterface<INQ2AgentOp, &IID_INQ2AgentOp>;

class CNq2AgentImpl : public QObject, public CListenerBase<CNq2AgentImpl> {
  Q_OBJECT

 public:
  CNq2AgentImpl() = default;
  ~CNq2AgentImpl() override;

  HRESULT SetConnection(const std::u16string& computer, const std::u16string& user, const std::u16string& password,
                        const std::u16string& domain);
  HRESULT Connect();
  void Disconnect();
  virtual void OnNotification(uint32_t type, const NotificationBuffer& payload);
  // E_FAIL without a connection record.
  HRESULT SecureProxy(IUnknown* proxy);

  CAgentHolder* AgentHolder() const { return m_agentHolder.get(); }
  const AgentConnection* Connection() const { return m_connection.get(); }
  const std::u16string& ConnectionId() const { return m_connectionId; }
  // A connection whose subscription failed was taken down; the next getter
  // connects again.
  bool ReconnectPending() const { return m_reconnectPending; }

 signals:
  void ScheduleStarted(std::u16string name);
  void ScheduleStopped(std::u16string name);

 private:
  std::unique_ptr<CAgentHolder> m_agentHolder;
  std::unique_ptr<AgentConnection> m_connection;
  std::u16string m_computerName;
  std::u16string m_userName;
  std::u16string m_password;
  std::u16string m_domain;
  std::u16string m_connectionId;
  bool m_reconnectPending = false;
};
