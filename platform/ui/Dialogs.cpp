// The dialog manager (see win/winuser.h): dialogs made from in-memory
// templates, their controls, and the keys a dialog understands.
//
// A template is read within the bytes its own fields announce, never past
// a zero-terminated text's end: the header (style, extended style, item
// count, place), the menu, class and title (each either 0, 0xFFFF and a
// number, or a text), with DS_SETFONT the point size and face, then each
// item on a 4-byte boundary (style, extended style, place, 16-bit id, class
// as an atom or a text, title, creation data). Items become child windows
// of the predefined classes (0x0080 "Button", 0x0082 "Static", or the class
// named, "msctls_progress32" among them), each keeping what its class's
// messages set: a text, a font, a progress bar's range and position.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/ui/UiInternal.h"
#include "win/handles.h"
#include "win/strings.h"

namespace {

using win::ui::internal::ChangeWindow;
using win::ui::internal::kDialogClass;
using win::ui::internal::kFont;
using win::ui::internal::kPosition;
using win::ui::internal::kRangeHigh;
using win::ui::internal::kRangeLow;
using win::ui::internal::ReadWindow;
using win::ui::internal::ShowOnDisplay;
using win::ui::internal::WindowRecord;

constexpr char16_t kButtonClass[] = u"Button";
constexpr char16_t kStaticClass[] = u"Static";
constexpr char16_t kProgressClass[] = u"msctls_progress32";
// A template longer than this is refused: a dialog of the suite is a few
// hundred bytes, and the reader never trusts a count it cannot bound.
constexpr std::size_t kMaxTemplateBytes = 65536;
constexpr WORD kMaxItems = 255;

// Reads a template's fields in order; every read is checked against the
// bound.
class CTemplateReader {
 public:
  CTemplateReader(const BYTE* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}
  bool Word(WORD* value) {
    if (m_at + 2 > m_size) return false;
    *value = static_cast<WORD>(m_bytes[m_at] | m_bytes[m_at + 1] << 8);
    m_at += 2;
    return true;
  }
  bool Dword(DWORD* value) {
    WORD low = 0, high = 0;
    if (!Word(&low) || !Word(&high)) return false;
    *value = low | static_cast<DWORD>(high) << 16;
    return true;
  }
  bool Short(short* value) {
    WORD word = 0;
    if (!Word(&word)) return false;
    *value = static_cast<short>(word);
    return true;
  }
  bool Text(std::u16string* text) {
    text->clear();
    for (WORD c = 0;;) {
      if (!Word(&c)) return false;
      if (c == 0) return true;
      text->push_back(static_cast<char16_t>(c));
    }
  }
  // 0 (none), 0xFFFF and a number, or a text.
  bool NameOrNumber(std::u16string* text, WORD* number) {
    WORD first = 0;
    *number = 0;
    text->clear();
    if (!Word(&first)) return false;
    if (first == 0) return true;
    if (first == 0xFFFF) return Word(number);
    m_at -= 2;
    return Text(text);
  }
  bool Align() {
    m_at = (m_at + 3) & ~std::size_t{3};
    return m_at <= m_size;
  }
  bool Skip(WORD bytes) {
    if (m_at + bytes > m_size) return false;
    m_at += bytes;
    return true;
  }

