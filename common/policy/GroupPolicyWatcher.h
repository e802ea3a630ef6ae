// CGP: the base of a group-policy watcher. It calls its derived class once
// at Start and again whenever machine or user policy is applied, on a
// thread of its own, until Stop.
#pragma once

#include "common/policy/Lockable.h"
#include "win/core.h"

class CGP : public CLockable {
 public:
  CGP() = default;
  ~CGP() override;

  // Creates the events, registers them for policy changes, calls both
  // handlers once on this thread and starts the watcher (none when the
  // registration failed: the handlers then ran once only). 0, or the
  // Windows error (no handle is left open).
  DWORD Start(bool enter_critical_section);
  // Ends the watcher and closes the handles; nothing when not started.
  void Stop();

 protected:
  virtual void OnMachinePolicyChanged(bool enter_critical_section) = 0;
  virtual void OnUserPolicyChanged(bool enter_critical_section) = 0;

 private:
  static DWORD WINAPI WatcherThread(LPVOID self);
  DWORD Watch();
  void CloseEvents();
  void Unregister();

  HANDLE m_machineEvent = nullptr;
  HANDLE m_userEvent = nullptr;
  HANDLE m_stopEvent = nullptr;
  HANDLE m_thread = nullptr;
  bool m_registered = false;
};
