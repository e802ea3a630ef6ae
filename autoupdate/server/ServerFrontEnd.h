// CServerFrontEnd: how an update run of the update server shows itself.
// Failures and notices are message boxes with the run's caption and one OK
// button, none when a silent flag is set. The offer is answered "install"
// only by the offer dialog's Install button; this server has no dialog
// to show it in, so an offer is never taken (the update program
// Nq2AutoUpdGui shows offers). Before the run ends the listed processes it
// waits, bounded, until only the run itself holds the server.
#pragma once

#include <atomic>
#include <string>

#include "Translatable.h"
#include "UpdateFrontEnd.h"
#include "win/types.h"

class CServerFrontEnd : public IUpdateFrontEnd {
 public:
  // How long the run waits for the server's other users to go.
  static constexpr DWORD kLockWaitMs = 60000;
  static constexpr DWORD kLockPollMs = 500;

  CServerFrontEnd() : m_texts("Nq2AutoUpd") {}

  // Set before each run: a silent run shows no message.
  void SetSilent(bool silent) { m_silent = silent; }
  // A box with the caption "Ostrel Software Auto Update" and an OK button,
  // unless the run is silent.
  void ShowMessage(const std::u16string& text);

  void Begin(const std::u16string&) override {}
  void Status(const std::u16string&) override {}
  void Failure(const std::u16string& text) override { ShowMessage(text); }
  void NothingNew(const std::u16string& text) override { ShowMessage(text); }
  bool Offer(const std::u16string& text) override;
  void TransferOpened() override {}
  void Progress(int) override {}
  bool CancelRequested() override { return false; }
  void TransferDone() override {}
  void Pump() override {}
  void BeforeEndingProcesses() override;

 private:
  CTranslatable m_texts;
  std::atomic<bool> m_silent{false};
};
