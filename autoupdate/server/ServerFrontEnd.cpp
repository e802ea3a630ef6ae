// CServerFrontEnd (see ServerFrontEnd.h).
#include "ServerFrontEnd.h"

#include "win/atl.h"
#include "win/sync.h"
#include "win/time.h"
#include "win/winuser.h"

void CServerFrontEnd::ShowMessage(const std::u16string& text) {
  if (m_silent) return;
  const std::u16string caption = m_texts.Translate("Ostrel Software Auto Update");
  MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

bool CServerFrontEnd::Offer(const std::u16string&) {
  // Only an explicit Install installs; with no dialog to ask in, the
  // answer is "not now".
  return false;
}

void CServerFrontEnd::BeforeEndingProcesses() {
  // The run holds the server once; anyone else may still be calling into
  // the programs about to end. Waited for, but never without end.
  const ULONGLONG start = GetTickCount64();
  while (win::atl::Module().GetLockCount() > 1 && GetTickCount64() - start < kLockWaitMs) Sleep(kLockPollMs);
}
