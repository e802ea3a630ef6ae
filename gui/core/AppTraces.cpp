// Browser and computer traces, and the file shredder.
// Not built yet: every operation does nothing and reports no work started.
#include "App.h"

bool CApp::EraseTraces() { return false; }

bool CApp::RescanTraces() { return false; }

bool CApp::AnalyzeTraces() { return false; }

bool CApp::FixTraceAdvice(CAllUsersBrowserAdvice advice) {
  (void)advice;
  return false;
}

void CApp::StopTraces() {}

bool CApp::ShredFiles() { return false; }

void CApp::StopShredder() {}

void CApp::SetTraceOptions(uint32_t methods, uint32_t browsers) {
  (void)methods;
  (void)browsers;
}

void CApp::ResetTraceOptions() {}

void CApp::SetProtectSection(int section) { (void)section; }

bool CApp::AnalyzeTracesWith(bool history, bool mru, bool cache, bool cookies, bool browser_history, bool firefox,
                             bool explorer, bool netscape, bool opera) {
  (void)history;
  (void)mru;
  (void)cache;
  (void)cookies;
  (void)browser_history;
  (void)firefox;
  (void)explorer;
  (void)netscape;
  (void)opera;
  return false;
}

void CApp::EnableTraceErase(bool enable) { Broadcast(&IView::EnableTraceErase, enable); }

void CApp::EnableShredding(bool enable) { Broadcast(&IView::EnableShredding, enable); }

void CApp::GetEraseTracesTotals(int& computer_history, int& computer_mru, int& browser_cache, int& browser_cookies,
                                int& browser_history) {
  computer_history = computer_mru = browser_cache = browser_cookies = browser_history = -1;
}

void CApp::RefreshTracesPane() {}

void CApp::ConnectTraceEraserSignals() {}

void CApp::OnUpdateProtectBrowserProgress(QString text, int percent) {
  (void)text;
  (void)percent;
}

void CApp::OnProtectBrowserCompleted() {}

void CApp::OnProtectBrowserStarted() {}

void CApp::OnUpdateProtectShredderProgress(QString text, int percent) {
  (void)text;
  (void)percent;
}

void CApp::OnProtectShredderCompleted() {}
