// The update server's dialogs (see UpdateDialogs.h).
#include "autoupdate/server/UpdateDialogs.h"

#include <algorithm>

#include "autoupdate/server/DialogTemplate.h"
#include "win/core.h"
#include "win/gdi.h"
#include "win/sync.h"

// Builds both dialogs from templates written at run time into a global memory block, and supplies
// their procedures, message pump and placement. The progress window is modeless, so its thread has
// to call PumpMessages for it to respond; its procedure turns commands into a signal on
// CancelTransferEvent. The offer runs its own modal loop, and its procedure ends it with the
// command's id, which becomes the result of ShowUpdateOfferDialog.
HANDLE CancelTransferEvent = nullptr;

namespace {

// The process's texts of the server's windows.
const CTranslatable& WindowTexts() {
  static const CTranslatable texts("Nq2AutoUpd");
  return texts;
}

// A zeroed block of the template's size, locked while it is written and
// freed when the owner goes.
class CTemplateBlock {
 public:
  CTemplateBlock() : m_memory(GlobalAlloc(GMEM_ZEROINIT, kDialogTemplateBytes)) {}
  ~CTemplateBlock() {
    if (m_memory) GlobalFree(m_memory);
  }
  // A copy would free the same memory block twice.
  CTemplateBlock(const CTemplateBlock&) = delete;
  CTemplateBlock& operator=(const CTemplateBlock&) = delete;
  BYTE* Lock() { return m_memory ? static_cast<BYTE*>(GlobalLock(m_memory)) : nullptr; }
  void Unlock() { GlobalUnlock(m_memory); }
  // Takes a lock just as Lock does, so each call needs its own Unlock.
  const DLGTEMPLATE* Template() const { return static_cast<const DLGTEMPLATE*>(GlobalLock(m_memory)); }

 private:
  HGLOBAL m_memory;
};

void SetDialogItemFont(HWND dialog, int id) {
  SendDlgItemMessageW(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
}

// The face of the stock dialog font, as the owner's device context names it.
std::u16string DefaultGuiFace(HWND owner) {
  // One element longer than the size passed to GetTextFaceW and filled with zeros, so the text is
  // terminated, and empty if the call fails.
  char16_t face[MAX_PATH + 1] = {};
  HDC dc = GetDC(owner);
  if (!dc) return kDefaultGuiFontFace;
  HGDIOBJ before = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  GetTextFaceW(dc, MAX_PATH, face);
  if (before) SelectObject(dc, before);
  ReleaseDC(owner, dc);
  return face;
}

}  // namespace

HWND CreateProgressDialog(HINSTANCE instance, HWND owner, DLGPROC procedure) {
  CTemplateBlock block;
  BYTE* bytes = block.Lock();
  if (!bytes) return nullptr;
  const bool written = WriteProgressDialogTemplate(WindowTexts(), bytes, kDialogTemplateBytes, nullptr);
  block.Unlock();
  if (!written) return nullptr;
  // The window is built from the template during this call, so the block may be freed on return
  // while the window lives on.
  HWND dialog = CreateDialogIndirectParamW(instance, block.Template(), owner, procedure, 0);
  block.Unlock();
  if (!dialog) return nullptr;
  for (int id : {kSoftwareBox, kStatusBox, kSoftwareLabel, kStatusLabel, kCancelButton}) SetDialogItemFont(dialog, id);
  return dialog;
}

INT_PTR ShowUpdateOfferDialog(HINSTANCE instance, HWND owner, DLGPROC procedure, const std::u16string& offer) {
  const std::u16string face = DefaultGuiFace(owner);
  CTemplateBlock block;
  BYTE* bytes = block.Lock();
  if (!bytes) return 0;
  const bool written = WriteOfferDialogTemplate(WindowTexts(), face, bytes, kDialogTemplateBytes, nullptr);
  block.Unlock();
  if (!written) return 0;
  // Returns only when the dialog has ended, so the block and the offer text behind the LPARAM stay
  // valid throughout.
  const INT_PTR result =
      DialogBoxIndirectParamW(instance, block.Template(), owner, procedure, reinterpret_cast<LPARAM>(offer.c_str()));
  block.Unlock();
  return result;
}

INT_PTR ProgressDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message != WM_COMMAND) return FALSE;
  // Before the first transfer opens there is no event, and a command is taken without effect.
  if (CancelTransferEvent) SetEvent(CancelTransferEvent);
  return TRUE;
}

INT_PTR UpdateOfferDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, kOfferText, reinterpret_cast<LPCWSTR>(lparam));
      return TRUE;
    case WM_COMMAND:
      // The low word is the command's id, the high word a notification code: a click on Install
      // ends the dialog with 204.
      EndDialog(dialog, LoWord(wparam));
      return TRUE;
    default:
      return FALSE;
  }
}

void PumpMessages(HWND window) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // A message that IsDialogMessageW takes is already processed and must not be dispatched again.
    // IsWindow is asked each time because an earlier message may have destroyed the window.
    if (window && IsWindow(window) && IsDialogMessageW(window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void CenterOnWorkArea(HWND window) {
  RECT area{}, rect{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) || !GetWindowRect(window, &rect)) return;
  const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
  // For a work area from 0 to 1920 and a width of 400 this gives 960 - 200 = 760.
  LONG left = (area.left + area.right) / 2 - width / 2;
  LONG top = (area.top + area.bottom) / 2 - height / 2;
  // Inside the work area: the left and top edges first, else the right and
  // bottom ones.
  if (left < area.left)
    left = area.left;
  else if (left + width > area.right)
    left = area.right - width;
  // A window taller than the area keeps its top visible: with an area from 0 to 600 and a height
  // of 700, top is 300 - 350 = -50 and becomes 0.
  if (top < area.top)
    top = area.top;
  else if (top + height > area.bottom)
    top = area.bottom - height;
  // SWP_NOSIZE makes the call ignore the two -1 sizes.
  SetWindowPos(window, nullptr, left, top, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
