// The few window-manager facilities that programs without windows call: a
// message queue per thread (PostThreadMessageW, PeekMessageW, GetMessageW,
// the quit message) and MessageBoxW. Implemented by the `ui` module.
//
// A thread's queue is made by its first PeekMessageW or GetMessageW, as on
// Windows; a message posted to a thread without one fails with
// ERROR_INVALID_THREAD_ID. There are no windows here: DispatchMessageW of a
// thread message has no window procedure to call.
#pragma once

#include "win/errors.h"
#include "win/types.h"

using HWND = struct HWND__*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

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
inline constexpr int IDOK = 1;

inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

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
}
