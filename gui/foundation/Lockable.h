// CLockable: a re-entrant in-process lock for classes whose state several
// threads share; CScopedLock holds it for one block, released on every way
// out of the block.
#pragma once

#include "win/sync.h"

class CLockable {
 public:
  CLockable() { InitializeCriticalSection(&m_section); }
  ~CLockable() { DeleteCriticalSection(&m_section); }
  CLockable(const CLockable&) = delete;
  CLockable& operator=(const CLockable&) = delete;

  void Lock() { EnterCriticalSection(&m_section); }
  void Unlock() { LeaveCriticalSection(&m_section); }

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
