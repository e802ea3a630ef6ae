// The few window-manager facilities that programs without windows call: a
// message queue per thread (PostThreadMessageW, PeekMessageW, GetMessageW,
// the quit message) and MessageBoxW. Implemented by the `ui` module.
//
// A thread's queue is made by its first PeekMessageW or GetMessageW, as on
// Windows; a message posted to a thread without one fails with
// ERROR_INVALID_THREAD_ID.
//
// Hidden windows: a window belongs to the thread that created it; messages
// posted to it arrive in that thread's queue and DispatchMessageW calls its
// procedure; a message sent to it from another thread waits until the
// owner's next GetMessageW or PeekMessageW runs the procedure, as on
// Windows. A process's top-level windows also receive the machine's
// broadcasts (power source changes, the end of a session) that the prefix
// tool sends: see win::ui below.
#pragma once

#include <string>

#include "win/errors.h"
#include "win/types.h"

using HWND = struct HWND__*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using HICON = struct HICON__*;
using HCURSOR = HICON;
using HBRUSH = struct HBRUSH__*;
using HMENU = struct HMENU__*;
using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr DWORD WS_POPUP = 0x80000000;
// Window and dialog styles of in-memory dialog templates.
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD DS_ABSALIGN = 0x00000001;
inline constexpr DWORD DS_SETFONT = 0x00000040;
inline constexpr DWORD DS_MODALFRAME = 0x00000080;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x00000001;
// The predefined window classes a template names by atom.
inline constexpr WORD kDialogClassButton = 0x0080;
inline constexpr WORD kDialogClassStatic = 0x0082;
inline constexpr int COLOR_WINDOW = 5;
// LoadCursorW's system cursors are numbers in a pointer.
inline LPCWSTR MakeIntResourceW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(id)); }
#define MAKEINTRESOURCEW(id) MakeIntResourceW(static_cast<WORD>(id))
#define IDC_ARROW MAKEINTRESOURCEW(32512)

inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
// WM_POWERBROADCAST's wParam for a change of the power source.
inline constexpr WPARAM PBT_APMPOWERSTATUSCHANGE = 10;
// WM_QUERYENDSESSION and WM_ENDSESSION's lParam: a log-off, not a shut-down.
inline constexpr LPARAM ENDSESSION_CLOSEAPP = 0x00000001;
inline constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);
inline constexpr DWORD MSGFLT_ADD = 1;
// WM_DEVICECHANGE's wParam when a device was added to or removed from the
// machine (a drive attached or detached with the prefix tool).
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;

// ExitWindowsEx's flags: the action, EWX_FORCE, and the reason's parts.
inline constexpr UINT EWX_LOGOFF = 0x00000000;
inline constexpr UINT EWX_SHUTDOWN = 0x00000001;
inline constexpr UINT EWX_REBOOT = 0x00000002;
inline constexpr UINT EWX_FORCE = 0x00000004;
inline constexpr UINT EWX_POWEROFF = 0x00000008;
inline constexpr UINT EWX_FORCEIFHUNG = 0x00000010;
inline constexpr DWORD SHTDN_REASON_MAJOR_APPLICATION = 0x00040000;
inline constexpr DWORD SHTDN_REASON_FLAG_PLANNED = 0x80000000;
inline constexpr DWORD SHTDN_REASON_MINOR_MAINTENANCE = 0x00000001;

inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr int IDOK = 1;

inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

// The message filter and the screen's measures.
inline constexpr DWORD MSGFLT_REMOVE = 2;
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
inline constexpr int SM_CXMAXIMIZED = 61;
inline constexpr int SM_CYMAXIMIZED = 62;

extern "C" {
// Lets `message` (MSGFLT_ADD) through to this process's windows from
// processes of a lower integrity level, or stops it (MSGFLT_REMOVE). All
// processes share one level here: TRUE for either flag, and nothing else.
CALVORIX_EXPORT BOOL ChangeWindowMessageFilter(UINT message, DWORD flag);
// The machine's one screen: 1280 x 1024 pixels unless the process's
// environment names another size in CALVORIX_SCREEN ("1024x768"), with a
// task bar 40 pixels high along its bottom, so that a maximised window
// takes the screen's width and its height less the task bar. Icons are 32
// pixels (SM_CXICON), small ones 16 (SM_CXSMICON). Other measures: 0.
CALVORIX_EXPORT int GetSystemMetrics(int index);
}

