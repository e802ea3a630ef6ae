// Browser traces and the file shredder: the controller's operations and
// the trace eraser's and shredder's notifications. No analysis that
// involves Firefox starts while Firefox runs, and no erase while a browser
// it involves runs: a running browser holds its files open and writes its
// cookies and history back over what was erased.
#include "AppShared.h"
#include "App.h"
#include "PlainMessageBox.h"
#include "ProcessSearch.h"

namespace {

using app_shared::kManualPriority;
using app_shared::kProgressChanged;
// Starts, stops and reports two kinds of run: erasing or analysing traces, and shredding files.
// Requests from the interface check the connection to the engine object, refuse while a browser is
// in the way, then prepare, start and broadcast. The eraser's signals come back through handlers
// that first ask m_traceNotices whether the notice still counts, while the shredder's signals are
// connected only between PrepareProtectRun and EndProtectRun. Progress and history are written to
// the EraseTraces model before the views are told, so the views can read them there.
constexpr unsigned kTraceOptionsChanged = 192;

// Trace kinds and browsers, as the model's masks and the eraser number them.
constexpr unsigned kTraceKinds[] = {1, 2, 4, 8, 16};
// Each browser is one bit, so a set travels as a single mask: 3 is Internet Explorer and Firefox,
// 15 is all four.
constexpr unsigned kInternetExplorer = 1;
constexpr unsigned kFirefox = 2;
constexpr unsigned kOpera = 4;
constexpr unsigned kNetscape = 8;

// ProtectStarted's first argument: a run that begins with an analysis,
// or one that acts on what the user chose.
constexpr int kWithAnalysis = 1;
constexpr int kWithoutAnalysis = 0;

// This order decides which browser is named when several run at once: Firefox comes first.
constexpr unsigned kBrowsers[] = {kFirefox, kInternetExplorer, kOpera, kNetscape};
constexpr unsigned kAllBrowsers = kInternetExplorer | kFirefox | kOpera | kNetscape;

// The browsers a request erases traces of (computer traces name none).
unsigned AdviceBrowsers(const CAllUsersBrowserAdvice& advice) {
  // The mask merges all users of the advice, because the check for running browsers is not made
  // per user. A count for browser 1 and a cookie list for browser 4 give 5.
  unsigned browsers = 0;
  for (const UserBrowserAdvice& user : advice.users) {
    // Bits outside the four browsers are dropped, and an item with browser 0 adds nothing, so a
    // request with computer traces alone is not held up by a browser.
    for (const TraceItemCount& item : user.itemCounts) browsers |= item.browser & kAllBrowsers;
    // A request may keep only cookies of a browser: they need it closed too.
    for (const BrowserCookieList& list : user.cookieLists) browsers |= list.browser & kAllBrowsers;
  }
  return browsers;
}

}  // namespace

// True means the caller must give up, and the user has already been told why. Just the first
// running browser is reported; with two running, the second is named at the next try. The analysis
// flag changes the Firefox wording alone, so callers that pass true must limit the mask to
// kFirefox.
bool CApp::RefuseWhileBrowsersRun(unsigned browsers, bool analysis) {
  for (unsigned browser : kBrowsers) {
    if (!(browsers & browser) || !IsBrowserRunning(browser)) continue;
    QString title, text;
    if (browser == kFirefox) {
      title = QString::fromStdU16String(Translate("Please Close Firefox"));
      text = QString::fromStdU16String(Translate(
          analysis ? "Calvorix can not analyze traces while Firefox is running. Please close Firefox and try again."
                   : "Calvorix can not erase traces while Firefox is running. Please close Firefox and try again."));
    } else {
      // The text holds %1 twice, and a single arg() fills both places.
      const QString name = m_traceEraser.BrowserNames(static_cast<int>(browser));
      title = QString::fromStdU16String(Translate("Please Close %1")).arg(name);
      // Only erasing asks about the other browsers.
      text = QString::fromStdU16String(
                 Translate("Calvorix can not erase traces while %1 is running. Please close %1 and try again."))
                 .arg(name);
    }
    ShowPlainMessageBox(QMessageBox::Information, m_mainWindow, title, text, QMessageBox::Ok);
    return true;
  }
  return false;
}

