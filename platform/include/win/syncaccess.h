// Access rights of the synchronisation objects, shared by their Open
// functions (win/sync.h) and the kernel-mode ZwOpenEvent (win/kernel.h).
#pragma once

#include "win/types.h"

// Access rights of the Open functions (recorded nowhere: every handle may do
// everything its object allows).
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
inline constexpr DWORD EVENT_QUERY_STATE = 0x0001;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD TIMER_MODIFY_STATE = 0x0002;
inline constexpr DWORD TIMER_ALL_ACCESS = 0x1F0003;