extern "C" {
CALVORIX_EXPORT BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
CALVORIX_EXPORT void PostQuitMessage(int exit_code);
// Waits for the next message; 0 when it is WM_QUIT, -1 on a bad argument.
CALVORIX_EXPORT BOOL GetMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max);
CALVORIX_EXPORT BOOL PeekMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max, UINT remove);
CALVORIX_EXPORT BOOL TranslateMessage(const MSG* msg);
CALVORIX_EXPORT LRESULT DispatchMessageW(const MSG* msg);
// Without a desktop the text goes to standard error and the answer is IDOK.
CALVORIX_EXPORT int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Window classes are the process's; their names are matched without case.
CALVORIX_EXPORT ATOM RegisterClassExW(const WNDCLASSEXW* window_class);
CALVORIX_EXPORT BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);
CALVORIX_EXPORT BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* window_class);
// Windows are never shown: position, size, style and title are kept only.
CALVORIX_EXPORT HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                     LPVOID parameter);
CALVORIX_EXPORT BOOL DestroyWindow(HWND window);
// Top-level windows: the process's own, then those of the session's other
// processes of the same account (other accounts' are not seen, as across a
// session boundary). Handles are machine-wide. A callback that answers
// FALSE ends the walk.
using WNDENUMPROC = BOOL (*)(HWND window, LPARAM lparam);
CALVORIX_EXPORT BOOL EnumWindows(WNDENUMPROC callback, LPARAM lparam);
// The first top-level window, among those EnumWindows walks, whose class
// (without case) and title match; a null name matches any.
CALVORIX_EXPORT HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
// The window's thread, and its process through `process` when not null; 0
// for no window.
CALVORIX_EXPORT DWORD GetWindowThreadProcessId(HWND window, LPDWORD process);
// The title, cut to `size` - 1 characters; its length. Another process's
// top-level window's title is asked of that process.
CALVORIX_EXPORT int GetWindowTextW(HWND window, LPWSTR text, int size);
CALVORIX_EXPORT BOOL IsWindow(HWND window);
// WM_QUERYENDSESSION: TRUE; anything else: 0.
CALVORIX_EXPORT LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Another process's top-level window takes only messages whose parameters
// are numbers (WM_CLOSE, WM_QUERYENDSESSION, WM_ENDSESSION, WM_NULL and
// from WM_USER on); its process checks the window is its own.
CALVORIX_EXPORT BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
CALVORIX_EXPORT LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
CALVORIX_EXPORT HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// Ends the interactive session (EWX_LOGOFF) or the machine's (EWX_SHUTDOWN,
// EWX_POWEROFF, EWX_REBOOT) as the prefix tool's `session-end` plays it:
// the host is never touched. A shut-down or restart needs the shutdown
// privilege enabled in the process token (else ERROR_PRIVILEGE_NOT_HELD),
// a log-off does not. As on Windows the call returns at once and the end
// goes on without the caller, whose windows answer WM_QUERYENDSESSION and
// WM_ENDSESSION as every other program's do; EWX_FORCE asks none of them
// (EWX_FORCEIFHUNG asks them all, as none hangs here). A shut-down or
// restart is recorded in the shutdown log (win/logon.h) with its reason,
// forced only with EWX_FORCE. A restart then runs the machine's restart
// (`cvxprefix boot`).
CALVORIX_EXPORT BOOL ExitWindowsEx(UINT flags, DWORD reason);
}

// Window stations. A process starts on the interactive station "WinSta0"
// when the environment names a display (DISPLAY, WAYLAND_DISPLAY), which
// its dialogs are drawn on (win/dialogdisplay.h), and otherwise on a
// service's station that nobody sees ("Service-0x0-3e7$"), where a dialog
// would wait for an answer that never comes. Only "WinSta0" is
// WSF_VISIBLE. A process may move to "WinSta0" (OpenWindowStationW,
// SetProcessWindowStation), as a program that plays the user in its own
// window tree does. Station handles are the process's and never closed
// for good (CloseWindowStation answers TRUE).
using HWINSTA = struct HWINSTA__*;
inline constexpr int UOI_FLAGS = 1;
inline constexpr int UOI_NAME = 2;
inline constexpr DWORD WSF_VISIBLE = 0x0001;
struct USEROBJECTFLAGS {
  BOOL fInherit;
  BOOL fReserved;
  DWORD dwFlags;
};
extern "C" {
CALVORIX_EXPORT HWINSTA GetProcessWindowStation();
// Only the two stations above (names without case); another:
// ERROR_FILE_NOT_FOUND.
CALVORIX_EXPORT HWINSTA OpenWindowStationW(LPCWSTR name, BOOL inherit, DWORD access);
CALVORIX_EXPORT BOOL SetProcessWindowStation(HWINSTA station);
CALVORIX_EXPORT BOOL CloseWindowStation(HWINSTA station);
// UOI_FLAGS (USEROBJECTFLAGS) and UOI_NAME (the name with its terminator);
// `needed` receives the bytes the answer takes (ERROR_INSUFFICIENT_BUFFER
// when `size` is less).
CALVORIX_EXPORT BOOL GetUserObjectInformationW(HANDLE object, int index, PVOID information, DWORD size, LPDWORD needed);
}

