// CNQ2ToolOpListener: the agent's subscriber for one scheduled run of a
// cleaning tool. It subscribes to the tool on a mailslot of its own and
// watches the tool's records for the start and the end of its pass; the
// task run polls IsFinished. An end that comes before any start is not
// counted, and the flags are never cleared: one listener serves one run.
//
// Only records of the agent's own account (the tools run in the agent's
// process) and the administrators' reach it: another account cannot end a
// scheduled wait with a forged record.
#pragma once

#include <atomic>
#include <string>

#include "Nq2Tool.h"
#include "common/notify/ListenerBase.h"
#include "win/atl.h"

class CNQ2ToolOpListener : public CListenerBase<CNQ2ToolOpListener> {
 public:
  CNQ2ToolOpListener() = default;
  ~CNQ2ToolOpListener() override;

  // Ends an earlier subscription, listens on a new connection id and
  // subscribes to `tool`: the listen's error as an HRESULT (nothing held),
  // else Subscribe's result (the tool is held either way).
  HRESULT Start(INQ2Tool* tool);
  // Unsubscribes, stops listening and lets the tool go; UnSubscribe's
  // failure, else S_OK.
  HRESULT Stop();
  bool IsFinished() const { return m_finished; }
  bool IsStarted() const { return m_started; }
  const std::u16string& ConnectionId() const { return m_connectionId; }

  // A record from its type on (the reader's thread, under the lock).
  void OnNotification(uint32_t type, const NotificationBuffer& payload);
  void OnPhase(uint32_t phase);

 private:
  void Started() { m_started = true; }
  void Ended() {
    if (m_started) m_finished = true;
  }

  std::u16string m_connectionId;
  win::atl::CComPtr<INQ2Tool> m_tool;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_finished{false};
};
