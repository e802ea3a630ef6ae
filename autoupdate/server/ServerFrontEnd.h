// CServerFrontEnd: how an update run of the update server shows itself, in
// the Win32 dialogs of UpdateDialogs.h on the update thread: the progress
// window (made at the start of a run that is not silent-install, centred,
// shown unless silent-notify), the offer dialog owned by it, and message
// boxes with the run's caption and one OK button (none when a silent flag
// is set). Only the offer dialog's Install button (204) installs: Cancel,
// Escape, the close box, a dialog that could not be shown and one that
// nobody would see (the process's window station is not the interactive
// one: no display) all mean "not now", so a run never waits for an answer
// that cannot come. Before the run ends the listed processes it waits, bounded, until
// only the run itself holds the server: the update object, and the
// settings object when this server serves it.
#pragma once

#include <atomic>
#include <string>

#include "autoupdate/common/UpdateFrontEnd.h"
#include "common/translation/Translatable.h"
#include "win/winuser.h"

class CServerFrontEnd : public IUpdateFrontEnd {
 public:
  // How long the run waits for the server's other users to go.
  static constexpr DWORD kLockWaitMs = 60000;
  static constexpr DWORD kLockPollMs = 500;

  CServerFrontEnd() : m_texts("Nq2AutoUpd") {}
  ~CServerFrontEnd() override { EndRun(); }

  // Set before each run.
  void SetModes(bool silent_install, bool silent_notify) {
    m_silentInstall = silent_install;
    m_silentNotify = silent_notify;
  }
  // A box with the caption "Ostrel Software Auto Update" and an OK button,
  // owned by the progress window while it exists, unless a silent flag is
  // set.
  void ShowMessage(const std::u16string& text);
  // How many of the server's locks the run itself accounts for.
  void SetOwnLocks(LONG locks) { m_ownLocks = locks; }
  // The run's thread is done: its progress window goes.
  void EndRun();

  void Begin(const std::u16string& software_name) override;
  void Status(const std::u16string& text) override;
  void Failure(const std::u16string& text) override { ShowMessage(text); }
  void NothingNew(const std::u16string& text) override { ShowMessage(text); }
  bool Offer(const std::u16string& text) override;
  void TransferOpened() override;
  void Progress(int percent) override;
  bool CancelRequested() override;
  void TransferDone() override;
  void Pump() override;
  void BeforeEndingProcesses() override;

 private:
  CTranslatable m_texts;
  std::atomic<bool> m_silentInstall{false};
  std::atomic<bool> m_silentNotify{false};
  std::atomic<LONG> m_ownLocks{1};
  HWND m_window = nullptr;
};
