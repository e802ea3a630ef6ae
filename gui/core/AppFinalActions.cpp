// Final actions after a run: reboot, log off, close the browser.
// Not built yet: every operation does nothing and reports no work started.
#include "App.h"

void CApp::RequestFinalAction(const std::u16string& text, int kind) {
  (void)text;
  (void)kind;
}

void CApp::DisplayNeedReboot(QString text) { (void)text; }

void CApp::DisplayNeedLogoff(QString text) { (void)text; }

void CApp::DisplayNeedCloseIe(QString text) { (void)text; }

void CApp::DoPickFinalAction() {}

void CApp::RestartFinalActionTimer() {}

void CApp::IgnoreFinalAction() {}

void CApp::DoFinalReboot() {}

void CApp::DoFinalLogout() {}

void CApp::DoFinalCloseIE() {}
