// The dialog manager: a template's items become the dialog's window tree,
// the dialog procedure gets its messages (WM_INITDIALOG with its
// parameter, WM_COMMAND from buttons, Enter, Escape and the close box),
// a modal dialog returns what EndDialog gave, and a bad template makes no
// dialog. A display named that does not answer changes none of it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "win/gdi.h"
#include "win/handles.h"
#include "win/winuser.h"

namespace {

// Prepares the environment variables once before the first test and removes the folder after the
// last one.
class CDialogPrefixEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so `m_folder` must be a writable array and holds
    // the real name from here on.
    ASSERT_NE(::mkdtemp(m_folder), nullptr);
    ::setenv("CALVORIX_PREFIX", m_folder, 1);
    // A display is named that does not answer: the display library is
    // loaded, draws nothing, and the window trees work as without one.
    ::setenv("DISPLAY", ":65000", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

 private:
  char m_folder[32] = "/tmp/cvx-dlg-XXXXXX";
};

// Registered while static objects are initialized, before the tests are run. GoogleTest owns the
// object and deletes it; the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const g_dialog_environment =
    ::testing::AddGlobalTestEnvironment(new CDialogPrefixEnvironment());

// A template built field by field, as a program writes one.
class CTemplate {
 public:
  // Writes the header: style, extended style, item count, place and size, empty menu and class,
  // then the title. The count is written as given, so it must match the items appended later. The
  // font follows only with DS_SETFONT, as a reader expects it exactly then.
  CTemplate(DWORD style, WORD items, const std::u16string& title) {
    Dword(style), Dword(0), Word(items), Word(10), Word(10), Word(140), Word(60), Word(0), Word(0), Text(title);
    if (style & DS_SETFONT) Word(10), Text(u"MS Shell Dlg");
  }
  CTemplate& Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom, const std::u16string& text) {
    // Each item starts on a DWORD boundary. In the sample the header ends at word 32 and needs no
    // padding; the "Label:" item takes 19 words and ends at 51, so a zero word puts the next one
    // at 52.
    Align();
    Dword(style), Dword(0), Word(x), Word(y), Word(cx), Word(cy), Word(id), Word(0xFFFF), Word(atom), Text(text),
        Word(0);
    return *this;
  }
  // The class is written as text here, where Item writes 0xFFFF and an atom. Place and size are
  // fixed and the text is empty.
  CTemplate& NamedItem(DWORD style, WORD id, const std::u16string& class_name) {
    Align();
    Dword(style), Dword(0), Word(5), Word(30), Word(130), Word(12), Word(id), Text(class_name), Text(u""), Word(0);
    return *this;
  }
  // Points into the vector, so it holds only while this object lives and nothing more is appended.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }
  std::vector<WORD>& Words() { return m_words; }

 private:
  void Word(WORD value) { m_words.push_back(value); }
  // The low word goes first, as a little-endian DWORD lies in memory: 0x00010002 becomes 0x0002,
  // 0x0001.
  void Dword(DWORD value) { Word(static_cast<WORD>(value & 0xFFFF)), Word(static_cast<WORD>(value >> 16)); }
  void Text(const std::u16string& text) {
    for (char16_t c : text) Word(c);
    Word(0);
  }
  // Two words make a DWORD, so an odd count of words is the unaligned case.
  void Align() {
    if (m_words.size() % 2) Word(0);
  }
  std::vector<WORD> m_words;
};

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Its Cancel button has the id 207 rather than IDCANCEL, so a test can tell a click on the button
// from a command made by Escape or the close box.
CTemplate SampleTemplate(DWORD style = kDialogStyle) {
  CTemplate made(style, 4, u"Sample");
  made.Item(kChild, 5, 5, 130, 10, 300, kDialogClassStatic, u"Label:")
      .Item(kChild | BS_DEFPUSHBUTTON, 10, 43, 50, 12, 204, kDialogClassButton, u"&Install")
      .Item(kChild, 75, 43, 50, 12, 207, kDialogClassButton, u"&Cancel")
      .NamedItem(kChild | WS_BORDER, 203, u"msctls_progress32");
  return made;
}

