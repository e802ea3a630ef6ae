// What the update server's dialog tests look for in the process's windows:
// a visible top-level window by title (it may belong to another thread, so
// it is waited for with a generous bound) and an item's text.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "win/winuser.h"

// The first visible top-level window titled `title` other than `other_than`.
inline HWND WaitForVisibleWindow(const std::u16string& title, HWND other_than = nullptr) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    struct Search {
      std::u16string title;
      HWND other;
      HWND found = nullptr;
    } search{title, other_than};
    EnumWindows(
        [](HWND window, LPARAM parameter) {
          auto* wanted = reinterpret_cast<Search*>(parameter);
          char16_t text[128];
          GetWindowTextW(window, text, 128);
          if (window == wanted->other || wanted->title != text || !IsWindowVisible(window)) return TRUE;
          wanted->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

inline std::u16string ItemText(HWND dialog, int id) {
  char16_t text[256] = {};
  GetDlgItemTextW(dialog, id, text, 256);
  return text;
}
