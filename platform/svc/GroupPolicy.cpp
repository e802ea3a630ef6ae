// RegisterGPNotification over registry change notification: one thread per
// registration re-arms a one-shot notification on the policy key and passes
// each change on to the caller's event.
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "win/errors.h"
#include "win/handles.h"
#include "win/policy.h"
#include "win/registry.h"
#include "win/sync.h"

namespace {

// Delivers policy change notices through one watcher thread per registration, and hands out the
// named mutexes that guard policy. RegisterGPNotification opens and arms the key, starts Watch,
// and then puts the registration in the list under g_mutex; UnregisterGPNotification takes it out
// by event handle, and its destruction stops the thread. A registration owns its key, its changed
// and stop events and its thread, while the caller's event is only signalled and not closed.
// EnterCriticalPolicySection returns a mutex already held, which LeaveCriticalPolicySection
// releases and closes.
struct CRegistration {
  HANDLE event = nullptr;
  HKEY key = nullptr;
  HANDLE changed = nullptr;
  HANDLE stop = nullptr;
  std::thread thread;

  ~CRegistration() {
    // The thread must end before the handles close, because Watch still waits on two of them and
    // re-arms the key. A registration that failed early has no thread and skips this.
    if (thread.joinable()) {
      SetEvent(stop);
      thread.join();
    }
    if (key) RegCloseKey(key);
    if (changed) CloseHandle(changed);
    if (stop) CloseHandle(stop);
  }
};

std::mutex g_mutex;
std::list<std::unique_ptr<CRegistration>> g_registrations;

constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

void Watch(CRegistration* registration) {
  const HANDLE waits[] = {registration->changed, registration->stop};
  for (;;) {
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
    // Re-arm before telling the caller, so an edit made meanwhile is seen.
    RegNotifyChangeKeyValue(registration->key, TRUE, kFilter, registration->changed, TRUE);
    SetEvent(registration->event);
  }
}

}  // namespace

extern "C" {

BOOL RegisterGPNotification(HANDLE event, BOOL machine) {
  if (event == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto registration = std::make_unique<CRegistration>();
  registration->event = event;
  const LSTATUS opened =
      machine ? RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies", 0, KEY_NOTIFY, &registration->key)
              : RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Policies", 0, KEY_NOTIFY, &registration->key);
  if (opened != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(opened));
    return FALSE;
  }
  // This event resets itself when a wait takes it, so one notice gives one pass of the loop. The
  // stop event is manual-reset and stays set until the thread sees it.
  registration->changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  registration->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!registration->changed || !registration->stop) return FALSE;
  const LSTATUS armed = RegNotifyChangeKeyValue(registration->key, TRUE, kFilter, registration->changed, TRUE);
  if (armed != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(armed));
    return FALSE;
  }
  registration->thread = std::thread(Watch, registration.get());
  std::lock_guard<std::mutex> hold(g_mutex);
  g_registrations.push_back(std::move(registration));
  return TRUE;
}

BOOL UnregisterGPNotification(HANDLE event) {
  // Declared outside the locked block, so that the destructor's join runs after g_mutex is
  // released and does not hold up other registrations.
  std::unique_ptr<CRegistration> found;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it) {
      if ((*it)->event == event) {
        found = std::move(*it);
        g_registrations.erase(it);
        break;
      }
    }
  }
  if (!found) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;  // the watcher ends as `found` goes
}
}

// The critical policy section is a named mutex of the prefix, one for
// machine policy and one for the user's.
HANDLE EnterCriticalPolicySection(BOOL machine) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE,
                              machine ? u"Global\\CalvorixMachinePolicySection" : u"Global\\CalvorixUserPolicySection");
  if (!mutex) return nullptr;
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  // WAIT_ABANDONED also grants ownership, so a holder that died without releasing does not shut
  // out later callers.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    const DWORD error = waited == WAIT_FAILED ? GetLastError() : ERROR_TIMEOUT;
    CloseHandle(mutex);
    SetLastError(error);
    return nullptr;
  }
  return mutex;
}

BOOL LeaveCriticalPolicySection(HANDLE section) {
  if (!section || !ReleaseMutex(section)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CloseHandle(section);
}
