// A second process for the cross-process window tests: owns one top-level
// window titled by its first argument, says "ready" on its standard output
// once the window can be reached, and ends with exit code 7 when the window
// is asked to close (CWindowOwnerProcess in the test support) (WM_CLOSE, or WM_ENDSESSION that says the session ends).
#include <cstdio>
#include <cstring>
#include <string>

#include "win/text.h"
#include "win/winuser.h"

namespace {

constexpr int kClosedByMessage = 7;

LRESULT Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE || (message == WM_ENDSESSION && wparam)) {
    DestroyWindow(window);
    PostQuitMessage(kClosedByMessage);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  info.lpfnWndProc = &Procedure;
  info.lpszClassName = u"WindowOwnerTestWnd";
  if (!RegisterClassExW(&info)) return 3;
  const std::u16string title = win::FromUtf8(argv[1]);
  HWND window = CreateWindowExW(0, u"WindowOwnerTestWnd", title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
  if (!window) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  MSG msg;
  int got = 0;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) DispatchMessageW(&msg);
  return got == 0 ? static_cast<int>(msg.wParam) : 5;
}
