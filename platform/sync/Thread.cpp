// Threads: CreateThread and the calls on thread handles, thread objects for
// threads started any other way, the end of a thread (its handle becomes
// signalled and the mutexes it still owns are abandoned), priorities and
// Sleep.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "platform/sync/SyncInternal.h"
#include "win/errors.h"

namespace win::sync {
namespace {

// What the platform knows about the calling thread. Its destructor runs
// when the thread ends, however it was started.
struct ThreadRecord {
  CThreadPtr self;
  std::vector<CSyncObjectPtr> owned;
  std::optional<DWORD> exit_code;

  ~ThreadRecord();
};

thread_local ThreadRecord t_record;

pid_t LinuxThreadId() { return ::gettid(); }

// User and kernel time of the calling thread, 100 ns units.
void OwnCpuTimes(ULONGLONG& kernel, ULONGLONG& user) {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  auto to100ns = [](const timeval& t) {
    return static_cast<ULONGLONG>(t.tv_sec) * 10000000ULL + static_cast<ULONGLONG>(t.tv_usec) * 10ULL;
  };
  kernel = to100ns(usage.ru_stime);
  user = to100ns(usage.ru_utime);
}

ThreadRecord::~ThreadRecord() {
  const DWORD thread_id = CurrentThreadId();
  // Mutexes first, so that whoever wakes on the thread's end finds them free.
  auto still_owned = std::move(owned);
  for (auto& mutex : still_owned) mutex->AbandonBy(thread_id);
  still_owned.clear();
  if (!self) return;
  ULONGLONG kernel = 0, user = 0;
  OwnCpuTimes(kernel, user);
  {
    std::lock_guard<std::mutex> lock(DispatcherLock());
    self->kernel_time = kernel;
    self->user_time = user;
    self->exit_time = FileTimeNow();
    self->exit_code = exit_code.value_or(0);
    self->exited = true;
    WakeWaitersLocked(*self);
  }
}

struct StartBlock {
  CThreadPtr thread;
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
};

void* ThreadMain(void* argument) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(argument));
  CThread& thread = *block->thread;
  t_record.self = block->thread;
  thread.id = CurrentThreadId();
  thread.linux_tid = LinuxThreadId();
  thread.creation_time = FileTimeNow();
  {
    std::unique_lock<std::mutex> lock(thread.start_lock);
    thread.started = true;
    thread.start_cv.notify_all();
    thread.start_cv.wait(lock, [&] { return thread.suspend_count == 0; });
  }
  t_record.exit_code = block->start(block->parameter);
  return nullptr;
}

// Windows priorities as nice values relative to the process's own.
std::optional<int> NiceOffset(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      return 19;
    case THREAD_PRIORITY_LOWEST:
      return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return 5;
    case THREAD_PRIORITY_NORMAL:
      return 0;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return -5;
    case THREAD_PRIORITY_HIGHEST:
      return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return -20;
    default:
      return std::nullopt;
  }
}

// The nice value of the process when it first set a priority: NORMAL.
int BaseNice() {
  static const int base = [] {
    errno = 0;
    int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? value : 0;
  }();
  return base;
}

CThreadPtr ThreadOf(HANDLE handle) { return std::dynamic_pointer_cast<CThread>(ResolveHandle(handle)); }

}  // namespace

CThreadPtr CurrentThreadObject() {
  if (!t_record.self) {
    auto thread = std::make_shared<CThread>();
    thread->id = CurrentThreadId();
    thread->linux_tid = LinuxThreadId();
    thread->started = true;
    std::vector<std::string> fields;
    if (ReadStatFields("/proc/self/task/" + std::to_string(thread->linux_tid) + "/stat", fields))
      thread->creation_time =
          BootFileTime() + ClockTicksTo100ns(std::strtoull(fields[kStatStartTime].c_str(), nullptr, 10));
    else
      thread->creation_time = FileTimeNow();
    t_record.self = thread;
  }
  return t_record.self;
}

KObjectPtr ResolveHandle(HANDLE handle) {
  if (handle == GetCurrentThread()) return CurrentThreadObject();
  return LookupHandle(handle);
}