struct SeenDialogMessage {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
// Global because a dialog procedure is a plain function with no place for a test's own state. Each
// test that checks it clears it first.
std::vector<SeenDialogMessage> g_dialog_seen;

// Records the two messages the tests look at and never ends the dialog, so one dialog can serve
// several cases.
INT_PTR RecordingDialogProcedure(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG || message == WM_COMMAND) {
    g_dialog_seen.push_back({message, wparam, lparam});
    return TRUE;
  }
  return FALSE;
}

// GetWindowTextW writes an empty string for an unknown window, so the buffer always holds a
// terminated text.
std::u16string Text(HWND window) {
  char16_t text[256];
  GetWindowTextW(window, text, 256);
  return text;
}

// Meant for a window that exists, since GetClassNameW leaves the buffer as it was when it fails.
std::u16string ClassName(HWND window) {
  char16_t name[64];
  GetClassNameW(window, name, 64);
  return name;
}

TEST(DialogTest, TheTemplateBecomesTheWindowTree) {
  g_dialog_seen.clear();
  CTemplate made = SampleTemplate(kDialogStyle | WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, made.Get(), nullptr, &RecordingDialogProcedure, 1234);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Text(dialog), u"Sample");
  EXPECT_EQ(ClassName(dialog), u"#32770");
  EXPECT_TRUE(IsWindowVisible(dialog));
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(dialog, &rect));
  // Templates measure in dialog units: a quarter of the horizontal base unit across, an eighth of
  // the vertical one down.
  EXPECT_EQ(rect.right - rect.left, 140 * kDialogBaseUnitX / 4);
  EXPECT_EQ(rect.bottom - rect.top, 60 * kDialogBaseUnitY / 8);

  struct Expected {
    int id;
    const char16_t* class_name;
    const char16_t* text;
    DWORD style;
  };
  const Expected items[] = {{300, u"Static", u"Label:", kChild},
                            {204, u"Button", u"&Install", kChild | BS_DEFPUSHBUTTON},
                            {207, u"Button", u"&Cancel", kChild},
                            {203, u"msctls_progress32", u"", kChild | WS_BORDER}};
  std::vector<HWND> children;
  // A lambda without captures can serve as the callback, so the list travels through the LPARAM.
  // The comma expression returns TRUE after the push, which keeps the enumeration going.
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM list) { return reinterpret_cast<std::vector<HWND>*>(list)->push_back(child), TRUE; },
      reinterpret_cast<LPARAM>(&children));
  ASSERT_EQ(children.size(), 4u);
  // Comparing by index works because children are listed in creation order, which must be the
  // template's order.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(GetDlgCtrlID(children[i]), items[i].id);
    EXPECT_EQ(GetDlgItem(dialog, items[i].id), children[i]);
    EXPECT_EQ(ClassName(children[i]), items[i].class_name);
    EXPECT_EQ(Text(children[i]), items[i].text);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(children[i], GWL_STYLE)), items[i].style);
    EXPECT_EQ(GetParent(children[i]), dialog);
  }
  ASSERT_FALSE(g_dialog_seen.empty());
  // WM_INITDIALOG has to come before any command and carry the creation parameter.
  EXPECT_EQ(g_dialog_seen[0].message, WM_INITDIALOG);
  EXPECT_EQ(g_dialog_seen[0].lparam, 1234);

  // What the controls keep: texts, a font, the progress bar's range and
  // position (held within the range).
  EXPECT_TRUE(SetDlgItemTextW(dialog, 300, u"Two\nlines"));
  char16_t text[32];
  // The count leaves out the terminator: 3 + 1 + 5 characters.
  EXPECT_EQ(GetDlgItemTextW(dialog, 300, text, 32), 9u);
  EXPECT_EQ(std::u16string(text), u"Two\nlines");
  HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
  SendDlgItemMessageW(dialog, 300, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  EXPECT_EQ(SendDlgItemMessageW(dialog, 300, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
  // The range travels in one LPARAM, the low limit in its low word and the high limit in its high
  // word.
  SendDlgItemMessageW(dialog, 203, PBM_SETRANGE, 0, static_cast<LPARAM>(MakeWParam(0, 100)));
  SendDlgItemMessageW(dialog, 203, PBM_SETPOS, 40, 0);
  EXPECT_EQ(SendDlgItemMessageW(dialog, 203, PBM_GETPOS, 0, 0), 40);
  SendDlgItemMessageW(dialog, 203, PBM_SETPOS, 400, 0);
  EXPECT_EQ(SendDlgItemMessageW(dialog, 203, PBM_GETPOS, 0, 0), 100);
  // FALSE asks for the high limit; TRUE would ask for the low one.
  EXPECT_EQ(SendDlgItemMessageW(dialog, 203, PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(GetDlgItem(dialog, 999), nullptr);

  // The stock font's face through a device context.
  HDC dc = GetDC(nullptr);
  HGDIOBJ before = SelectObject(dc, font);
  char16_t face[260];
  EXPECT_EQ(GetTextFaceW(dc, 260, face), 13);
  EXPECT_EQ(std::u16string(face), kDefaultGuiFontFace);
  // The former font is selected back before the device context is released, as GDI expects.
  SelectObject(dc, before);
  ReleaseDC(nullptr, dc);

  // A modeless dialog ended is hidden, not destroyed.
  EXPECT_TRUE(EndDialog(dialog, 7));
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_TRUE(DestroyWindow(dialog));
  EXPECT_FALSE(IsWindow(dialog));
  // Destroying the dialog must have taken its children along.
  EXPECT_FALSE(IsWindow(children[0]));
}

// Runs each input through a message loop like a program's and expects exactly one WM_COMMAND with
// the right id.
TEST(DialogTest, KeysButtonsAndTheCloseBoxSendTheirCommands) {
  CTemplate made = SampleTemplate();
  HWND dialog = CreateDialogIndirectParamW(nullptr, made.Get(), nullptr, &RecordingDialogProcedure, 0);
  ASSERT_NE(dialog, nullptr);
  struct Case {
    const char* what;
    UINT message;
    WPARAM wparam;
    bool to_button;  // posted to the Cancel button rather than the dialog
    WORD id;
  };
  const Case cases[] = {
      {"Enter presses the default button", WM_KEYDOWN, VK_RETURN, false, 204},
      {"Escape", WM_KEYDOWN, VK_ESCAPE, false, IDCANCEL},
      {"Escape in a control", WM_KEYDOWN, VK_ESCAPE, true, IDCANCEL},
      {"the close box", WM_SYSCOMMAND, SC_CLOSE, false, IDCANCEL},
      {"a click", BM_CLICK, 0, true, 207},
  };
  for (const Case& c : cases) {
    g_dialog_seen.clear();
    // A key normally arrives at the control that has the focus, so one case posts Escape to the
    // button and still expects the dialog's command.
    HWND target = c.to_button ? GetDlgItem(dialog, 207) : dialog;
    // Posted rather than sent, because IsDialogMessageW only sees what comes out of the queue.
    ASSERT_TRUE(PostMessageW(target, c.message, c.wparam, 0));
    MSG msg;
    // Empties the queue before the check, so nothing is left over for the next case. What
    // IsDialogMessageW does not take is dispatched to its window.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      if (!IsDialogMessageW(dialog, &msg)) DispatchMessageW(&msg);
    // Exactly one: a message handled both by IsDialogMessageW and by the window would show up as
    // two.
    ASSERT_EQ(g_dialog_seen.size(), 1u) << c.what;
    EXPECT_EQ(g_dialog_seen[0].message, WM_COMMAND) << c.what;
    EXPECT_EQ(LoWord(g_dialog_seen[0].wparam), c.id) << c.what;
  }
  // A disabled button does not click, and Enter does not press it.
  EnableWindow(GetDlgItem(dialog, 204), FALSE);
  g_dialog_seen.clear();
  SendDlgItemMessageW(dialog, 204, BM_CLICK, 0, 0);
  MSG key{dialog, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
  // The key counts as handled although no button was pressed, so a program's loop would not
  // dispatch it again.
  EXPECT_TRUE(IsDialogMessageW(dialog, &key));
  EXPECT_TRUE(g_dialog_seen.empty());
  DestroyWindow(dialog);
}

// Ends its dialog with the id of the first command. The creation parameter is the key to press, so
// one procedure serves both ways of ending.
INT_PTR EndingProcedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      // The user's key arrives once the modal loop runs.
      PostMessageW(dialog, WM_KEYDOWN, static_cast<WPARAM>(lparam), 0);
      return TRUE;
    case WM_COMMAND:
      EndDialog(dialog, LoWord(wparam));
      return TRUE;
    default:
      return FALSE;
  }
}

// Escape yields IDCANCEL, and Enter yields 204, the default button's id, each passed through
// EndDialog to the caller.
TEST(DialogTest, AModalDialogReturnsWhatEndedIt) {
  CTemplate made = SampleTemplate();
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, made.Get(), nullptr, &EndingProcedure, VK_ESCAPE), IDCANCEL);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, made.Get(), nullptr, &EndingProcedure, VK_RETURN), 204);
  // Nothing of the dialogs is left.
  std::vector<HWND> left;
  EnumWindows([](HWND w, LPARAM list) { return reinterpret_cast<std::vector<HWND>*>(list)->push_back(w), TRUE; },
              reinterpret_cast<LPARAM>(&left));
  // The list covers the whole process, so tests run earlier must have destroyed their dialogs too.
  EXPECT_TRUE(left.empty());
}

