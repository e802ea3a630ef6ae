// What the ui module's files share: the window table's look-ups used by the
// message queues, the queues' delivery of sent messages, and the start of
// the process's broadcast listener.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win/winuser.h"

namespace win::ui {
class IDialogDisplay;
}

namespace win::ui::internal {

// What the window table keeps of a window: its procedure and thread, its
// place in the tree (parent of a child, owner of a top-level window), and
// what its class's procedure and the dialog manager keep in it.
struct WindowRecord {
  WNDPROC procedure = nullptr;
  DWORD thread = 0;
  bool top_level = true;
  std::u16string title;
  std::u16string class_name;
  DWORD style = 0;
  int id = 0;
  HWND parent = nullptr;  // a child's parent, a top-level window's owner
  RECT rect{0, 0, 0, 0};
  bool visible = false;
  bool enabled = true;
  LONG_PTR data[4] = {0, 0, 0, 0};  // the class's own (EControlData)
  DLGPROC dialog_procedure = nullptr;
  std::u16string font_face;  // a dialog's, from its template (DS_SETFONT)
  int font_points = 0;
  bool dialog_ended = false;
  INT_PTR dialog_result = 0;
};

// Where a control keeps what its class's messages set.
enum EControlData { kFont = 0, kRangeLow = 1, kRangeHigh = 2, kPosition = 3 };

// The dialog manager's window class.
inline constexpr char16_t kDialogClass[] = u"#32770";

// A copy of the window's record; false when there is no such window.
bool ReadWindow(HWND window, WindowRecord* record);
// Changes the window's record under the table's lock (the change must not
// call into the table); false when there is no such window.
bool ChangeWindow(HWND window, const std::function<void(WindowRecord&)>& change);
// The children of `parent` in creation order.
std::vector<HWND> ChildWindows(HWND parent);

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

// Handles are numbered machine-wide: a window's handle carries the id of
// the process that made it in its upper half.
inline DWORD ProcessOfWindow(HWND window) { return static_cast<DWORD>(reinterpret_cast<std::uint64_t>(window) >> 32); }

// A top-level window of another process of this session and account, as
// that process's listener describes it.
struct OtherWindow {
  HWND window = nullptr;
  DWORD process = 0;
  DWORD thread = 0;
  std::u16string title;
  std::u16string class_name;
};
// The top-level windows of the session's other processes of this account.
std::vector<OtherWindow> OtherProcessesWindows();
// The other process's description of `window`; false when it is not a
// live top-level window of a process this one may reach.
bool FindOtherWindow(HWND window, OtherWindow* found);
// Queues a message for another process's top-level window through that
// process's listener, which checks the window is its own; false when it
// did not take it.
bool PostToOtherProcess(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Starts the listener for the machine's broadcasts once per process.
void EnsureBroadcastListener();

// The display (win/dialogdisplay.h), when the environment names one: the
// dialog that `window` is or belongs to as it is now, and a dialog gone.
// Both return at once when there is no display or the window is no
// dialog's.
void ShowOnDisplay(HWND window);
void RemoveFromDisplay(HWND dialog);
// The display library for the help window, whether or not a display is
// named (null when it cannot be loaded).
win::ui::IDialogDisplay* HelpDisplay();

// Whether a window registered for the monitor's power setting.
bool RegisteredForMonitorPower(HWND window);

}  // namespace win::ui::internal
