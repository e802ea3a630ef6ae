// What the ui module's files share: the window table's look-ups used by the
// message queues, the queues' delivery of sent messages, and the start of
// the process's broadcast listener.
#pragma once

#include <vector>

#include "win/winuser.h"

namespace win::ui::internal {

// The thread that owns a window, 0 when there is no such window.
DWORD OwnerThread(HWND window);
// Calls the window's procedure on the calling thread; 0 for no window.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The process's top-level windows.
std::vector<HWND> TopLevelWindows();

// Appends a message to `thread`'s queue of sent messages and waits until
// that thread has run the window's procedure for it; false when the thread
// has no queue.
bool SendToThread(DWORD thread, HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
// Appends a posted message for a window to `thread`'s queue.
bool PostToThread(DWORD thread, HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Starts the listener for the machine's broadcasts once per process.
void EnsureBroadcastListener();

// Whether a window registered for the monitor's power setting.
bool RegisteredForMonitorPower(HWND window);

}  // namespace win::ui::internal