TEST(DialogTest, ADisplayThatDoesNotAnswerLeavesTheDialogsUndrawn) {
  CTemplate made = SampleTemplate(kDialogStyle | WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, made.Get(), nullptr, &RecordingDialogProcedure, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(SetDlgItemTextW(dialog, 300, u"Shown"));
  const char* bin = std::getenv("CALVORIX_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string library = std::string(bin) + "/libplatform_dialog_display.so";
  // RTLD_NOLOAD returns a handle only for a library that is already loaded, so a result that is
  // not null shows that the dialog code loaded it, not this test.
  void* loaded = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(loaded, nullptr) << "the display library was asked";
  // A successful dlopen adds a reference even with RTLD_NOLOAD, so it is given back.
  if (loaded) ::dlclose(loaded);
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_TRUE(DestroyWindow(dialog));
}

TEST(DialogTest, AnOwnedDialogIsPlacedFromItsOwnersCorner) {
  CTemplate owner_template = SampleTemplate();
  HWND owner = CreateDialogIndirectParamW(nullptr, owner_template.Get(), nullptr, &RecordingDialogProcedure, 0);
  ASSERT_NE(owner, nullptr);
  // SWP_NOSIZE makes the two zeros ignored; the owner keeps its size and only its corner moves to
  // 300,200.
  ASSERT_TRUE(SetWindowPos(owner, nullptr, 300, 200, 0, 0, SWP_NOSIZE));
  struct Case {
    HWND owner;
    DWORD style;
    LONG left, top;
  };
  // The sample's own place, 10 by 10 dialog units, in pixels.
  const LONG x = 10 * kDialogBaseUnitX / 4, y = 10 * kDialogBaseUnitY / 8;
  // An owned dialog adds the owner's corner to its place. DS_ABSALIGN turns that off, and without
  // an owner there is nothing to add, so the last two cases land on the same point.
  const Case cases[] = {{owner, kDialogStyle, 300 + x, 200 + y},
                        {owner, kDialogStyle | DS_ABSALIGN, x, y},
                        {nullptr, kDialogStyle, x, y}};
  for (const Case& c : cases) {
    CTemplate made = SampleTemplate(c.style);
    HWND dialog = CreateDialogIndirectParamW(nullptr, made.Get(), c.owner, &RecordingDialogProcedure, 0);
    ASSERT_NE(dialog, nullptr);
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(dialog, &rect));
    EXPECT_EQ(rect.left, c.left) << c.style << (c.owner ? " owned" : "");
    EXPECT_EQ(rect.top, c.top) << c.style << (c.owner ? " owned" : "");
    DestroyWindow(dialog);
  }
  DestroyWindow(owner);
}

TEST(DialogTest, ABadTemplateMakesNoDialog) {
  // An item of a class by atom that is not made here; more items than a
  // dialog may have; no template.
  CTemplate unknown(kDialogStyle, 1, u"Bad");
  unknown.Item(kChild, 0, 0, 10, 10, 1, 0x0081, u"edit");
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, unknown.Get(), nullptr, &RecordingDialogProcedure, 0), nullptr);
  CTemplate too_many = SampleTemplate();
  // Style and extended style fill words 0 to 3, which makes the count word 4.
  too_many.Words()[4] = 300;  // the item count, over the limit
  // A modal call reports failure as -1, distinct from the command ids a dialog ends with; a
  // modeless one gives a null window.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, too_many.Get(), nullptr, &RecordingDialogProcedure, 0), -1);
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, nullptr, nullptr, &RecordingDialogProcedure, 0), nullptr);
}

}  // namespace
