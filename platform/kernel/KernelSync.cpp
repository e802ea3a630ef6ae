// Pool with tags, fast mutexes, executive resources, critical regions,
// kernel events with their waits, and work items. Kernel events are waited
// on under one lock of their own; they are not handle objects (ZwOpenEvent
// wraps one in a handle where a driver asks for a named event). A setting
// wakes only the threads waiting on that event.
#include <stdlib.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/kernel/KernelInternal.h"

namespace win::kernel {
namespace {

// Every pool block starts with this header, so that a free can check the tag.
struct alignas(64) PoolHeader {
  ULONG tag;
  POOL_TYPE type;
  SIZE_T size;
};

std::mutex& EventLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// One thread blocked in KeWaitFor…Objects, listed under the event lock.
struct CKernelWait {
  PVOID* objects;
  ULONG count;
  std::condition_variable wake;
};
std::vector<CKernelWait*>& KernelWaits() {
  static auto* waits = new std::vector<CKernelWait*>;
  return *waits;
}

// Wakes the waits that include `event` (event lock held).
void WakeWaitsOn(PKEVENT event) {
  for (CKernelWait* wait : KernelWaits())
    if (std::find(wait->objects, wait->objects + wait->count, event) != wait->objects + wait->count)
      wait->wake.notify_one();
}

struct CResource {
  std::mutex lock;
  std::condition_variable changed;
  std::thread::id owner;
  int exclusive = 0;
  int shared = 0;
};

thread_local int t_critical_region = 0;

// A wait is satisfied when the object is signalled; a synchronization event
// is reset by the wait that it satisfies.
bool TryTake(PKEVENT event) {
  if (event->Header.SignalState <= 0) return false;
  if (event->Header.Type == SynchronizationEvent) event->Header.SignalState = 0;
  return true;
}

}  // namespace
}  // namespace win::kernel

using namespace win::kernel;

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
  // Exactly the bytes asked for after the header, so that a memory checker
  // sees a driver read or write past the end of its block.
  void* block = nullptr;
  if (size > SIZE_MAX - sizeof(PoolHeader) ||
      posix_memalign(&block, alignof(PoolHeader), sizeof(PoolHeader) + size) != 0)
    return nullptr;
  auto* header = static_cast<PoolHeader*>(block);
  header->tag = tag;
  header->type = type;
  header->size = size;
  return header + 1;
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
  if (!block) return;
  auto* header = static_cast<PoolHeader*>(block) - 1;
  // A free with the wrong tag is a driver's bug: stop, as the kernel does.
  if (tag && header->tag != tag)
    KeBugCheckEx(0xC2 /* BAD_POOL_CALLER */, 0xA, reinterpret_cast<ULONG_PTR>(block), tag, header->tag);
  std::free(header);
}

void ExFreePool(PVOID block) { ExFreePoolWithTag(block, 0); }

void ExInitializeFastMutex(PFAST_MUTEX mutex) {
  std::memset(mutex, 0, sizeof *mutex);
  mutex->Count = 1;
  mutex->Platform = new std::mutex;
}

void ExAcquireFastMutex(PFAST_MUTEX mutex) {
  static_cast<std::mutex*>(mutex->Platform)->lock();
  mutex->Count = 0;
  mutex->Owner = PsGetCurrentThread();
}

void ExReleaseFastMutex(PFAST_MUTEX mutex) {
  mutex->Owner = nullptr;
  mutex->Count = 1;
  static_cast<std::mutex*>(mutex->Platform)->unlock();
}

void ExDeleteFastMutexPlatform(PFAST_MUTEX mutex) {
  delete static_cast<std::mutex*>(mutex->Platform);
  mutex->Platform = nullptr;
}

NTSTATUS ExInitializeResourceLite(PERESOURCE resource) {
  resource->Platform = new CResource;
  resource->ActiveCount = 0;
  return STATUS_SUCCESS;
}

NTSTATUS ExDeleteResourceLite(PERESOURCE resource) {
  delete static_cast<CResource*>(resource->Platform);
  resource->Platform = nullptr;
  return STATUS_SUCCESS;
}

BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE resource, BOOLEAN wait) {
  auto* r = static_cast<CResource*>(resource->Platform);
  std::unique_lock<std::mutex> guard(r->lock);
  const auto self = std::this_thread::get_id();
  if (r->exclusive && r->owner == self) {
    ++r->exclusive;
    return TRUE;
  }
  if (!wait && (r->exclusive || r->shared)) return FALSE;
  r->changed.wait(guard, [&] { return r->exclusive == 0 && r->shared == 0; });
  r->exclusive = 1;
  r->owner = self;
  resource->ActiveCount = 1;
  return TRUE;
}

BOOLEAN ExAcquireResourceSharedLite(PERESOURCE resource, BOOLEAN wait) {
  auto* r = static_cast<CResource*>(resource->Platform);
  std::unique_lock<std::mutex> guard(r->lock);
  const auto self = std::this_thread::get_id();
  if (r->exclusive && r->owner == self) {
    ++r->exclusive;  // an exclusive owner may also take it shared
    return TRUE;
  }
  if (!wait && r->exclusive) return FALSE;
  r->changed.wait(guard, [&] { return r->exclusive == 0; });
  ++r->shared;
  resource->ActiveCount = 1;
  return TRUE;
}

