// CServerFrontEnd (see ServerFrontEnd.h).
#include "autoupdate/server/ServerFrontEnd.h"

#include "autoupdate/common/UserDesktop.h"
#include "autoupdate/server/DialogTemplate.h"
#include "autoupdate/server/UpdateDialogs.h"
#include "common/translation/FormatArg.h"
#include "win/atl.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/time.h"

// Presents an update run through one progress window, message boxes and a modal offer. Begin
// creates the window or reuses the existing one, Status and Progress fill it in, and EndRun
// destroys it. TransferOpened makes the event that the window's procedure sets and CancelRequested
// polls. Item updates are skipped while m_window is null, so a run can go on without its window.
void CServerFrontEnd::ShowMessage(const std::u16string& text) {
  if (m_silentInstall || m_silentNotify) return;
  const std::u16string caption = m_texts.Translate("Ostrel Software Auto Update");
  MessageBoxW(m_window, text.c_str(), caption.c_str(), MB_OK);
}

// The destructor calls this as well; with m_window cleared, a second call does nothing.
void CServerFrontEnd::EndRun() {
  if (m_window) DestroyWindow(m_window);
  m_window = nullptr;
}

void CServerFrontEnd::Begin(const std::u16string& software_name) {
  if (!m_window) {
    m_window = CreateProgressDialog(nullptr, nullptr, &ProgressDialogProc);
    if (!m_window) {
      // Read first, before the translation and message calls can replace the thread's error code.
      const unsigned int error = GetLastError();
      ShowMessage(FormatArgNumber(m_texts.Translate("Failed to create the main window (%1)."), error).Text());
      return;
    }
  }
  CenterOnWorkArea(m_window);
  if (!m_silentNotify) ShowWindow(m_window, SW_SHOW);
  SetDlgItemTextW(m_window, kSoftwareBox, software_name.c_str());
  PumpMessages(m_window);
}

void CServerFrontEnd::Status(const std::u16string& text) {
  if (m_window) SetDlgItemTextW(m_window, kStatusBox, text.c_str());
}

bool CServerFrontEnd::Offer(const std::u16string& text) {
  // An offer nobody can see means "not now".
  if (!WindowsSeenByAUser()) return false;
  // Begin left the window hidden in silent-notify mode; it appears now as the owner of the offer.
  if (m_window && m_silentNotify) ShowWindow(m_window, SW_SHOW);
  return ShowUpdateOfferDialog(nullptr, m_window, &UpdateOfferDialogProc, text) == kInstallButton;
}

void CServerFrontEnd::TransferOpened() {
  // With the range 0 to 100 a percentage serves directly as the bar's position: 45 percent is
  // position 45.
  if (m_window) PostMessageW(GetDlgItem(m_window, kProgressBar), PBM_SETRANGE, 0, MakeWParam(0, 100));
  PumpMessages(m_window);
  // A new event for each transfer keeps a cancel click from an earlier one from stopping this one.
  if (CancelTransferEvent) CloseHandle(CancelTransferEvent);
  CancelTransferEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (m_window) EnableWindow(GetDlgItem(m_window, kCancelButton), TRUE);
  PumpMessages(m_window);
}

void CServerFrontEnd::Progress(int percent) {
  if (m_window) PostMessageW(GetDlgItem(m_window, kProgressBar), PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

bool CServerFrontEnd::CancelRequested() {
  // The zero timeout makes this a poll. A successful wait resets the event, so after a No the
  // question returns only when another command arrives.
  if (!CancelTransferEvent || WaitForSingleObject(CancelTransferEvent, 0) != WAIT_OBJECT_0 || !m_window) return false;
  const std::u16string question = m_texts.Translate("Are you sure that you want to cancel the file transfer?");
  const std::u16string caption = m_texts.Translate("Ostrel Software Auto Update");
  return MessageBoxW(m_window, question.c_str(), caption.c_str(), MB_YESNO) == IDYES;
}

void CServerFrontEnd::TransferDone() {
  if (m_window) EndDialog(m_window, 0);
}

void CServerFrontEnd::Pump() { PumpMessages(m_window); }

// Sleeps while the lock count exceeds m_ownLocks: with 2 own locks, a count of 3 waits and 2 goes
// on. After about 60000 ms, some 120 polls, the run continues whoever still holds the server.
void CServerFrontEnd::BeforeEndingProcesses() {
  // Anyone else holding the server may still be calling into the programs
  // about to end. Waited for, but never without end.
  const ULONGLONG start = GetTickCount64();
  while (win::atl::Module().GetLockCount() > m_ownLocks && GetTickCount64() - start < kLockWaitMs) Sleep(kLockPollMs);
}
