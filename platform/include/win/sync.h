// Threads, critical sections, events, mutexes, semaphores, waitable timers
// and the Wait functions. Named objects are shared between the processes of
// one prefix. Implemented by the `sync` module.
#pragma once

#include "win/handles.h"
#include "win/syncaccess.h"
#include "win/types.h"

// Declares, with C linkage, the calls by which a program starts threads, shares kernel objects and
// waits on them. The Create and Open calls hand back a HANDLE, the set, reset and release calls
// change the object behind it, and the Wait calls block on it and answer with one of the codes
// below. Critical sections have no handle: they live in the caller's own memory and go from an
// Initialize call through Enter and Leave to Delete. The Interlocked calls need no object, working
// directly on a LONG.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
// Keeps the answers of a wait apart: with at most 64 handles, WAIT_OBJECT_0 plus an index covers 0
// to 63 and WAIT_ABANDONED_0 plus an index 0x80 to 0xBF, both below WAIT_TIMEOUT.
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
// Shares the number space of real exit codes, so a thread that ends with 259 looks as if it were
// still running; wait on the handle to tell the two apart.
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;

// Separate bits, so both may be given at once, as 0x3.
inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// QueueUserWorkItem flags (all run on the same pool here).
inline constexpr ULONG WT_EXECUTEDEFAULT = 0x0;
inline constexpr ULONG WT_EXECUTEINIOTHREAD = 0x1;
inline constexpr ULONG WT_EXECUTELONGFUNCTION = 0x10;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
// The largest int, far outside the range -15 to 15 above, so it cannot be mistaken for a priority.
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// A re-entrant lock. Opaque storage large enough for the platform's
// implementation; only the functions below touch it.
struct CRITICAL_SECTION {
  // The platform's lock must fit in these 64 bytes at 8-byte alignment. Changing either number
  // changes the layout of every structure that embeds a section, so its users must be rebuilt
  // together.
  alignas(8) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

extern "C" {
CALVORIX_EXPORT HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                                    LPVOID parameter, DWORD flags, LPDWORD thread_id);
CALVORIX_EXPORT DWORD ResumeThread(HANDLE thread);
CALVORIX_EXPORT BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
CALVORIX_EXPORT BOOL GetThreadTimes(HANDLE thread, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                                    LPFILETIME user);
CALVORIX_EXPORT BOOL SetThreadPriority(HANDLE thread, int priority);
CALVORIX_EXPORT int GetThreadPriority(HANDLE thread);
CALVORIX_EXPORT void ExitThread(DWORD exit_code);
CALVORIX_EXPORT void Sleep(DWORD milliseconds);
CALVORIX_EXPORT BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE function, PVOID context, ULONG flags);

CALVORIX_EXPORT void InitializeCriticalSection(LPCRITICAL_SECTION section);
CALVORIX_EXPORT BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count);
CALVORIX_EXPORT void EnterCriticalSection(LPCRITICAL_SECTION section);
CALVORIX_EXPORT BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
CALVORIX_EXPORT void LeaveCriticalSection(LPCRITICAL_SECTION section);
CALVORIX_EXPORT void DeleteCriticalSection(LPCRITICAL_SECTION section);

CALVORIX_EXPORT HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state,
                                    LPCWSTR name);
CALVORIX_EXPORT HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
CALVORIX_EXPORT BOOL SetEvent(HANDLE event);
CALVORIX_EXPORT BOOL ResetEvent(HANDLE event);
CALVORIX_EXPORT HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initial_owner, LPCWSTR name);
CALVORIX_EXPORT HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
CALVORIX_EXPORT BOOL ReleaseMutex(HANDLE mutex);
CALVORIX_EXPORT HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES security, LONG initial_count, LONG maximum_count,
                                        LPCWSTR name);
CALVORIX_EXPORT HANDLE OpenSemaphoreW(DWORD access, BOOL inherit, LPCWSTR name);
CALVORIX_EXPORT BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);
CALVORIX_EXPORT HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, LPCWSTR name);
CALVORIX_EXPORT BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due_time, LONG period, void* completion,
                                      LPVOID completion_arg, BOOL resume);
CALVORIX_EXPORT BOOL CancelWaitableTimer(HANDLE timer);

CALVORIX_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
CALVORIX_EXPORT DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);
CALVORIX_EXPORT BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, PHANDLE target,
                                     DWORD access, BOOL inherit, DWORD options);

CALVORIX_EXPORT LONG InterlockedIncrement(LONG volatile* value);
CALVORIX_EXPORT LONG InterlockedDecrement(LONG volatile* value);
CALVORIX_EXPORT LONG InterlockedExchange(LONG volatile* target, LONG value);
// The new value comes before the expected one, and the old value is returned. With 5 in the
// target, exchange 9 and comparand 5 store 9 and return 5; comparand 6 stores nothing and still
// returns 5, so success means the result equals comparand.
CALVORIX_EXPORT LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
}