void NoteOwned(const CSyncObjectPtr& mutex) {
  auto& owned = t_record.owned;
  if (std::find(owned.begin(), owned.end(), mutex) == owned.end()) owned.push_back(mutex);
}

void NoteReleased(const CSyncObject* mutex) {
  auto& owned = t_record.owned;
  owned.erase(std::remove_if(owned.begin(), owned.end(), [&](const CSyncObjectPtr& m) { return m.get() == mutex; }),
              owned.end());
}

}  // namespace win::sync

using win::sync::CThread;
using win::sync::CThreadPtr;

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD thread_id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<CThread>();
  thread->suspend_count = (flags & CREATE_SUSPENDED) ? 1 : 0;
  auto* block = new win::sync::StartBlock{thread, start, parameter};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A stack size larger than the default is honoured; smaller ones are not
  // (the default is what Windows code expects to have).
  std::size_t default_stack = 0;
  pthread_attr_getstacksize(&attr, &default_stack);
  if (stack_size > default_stack) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    pthread_attr_setstacksize(&attr, (stack_size + page - 1) / page * page);
  }
  pthread_t native;
  int rc = pthread_create(&native, &attr, win::sync::ThreadMain, block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete block;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    // The thread reports its id before anyone can ask for it.
    std::unique_lock<std::mutex> lock(thread->start_lock);
    thread->start_cv.wait(lock, [&] { return thread->started; });
  }
  if (thread_id) *thread_id = thread->id;
  return win::InsertHandle(thread);
}

DWORD ResumeThread(HANDLE handle) {
  CThreadPtr thread = win::sync::ThreadOf(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard<std::mutex> lock(thread->start_lock);
  const DWORD previous = thread->suspend_count;
  if (previous > 0 && --thread->suspend_count == 0) thread->start_cv.notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
  CThreadPtr thread = win::sync::ThreadOf(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(win::DispatcherLock());
  *exit_code = thread->exited ? thread->exit_code : STILL_ACTIVE;
  return TRUE;
}

BOOL GetThreadTimes(HANDLE handle, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel, LPFILETIME user) {
  CThreadPtr thread = win::sync::ThreadOf(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!creation || !exit || !kernel || !user) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG exit_time = 0, kernel_time = 0, user_time = 0;
  bool exited = false;
  {
    std::lock_guard<std::mutex> lock(win::DispatcherLock());
    exited = thread->exited;
    exit_time = thread->exit_time;
    kernel_time = thread->kernel_time;
    user_time = thread->user_time;
  }
  if (!exited) {
    if (thread->id == win::CurrentThreadId()) {
      win::sync::OwnCpuTimes(kernel_time, user_time);
    } else {
      std::vector<std::string> fields;
      if (win::sync::ReadStatFields("/proc/self/task/" + std::to_string(thread->linux_tid) + "/stat", fields)) {
        user_time = win::sync::ClockTicksTo100ns(std::strtoull(fields[win::sync::kStatUserTime].c_str(), nullptr, 10));
        kernel_time =
            win::sync::ClockTicksTo100ns(std::strtoull(fields[win::sync::kStatKernelTime].c_str(), nullptr, 10));
      }
    }
  }
  *creation = win::sync::ToFileTime(thread->creation_time);
  *exit = win::sync::ToFileTime(exit_time);
  *kernel = win::sync::ToFileTime(kernel_time);
  *user = win::sync::ToFileTime(user_time);
  return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  CThreadPtr thread = win::sync::ThreadOf(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto offset = win::sync::NiceOffset(priority);
  if (!offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(win::DispatcherLock());
  thread->priority = priority;
  if (!thread->exited) {
    // Best effort: raising a thread above the process needs rights the
    // caller may not have, and Windows code does not expect that to fail.
    const int nice_value = std::clamp(win::sync::BaseNice() + *offset, -20, 19);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread->linux_tid), nice_value);
  }
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  CThreadPtr thread = win::sync::ThreadOf(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  std::lock_guard<std::mutex> lock(win::DispatcherLock());
  return thread->priority;
}

void ExitThread(DWORD exit_code) {
  win::sync::t_record.exit_code = exit_code;
  // Unwinds the thread's stack (destructors run) and ends it; the thread
  // record's destructor then signals the handle.
  pthread_exit(nullptr);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    ::sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) ::pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
}
