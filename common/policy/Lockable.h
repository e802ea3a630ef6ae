// CLockable: a critical section with lock and unlock, the base of the
// policy watchers and of the clients' notification listeners.
#pragma once

#include "win/sync.h"

class CLockable {
 public:
  CLockable() { InitializeCriticalSection(&m_section); }
  virtual ~CLockable() { DeleteCriticalSection(&m_section); }
  CLockable(const CLockable&) = delete;
  CLockable& operator=(const CLockable&) = delete;
  void Lock() { EnterCriticalSection(&m_section); }
  void Unlock() { LeaveCriticalSection(&m_section); }

 private:
  CRITICAL_SECTION m_section;
};
