// Window classes and hidden windows: the process's class table (names
// matched without case) and window table, the window procedures' calls,
// and posting and sending to a window (see win/winuser.h).
//
// A window here is a number with a procedure and an owning thread; only
// dialogs are drawn, by the display (DialogDisplay.cpp) when there is one.
// The first top-level window starts the process's listener for the
// machine's broadcasts (Broadcast.cpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <unistd.h>

#include "platform/ui/UiInternal.h"
#include "win/handles.h"
#include "win/strings.h"
#include "win/text.h"

namespace {

// What is kept of a registered class. The text pointers in `info` are cleared at registration, so
// `name` is the only place that holds the class's name as the caller spelled it.
struct ClassEntry {
  WNDCLASSEXW info;
  std::u16string name;
  ATOM atom;
};

// One mutex guards all the members. It is not recursive, so code that holds it must not call
// ReadWindow, OwnerThread or another function here that locks it again.
struct WindowTables {
  std::mutex mutex;
  std::map<std::u16string, ClassEntry> classes;             // keyed by the name in lower case
  std::map<HWND, win::ui::internal::WindowRecord> windows;  // keyed by handle, so creation order
  // Numbered machine-wide: the process's id in the upper half.
  UINT_PTR next_window = (static_cast<UINT_PTR>(::getpid()) << 32) | 0x10010;
  // Atoms count up from 0xC000 and so stay apart from null and small numbers, yet within the 16
  // bits that IsAtom tests for.
  ATOM next_atom = 0xC000;
};

// The tables are allocated once and never freed, so a thread still running while the process exits
// can go on using them.
WindowTables& Tables() {
  static WindowTables* tables = new WindowTables();
  return *tables;
}

// Lower-cases a copy in place, so "MyClass" and "MYCLASS" give the same key. The name must be
// text: an atom would be followed as a pointer.
std::u16string ClassKey(LPCWSTR name) {
  std::u16string key(win::WideView(name));
  CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

// A class name argument may carry an atom in place of a pointer; values up to 0xFFFF are taken as
// one. Null passes this test too, so callers check for null first.
bool IsAtom(LPCWSTR name) { return reinterpret_cast<UINT_PTR>(name) <= 0xFFFF; }

// The caller holds the tables' mutex, and the entry returned may be used only while it does. The
// map is keyed by name, so an atom needs a walk over the classes, while a name is looked up
// directly.
const ClassEntry* FindClassLocked(WindowTables& tables, LPCWSTR name) {
  if (name == nullptr) return nullptr;
  if (IsAtom(name)) {
    for (const auto& [key, entry] : tables.classes)
      if (entry.atom == reinterpret_cast<UINT_PTR>(name)) return &entry;
    return nullptr;
  }
  auto it = tables.classes.find(ClassKey(name));
  return it == tables.classes.end() ? nullptr : &it->second;
}

}  // namespace

namespace win::ui::internal {

// Returns 0 for a window that is not in this process's table. Callers rely on that to decide
// whether to ask the other processes.
DWORD OwnerThread(HWND window) {
  WindowTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.mutex);
  auto it = tables.windows.find(window);
  return it == tables.windows.end() ? 0 : it->second.thread;
}

// The procedure is copied out under the lock and called after it is released, because a window
// procedure commonly calls back into functions that take the same lock.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC procedure = nullptr;
  {
    WindowTables& tables = Tables();
    std::lock_guard<std::mutex> guard(tables.mutex);
    auto it = tables.windows.find(window);
    if (it != tables.windows.end()) procedure = it->second.procedure;
  }
  return procedure ? procedure(window, message, wparam, lparam) : 0;
}

// The copy lets the caller work without the lock, but it is a snapshot: another thread may change
// or destroy the window right after. To change a field by its old value, use ChangeWindow, which
// does both under one lock.
bool ReadWindow(HWND window, WindowRecord* record) {
  WindowTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.mutex);
  auto it = tables.windows.find(window);
  if (it == tables.windows.end()) return false;
  *record = it->second;
  return true;
}

bool ChangeWindow(HWND window, const std::function<void(WindowRecord&)>& change) {
  WindowTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.mutex);
  auto it = tables.windows.find(window);
  if (it == tables.windows.end()) return false;
  change(it->second);
  return true;
}

