// The dialogs on a display (see win/dialogdisplay.h): the display library,
// loaded once when the environment names a display, and the picture of a
// dialog it is handed after each change of the window tree.
//
// The library is looked for beside the platform's own programs and loaded
// through the module loader by its host path. A library that is missing or
// does not answer leaves the dialogs undrawn, as without a display.
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/core/HostCalls.h"
#include "platform/ui/UiInternal.h"
#include "win/dialogdisplay.h"
#include "win/gdi.h"
#include "win/module.h"
#include "win/text.h"

namespace {

using win::ui::IDialogDisplay;
using win::ui::internal::ReadWindow;
using win::ui::internal::WindowRecord;

// The stock dialog font, the one font a control is given here (GDI makes no
// other), is 8 points.
constexpr int kStockFontPoints = 8;

bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

IDialogDisplay* LoadDisplay() {
  const std::filesystem::path folder = win::host::BuiltProgramFolder();
  if (folder.empty()) return nullptr;
  const std::u16string library = win::FromUtf8((folder / win::ui::kDialogDisplayLibrary).string());
  HMODULE module = LoadLibraryW(library.c_str());
  if (!module) return nullptr;
  auto make = reinterpret_cast<win::ui::MakeDialogDisplayFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, win::ui::kMakeDialogDisplay)));
  return make ? make(&PostMessageW) : nullptr;
}

// The library, loaded once by the first that asks: the help window, which
// a program of Qt widgets draws with its own application object, asks
// without a display named; the library then draws only where Qt can.
IDialogDisplay* LoadedDisplay() {
  static std::once_flag once;
  static IDialogDisplay* display = nullptr;
  std::call_once(once, [] { display = LoadDisplay(); });
  return display;
}

IDialogDisplay* Display() { return DisplayNamed() ? LoadedDisplay() : nullptr; }

bool IsDialog(const WindowRecord& record) {
  return record.top_level && record.class_name == win::ui::internal::kDialogClass;
}

win::ui::DisplayedControl ControlOf(HWND window, const WindowRecord& record, const WindowRecord& dialog) {
  using win::ui::internal::EControlData;
  win::ui::DisplayedControl control;
  control.window = window;
  control.id = record.id;
  control.class_name = record.class_name;
  control.text = record.title;
  control.style = record.style;
  control.rect = record.rect;
  control.visible = record.visible;
  control.enabled = record.enabled;
  control.range_low = static_cast<int>(record.data[EControlData::kRangeLow]);
  control.range_high = static_cast<int>(record.data[EControlData::kRangeHigh]);
  control.position = static_cast<int>(record.data[EControlData::kPosition]);
  const bool own_font = record.data[EControlData::kFont] != 0;
  control.face = own_font ? std::u16string(kDefaultGuiFontFace) : dialog.font_face;
  control.points = own_font ? kStockFontPoints : dialog.font_points;
  return control;
}

}  // namespace

namespace win::ui::internal {

void ShowOnDisplay(HWND window) {
  IDialogDisplay* display = Display();
  if (!display) return;
  WindowRecord record;
  if (!ReadWindow(window, &record)) return;
  HWND dialog = window;
  if (!record.top_level) {
    dialog = record.parent;
    if (!ReadWindow(dialog, &record)) return;
  }
  if (!IsDialog(record)) return;
  DisplayedDialog shown;
  shown.window = dialog;
  shown.title = record.title;
  shown.style = record.style;
  shown.rect = record.rect;
  shown.visible = record.visible;
  shown.enabled = record.enabled;
  for (HWND child : ChildWindows(dialog)) {
    WindowRecord control;
    if (ReadWindow(child, &control)) shown.controls.push_back(ControlOf(child, control, record));
  }
  display->Show(shown);
}

void RemoveFromDisplay(HWND dialog) {
  if (IDialogDisplay* display = Display()) display->Remove(dialog);
}

IDialogDisplay* HelpDisplay() { return LoadedDisplay(); }

}  // namespace win::ui::internal