// Each kind and browser is set on or off explicitly, so no choice from an earlier run lingers in
// the eraser. With methods 9, kinds 1 and 8 go on, and 2, 4 and 16 go off.
void CApp::CopyTraceOptions(unsigned methods, bool firefox, bool explorer, bool netscape, bool opera) {
  for (unsigned kind : kTraceKinds) m_traceEraser.SetCleaningFlag(kind, (methods & kind) != 0);
  m_traceEraser.SelectFirefox(firefox);
  m_traceEraser.SelectInternetExplorer(explorer);
  m_traceEraser.SelectNetscape(netscape);
  m_traceEraser.SelectOpera(opera);
}

bool CApp::EraseTraces() {
  if (!m_traceEraser.IsConnected()) {
    ShowSupportDialog();
    return false;
  }
  const CModelEraseTraces& model = *m_modelSet.EraseTraces();
  // One reading of the mask serves both the eraser's options and the browser check, so the two
  // cover the same set.
  const unsigned browsers = model.SelectedBrowsers();
  // The start call below carries only a priority, so the eraser must hold the kinds and browsers
  // before it.
  CopyTraceOptions(model.CleaningMethod(), browsers & kFirefox, browsers & kInternetExplorer, browsers & kNetscape,
                   browsers & kOpera);
  if (RefuseWhileBrowsersRun(browsers, false)) return false;
  return StartTraceRun([this] { return m_traceEraser.AnalyzeAndFix(kManualPriority); }, kWithAnalysis);
}

// Works from its arguments and leaves the selection stored in the model as it is; AnalyzeTraces
// passes that selection in, RescanTraces passes a wider one.
bool CApp::AnalyzeTracesWith(bool history, bool mru, bool cache, bool cookies, bool browser_history, bool firefox,
                             bool explorer, bool netscape, bool opera) {
  if (!m_traceEraser.IsConnected()) {
    ShowSupportDialog();
    return false;
  }
  // The bits must match kTraceKinds, which CopyTraceOptions tests one by one: history and cookies
  // alone give 1 | 8 = 9.
  const unsigned methods = (history ? 1u : 0u) | (mru ? 2u : 0u) | (cache ? 4u : 0u) | (cookies ? 8u : 0u) |
                           (browser_history ? 16u : 0u);
  CopyTraceOptions(methods, firefox, explorer, netscape, opera);
  // Reading leaves the others' files as they are; Firefox holds its
  // profile's databases locked.
  if (firefox && RefuseWhileBrowsersRun(kFirefox, true)) return false;
  return StartTraceRun([this] { return m_traceEraser.Analyze(kManualPriority); }, kWithAnalysis);
}

// The common path of the trace runs started here. The callable runs before this method returns,
// which is why FixTraceAdvice may capture its local advice by reference; keeping it for later
// would leave that reference dangling.
bool CApp::StartTraceRun(const std::function<HRESULT()>& start, int mode) {
  // Comes before the start: clearing the progress afterwards could wipe what the new run had
  // already reported.
  PrepareProtectRun(SectionTraces);
  if (FAILED(start())) {
    // Nothing runs: the tray and the start buttons are free again.
    EndProtectRun(SectionTraces);
    ShowSupportDialog();
    return false;
  }
  // Recorded only after a successful start, so a failed one does not touch the state that the
  // notice handlers consult.
  m_traceNotices.Started();
  Broadcast(&IView::ProtectStarted, mode, int(SectionTraces));
  return true;
}

// Looks for all five kinds in each browser the model lists as available, whatever the user
// selected. The list is the one RefreshAvailableBrowsers last stored, and if Firefox is on it, a
// running Firefox refuses the whole scan.
bool CApp::RescanTraces() {
  const unsigned available = m_modelSet.EraseTraces()->AvailableBrowsers();
  return AnalyzeTracesWith(true, true, true, true, true, available & kFirefox, available & kInternetExplorer,
                           available & kNetscape, available & kOpera);
}