 private:
  const BYTE* m_bytes;
  std::size_t m_size;
  std::size_t m_at = 0;
};

struct ItemTemplate {
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  WORD id = 0;
  std::u16string class_name;
  std::u16string text;
};

struct DialogTemplate {
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string title;
  std::u16string face;
  WORD points = 0;
  std::vector<ItemTemplate> items;
};

const char16_t* AtomClass(WORD atom) {
  switch (atom) {
    case kDialogClassButton:
      return kButtonClass;
    case kDialogClassStatic:
      return kStaticClass;
    default:
      return nullptr;  // edit, list box ... are not made here
  }
}

bool ReadTemplate(const DLGTEMPLATE* bytes, DialogTemplate* dialog) {
  if (!bytes) return false;
  CTemplateReader reader(reinterpret_cast<const BYTE*>(bytes), kMaxTemplateBytes);
  DWORD extended = 0;
  WORD count = 0, menu_number = 0, class_number = 0;
  std::u16string menu, window_class;
  if (!reader.Dword(&dialog->style) || !reader.Dword(&extended) || !reader.Word(&count) || !reader.Short(&dialog->x) ||
      !reader.Short(&dialog->y) || !reader.Short(&dialog->cx) || !reader.Short(&dialog->cy) ||
      !reader.NameOrNumber(&menu, &menu_number) || !reader.NameOrNumber(&window_class, &class_number) ||
      !reader.Text(&dialog->title))
    return false;
  if (count > kMaxItems) return false;
  if ((dialog->style & DS_SETFONT) && (!reader.Word(&dialog->points) || !reader.Text(&dialog->face))) return false;
  for (WORD i = 0; i < count; ++i) {
    ItemTemplate item;
    WORD atom = 0, data = 0;
    if (!reader.Align() || !reader.Dword(&item.style) || !reader.Dword(&extended) || !reader.Short(&item.x) ||
        !reader.Short(&item.y) || !reader.Short(&item.cx) || !reader.Short(&item.cy) || !reader.Word(&item.id) ||
        !reader.NameOrNumber(&item.class_name, &atom) || !reader.NameOrNumber(&item.text, &data) ||
        !reader.Word(&data) || !reader.Skip(data))
      return false;
    if (item.class_name.empty()) {
      const char16_t* name = AtomClass(atom);
      if (!name) return false;
      item.class_name = name;
    }
    dialog->items.push_back(std::move(item));
  }
  return true;
}

int PixelsX(int units) { return units * kDialogBaseUnitX / 4; }
int PixelsY(int units) { return units * kDialogBaseUnitY / 8; }

// The text messages every window class here answers alike.
bool TextMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  switch (message) {
    case WM_SETTEXT:
      *result = SetWindowTextW(window, reinterpret_cast<LPCWSTR>(lparam));
      return true;
    case WM_GETTEXTLENGTH:
    case WM_GETTEXT: {
      WindowRecord record;
      ReadWindow(window, &record);
      if (message == WM_GETTEXTLENGTH) {
        *result = static_cast<LRESULT>(record.title.size());
        return true;
      }
      auto* out = reinterpret_cast<LPWSTR>(lparam);
      if (!out || wparam == 0) {
        *result = 0;
        return true;
      }
      const std::size_t count = std::min<std::size_t>(record.title.size(), wparam - 1);
      record.title.copy(out, count);
      out[count] = 0;
      *result = static_cast<LRESULT>(count);
      return true;
    }
    case WM_SETFONT:
      ChangeWindow(window, [&](WindowRecord& record) { record.data[kFont] = static_cast<LONG_PTR>(wparam); });
      ShowOnDisplay(window);
      *result = 0;
      return true;
    case WM_GETFONT: {
      WindowRecord record;
      ReadWindow(window, &record);
      *result = record.data[kFont];
      return true;
    }
    default:
      return false;
  }
}