// Gives direct children only. A top-level window whose `parent` is this window is owned by it, not
// its child, and is left out.
std::vector<HWND> ChildWindows(HWND parent) {
  WindowTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.mutex);
  std::vector<HWND> children;
  for (const auto& [window, entry] : tables.windows)
    if (!entry.top_level && entry.parent == parent) children.push_back(window);
  return children;
}

// Returns a copy of the handles, so callers can loop without the lock; a handle may be gone by the
// time it is used.
std::vector<HWND> TopLevelWindows() {
  WindowTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.mutex);
  std::vector<HWND> windows;
  for (const auto& [window, entry] : tables.windows)
    if (entry.top_level) windows.push_back(window);
  return windows;
}

}  // namespace win::ui::internal

extern "C" {

// A class needs the exact structure size, a procedure and a name given as text; an atom cannot
// name a new class. A name that differs from a registered one only in case is a duplicate and
// fails with 0.
ATOM RegisterClassExW(const WNDCLASSEXW* window_class) {
  if (!window_class || window_class->cbSize != sizeof(WNDCLASSEXW) || !window_class->lpfnWndProc ||
      !window_class->lpszClassName || IsAtom(window_class->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.mutex);
  const std::u16string key = ClassKey(window_class->lpszClassName);
  if (tables.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The name is copied before the pointer to the caller's text is cleared below.
  ClassEntry entry{*window_class, std::u16string(win::WideView(window_class->lpszClassName)), tables.next_atom++};
  entry.info.lpszClassName = nullptr;  // the caller's text may go
  entry.info.lpszMenuName = nullptr;
  const ATOM atom = entry.atom;
  tables.classes.emplace(key, std::move(entry));
  return atom;
}

// Windows already made from the class keep working, since CreateWindowExW copied the procedure and
// the class name into their records.
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  WindowTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.mutex);
  const ClassEntry* entry = FindClassLocked(tables, class_name);
  if (!entry) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The key is rebuilt from the entry's own name because `class_name` may be an atom, which
  // ClassKey cannot read.
  tables.classes.erase(ClassKey(entry->name.c_str()));
  return TRUE;
}

// Fills the caller's structure from the table and returns the class's atom, which is never 0 for a
// class just registered from 0xC000 up.
BOOL GetClassInfoExW(HINSTANCE, LPCWSTR class_name, WNDCLASSEXW* window_class) {
  if (!window_class) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WindowTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.mutex);
  const ClassEntry* entry = FindClassLocked(tables, class_name);
  if (!entry) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *window_class = entry->info;
  // The registered copy has a null name, so this points at the table's text, which lasts only
  // until the class is unregistered.
  window_class->lpszClassName = entry->name.c_str();
  return entry->atom;
}