// The session's input, screen saver and monitor (implemented over the
// console session's state, win/wtsapi.h). A process of the console session
// sees what the prefix tool set; a service (session 0) sees no screen saver
// and no input.
inline constexpr UINT SPI_GETSCREENSAVERRUNNING = 0x0072;
inline constexpr WPARAM PBT_POWERSETTINGCHANGE = 0x8013;
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
using HPOWERNOTIFY = void*;

struct LASTINPUTINFO {
  UINT cbSize;
  DWORD dwTime;
};
using PLASTINPUTINFO = LASTINPUTINFO*;

struct POWERBROADCAST_SETTING {
  GUID PowerSetting;
  DWORD DataLength;
  UCHAR Data[1];
};

// {02731015-4510-4526-99E6-E5A17EBD1AEA}: Data[0] is 1 when the monitor is on.
inline constexpr GUID GUID_MONITOR_POWER_ON = {
    0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};

extern "C" {
// SPI_GETSCREENSAVERRUNNING: the BOOL at `value`; SPI_GETWORKAREA: the
// RECT of the screen less the task bar along its bottom.
CALVORIX_EXPORT BOOL SystemParametersInfoW(UINT action, UINT parameter, LPVOID value, UINT update);
// cbSize must be 8; dwTime is in GetTickCount's time base.
CALVORIX_EXPORT BOOL GetLastInputInfo(PLASTINPUTINFO info);
// A window registered for a setting receives WM_POWERBROADCAST with
// PBT_POWERSETTINGCHANGE and a POWERBROADCAST_SETTING at lParam when the
// setting changes (GUID_MONITOR_POWER_ON, from the prefix tool's
// `monitor on|off`, to the console session's windows).
CALVORIX_EXPORT HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags);
CALVORIX_EXPORT BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY notification);
}

// ---------------------------------------------------------------- dialogs
// The dialog manager: a dialog made from an in-memory template (the
// classic DLGTEMPLATE layout) becomes a top-level window of the dialog
// class with one child window per item (its id, class, text, style and
// place); its dialog procedure gets WM_INITDIALOG, then the messages of its
// controls (WM_COMMAND with the control's id), of the keyboard as
// IsDialogMessageW translates them (Enter: the default button, or IDOK;
// Escape: IDCANCEL) and of its close box (WM_CLOSE: IDCANCEL). A dialog
// with an owner is placed from the owner's upper-left corner, unless its
// style has DS_ABSALIGN (then on the screen). The tree is
// what a program and its tests see; with a display, the dialogs are also
// drawn, following the tree (win/dialogdisplay.h). Dialog units become
// pixels with fixed base units of kDialogBaseUnitX by kDialogBaseUnitY.
inline constexpr int kDialogBaseUnitX = 7;
inline constexpr int kDialogBaseUnitY = 14;

#pragma pack(push, 2)
struct DLGTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
};
#pragma pack(pop)
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WORD BN_CLICKED = 0;
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr int IDCANCEL = 2;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_ID = -12;
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SPI_GETWORKAREA = 0x0030;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr DWORD ERROR_INVALID_DLG_ITEM = 1421;
inline WORD LoWord(UINT_PTR value) { return static_cast<WORD>(value & 0xFFFF); }
inline WORD HiWord(UINT_PTR value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
inline WPARAM MakeWParam(WORD low, WORD high) { return static_cast<WPARAM>(low) | static_cast<WPARAM>(high) << 16; }

extern "C" {
// A modeless dialog, shown when its style has WS_VISIBLE; null when the
// template is malformed (ERROR_INVALID_PARAMETER) or the dialog procedure
// ended it in WM_INITDIALOG.
CALVORIX_EXPORT HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template, HWND owner,
                                                DLGPROC procedure, LPARAM init_param);
// A modal dialog: runs the calling thread's messages until EndDialog, then
// destroys the dialog; the value given to EndDialog, -1 when the dialog
// could not be made.
CALVORIX_EXPORT INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template, HWND owner,
                                                DLGPROC procedure, LPARAM init_param);
