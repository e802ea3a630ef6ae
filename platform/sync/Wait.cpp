// WaitForSingleObject, WaitForMultipleObjects and DuplicateHandle.
//
// A wait tests its objects under the dispatcher lock; when they do not
// satisfy it, the thread lists itself on each of them and sleeps on a futex
// word until one of them is signalled (see WaitBlock.h). A wait that
// includes a named object sleeps on that object's shared word, so that a
// signal from another process wakes it too. What cannot wake us (a second
// named object, another process's end on a host without pidfds, a named
// mutex whose owner may die) is tested again at short, growing intervals.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "platform/core/WaitBlock.h"
#include "platform/sync/SyncInternal.h"
#include "win/errors.h"

namespace win::sync {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFirstPoll = std::chrono::milliseconds(1);
constexpr auto kLongestPoll = std::chrono::milliseconds(16);

thread_local CWaitBlock t_wait_block;

// Tests (and takes) the objects once. Called with the dispatcher lock held.
std::optional<DWORD> TryWait(const std::vector<KObjectPtr>& objects, bool wait_all, DWORD thread_id) {
  if (wait_all) {
    for (auto& object : objects)
      if (!object->IsSignaledFor(thread_id)) return std::nullopt;
    std::optional<DWORD> abandoned;
    for (DWORD i = 0; i < objects.size(); ++i)
      if (objects[i]->Acquire(thread_id) && !abandoned) abandoned = i;
    return abandoned ? WAIT_ABANDONED_0 + *abandoned : WAIT_OBJECT_0;
  }
  // The lowest index wins, and only that object is taken.
  for (DWORD i = 0; i < objects.size(); ++i) {
    if (objects[i]->IsSignaledFor(thread_id))
      return objects[i]->Acquire(thread_id) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
  }
  return std::nullopt;
}

// Keeps the calling thread listed on the objects of its wait until the wait
// ends, however it ends. Used under the dispatcher lock.
class CWaitListing {
 public:
  CWaitListing(const std::vector<KObjectPtr>& objects, CWaitBlock* block) : objects_(objects), block_(block) {}
  ~CWaitListing() {
    if (listed_)
      for (auto& object : objects_) RemoveWaiter(*object, block_);
  }
  CWaitListing(const CWaitListing&) = delete;
  CWaitListing& operator=(const CWaitListing&) = delete;
  void List() {
    if (listed_) return;
    for (auto& object : objects_) AddWaiter(*object, block_);
    listed_ = true;
  }

 private:
  const std::vector<KObjectPtr>& objects_;
  CWaitBlock* block_;
  bool listed_ = false;
};

DWORD WaitOn(const std::vector<KObjectPtr>& objects, bool wait_all, DWORD milliseconds) {
  const DWORD thread_id = CurrentThreadId();
  // Named objects of the wait, locked together in one order everywhere.
  std::vector<CSyncObject*> named;
  for (auto& object : objects)
    if (auto* sync = dynamic_cast<CSyncObject*>(object.get()); sync && sync->IsNamed()) named.push_back(sync);
  std::sort(named.begin(), named.end(), [](CSyncObject* a, CSyncObject* b) { return a->SharedKey() < b->SharedKey(); });
  named.erase(std::unique(named.begin(), named.end()), named.end());

  const bool finite = milliseconds != INFINITE;
  // A test without waiting (a stop flag polled in a loop) reads no clock.
  const auto deadline =
      finite && milliseconds != 0 ? Clock::now() + std::chrono::milliseconds(milliseconds) : Clock::time_point{};
  auto poll = std::chrono::duration_cast<Clock::duration>(kFirstPoll);

  CWaitBlock& block = t_wait_block;
  block.word = named.empty() ? &block.own : named.front()->WakeWord();
  block.shared = !named.empty();

  std::unique_lock<std::mutex> lock(DispatcherLock());
  CWaitListing listing(objects, &block);
  for (;;) {
    for (auto* object : named) object->LockForWait();
    std::optional<DWORD> result = TryWait(objects, wait_all, thread_id);
    bool polls = named.size() > 1;
    std::uint32_t expected = 0;
    if (!result) {
      for (auto& object : objects) polls = polls || object->NeedsPolling();
      // Read under the locks of the test: a signal after it changes the word.
      expected = std::atomic_ref<std::uint32_t>(*block.word).load(std::memory_order_acquire);
    }
    for (auto it = named.rbegin(); it != named.rend(); ++it) (*it)->UnlockForWait();
    if (result) return *result;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    const auto now = Clock::now();
    if (finite && now >= deadline) return WAIT_TIMEOUT;
    listing.List();
    Clock::duration sleep = finite ? deadline - now : Clock::duration::max();
    if (polls) {
      sleep = std::min(sleep, poll);
      poll = std::min(poll * 2, std::chrono::duration_cast<Clock::duration>(kLongestPoll));
    }
    const std::int64_t timeout_ns =
        sleep == Clock::duration::max() ? -1 : std::chrono::duration_cast<std::chrono::nanoseconds>(sleep).count();
    lock.unlock();
    host::FutexWait(block.word, expected, timeout_ns, block.shared);
    lock.lock();
  }
}

}  // namespace
}  // namespace win::sync

extern "C" {

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<win::KObjectPtr> objects;
  for (DWORD i = 0; i < count; ++i) {
    win::KObjectPtr object = win::sync::ResolveHandle(handles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Waiting for all of one object twice cannot be satisfied atomically.
    if (wait_all && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  return win::sync::WaitOn(objects, wait_all != FALSE, milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, PHANDLE target, DWORD, BOOL,
                     DWORD options) {
  // Handles are duplicated within this process only.
  if (source_process != GetCurrentProcess() || target_process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  win::KObjectPtr object = win::sync::ResolveHandle(source);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (target) *target = win::InsertHandle(std::move(object));
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
  return TRUE;
}
}