// Checks the class and the parent, then adds the record, all under one lock, so neither can vanish
// in between. The window belongs to the calling thread, which is the one that must run its
// messages and destroy it.
HWND CreateWindowExW(DWORD, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE, LPVOID) {
  HWND window = nullptr;
  // WS_CHILD decides three things below: that a parent is required, that `menu` is read as an id,
  // and that the window is not top-level.
  const bool child = (style & WS_CHILD) != 0;
  {
    WindowTables& tables = Tables();
    std::lock_guard<std::mutex> guard(tables.mutex);
    const ClassEntry* entry = FindClassLocked(tables, class_name);
    if (!entry) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    // A parent or owner has to be in this process's table; a window of another process is refused.
    // A top-level window may have none, a child may not.
    if ((parent && !tables.windows.count(parent)) || (child && !parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    window = reinterpret_cast<HWND>(tables.next_window);
    // Handles only grow, so the map's order is the order of creation, and ChildWindows depends on
    // that. In process 1234 (0x4D2) the first handle is 0x4D200010010 and the next 0x4D200010014.
    tables.next_window += 4;
    win::ui::internal::WindowRecord record;
    record.procedure = entry->info.lpfnWndProc;
    record.thread = GetCurrentThreadId();
    record.top_level = !child;
    record.title = window_name ? window_name : u"";
    record.class_name = entry->name;
    record.style = style;
    // A child's menu argument is its id.
    record.id = child ? static_cast<int>(reinterpret_cast<UINT_PTR>(menu)) : 0;
    record.parent = parent;
    // The record keeps edges, not sizes: x 10 with width 100 gives left 10 and right 110.
    record.rect = RECT{x, y, x + width, y + height};
    record.visible = (style & WS_VISIBLE) != 0;
    tables.windows.emplace(window, std::move(record));
  }
  // The owner's queue, so that messages can reach the window at once.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  // Runs after the lock is released. Children do not need it, since broadcasts and other processes
  // reach top-level windows.
  if (!child) win::ui::internal::EnsureBroadcastListener();
  return window;
}

// Offers this process's windows first, then those of the session's other processes, until the
// callback returns FALSE.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM lparam) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The lists are taken first: the callback may create or destroy windows.
  for (HWND window : win::ui::internal::TopLevelWindows())
    if (!callback(window, lparam)) return TRUE;
  for (const auto& other : win::ui::internal::OtherProcessesWindows())
    if (!callback(other.window, lparam)) return TRUE;
  return TRUE;
}

// A null argument matches anything. The class is compared without case, the title exactly, and
// this process's windows win over another's.
HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  const auto matches = [&](const std::u16string& name, const std::u16string& title) {
    return (!class_name || _wcsicmp(class_name, name.c_str()) == 0) &&
           (!window_name || std::u16string_view(window_name) == title);
  };
  for (HWND window : win::ui::internal::TopLevelWindows()) {
    win::ui::internal::WindowRecord record;
    // The window may have been destroyed since the list was taken; ReadWindow then fails and the
    // search goes on.
    if (win::ui::internal::ReadWindow(window, &record) && matches(record.class_name, record.title)) return window;
  }
  for (const auto& other : win::ui::internal::OtherProcessesWindows())
    if (matches(other.class_name, other.title)) return other.window;
  return nullptr;
}

// Looks in this process's table first and asks the other processes only when the window is not
// there. For an unknown window both the thread and `*process` become 0.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD process) {
  DWORD thread = win::ui::internal::OwnerThread(window);
  DWORD owner = thread ? static_cast<DWORD>(::getpid()) : 0;
  win::ui::internal::OtherWindow other;
  if (!thread && win::ui::internal::FindOtherWindow(window, &other)) thread = other.thread, owner = other.process;
  if (!thread) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  if (process) *process = owner;
  return thread;
}

// Copies at most size - 1 characters and returns how many, without the terminator. An unknown
// window gives an empty text as well as 0, so the buffer can be read either way.
int GetWindowTextW(HWND window, LPWSTR text, int size) {
  std::u16string title;
  {
    WindowTables& tables = Tables();
    // A unique_lock, so that it can be let go by hand before FindOtherWindow asks another process;
    // the table must not stay locked during that.
    std::unique_lock<std::mutex> lock(tables.mutex);
    auto it = tables.windows.find(window);
    win::ui::internal::OtherWindow other;
    if (it != tables.windows.end()) {
      title = it->second.title;
    } else if (lock.unlock(), win::ui::internal::FindOtherWindow(window, &other)) {
      title = std::move(other.title);
    } else {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      if (text && size > 0) text[0] = 0;
      return 0;
    }
  }
  if (!text || size <= 0) return 0;
  // One place is kept for the terminator: "Sample" with size 4 gives "Sam" and returns 3.
  const std::size_t count = std::min<std::size_t>(title.size(), static_cast<std::size_t>(size - 1));
  title.copy(text, count);
  // std::u16string::copy writes no terminator of its own.
  text[count] = 0;
  return static_cast<int>(count);
}

