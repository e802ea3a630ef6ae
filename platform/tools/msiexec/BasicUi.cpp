// The basic interface's window (see BasicUi.h): an in-memory dialog
// template of five items, centred in the screen's work area, made and
// served by the window's own thread. The run's thread sends it each
// action's text and progress; the messages the display posts (Cancel among
// them) are handled as they come.
#include "platform/tools/msiexec/BasicUi.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "win/sync.h"
#include "win/text.h"

namespace {

constexpr short kWidth = 260, kHeight = 88;  // dialog units
constexpr short kButtonWidth = 50, kButtonHeight = 14;
constexpr WORD kRangeTop = 1000;

// A thread message from the run's thread to the window's: everything
// before it has been handled; lParam the event to set.
constexpr UINT kDrainedMessage = WM_APP + 1;

// Windows Installer's own texts of the standard actions a package runs.
const std::map<std::string, std::u16string>& StandardActionTexts() {
  static const std::map<std::string, std::u16string> texts = {
      {"CostInitialize", u"Computing space requirements"},
      {"FileCost", u"Computing space requirements"},
      {"CostFinalize", u"Computing space requirements"},
      {"InstallValidate", u"Validating install"},
      {"InstallInitialize", u"Preparing to install"},
      {"RemoveExistingProducts", u"Removing applications"},
      {"StopServices", u"Stopping services"},
      {"DeleteServices", u"Deleting services"},
      {"RemoveRegistryValues", u"Removing system registry values"},
      {"RemoveFiles", u"Removing files"},
      {"RemoveFolders", u"Removing folders"},
      {"CreateFolders", u"Creating folders"},
      {"InstallFiles", u"Copying new files"},
      {"WriteRegistryValues", u"Writing system registry values"},
      {"SelfRegModules", u"Registering modules"},
      {"SelfUnregModules", u"Unregistering modules"},
      {"InstallServices", u"Installing new services"},
      {"StartServices", u"Starting services"},
      {"RegisterProduct", u"Registering product"},
      {"PublishProduct", u"Publishing product information"},
      {"UnpublishProduct", u"Unpublishing product information"},
      {"InstallFinalize", u"Finishing the installation"},
  };
  return texts;
}

// A template written word by word: header, font, then each item on a
// 4-byte boundary (the classic layout the dialog manager reads).
class CTemplateWords {
 public:
  void Header(DWORD style, WORD items, short x, short y, const std::u16string& title) {
    Dword(style), Dword(0), Word(items), Word(x), Word(y), Word(kWidth), Word(kHeight), Word(0), Word(0), Text(title);
    Word(9), Text(u"MS Shell Dlg");
  }
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, const std::u16string& class_name,
            const std::u16string& text) {
    if (m_words.size() % 2) Word(0);
    Dword(style), Dword(0), Word(x), Word(y), Word(cx), Word(cy), Word(id), Text(class_name), Text(text), Word(0);
  }
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom, const std::u16string& text) {
    if (m_words.size() % 2) Word(0);
    Dword(style), Dword(0), Word(x), Word(y), Word(cx), Word(cy), Word(id), Word(0xFFFF), Word(atom), Text(text),
        Word(0);
  }
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

 private:
  void Word(WORD value) { m_words.push_back(value); }
  void Dword(DWORD value) { Word(static_cast<WORD>(value & 0xFFFF)), Word(static_cast<WORD>(value >> 16)); }
  void Text(const std::u16string& text) {
    for (char16_t c : text) Word(c);
    Word(0);
  }
  std::vector<WORD> m_words;
};

// The window of each interface, for its procedure: the dialog manager hands
// the object over only with WM_INITDIALOG.
// Each interface's window thread reaches it; the lock keeps two of them
// (a process with two) apart.
std::mutex g_interfacesLock;
std::map<HWND, CBasicUi*>& Interfaces() {
  static std::map<HWND, CBasicUi*> interfaces;
  return interfaces;
}
CBasicUi* InterfaceOf(HWND dialog) {
  std::lock_guard<std::mutex> guard(g_interfacesLock);
  const auto it = Interfaces().find(dialog);
  return it == Interfaces().end() ? nullptr : it->second;
}

bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

}  // namespace

std::u16string CBasicUi::ActionText(const std::string& action) const {
  if (const auto own = m_texts.find(action); own != m_texts.end() && !own->second.empty()) return own->second;
  const auto& texts = StandardActionTexts();
  const auto it = texts.find(action);
  return it != texts.end() ? it->second : win::FromUtf8(action);
}