// Unpacks the model's two masks into separate flags. Methods 9 with browsers 3 means history and
// cookies, for Firefox and Internet Explorer.
bool CApp::AnalyzeTraces() {
  const CModelEraseTraces& model = *m_modelSet.EraseTraces();
  const unsigned methods = model.CleaningMethod();
  const unsigned browsers = model.SelectedBrowsers();
  return AnalyzeTracesWith(methods & 1, methods & 2, methods & 4, methods & 8, methods & 16, browsers & kFirefox,
                           browsers & kInternetExplorer, browsers & kNetscape, browsers & kOpera);
}

// The advice itself says what to erase, so the eraser's options are not set here. It is taken by
// value, so changes elsewhere while the refusal message is open cannot reach it.
bool CApp::FixTraceAdvice(CAllUsersBrowserAdvice advice) {
  if (!m_traceEraser.IsConnected()) {
    ShowSupportDialog();
    return false;
  }
  if (RefuseWhileBrowsersRun(AdviceBrowsers(advice), false)) return false;
  return StartTraceRun([this, &advice] { return m_traceEraser.Fix(advice); }, kWithoutAnalysis);
}

// The views hear ProtectStopped only once the eraser has accepted the stop; a failure brings up
// the support dialog instead.
void CApp::StopTraces() {
  if (!m_traceEraser.IsConnected()) {
    ShowSupportDialog();
    return;
  }
  EndProtectRun(SectionTraces);
  if (FAILED(m_traceEraser.Stop(kManualPriority))) {
    ShowSupportDialog();
    return;
  }
  // The run's notices still on their way cannot make it busy again.
  m_traceNotices.Stopped();
  Broadcast(&IView::ProtectStopped, int(SectionTraces));
}

