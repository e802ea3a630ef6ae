// The process's handle table and the base of every object a HANDLE names.
//
// Every module that hands out HANDLEs (events, mutexes, threads, files,
// mailslots, pipes, processes ...) derives its object from KObject and
// inserts it here; CloseHandle, DuplicateHandle and the Wait functions work
// on any of them through this one table.
//
// Waiting follows the NT dispatcher model: one process-wide dispatcher lock
// guards the signal state of every waitable object. A waitable object
// answers `IsSignaledFor` and `Acquire` while the caller holds that lock, and
// whoever changes a signal state calls `SignalChanged()` after releasing it.
// Objects whose state lives outside the process (named objects shared with
// other processes) return true from `NeedsPolling`, and the waiter then
// re-checks them at short intervals.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "win/types.h"

namespace win {

class KObject : public std::enable_shared_from_this<KObject> {
 public:
  virtual ~KObject() = default;
  // A short type name for diagnostics ("Event", "File", "Mutant" ...).
  virtual const char* TypeName() const = 0;

  // Waitable objects override these three. Both are called with the
  // dispatcher lock held; `thread_id` is the waiting thread.
  virtual bool IsWaitable() const { return false; }
  virtual bool IsSignaledFor(DWORD /*thread_id*/) { return false; }
  // Takes the signal for the waiter (auto-reset events reset, mutexes are
  // owned, semaphores count down). Returns true when the acquisition found
  // the object abandoned (a mutex whose owner ended without releasing it).
  virtual bool Acquire(DWORD /*thread_id*/) { return false; }
  virtual bool NeedsPolling() const { return false; }

  // Called when a handle to this object is closed (before the last reference
  // may go); file objects use it for delete-on-close and sharing.
  virtual void OnHandleClosed() {}
};

using KObjectPtr = std::shared_ptr<KObject>;

// The dispatcher lock (see above) and the wake-up of all waiters.
std::mutex& DispatcherLock();
std::condition_variable& DispatcherCondition();
void SignalChanged();

// Handle table. Handles are small multiples of 4, never 0 and never the
// pseudo handles (-1 current process, -2 current thread).
HANDLE InsertHandle(KObjectPtr object);
KObjectPtr LookupHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes the handle; false (and ERROR_INVALID_HANDLE) if it was not open.
bool RemoveHandle(HANDLE handle);

// Thread identity used by the platform (the Windows thread id of the
// calling thread; stable for the thread's life, never 0).
DWORD CurrentThreadId();

}  // namespace win

extern "C" {
CALVORIX_EXPORT DWORD GetLastError();
CALVORIX_EXPORT void SetLastError(DWORD code);
CALVORIX_EXPORT BOOL CloseHandle(HANDLE handle);
CALVORIX_EXPORT HANDLE GetCurrentProcess();
CALVORIX_EXPORT HANDLE GetCurrentThread();
CALVORIX_EXPORT DWORD GetCurrentThreadId();
CALVORIX_EXPORT DWORD GetCurrentProcessId();
}
