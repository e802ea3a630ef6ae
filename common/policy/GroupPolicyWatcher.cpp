#include "GroupPolicyWatcher.h"

#include "win/com.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/policy.h"

namespace {
constexpr DWORD kRegistrationFailed = 0xFFFFFFFF;
}

CGP::~CGP() { Stop(); }

void CGP::CloseEvents() {
  for (HANDLE* event : {&m_machineEvent, &m_userEvent, &m_stopEvent}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

DWORD CGP::Start(bool enter_critical_section) {
  m_machineEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_machineEvent) return GetLastError();
  m_userEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_userEvent) {
    const DWORD error = GetLastError();
    CloseEvents();
    return error;
  }
  m_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_stopEvent) {
    const DWORD error = GetLastError();
    CloseEvents();
    return error;
  }
  OnMachinePolicyChanged(enter_critical_section);
  OnUserPolicyChanged(enter_critical_section);
  m_thread = CreateThread(nullptr, 0, &CGP::WatcherThread, this, 0, nullptr);
  if (!m_thread) {
    const DWORD error = GetLastError();
    CloseEvents();
    return error;
  }
  return 0;
}

void CGP::Stop() {
  if (!m_thread) return;
  SetEvent(m_stopEvent);
  WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  m_thread = nullptr;
  CloseEvents();
}

DWORD WINAPI CGP::WatcherThread(LPVOID self) { return static_cast<CGP*>(self)->Watch(); }

DWORD CGP::Watch() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (!RegisterGPNotification(m_machineEvent, TRUE)) {
    CoUninitialize();
    return kRegistrationFailed;
  }
  if (!RegisterGPNotification(m_userEvent, FALSE)) {
    UnregisterGPNotification(m_machineEvent);
    CoUninitialize();
    return kRegistrationFailed;
  }
  const HANDLE events[] = {m_machineEvent, m_userEvent, m_stopEvent};
  for (bool running = true; running;) {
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
  UnregisterGPNotification(m_machineEvent);
  UnregisterGPNotification(m_userEvent);
  CoUninitialize();
  return 0;
}