// Ends a modal dialog's loop with `result`; a modeless dialog is hidden.
CALVORIX_EXPORT BOOL EndDialog(HWND dialog, INT_PTR result);
CALVORIX_EXPORT HWND GetDlgItem(HWND dialog, int id);
CALVORIX_EXPORT int GetDlgCtrlID(HWND control);
CALVORIX_EXPORT BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
CALVORIX_EXPORT UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size);
CALVORIX_EXPORT LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
// Handles the keys of the dialog and its controls (Enter, Escape); TRUE
// when the message was the dialog's (handled or dispatched to it).
CALVORIX_EXPORT BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
// The dialog procedure's default for a message it left (WM_CLOSE becomes
// WM_COMMAND IDCANCEL).
CALVORIX_EXPORT LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

CALVORIX_EXPORT BOOL SetWindowTextW(HWND window, LPCWSTR text);
CALVORIX_EXPORT int GetClassNameW(HWND window, LPWSTR name, int size);
CALVORIX_EXPORT LONG GetWindowLongW(HWND window, int index);
CALVORIX_EXPORT HWND GetParent(HWND window);
CALVORIX_EXPORT BOOL EnableWindow(HWND window, BOOL enable);
CALVORIX_EXPORT BOOL IsWindowEnabled(HWND window);
// SW_HIDE (0) hides, any other command shows; the previous
// visibility.
CALVORIX_EXPORT BOOL ShowWindow(HWND window, int command);
CALVORIX_EXPORT BOOL IsWindowVisible(HWND window);
// Screen pixels for top-level windows, pixels in the parent for children.
CALVORIX_EXPORT BOOL GetWindowRect(HWND window, LPRECT rect);
CALVORIX_EXPORT BOOL SetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags);
// The children of `parent` in creation order.
CALVORIX_EXPORT BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lparam);
}

namespace win::ui {

// The machine's broadcasts to the top-level windows of every process of
// the prefix, as the prefix tool sends them. Each process with a top-level
// window listens on a socket of its own in the prefix's run folder and
// takes broadcasts only from its own account or the administrator; the
// message is sent to each of its top-level windows in turn on the windows'
// own threads.
//
// A session: the processes the service manager started (services) are in
// session 0, every other process in the interactive session 1. A log-off
// reaches session 1 only; a shut-down and a power change reach both.
enum class BroadcastTarget { kAllSessions, kInteractiveSession };

struct BroadcastReply {
  unsigned processes = 0;  // processes that answered
  unsigned refusals = 0;   // of them, those whose windows answered 0 (what
                           // that means is the message's: a refused end of
                           // session for WM_QUERYENDSESSION)
};

// Sends `message` to every process's top-level windows and waits for each
// to answer (at most `timeout_ms` per process). A process's answer is 0
// when any of its windows answered 0.
BroadcastReply BroadcastSystemMessage(UINT message, WPARAM wparam, LPARAM lparam, BroadcastTarget target,
                                      DWORD timeout_ms);

// The prefix tool's session end: WM_QUERYENDSESSION to the target
// sessions, then WM_ENDSESSION with TRUE when every window agreed and
// `cancel` is false, else with FALSE (the end was called off); a shut-down
// that ends then gives the running services SERVICE_CONTROL_SHUTDOWN.
// `force` asks no window: WM_ENDSESSION TRUE goes out at once.
// Returns whether the session ended.
bool EndSession(bool logoff, bool cancel, bool force = false);

// The prefix tool's monitor switch: records the state and sends the
// monitor power setting to the console session's registered windows.
// Returns how many processes took it.
unsigned SetMonitorPower(bool on);

// A descriptor of the calling thread's message queue (made with it if need
// be) that is readable while messages wait in the queue: posted ones, sent
// ones (the machine's broadcasts among them) and the quit message. A
// thread that waits in an event loop of its own, as a Qt GUI thread does,
// watches it (QSocketNotifier) and, when it is readable, calls
// PeekMessageW(PM_REMOVE) without a filter and DispatchMessageW until
// PeekMessageW returns FALSE; that also answers the sent messages. The
// queue owns the descriptor: it stays valid for the thread's life and is
// never closed or read by the caller.
int MessageQueueDescriptor();

}  // namespace win::ui
