// CNqStateBaseInterface: the base of the four state-tool clients (duplicate
// finder, file shredder, temporary-file cleaner, trace eraser). It connects
// a client to its tool, subscribes the state listener to the tool's
// records and offers the five signals the clients raise from them. The
// signals are emitted on the listener's thread and reach receivers in the
// GUI thread queued.
#pragma once

#include <QObject>
#include <QString>

#include <string>

#include "gui/clients/Nq2ToolInterface.h"
#include "gui/clients/StateToolListener.h"

class CNqStateBaseInterface : public QObject, public CNq2ToolInterface, public CNQ2StateListener {
  Q_OBJECT

 public:
  CNqStateBaseInterface();
  ~CNqStateBaseInterface() override;

  virtual bool IsConnected() = 0;
  virtual void ReleaseToolInterface() = 0;
  virtual HRESULT Connect() = 0;

  // Connects, starts the listener and subscribes. A subscription the tool
  // refuses ends the start: the client is disconnected again (a connected
  // client that never hears of its runs would wait for ever) and the
  // refusal is returned.
  HRESULT Init();
  // Unsubscribes when connected, releases the holder, clears the id and
  // stops the listener.
  void Disconnect();
  HRESULT Stop(LONG priority) { return CNq2ToolInterface::Stop(priority); }
  const std::u16string& ConnectionId() const { return m_connectionId; }

 signals:
  void Started();
  void Stopped();
  void Finished();
  void Failed(HRESULT code);
  void Progress(QString text, int percent);

 protected:
  std::u16string m_connectionId;
};