INT_PTR CBasicUi::Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    std::lock_guard<std::mutex> guard(g_interfacesLock);
    Interfaces()[dialog] = reinterpret_cast<CBasicUi*>(lparam);
    return TRUE;
  }
  // Cancel, Escape and the close box all come as IDCANCEL. The run ends
  // before its next action, so the button goes grey at once: a second
  // press would change nothing.
  if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
    if (CBasicUi* ui = InterfaceOf(dialog)) {
      ui->m_cancelled = true;
      SetEvent(ui->m_cancelEvent);
    }
    EnableWindow(GetDlgItem(dialog, kCancel), FALSE);
    return TRUE;
  }
  return FALSE;
}

bool CBasicUi::Cancelled() {
  if (!m_dialog) return false;
  // A round through the window thread's queue: input the display posted
  // before this call is handled first.
  HANDLE drained = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (drained && PostThreadMessageW(m_threadId, kDrainedMessage, 0, reinterpret_cast<LPARAM>(drained))) {
    const HANDLE waits[2] = {drained, m_thread};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  }
  if (drained) CloseHandle(drained);
  return m_cancelled;
}

CBasicUi::CBasicUi(const std::string& ui_level, const std::string& product_name, ActionTexts texts)
    : m_texts(std::move(texts)) {
  if (ui_level != "3" && ui_level != "4" && ui_level != "5") return;
  if (!DisplayNamed()) return;
  const std::u16string product = win::FromUtf8(product_name.empty() ? "the product" : product_name);
  // Centred in the work area, as Windows places it.
  RECT area{0, 0, 1024, 768};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const short x =
      static_cast<short>(((area.right - area.left) - kWidth * kDialogBaseUnitX / 4) / 2 * 4 / kDialogBaseUnitX);
  const short y =
      static_cast<short>(((area.bottom - area.top) - kHeight * kDialogBaseUnitY / 8) / 2 * 8 / kDialogBaseUnitY);
  CTemplateWords made;
  made.Header(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME | DS_SETFONT | DS_ABSALIGN, 4, x, y,
              product_name.empty() ? u"Windows Installer" : product);
  made.Item(WS_CHILD | WS_VISIBLE, 10, 8, kWidth - 20, 10, kPrompt, kDialogClassStatic,
            u"Please wait while Windows configures " + product);
  made.Item(WS_CHILD | WS_VISIBLE, 10, 24, kWidth - 20, 10, kAction, kDialogClassStatic, u"Preparing to install");
  made.Item(WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 42, kWidth - 20, 12, kProgress, u"msctls_progress32", u"");
  made.Item(WS_CHILD | WS_VISIBLE, kWidth - 10 - kButtonWidth, 64, kButtonWidth, kButtonHeight, kCancel,
            kDialogClassButton, u"Cancel");
  m_cancelEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_cancelEvent || !m_ready) return;
  m_template = made.Get();
  m_thread = CreateThread(nullptr, 0, &CBasicUi::WindowThread, this, 0, &m_threadId);
  if (!m_thread) return;
  const HANDLE waits[2] = {m_ready, m_thread};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  m_template = nullptr;
}

CBasicUi::~CBasicUi() {
  if (m_thread) {
    PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
  }
  for (HANDLE event : {m_ready, m_cancelEvent})
    if (event) CloseHandle(event);
}

DWORD WINAPI CBasicUi::WindowThread(LPVOID self) {
  static_cast<CBasicUi*>(self)->Serve();
  return 0;
}

void CBasicUi::Serve() {
  HWND dialog = CreateDialogIndirectParamW(nullptr, static_cast<const DLGTEMPLATE*>(m_template), nullptr,
                                           &CBasicUi::Procedure, reinterpret_cast<LPARAM>(this));
  if (dialog) SendDlgItemMessageW(dialog, kProgress, PBM_SETRANGE, 0, static_cast<LPARAM>(kRangeTop) << 16);
  m_dialog = dialog;
  SetEvent(m_ready);
  if (!dialog) return;
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!message.hwnd && message.message == kDrainedMessage) {
      SetEvent(reinterpret_cast<HANDLE>(message.lParam));
      continue;
    }
    if (IsDialogMessageW(dialog, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  {
    std::lock_guard<std::mutex> guard(g_interfacesLock);
    Interfaces().erase(dialog);
  }
  DestroyWindow(dialog);
}

void CBasicUi::ActionStarted(const std::string& action, unsigned done, unsigned total) {
  if (!m_dialog) return;
  // Sent to the window's thread, which handles them between the user's
  // input.
  SetDlgItemTextW(m_dialog, kAction, ActionText(action).c_str());
  const unsigned position = total == 0 ? 0 : static_cast<unsigned>(std::uint64_t(done) * kRangeTop / total);
  SendDlgItemMessageW(m_dialog, kProgress, PBM_SETPOS, position, 0);
}
