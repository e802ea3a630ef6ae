// Pieces the files of the sync module share: thread objects and the
// per-thread record of owned mutexes, the dispatcher objects (events,
// mutexes, semaphores, local or named), and small clock helpers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/HostCalls.h"
#include "win/handles.h"
#include "win/sync.h"

namespace win::sync {

// Now as a FILETIME count (100 ns since 1601-01-01 UTC).
using win::host::FileTimeNow;
inline FILETIME ToFileTime(ULONGLONG value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// ---------------------------------------------------------------------------
// Threads

class CThread : public KObject {
 public:
  const char* TypeName() const override { return "Thread"; }
  bool IsWaitable() const override { return true; }
  bool IsSignaledFor(DWORD) override { return exited; }

  // Guarded by the dispatcher lock.
  bool exited = false;
  DWORD exit_code = STILL_ACTIVE;
  ULONGLONG exit_time = 0;
  ULONGLONG kernel_time = 0;  // 100 ns units, final values once exited
  ULONGLONG user_time = 0;

  // Set once the thread runs (before CreateThread returns).
  DWORD id = 0;
  pid_t linux_tid = 0;
  ULONGLONG creation_time = 0;
  int priority = THREAD_PRIORITY_NORMAL;

  // Start-up hand-shake of CreateThread.
  std::mutex start_lock;
  std::condition_variable start_cv;
  bool started = false;
  DWORD suspend_count = 0;
};
using CThreadPtr = std::shared_ptr<CThread>;

// The thread object of the calling thread (made on first use for threads
// not created by CreateThread).
CThreadPtr CurrentThreadObject();

// A handle as the Wait functions and DuplicateHandle see it: the pseudo
// handle of the current thread names its thread object.
KObjectPtr ResolveHandle(HANDLE handle);

// ---------------------------------------------------------------------------
// Events, mutexes and semaphores

enum class ESyncKind : std::uint32_t { Mutex = 1, Event = 2, Semaphore = 3 };

// The state of one object. Local objects keep it on the heap under the
// dispatcher lock; named objects keep it in a shared file mapping guarded by
// a process-shared lock as well.
struct SyncState {
  std::uint32_t kind;
  std::uint32_t manual_reset;  // events
  std::uint32_t signaled;      // events
  std::int32_t count;          // semaphores
  std::int32_t maximum;
  std::int32_t owner_pid;  // mutexes: 0 when free
  std::uint32_t owner_tid;
  std::uint64_t owner_start;  // start time of the owner process (clock ticks since boot)
  std::uint32_t recursion;
  std::uint32_t abandoned;  // the last owner ended without releasing it
  std::uint32_t wakes;      // futex word: bumped at every signal, slept on by waiters of every process
};

class CSharedMapping;

class CSyncObject : public KObject {
 public:
  // A local (unnamed) object.
  explicit CSyncObject(const SyncState& initial);
  // A named object over its shared mapping.
  explicit CSyncObject(std::unique_ptr<CSharedMapping> mapping);
  ~CSyncObject() override;

  const char* TypeName() const override;
  bool IsWaitable() const override { return true; }
  bool IsSignaledFor(DWORD thread_id) override;
  bool Acquire(DWORD thread_id) override;
  // A named mutex held by another process: that process may die holding it
  // and nobody would wake us.
  bool NeedsPolling() const override;

  ESyncKind Kind() const { return kind_; }
  bool IsNamed() const { return mapping_ != nullptr; }
  const std::string& SharedKey() const;

  // The calls of the API; each takes the dispatcher lock and returns a Win32
  // error code (0 on success).
  DWORD ReleaseMutex();
  DWORD SetEvent(bool signaled);
  DWORD ReleaseSemaphore(LONG release_count, LONG* previous_count);
  // Gives up ownership held by a thread that is ending.
  void AbandonBy(DWORD thread_id);

  // The Wait functions lock the shared state of every named object of a wait
  // at once (in key order), so that testing and acquiring are one step.
  // Called with the dispatcher lock held.
  void LockForWait();
  void UnlockForWait();
  // The futex word waiters of every process sleep on (named objects only).
  std::uint32_t* WakeWord() const { return mapping_ ? &state_->wakes : nullptr; }

 private:
  class Guard;
  bool SignaledLocked(DWORD thread_id);
  bool OwnedBy(DWORD thread_id) const;
  // Wakes the waiters of a changed state (dispatcher lock and shared lock held).
  void WakeLocked();

  ESyncKind kind_;
  std::unique_ptr<SyncState> local_;
  std::unique_ptr<CSharedMapping> mapping_;
  SyncState* state_;
  bool locked_for_wait_ = false;  // dispatcher lock
};
using CSyncObjectPtr = std::shared_ptr<CSyncObject>;

// Creates a local object (name null or empty) or creates or opens a named
// one. `existed` tells whether a named object was already there. Returns
// null with `error` set on failure.
CSyncObjectPtr CreateSyncObject(const SyncState& initial, LPCWSTR name, bool& existed, DWORD& error);
CSyncObjectPtr OpenSyncObject(ESyncKind kind, LPCWSTR name, DWORD& error);

// The calling thread's list of owned mutexes (for abandonment at its end).
void NoteOwned(const CSyncObjectPtr& mutex);
void NoteReleased(const CSyncObject* mutex);

// What /proc says (core's host layer).
using win::host::BootFileTime;
using win::host::ClockTicksTo100ns;
using win::host::kStatKernelTime;
using win::host::kStatStartTime;
using win::host::kStatState;
using win::host::kStatUserTime;
using win::host::ProcessStartTime;
using win::host::ReadStatFields;

// The identity of a process as mutex owners record it: pid and start time
// (clock ticks since boot), so that a recycled pid is not taken for the owner.
bool ProcessAlive(pid_t pid, std::uint64_t start_time);
std::uint64_t OwnProcessStartTime();

}  // namespace win::sync