LRESULT StaticProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (TextMessage(window, message, wparam, lparam, &result)) return result;
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT ButtonProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (TextMessage(window, message, wparam, lparam, &result)) return result;
  if (message == BM_CLICK) {
    // A disabled button does not click.
    WindowRecord record;
    if (ReadWindow(window, &record) && record.enabled && record.parent)
      SendMessageW(record.parent, WM_COMMAND, MakeWParam(static_cast<WORD>(record.id), BN_CLICKED),
                   reinterpret_cast<LPARAM>(window));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT ProgressProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (TextMessage(window, message, wparam, lparam, &result)) return result;
  switch (message) {
    case PBM_SETRANGE:  // low and high words of lParam; the previous range
      ChangeWindow(window, [&](WindowRecord& record) {
        result = MakeWParam(static_cast<WORD>(record.data[kRangeLow]), static_cast<WORD>(record.data[kRangeHigh]));
        record.data[kRangeLow] = LoWord(static_cast<UINT_PTR>(lparam));
        record.data[kRangeHigh] = HiWord(static_cast<UINT_PTR>(lparam));
      });
      ShowOnDisplay(window);
      return result;
    case PBM_SETPOS:  // the previous position; kept within the range
      ChangeWindow(window, [&](WindowRecord& record) {
        result = record.data[kPosition];
        record.data[kPosition] =
            std::clamp<LONG_PTR>(static_cast<LONG_PTR>(wparam), record.data[kRangeLow], record.data[kRangeHigh]);
      });
      ShowOnDisplay(window);
      return result;
    case PBM_GETRANGE: {
      WindowRecord record;
      ReadWindow(window, &record);
      return wparam ? record.data[kRangeLow] : record.data[kRangeHigh];
    }
    case PBM_GETPOS: {
      WindowRecord record;
      ReadWindow(window, &record);
      return record.data[kPosition];
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

LRESULT DialogProcedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowRecord record;
  if (!ReadWindow(dialog, &record)) return 0;
  if (record.dialog_procedure && record.dialog_procedure(dialog, message, wparam, lparam)) {
    // What the procedure answered for WM_INITDIALOG is not a result; for
    // the rest its handled messages answer TRUE.
    return TRUE;
  }
  return DefDlgProcW(dialog, message, wparam, lparam);
}

// The predefined classes, registered once per process.
void RegisterDialogClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::pair<const char16_t*, WNDPROC> classes[] = {{kDialogClass, &DialogProcedure},
                                                           {kButtonClass, &ButtonProcedure},
                                                           {kStaticClass, &StaticProcedure},
                                                           {kProgressClass, &ProgressProcedure}};
    for (const auto& [name, procedure] : classes) {
      WNDCLASSEXW info{};
      info.cbSize = sizeof info;
      info.lpfnWndProc = procedure;
      info.lpszClassName = name;
      RegisterClassExW(&info);
    }
  });
}

// Makes the dialog and its items and runs WM_INITDIALOG; null on a bad
// template.
HWND MakeDialog(LPCDLGTEMPLATEW dialog_template, HWND owner, DLGPROC procedure, LPARAM init_param) {
  DialogTemplate parsed;
  if (!ReadTemplate(dialog_template, &parsed)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RegisterDialogClasses();
  // The template's place is counted from the owner's corner, unless it
  // says it is the screen's.
  RECT origin{0, 0, 0, 0};
  if (owner && !(parsed.style & DS_ABSALIGN)) GetWindowRect(owner, &origin);
  // Made hidden; shown after WM_INITDIALOG when its style asks for it.
  HWND dialog = CreateWindowExW(0, kDialogClass, parsed.title.c_str(), parsed.style & ~WS_VISIBLE & ~WS_CHILD,
                                origin.left + PixelsX(parsed.x), origin.top + PixelsY(parsed.y), PixelsX(parsed.cx),
                                PixelsY(parsed.cy), owner, nullptr, nullptr, nullptr);
  if (!dialog) return nullptr;
  ChangeWindow(dialog, [&](WindowRecord& record) {
    record.dialog_procedure = procedure;
    record.font_face = parsed.face;
    record.font_points = parsed.points;
  });
  HWND first = nullptr;
  for (const ItemTemplate& item : parsed.items) {
    HWND control = CreateWindowExW(0, item.class_name.c_str(), item.text.c_str(), item.style | WS_CHILD,
                                   PixelsX(item.x), PixelsY(item.y), PixelsX(item.cx), PixelsY(item.cy), dialog,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), nullptr, nullptr);
    if (!control) {
      DestroyWindow(dialog);
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    if (!first) first = control;
  }
  SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init_param);
  WindowRecord record;
  if (!ReadWindow(dialog, &record)) return nullptr;
  if ((parsed.style & WS_VISIBLE) && !record.dialog_ended) ShowWindow(dialog, 1);
  return dialog;
}

