// Critical sections (re-entrant per thread, living in the caller's
// CRITICAL_SECTION storage) and the Interlocked functions.
#include <pthread.h>

#include <new>

#include "win/sync.h"

namespace {

struct SectionImpl {
  pthread_mutex_t mutex;
};
static_assert(sizeof(SectionImpl) <= sizeof(CRITICAL_SECTION::opaque), "CRITICAL_SECTION storage too small");
static_assert(alignof(SectionImpl) <= alignof(CRITICAL_SECTION), "CRITICAL_SECTION storage misaligned");

SectionImpl* Impl(LPCRITICAL_SECTION section) { return std::launder(reinterpret_cast<SectionImpl*>(section->opaque)); }

}  // namespace

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  auto* impl = new (section->opaque) SectionImpl;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&impl->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD /*spin_count*/) {
  InitializeCriticalSection(section);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&Impl(section)->mutex); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return pthread_mutex_trylock(&Impl(section)->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&Impl(section)->mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_destroy(&Impl(section)->mutex);
  Impl(section)->~SectionImpl();
}

LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // the value found, whether or not it was replaced
}
}