void ExReleaseResourceLite(PERESOURCE resource) {
  auto* r = static_cast<CResource*>(resource->Platform);
  std::lock_guard<std::mutex> guard(r->lock);
  if (r->exclusive) {
    if (--r->exclusive == 0) r->owner = std::thread::id();
  } else if (r->shared) {
    --r->shared;
  }
  resource->ActiveCount = (r->exclusive || r->shared) ? 1 : 0;
  r->changed.notify_all();
}

BOOLEAN ExIsResourceAcquiredExclusiveLite(PERESOURCE resource) {
  auto* r = static_cast<CResource*>(resource->Platform);
  std::lock_guard<std::mutex> guard(r->lock);
  return r->exclusive && r->owner == std::this_thread::get_id();
}

// No asynchronous procedure calls run in this process, so a critical region
// only needs to balance.
void KeEnterCriticalRegion() { ++t_critical_region; }
void KeLeaveCriticalRegion() { --t_critical_region; }

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard<std::mutex> guard(EventLock());
  event->Header.Type = static_cast<UCHAR>(type);
  event->Header.Size = sizeof(KEVENT) / 4;
  event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN) {
  LONG previous;
  std::lock_guard<std::mutex> guard(EventLock());
  previous = event->Header.SignalState;
  event->Header.SignalState = 1;
  WakeWaitsOn(event);
  return previous;
}

void KeClearEvent(PKEVENT event) {
  std::lock_guard<std::mutex> guard(EventLock());
  event->Header.SignalState = 0;
}

LONG KeReadStateEvent(PKEVENT event) {
  std::lock_guard<std::mutex> guard(EventLock());
  return event->Header.SignalState;
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE type, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                  PLARGE_INTEGER timeout, KWAIT_BLOCK*) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::time_point::max();
  if (timeout) {
    // Negative: relative in 100 ns units. Positive (absolute) times are
    // taken as relative to now, which the drivers here never pass.
    const LONGLONG ticks = timeout->QuadPart < 0 ? -timeout->QuadPart : timeout->QuadPart;
    deadline = Clock::now() + std::chrono::microseconds(ticks / 10);
  }
  std::unique_lock<std::mutex> guard(EventLock());
  CKernelWait wait{objects, count, {}};
  auto& waits = KernelWaits();
  waits.push_back(&wait);
  struct Unlist {
    std::vector<CKernelWait*>& waits;
    CKernelWait* wait;
    ~Unlist() { waits.erase(std::find(waits.begin(), waits.end(), wait)); }
  } unlist{waits, &wait};
  for (;;) {
    if (type == WaitAny) {
      for (ULONG i = 0; i < count; ++i)
        if (TryTake(static_cast<PKEVENT>(objects[i]))) return static_cast<NTSTATUS>(STATUS_WAIT_0 + i);
    } else {
      bool all = true;
      for (ULONG i = 0; i < count; ++i) all = all && static_cast<PKEVENT>(objects[i])->Header.SignalState > 0;
      if (all) {
        for (ULONG i = 0; i < count; ++i) TryTake(static_cast<PKEVENT>(objects[i]));
        return STATUS_WAIT_0;
      }
    }
    if (deadline == Clock::time_point::max()) {
      wait.wake.wait(guard);
    } else if (wait.wake.wait_until(guard, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
      // One last look, so that a signal at the deadline is not lost.
      for (ULONG i = 0; i < count && type == WaitAny; ++i)
        if (TryTake(static_cast<PKEVENT>(objects[i]))) return static_cast<NTSTATUS>(STATUS_WAIT_0 + i);
      return STATUS_TIMEOUT;
    }
  }
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout) {
  PVOID objects[1] = {object};
  return KeWaitForMultipleObjects(1, objects, WaitAny, reason, mode, alertable, timeout, nullptr);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  const LONGLONG ticks = interval ? (interval->QuadPart < 0 ? -interval->QuadPart : interval->QuadPart) : 0;
  std::this_thread::sleep_for(std::chrono::microseconds(ticks / 10));
  return STATUS_SUCCESS;
}

}  // extern "C"

struct IO_WORKITEM {
  PDEVICE_OBJECT device;
};

extern "C" {

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device) {
  auto* item = static_cast<PIO_WORKITEM>(std::calloc(1, sizeof(IO_WORKITEM)));
  if (item) item->device = device;
  return item;
}

void IoFreeWorkItem(PIO_WORKITEM item) { std::free(item); }

// Each work item runs on a thread of its own, in kernel mode.
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE, PVOID context) {
  PDEVICE_OBJECT device = item->device;
  std::thread([device, routine, context] {
    SetPreviousMode(KernelMode);
    routine(device, context);
  }).detach();
}

}  // extern "C"
