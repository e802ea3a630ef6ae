// The process's handle table, the dispatcher lock and the thread's last
// error (see win/handles.h).
#include "win/handles.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <unordered_map>

#include "platform/core/HostCalls.h"
#include "platform/core/WaitBlock.h"
#include "win/errors.h"  // ERROR_INVALID_HANDLE

namespace win {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, KObjectPtr> objects;
  std::uintptr_t next = 4;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: handles may be closed during exit
  return *table;
}

thread_local DWORD t_last_error = 0;
std::atomic<DWORD> g_next_thread_id{0x100};
thread_local DWORD t_thread_id = 0;

}  // namespace

std::mutex& DispatcherLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void AddWaiter(KObject& object, CWaitBlock* block) { object.Header().waiters.push_back(block); }

void RemoveWaiter(KObject& object, CWaitBlock* block) {
  auto& waiters = object.Header().waiters;
  auto it = std::find(waiters.begin(), waiters.end(), block);
  if (it == waiters.end()) return;
  *it = waiters.back();
  waiters.pop_back();
}

void WakeWaitersLocked(DispatcherHeader& header) {
  // A thread sleeping on a named object's word shares it with that object's
  // waiters elsewhere, so all of them wake (and test again); a thread's own
  // word has one sleeper.
  for (CWaitBlock* block : header.waiters)
    host::FutexBumpAndWake(block->word, block->shared ? INT_MAX : 1, block->shared);
}

void SignalChanged(KObject& object) {
  // Taking the lock orders the wake-up after the state change that a waiter
  // may be about to test, and keeps the listed threads in their waits.
  std::lock_guard<std::mutex> guard(DispatcherLock());
  WakeWaitersLocked(object);
}

HANDLE InsertHandle(KObjectPtr object) {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  std::uintptr_t value = table.next;
  // Skip values still in use after the counter wrapped (a long-lived process).
  while (table.objects.count(value) != 0 || value == 0) value += 4;
  table.next = value + 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

KObjectPtr LookupHandle(HANDLE handle) {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  KObjectPtr object;
  {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) {
      t_last_error = ERROR_INVALID_HANDLE;
      return false;
    }
    object = std::move(it->second);
    table.objects.erase(it);
  }
  object->OnHandleClosed();
  return true;
}

DWORD CurrentThreadId() {
  if (t_thread_id == 0) t_thread_id = g_next_thread_id.fetch_add(4);
  return t_thread_id;
}

}  // namespace win

extern "C" {

DWORD GetLastError() { return win::t_last_error; }
void SetLastError(DWORD code) { win::t_last_error = code; }

BOOL CloseHandle(HANDLE handle) {
  if (handle == GetCurrentProcess() || handle == GetCurrentThread()) return TRUE;
  return win::RemoveHandle(handle) ? TRUE : FALSE;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
DWORD GetCurrentThreadId() { return win::CurrentThreadId(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
}
