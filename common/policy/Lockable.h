// CLockable: a critical section with lock and unlock, the base of the
// policy watchers and of the clients' notification listeners, and the lock
// of objects that guard their own state (re-entrant for the owning thread).
// CLockable::Guard and CScopedLock hold it for a scope, released on every
// way out of it.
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

  class Guard {
   public:
    explicit Guard(CLockable& lockable) : m_lockable(lockable) { m_lockable.Lock(); }
    ~Guard() { m_lockable.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CLockable& m_lockable;
  };

 private:
  CRITICAL_SECTION m_section;
};

class CScopedLock {
 public:
  explicit CScopedLock(CLockable* object) : m_object(object) { m_object->Lock(); }
  explicit CScopedLock(CLockable& object) : CScopedLock(&object) {}
  ~CScopedLock() { m_object->Unlock(); }
  CScopedLock(const CScopedLock&) = delete;
  CScopedLock& operator=(const CScopedLock&) = delete;

 private:
  CLockable* m_object;
};