// The id that Enter presses: the dialog's visible default push button, or IDOK.
int DefaultButton(HWND dialog) {
  for (HWND control : win::ui::internal::ChildWindows(dialog)) {
    WindowRecord record;
    if (ReadWindow(control, &record) && _wcsicmp(record.class_name.c_str(), kButtonClass) == 0 &&
        (record.style & 0xF) == BS_DEFPUSHBUTTON)
      return record.id;
  }
  return IDOK;
}

}  // namespace

extern "C" {

HWND CreateDialogIndirectParamW(HINSTANCE, LPCDLGTEMPLATEW dialog_template, HWND owner, DLGPROC procedure,
                                LPARAM init_param) {
  HWND dialog = MakeDialog(dialog_template, owner, procedure, init_param);
  WindowRecord record;
  // A dialog its procedure ended while starting is no dialog.
  if (dialog && ReadWindow(dialog, &record) && record.dialog_ended) {
    DestroyWindow(dialog);
    return nullptr;
  }
  return dialog;
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE, LPCDLGTEMPLATEW dialog_template, HWND owner, DLGPROC procedure,
                                LPARAM init_param) {
  HWND dialog = MakeDialog(dialog_template, owner, procedure, init_param);
  if (!dialog) return -1;
  // The owner waits while the dialog is up.
  const bool owner_enabled = owner && IsWindowEnabled(owner);
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(dialog, 1);
  WindowRecord record;
  MSG msg;
  while (ReadWindow(dialog, &record) && !record.dialog_ended) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The quit message is for the thread's own loop, after this one.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  const INT_PTR result = record.dialog_ended ? record.dialog_result : IDCANCEL;
  if (owner) EnableWindow(owner, owner_enabled ? TRUE : FALSE);
  DestroyWindow(dialog);
  return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  const bool known = ChangeWindow(dialog, [&](WindowRecord& record) {
    record.dialog_ended = true;
    record.dialog_result = result;
  });
  if (!known) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ShowWindow(dialog, 0);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  for (HWND control : win::ui::internal::ChildWindows(dialog))
    if (GetDlgCtrlID(control) == id) return control;
  SetLastError(ERROR_INVALID_DLG_ITEM);
  return nullptr;
}

int GetDlgCtrlID(HWND control) {
  WindowRecord record;
  return ReadWindow(control, &record) && !record.top_level ? record.id : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? static_cast<BOOL>(SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text))) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size) {
  HWND control = GetDlgItem(dialog, id);
  if (!control || size <= 0) return 0;
  return static_cast<UINT>(
      SendMessageW(control, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SendMessageW(control, message, wparam, lparam) : 0;
}

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  if (!msg || !dialog || !IsWindow(dialog)) return FALSE;
  const bool ours = msg->hwnd == dialog || (msg->hwnd && GetParent(msg->hwnd) == dialog);
  if (!ours) return FALSE;
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    const int id = msg->wParam == VK_RETURN ? DefaultButton(dialog) : IDCANCEL;
    HWND button = msg->wParam == VK_RETURN ? GetDlgItem(dialog, id) : nullptr;
    // Enter on a disabled default button does nothing.
    if (button && !IsWindowEnabled(button)) return TRUE;
    SendMessageW(dialog, WM_COMMAND, MakeWParam(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
    return TRUE;
  }
  DispatchMessageW(msg);
  return TRUE;
}

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  switch (message) {
    case WM_CLOSE:  // the close box
      SendMessageW(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
      return 0;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE) SendMessageW(dialog, WM_CLOSE, 0, 0);
      return 0;
    default:
      if (TextMessage(dialog, message, wparam, lparam, &result)) return result;
      return DefWindowProcW(dialog, message, wparam, lparam);
  }
}

}  // extern "C"