bool CApp::ShredFiles() {
  if (!m_fileShredder.IsConnected()) {
    ShowSupportDialog();
    return false;
  }
  // The list asked about is the list shredded, whatever the question's
  // event loop delivers meanwhile.
  const std::list<std::u16string> files = m_modelSet.EraseTraces()->ShredFiles();
  const QString question = QString::fromStdU16String(Translate("Do you want to permanently delete %1 file(s)?"))
                               .arg(static_cast<qulonglong>(files.size()));
  // No is the default button, and any answer but Yes, closing the box included, shreds nothing.
  if (ShowPlainMessageBox(QMessageBox::Question, nullptr, QString::fromStdU16String(Translate("Calvorix")), question,
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
    return false;
  // Prepared only after the user agreed, so declining leaves nothing to undo, and before the
  // start, so that the signals are connected when the first notice comes.
  PrepareProtectRun(SectionShredder);
  if (FAILED(m_fileShredder.ShredFiles(files))) {
    EndProtectRun(SectionShredder);
    ShowSupportDialog();
    return false;
  }
  Broadcast(&IView::ProtectStarted, kWithoutAnalysis, int(SectionShredder));
  return true;
}

void CApp::StopShredder() {
  if (!m_fileShredder.IsConnected()) {
    ShowSupportDialog();
    return;
  }
  EndProtectRun(SectionShredder);
  if (FAILED(m_fileShredder.Stop(kManualPriority))) {
    ShowSupportDialog();
    return;
  }
  Broadcast(&IView::ProtectStopped, int(SectionShredder));
}

// Both masks are stored before the single update goes out, so no view sees the new kinds beside
// the old browsers.
void CApp::SetTraceOptions(uint32_t methods, uint32_t browsers) {
  CModelEraseTraces& model = *m_modelSet.EraseTraces();
  model.SetCleaningMethod(methods);
  model.SetSelectedBrowsers(browsers);
  BroadcastProtectUpdate(kTraceOptionsChanged, SectionTraces);
}

void CApp::ResetTraceOptions() {
  m_modelSet.EraseTraces()->SetDefaultOptions();
  BroadcastProtectUpdate(kTraceOptionsChanged, SectionTraces);
}

void CApp::SetProtectSection(int section) {
  // Stored first, because SectionChanged carries no argument and a view has to find the section in
  // the model.
  m_modelSet.EraseTraces()->section = section;
  Broadcast(&IView::SectionChanged);
}

void CApp::EnableTraceErase(bool enable) { Broadcast(&IView::EnableTraceErase, enable); }

void CApp::EnableShredding(bool enable) { Broadcast(&IView::EnableShredding, enable); }

void CApp::GetEraseTracesTotals(int& computer_history, int& computer_mru, int& browser_cache, int& browser_cookies,
                                int& browser_history) {
  // On failure all five are overwritten, even those already filled in. A caller can thus tell -1,
  // unknown, from 0, nothing counted.
  if (FAILED(m_agent.GetEraseTracesTotals(computer_history, computer_mru, browser_cache, browser_cookies,
                                          browser_history)))
    computer_history = computer_mru = browser_cache = browser_cookies = browser_history = -1;
}

void CApp::BroadcastProtectUpdate(unsigned flags, int section) { Broadcast(&IView::UpdateProtect, flags, section); }

// Every call needs a matching EndProtectRun, also when the start fails. Sections other than these
// two are ignored.
void CApp::PrepareProtectRun(int section) {
  CModelEraseTraces& model = *m_modelSet.EraseTraces();
  if (section == SectionTraces) {
    model.traceProgress.Clear();
    emit SystemTrayProgressBusy(CModelCommon::PaneTraces, true);
  } else if (section == SectionShredder) {
    model.shredProgress.Clear();
    // Unique: a run prepared while another is followed is not heard twice.
    connect(&m_fileShredder, &CNqStateBaseInterface::Progress, this, &CApp::OnUpdateProtectShredderProgress,
            Qt::UniqueConnection);
    connect(&m_fileShredder, &CNqStateBaseInterface::Finished, this, &CApp::OnProtectShredderCompleted,
            Qt::UniqueConnection);
  }
}

// Also ends trace runs that were not prepared here, when their end notice is admitted. For the
// shredder it cuts the two connections, so later notices of that run no longer reach the
// controller.
void CApp::EndProtectRun(int section) {
  CModelEraseTraces& model = *m_modelSet.EraseTraces();
  if (section == SectionTraces) {
    model.traceProgress.Clear();
    emit SystemTrayProgressBusy(CModelCommon::PaneTraces, false);
  } else if (section == SectionShredder) {
    model.shredProgress.Clear();
    disconnect(&m_fileShredder, &CNqStateBaseInterface::Progress, this, &CApp::OnUpdateProtectShredderProgress);
    disconnect(&m_fileShredder, &CNqStateBaseInterface::Finished, this, &CApp::OnProtectShredderCompleted);
  }
}

void CApp::RefreshAvailableBrowsers() {
  if (!m_traceEraser.IsConnected()) {
    ShowSupportDialog();
    return;
  }
  // Starts at 0 because the call's result is not examined: if nothing is written, the model
  // records no available browser.
  unsigned browsers = 0;
  m_traceEraser.GetAvailableBrowsers(&browsers);
  m_modelSet.EraseTraces()->SetAvailableBrowsers(browsers);
}

// Reads into locals and writes the model only after success, so a failure quietly keeps the
// history shown before.
void CApp::RefreshEraseTracesHistory() {
  CStatisticsHistory computer_history, computer_mru, browser_cache, browser_cookies, browser_history;
  if (FAILED(m_agent.GetEraseTracesHistory(computer_history, computer_mru, browser_cache, browser_cookies,
                                           browser_history, 4)))
    return;
  CModelEraseTraces& model = *m_modelSet.EraseTraces();
  model.computerHistory = computer_history;
  model.recentFilesHistory = computer_mru;
  model.cacheHistory = browser_cache;
  model.cookiesHistory = browser_cookies;
  model.browserHistory = browser_history;
}

// The two halves are independent: the history comes from m_agent and is refreshed even when the
// eraser is not connected.
void CApp::RefreshTracesPane() {
  RefreshAvailableBrowsers();
  RefreshEraseTracesHistory();
}

// To be called once. These connections are not unique, so a second call would have each notice
// handled twice.
void CApp::ConnectTraceEraserSignals() {
  connect(&m_traceEraser, &CNqStateBaseInterface::Progress, this, &CApp::OnUpdateProtectBrowserProgress);
  connect(&m_traceEraser, &CNqStateBaseInterface::Finished, this, &CApp::OnProtectBrowserCompleted);
  connect(&m_traceEraser, &CNqStateBaseInterface::Started, this, &CApp::OnProtectBrowserStarted);
  connect(&m_traceEraser, &CNqStateBaseInterface::Stopped, this, &CApp::OnProtectBrowserStopped);
  connect(&m_traceEraser, &CNq2TraceEraserInterface::NeedReboot, this, &CApp::DisplayNeedReboot);
  connect(&m_traceEraser, &CNq2TraceEraserInterface::NeedLogoff, this, &CApp::DisplayNeedLogoff);
}

void CApp::OnUpdateProtectBrowserProgress(QString text, int percent) {
  if (!m_traceNotices.AdmitProgress()) return;
  CModelEraseTraces& model = *m_modelSet.EraseTraces();
  // A run started elsewhere (a schedule) turns the tray busy here.
  if (!model.traceProgress.IsPresent()) emit SystemTrayProgressBusy(CModelCommon::PaneTraces, true);
  // Must follow the test above, which looks at the progress as it stood before this notice.
  model.traceProgress.Set(text, percent);
  emit SystemTrayProgressTooltip(CModelCommon::PaneTraces, text);
  BroadcastProtectUpdate(kProgressChanged, SectionTraces);
}

void CApp::OnProtectBrowserStarted() {
  if (m_traceNotices.AdmitStart()) Broadcast(&IView::ProtectStarted, kWithoutAnalysis, int(SectionTraces));
}

// A run stopped elsewhere, or ended early by an error: it ends here too.
void CApp::OnProtectBrowserStopped() {
  if (!m_traceNotices.AdmitEnd()) return;
  EndProtectRun(SectionTraces);
  Broadcast(&IView::ProtectStopped, int(SectionTraces));
}

// The outcome is found by asking in turn: advice means an analysis whose findings wait for the
// user, otherwise results mean a finished erase, and neither means an error. Each case sends the
// views one closing notice.
void CApp::OnProtectBrowserCompleted() {
  if (!m_traceNotices.AdmitEnd()) return;
  m_health.UpdateTracesHealth();
  EndProtectRun(SectionTraces);
  EnableTraceErase(false);
  m_modelSet.EraseTraces()->traceProgress.Clear();
  CAllUsersBrowserAdvice advice;
  // The advice is fetched here only to learn whether there is any; the broadcast does not carry
  // it.
  if (SUCCEEDED(m_traceEraser.GetAdvice(&advice))) {
    Broadcast(&IView::TraceAdviceReady);
    return;
  }
  std::list<TraceResult> results;
  if (FAILED(m_traceEraser.GetResults(&results))) {
    // The run has ended all the same: the views stop following it.
    Broadcast(&IView::ProtectStopped, int(SectionTraces));
    // Shown after the broadcast because the box waits for the user, and the views should not wait
    // with it.
    ShowPlainMessageBox(QMessageBox::Warning, nullptr, QString::fromStdU16String(Translate("Erase Traces Error")),
                        QString::fromStdU16String(Translate("An error occured while erasing traces.")),
                        QMessageBox::Ok);
    return;
  }
  // Reloaded before the broadcast, so that a view reading the model finds the new figures. The
  // analysis path above skips this.
  RefreshEraseTracesHistory();
  Broadcast(&IView::ProtectCompleted, int(SectionTraces));
}

void CApp::OnUpdateProtectShredderProgress(QString text, int percent) {
  m_modelSet.EraseTraces()->shredProgress.Set(text, percent);
  BroadcastProtectUpdate(kProgressChanged, SectionShredder);
}

void CApp::OnProtectShredderCompleted() {
  m_health.UpdateTracesHealth();
  EndProtectRun(SectionShredder);
  m_modelSet.EraseTraces()->shredProgress.Clear();
  std::list<ShredResult> results;
  // Only S_OK itself counts as completed; another success code such as S_FALSE is reported as
  // stopped, unlike in the trace handler.
  if (m_fileShredder.GetResults(&results) == S_OK)
    Broadcast(&IView::ProtectCompleted, int(SectionShredder));
  else
    Broadcast(&IView::ProtectStopped, int(SectionShredder));  // the run has ended all the same
}
