// HtmlHelpW: the HTML Help control's help window. The platform checks the
// file and keeps the window's handle, one per file, so that a second call
// brings the same window forward as on Windows; the window itself, its
// contents and its pages are drawn by the display library, which reads the
// file with chmlib (win/dialogdisplay.h).
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/ui/UiInternal.h"
#include "win/dialogdisplay.h"
#include "win/fs.h"
#include "win/htmlhelp.h"

namespace {

// The class of the help window's handle; its messages go nowhere else.
constexpr char16_t kHelpWindowClass[] = u"HH Parent";

struct HelpWindows {
  std::mutex mutex;
  std::map<std::filesystem::path, HWND> by_file;
};

HelpWindows& Windows() {
  static HelpWindows* windows = new HelpWindows();
  return *windows;
}

HWND MakeHelpWindow() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = &DefWindowProcW;
    info.lpszClassName = kHelpWindowClass;
    RegisterClassExW(&info);
  });
  return CreateWindowExW(0, kHelpWindowClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" {

HWND HtmlHelpW(HWND, LPCWSTR file, UINT command, DWORD_PTR data) {
  if (command != HH_DISPLAY_TOPIC || data != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const DWORD attributes = file ? GetFileAttributesW(file) : INVALID_FILE_ATTRIBUTES;
  std::filesystem::path host;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      win::fs::HostPathOf(file, &host) != ERROR_SUCCESS) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  win::ui::IDialogDisplay* display = win::ui::internal::HelpDisplay();
  if (!display) {
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  std::error_code ec;
  const std::filesystem::path key = std::filesystem::weakly_canonical(host, ec);
  if (!display->ShowHelp(host.string())) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  HelpWindows& windows = Windows();
  std::lock_guard<std::mutex> guard(windows.mutex);
  HWND& window = windows.by_file[ec ? host : key];
  if (!window) window = MakeHelpWindow();
  return window;
}

}  // extern "C"
