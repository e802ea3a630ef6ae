// QueueUserWorkItem: a pool of worker threads that grows while items wait
// and shrinks when workers stay idle.
#include <chrono>
#include <deque>
#include <system_error>
#include <thread>

#include "platform/sync/SyncInternal.h"
#include "win/errors.h"

namespace win::sync {
namespace {

// Enough for callers that block in their items; beyond it items queue.
constexpr int kMostWorkers = 128;
constexpr auto kIdleLifetime = std::chrono::seconds(30);

struct WorkItem {
  LPTHREAD_START_ROUTINE function;
  PVOID context;
};

struct WorkPool {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<WorkItem> items;
  int workers = 0;
  int idle = 0;
};

WorkPool& Pool() {
  static auto* pool = new WorkPool;  // never destroyed: workers outlive static destruction
  return *pool;
}

void WorkerMain() {
  auto& pool = Pool();
  std::unique_lock<std::mutex> lock(pool.lock);
  for (;;) {
    ++pool.idle;
    const bool got = pool.ready.wait_for(lock, kIdleLifetime, [&] { return !pool.items.empty(); });
    --pool.idle;
    if (!got) {
      --pool.workers;
      return;
    }
    WorkItem item = pool.items.front();
    pool.items.pop_front();
    lock.unlock();
    item.function(item.context);
    lock.lock();
  }
}

}  // namespace
}  // namespace win::sync

extern "C" {

BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE function, PVOID context, ULONG) {
  if (!function) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& pool = win::sync::Pool();
  std::lock_guard<std::mutex> lock(pool.lock);
  pool.items.push_back({function, context});
  if (pool.idle < static_cast<int>(pool.items.size()) && pool.workers < win::sync::kMostWorkers) {
    try {
      std::thread(win::sync::WorkerMain).detach();
      ++pool.workers;
    } catch (const std::system_error&) {
      if (pool.workers == 0) {
        pool.items.pop_back();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
      }
    }
  }
  pool.ready.notify_one();
  return TRUE;
}
}
