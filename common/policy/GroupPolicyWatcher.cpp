/*
 * Turns the system's machine and user policy notifications into calls of two virtual handlers.
 * Start runs both handlers on the caller's thread, then hands the events to a watcher thread that
 * calls them again on each signal. Stop must join that thread before the events are unregistered
 * and closed, since it waits on them.
 */
#include "common/policy/GroupPolicyWatcher.h"

#include "win/com.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/policy.h"

// The derived part is already gone here, so a derived class has to call Stop in its own destructor
// to keep the thread from calling a handler that no longer exists.
CGP::~CGP() { Stop(); }

void CGP::CloseEvents() {
  for (HANDLE* event : {&m_machineEvent, &m_userEvent, &m_stopEvent}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

void CGP::Unregister() {
  if (!m_registered) return;
  UnregisterGPNotification(m_machineEvent);
  UnregisterGPNotification(m_userEvent);
  m_registered = false;
}

DWORD CGP::Start(bool enter_critical_section) {
  // The two policy events are manual-reset, so the watcher has to reset them itself; the stop
  // event resets on its own.
  m_machineEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_userEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_machineEvent || !m_userEvent || !m_stopEvent) {
    // Saved first, because closing the handles may change the last error.
    const DWORD error = GetLastError();
    CloseEvents();
    return error;
  }
  // Registered before the first reading, so that policy applied while it
  // runs (or before the watcher thread is scheduled) is read again.
  if (RegisterGPNotification(m_machineEvent, TRUE)) {
    // Both registrations hold or neither does, so one flag is enough for Unregister.
    m_registered = RegisterGPNotification(m_userEvent, FALSE) != FALSE;
    if (!m_registered) UnregisterGPNotification(m_machineEvent);
  }
  OnMachinePolicyChanged(enter_critical_section);
  OnUserPolicyChanged(enter_critical_section);
  // Without the notifications the policy read now stays; nothing to watch.
  if (!m_registered) return 0;
  m_thread = CreateThread(nullptr, 0, &CGP::WatcherThread, this, 0, nullptr);
  if (!m_thread) {
    const DWORD error = GetLastError();
    Unregister();
    CloseEvents();
    return error;
  }
  return 0;
}

// Waits for a handler in progress to finish. It must not be called from a handler, nor while
// holding a lock a handler needs, or the wait never ends.
void CGP::Stop() {
  if (m_thread) {
    SetEvent(m_stopEvent);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  Unregister();
  CloseEvents();
}

DWORD WINAPI CGP::WatcherThread(LPVOID self) { return static_cast<CGP*>(self)->Watch(); }

DWORD CGP::Watch() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const HANDLE events[] = {m_machineEvent, m_userEvent, m_stopEvent};
  for (bool running = true; running;) {
    // With several events signalled the lowest index wins, so pending policy changes are handled
    // before the stop. A failed wait also ends the loop.
    switch (WaitForMultipleObjects(3, events, FALSE, INFINITE)) {
      // Reset before the handler: policy applied while it runs calls it again.
      case WAIT_OBJECT_0:
        ResetEvent(m_machineEvent);
        OnMachinePolicyChanged(true);
        break;
      case WAIT_OBJECT_0 + 1:
        ResetEvent(m_userEvent);
        OnUserPolicyChanged(true);
        break;
      default:
        running = false;
        break;
    }
  }
  CoUninitialize();
  return 0;
}