// Only the thread that created the window may destroy it. All windows to go are collected first,
// then erased, and the display hears of it last.
BOOL DestroyWindow(HWND window) {
  WindowTables& tables = Tables();
  std::unique_lock<std::mutex> lock(tables.mutex);
  auto it = tables.windows.find(window);
  if (it == tables.windows.end() || it->second.thread != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Its children and the windows it owns go with it.
  std::vector<HWND> going{window};
  // The list grows while it is walked, so it is indexed rather than iterated. Each pass adds the
  // windows whose parent or owner is the current one: for a dialog with a button and an owned
  // dialog, both are added, then the owned dialog's own children.
  for (std::size_t at = 0; at < going.size(); ++at)
    for (const auto& [other, entry] : tables.windows)
      if (entry.parent == going[at]) going.push_back(other);
  // Read before the loop below erases the record that `it` points to.
  const HWND parent = it->second.top_level ? nullptr : it->second.parent;
  std::vector<HWND> dialogs;
  for (HWND gone : going) {
    auto found = tables.windows.find(gone);
    if (found == tables.windows.end()) continue;
    // Noted before the record goes, because the class name can no longer be read afterwards.
    if (found->second.top_level && found->second.class_name == win::ui::internal::kDialogClass) dialogs.push_back(gone);
    tables.windows.erase(found);
  }
  // The display is told with the table's lock released: it reads windows.
  lock.unlock();
  for (HWND dialog : dialogs) win::ui::internal::RemoveFromDisplay(dialog);
  // A destroyed child leaves its dialog standing, so the dialog is shown again without it.
  if (parent) win::ui::internal::ShowOnDisplay(parent);
  return TRUE;
}

// True also for another process's top-level window, but not for its children, which
// FindOtherWindow does not find.
BOOL IsWindow(HWND window) {
  win::ui::internal::OtherWindow other;
  return win::ui::internal::OwnerThread(window) != 0 || win::ui::internal::FindOtherWindow(window, &other);
}

// The default answer to WM_QUERYENDSESSION is TRUE, which agrees to the session's end; a 0 there
// would refuse it.
LRESULT DefWindowProcW(HWND, UINT message, WPARAM, LPARAM) { return message == WM_QUERYENDSESSION ? TRUE : 0; }

// Without a window the message goes to the calling thread's own queue. Otherwise it goes to the
// owner thread's queue, or through the other process's listener.
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!window) return PostThreadMessageW(GetCurrentThreadId(), message, wparam, lparam);
  const DWORD owner = win::ui::internal::OwnerThread(window);
  if (owner == 0 && win::ui::internal::PostToOtherProcess(window, message, wparam, lparam)) return TRUE;
  if (owner == 0 || !win::ui::internal::PostToThread(owner, window, message, wparam, lparam)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Reaches windows of this process only. The result stays 0 when the owner's thread has no queue.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const DWORD owner = win::ui::internal::OwnerThread(window);
  if (owner == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A window of the calling thread is called directly: queueing to itself and waiting would never
  // end.
  if (owner == GetCurrentThreadId()) return win::ui::internal::CallProcedure(window, message, wparam, lparam);
  LRESULT result = 0;
  // Blocks until the owner's thread has run the procedure, so a caller must hold no lock that the
  // procedure needs.
  win::ui::internal::SendToThread(owner, window, message, wparam, lparam, &result);
  return result;
}

// Null text clears the title. The text is copied before the lock is taken, and the display is told
// after it is released, since it reads the window table.
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  const std::u16string title = text ? text : u"";
  if (win::ui::internal::ChangeWindow(window, [&](auto& record) { record.title = title; })) {
    win::ui::internal::ShowOnDisplay(window);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

// Truncates like GetWindowTextW, and only knows windows of this process.
int GetClassNameW(HWND window, LPWSTR name, int size) {
  win::ui::internal::WindowRecord record;
  if (!win::ui::internal::ReadWindow(window, &record) || !name || size <= 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const std::size_t count = std::min<std::size_t>(record.class_name.size(), static_cast<std::size_t>(size - 1));
  record.class_name.copy(name, count);
  name[count] = 0;
  return static_cast<int>(count);
}

// Answers for the style and the id only; any other index is an invalid parameter.
LONG GetWindowLongW(HWND window, int index) {
  win::ui::internal::WindowRecord record;
  if (!win::ui::internal::ReadWindow(window, &record)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index == GWL_STYLE) return static_cast<LONG>(record.style);
  if (index == GWL_ID) return record.id;
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// Gives the parent of a child and the owner of a top-level window, null when there is neither.
HWND GetParent(HWND window) {
  win::ui::internal::WindowRecord record;
  return win::ui::internal::ReadWindow(window, &record) ? record.parent : nullptr;
}

// Returns whether the window was disabled before, not whether the call worked: enabling a disabled
// window gives TRUE, and an unknown window gives FALSE.
BOOL EnableWindow(HWND window, BOOL enable) {
  bool was_disabled = false;
  if (!win::ui::internal::ChangeWindow(window, [&](auto& record) {
        was_disabled = !record.enabled;
        record.enabled = enable != FALSE;
      }))
    return FALSE;
  win::ui::internal::ShowOnDisplay(window);
  return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  win::ui::internal::WindowRecord record;
  return win::ui::internal::ReadWindow(window, &record) && record.enabled ? TRUE : FALSE;
}

// Returns the earlier visibility. Any command but 0 shows the window.
BOOL ShowWindow(HWND window, int command) {
  bool was_visible = false;
  win::ui::internal::ChangeWindow(window, [&](auto& record) {
    was_visible = record.visible;
    record.visible = command != 0;  // SW_HIDE
    // WS_VISIBLE follows the flag, so that GetWindowLongW and IsWindowVisible agree.
    record.style = record.visible ? record.style | WS_VISIBLE : record.style & ~WS_VISIBLE;
  });
  win::ui::internal::ShowOnDisplay(window);
  return was_visible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  win::ui::internal::WindowRecord record;
  return win::ui::internal::ReadWindow(window, &record) && record.visible ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  win::ui::internal::WindowRecord record;
  if (!rect || !win::ui::internal::ReadWindow(window, &record)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = record.rect;
  return TRUE;
}

// Moves, resizes or both; each SWP flag makes the matching arguments ignored.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
  const bool changed = win::ui::internal::ChangeWindow(window, [&](auto& record) {
    RECT& rect = record.rect;
    // The old size is measured before the corner moves. With SWP_NOSIZE, a window at 10,10 to
    // 110,60 moved to 300,200 keeps 100 by 50 and ends at 400,250.
    const LONG w = (flags & SWP_NOSIZE) ? rect.right - rect.left : width;
    const LONG h = (flags & SWP_NOSIZE) ? rect.bottom - rect.top : height;
    if (!(flags & SWP_NOMOVE)) rect.left = x, rect.top = y;
    rect.right = rect.left + w;
    rect.bottom = rect.top + h;
  });
  if (!changed) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  if (changed) win::ui::internal::ShowOnDisplay(window);
  return changed ? TRUE : FALSE;
}

// Walks a copy of the list, so the callback may create or destroy windows.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lparam) {
  if (!callback) return FALSE;
  for (HWND child : win::ui::internal::ChildWindows(parent))
    if (!callback(child, lparam)) break;
  return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  // Nothing is drawn: any system cursor is a token that is not null.
  return name ? reinterpret_cast<HCURSOR>(0x10003) : nullptr;
}

// The screen is 1280 by 1024 unless the environment gives another size. The variable is read on
// each call, and an index not listed gives 0.
int GetSystemMetrics(int index) {
  constexpr int kTaskBarHeight = 40;
  int width = 1280, height = 1024;
  if (const char* screen = std::getenv("CALVORIX_SCREEN")) {
    int w = 0, h = 0;
    // Both numbers must be there and usable, or the defaults stay for both. The height has to
    // exceed the task bar's, which keeps the maximized height above zero.
    if (std::sscanf(screen, "%dx%d", &w, &h) == 2 && w > 0 && h > kTaskBarHeight) width = w, height = h;
  }
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXMAXIMIZED:
      return width;
    case SM_CYSCREEN:
      return height;
    case SM_CYMAXIMIZED:
      // A maximized window leaves the task bar free: 1024 - 40 = 984 with the default screen.
      return height - kTaskBarHeight;
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    default:
      return 0;
  }
}

BOOL ChangeWindowMessageFilter(UINT /*message*/, DWORD flag) {
  // Every process of a machine runs at one integrity level here, so no
  // message is ever held back; the call only checks what it is asked.
  if (flag != MSGFLT_ADD && flag != MSGFLT_REMOVE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
