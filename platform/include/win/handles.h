// The process's handle table and the base of every object a HANDLE names.
//
// Every module that hands out HANDLEs (events, mutexes, threads, files,
// mailslots, pipes, processes ...) derives its object from KObject and
// inserts it here; CloseHandle, DuplicateHandle and the Wait functions work
// on any of them through this one table.
//
// Waiting follows the NT dispatcher model: one process-wide dispatcher lock
// guards the signal state of every waitable object, and each waitable object
// keeps the list of threads waiting on it (its dispatcher header). A
// waitable object answers `IsSignaledFor` and `Acquire` while the caller
// holds that lock; whoever changes a signal state wakes that object's
// waiters (`SignalChanged(object)` after releasing the lock, or
// `WakeWaitersLocked(object)` while still holding it), so a signal costs the
// same however many threads wait on other objects. Objects whose state
// lives outside the process and that cannot wake us (another process's
// end where the host gives no pidfd, a named mutex whose owner may die)
// return true from `NeedsPolling`, and the waiter then re-checks them at
// short intervals.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "win/types.h"

namespace win {

struct CWaitBlock;

// The threads waiting on one object (guarded by the dispatcher lock).
struct DispatcherHeader {
  std::vector<CWaitBlock*> waiters;
};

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
  // Called with the dispatcher lock held, after a test that did not
  // satisfy the wait.
  virtual bool NeedsPolling() const { return false; }
  // Where this object's waiters are listed: its own header, or one shared by
  // several objects that stand for one thing (the handles of one process).
  virtual DispatcherHeader& Header() { return header_; }

  // Called when a handle to this object is closed (before the last reference
  // may go); file objects use it for delete-on-close and sharing.
  virtual void OnHandleClosed() {}

 private:
  DispatcherHeader header_;
};

using KObjectPtr = std::shared_ptr<KObject>;

// The dispatcher lock (see above) and the wake-up of one object's waiters.
std::mutex& DispatcherLock();
void WakeWaitersLocked(DispatcherHeader& header);
inline void WakeWaitersLocked(KObject& object) { WakeWaitersLocked(object.Header()); }
void SignalChanged(KObject& object);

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
