// Browser traces and the file shredder: the area controller's operations
// and the trace eraser's and shredder's notifications. No analysis that
// involves Firefox starts while Firefox runs, and no erase while a browser
// it involves runs: a running browser holds its files open and writes its
// cookies and history back over what was erased.
#include "gui/core/TracesController.h"

#include "gui/clients/Nq2AgentInterface.h"
#include "gui/core/AppShared.h"
#include "gui/core/FinalActionPrompt.h"
#include "gui/core/HealthController.h"
#include "gui/core/ModelSet.h"
#include "gui/core/PlainMessageBox.h"
#include "gui/core/ProcessSearch.h"

namespace {

using app_shared::kManualPriority;

// Trace kinds and browsers, as the model's masks and the eraser number them.
constexpr unsigned kTraceKinds[] = {1, 2, 4, 8, 16};
// Each browser is one bit, so a set of them travels as one mask: Firefox and Opera together are 2
// | 4 = 6. The same numbers go one at a time to IsBrowserRunning and to the eraser's BrowserNames,
// so they cannot be renumbered here alone.
constexpr unsigned kInternetExplorer = 1;
constexpr unsigned kFirefox = 2;
constexpr unsigned kOpera = 4;
constexpr unsigned kNetscape = 8;

// The order decides which browser the user hears about: RefuseWhileBrowsersRun ends at the first
// one found running. With Firefox and Opera both open only Firefox is named, and Opera comes up at
// the next try.
constexpr unsigned kBrowsers[] = {kFirefox, kInternetExplorer, kOpera, kNetscape};
constexpr unsigned kAllBrowsers = kInternetExplorer | kFirefox | kOpera | kNetscape;

// The browsers a request erases traces of (computer traces name none).
unsigned AdviceBrowsers(const CAllUsersBrowserAdvice& advice) {
  // Bits are gathered over every user in the request. An item for Firefox (2) and a cookie list
  // for Opera (4) give 6; a request without any browser bit gives 0, and then no running browser
  // holds it back.
  unsigned browsers = 0;
  for (const UserBrowserAdvice& user : advice.users) {
    for (const TraceItemCount& item : user.itemCounts) browsers |= item.browser & kAllBrowsers;
    // A request may keep only cookies of a browser: they need it closed too.
    for (const BrowserCookieList& list : user.cookieLists) browsers |= list.browser & kAllBrowsers;
  }
  return browsers;
}

}  // namespace

// Nothing is connected here: the eraser's notices arrive only after ConnectTraceEraserSignals, the
// shredder's only once PrepareProtectRun has run. The host is kept by reference and must outlive
// the controller.
CTracesController::CTracesController(ITracesHost& host) : m_host(host) {}

// Looked up through the host on each call and dereferenced unchecked, so the model set must
// already hold this model when an operation runs.
CModelEraseTraces& CTracesController::Model() { return *m_host.ModelSet().EraseTraces(); }

QString CTracesController::Tr(const char* text) const { return app_shared::Tr(m_host.Translator(), text); }

bool CTracesController::RefuseWhileBrowsersRun(unsigned browsers, bool analysis) {
  for (unsigned browser : kBrowsers) {
    // The mask is tested first, so a browser outside the request is not even looked for.
    if (!(browsers & browser) || !IsBrowserRunning(browser)) continue;
    QString title, text;
    if (browser == kFirefox) {
      title = Tr("Please Close Firefox");
      text =
          Tr(analysis ? "Calvorix can not analyze traces while Firefox is running. Please close Firefox and try again."
                      : "Calvorix can not erase traces while Firefox is running. Please close Firefox and try again.");
    } else {
      // The single arg call on the text below is enough, as QString::arg fills every occurrence of
      // the lowest-numbered marker, here both %1.
      const QString name = m_traceEraser.BrowserNames(static_cast<int>(browser));
      title = Tr("Please Close %1").arg(name);
      // Only erasing asks about the other browsers.
      text = Tr("Calvorix can not erase traces while %1 is running. Please close %1 and try again.").arg(name);
    }
    ShowPlainMessageBox(QMessageBox::Information, m_host.GetMainWindow(), title, text, QMessageBox::Ok);
    return true;
  }
  return false;
}

// Every kind and browser is written, on or off, so nothing depends on what an earlier run had set.
// With methods 9 (1 | 8) kinds 1 and 8 are switched on and 2, 4 and 16 off. The four browser
// arguments are plain bools, so the compiler will not notice two of them swapped.
void CTracesController::CopyTraceOptions(unsigned methods, bool firefox, bool explorer, bool netscape, bool opera) {
  for (unsigned kind : kTraceKinds) m_traceEraser.SetCleaningFlag(kind, (methods & kind) != 0);
  m_traceEraser.SelectFirefox(firefox);
  m_traceEraser.SelectInternetExplorer(explorer);
  m_traceEraser.SelectNetscape(netscape);
  m_traceEraser.SelectOpera(opera);
}

bool CTracesController::EraseTraces() {
  if (!m_traceEraser.IsConnected()) {
    m_host.ShowSupportDialog();
    return false;
  }
  const CModelEraseTraces& model = Model();
  const unsigned browsers = model.SelectedBrowsers();
  // The options are taken from the model at each erase, so the wider choice a rescan gave the
  // eraser does not carry over. This happens before the browser check: a refused erase still
  // leaves them set.
  CopyTraceOptions(model.CleaningMethod(), browsers & kFirefox, browsers & kInternetExplorer, browsers & kNetscape,
                   browsers & kOpera);
  if (RefuseWhileBrowsersRun(browsers, false)) return false;
  return StartTraceRun([this] { return m_traceEraser.AnalyzeAndFix(kManualPriority); }, ProtectWithAnalysis);
}

bool CTracesController::AnalyzeTracesWith(bool history, bool mru, bool cache, bool cookies, bool browser_history,
                                          bool firefox, bool explorer, bool netscape, bool opera) {
  if (!m_traceEraser.IsConnected()) {
    m_host.ShowSupportDialog();
    return false;
  }
  // Packs the flags into the bits listed in kTraceKinds. AnalyzeTraces takes the model's mask
  // apart with the same numbers, so both must change together: 9 arrives as history and cookies
  // and becomes 1 | 8 = 9 again.
  const unsigned methods =
      (history ? 1u : 0u) | (mru ? 2u : 0u) | (cache ? 4u : 0u) | (cookies ? 8u : 0u) | (browser_history ? 16u : 0u);
  CopyTraceOptions(methods, firefox, explorer, netscape, opera);
  // Reading leaves the others' files as they are; Firefox holds its
  // profile's databases locked.
  if (firefox && RefuseWhileBrowsersRun(kFirefox, true)) return false;
  return StartTraceRun([this] { return m_traceEraser.Analyze(kManualPriority); }, ProtectWithAnalysis);
}

// The common path of erase, analysis and fix; only the eraser call and the mode told to the views
// differ. The start function is called before this returns and is not kept.
bool CTracesController::StartTraceRun(const std::function<HRESULT()>& start, int mode) {
  // Must come before the start: clearing the progress afterwards could wipe out what the new run
  // had already reported.
  PrepareProtectRun(SectionTraces);
  if (FAILED(start())) {
    // Nothing runs: the tray and the start buttons are free again.
    EndProtectRun(SectionTraces);
    m_host.ShowSupportDialog();
    return false;
  }
  // Reached only when the eraser accepted the run, so after a refusal the views are not told of a
  // start.
  m_traceNotices.Started();
  m_host.Broadcast(&IView::ProtectStarted, mode, int(SectionTraces));
  return true;
}

// Takes all five trace kinds and the browsers found available, not the ones the user selected. The
// model's own options stay as they are.
bool CTracesController::RescanTraces() {
  const unsigned available = Model().AvailableBrowsers();
  return AnalyzeTracesWith(true, true, true, true, true, available & kFirefox, available & kInternetExplorer,
                           available & kNetscape, available & kOpera);
}

bool CTracesController::AnalyzeTraces() {
  const CModelEraseTraces& model = Model();
  const unsigned methods = model.CleaningMethod();
  const unsigned browsers = model.SelectedBrowsers();
  return AnalyzeTracesWith(methods & 1, methods & 2, methods & 4, methods & 8, methods & 16, browsers & kFirefox,
                           browsers & kInternetExplorer, browsers & kNetscape, browsers & kOpera);
}

bool CTracesController::FixTraceAdvice(CAllUsersBrowserAdvice advice) {
  if (!m_traceEraser.IsConnected()) {
    m_host.ShowSupportDialog();
    return false;
  }
  // The browsers come from the request itself, since the selection in the model may have changed
  // since the advice was made. The eraser's cleaning options are not touched on this path.
  if (RefuseWhileBrowsersRun(AdviceBrowsers(advice), false)) return false;
  // Capturing the parameter by reference works only because StartTraceRun calls the function
  // before it returns; kept for later, it would refer to a destroyed advice.
  return StartTraceRun([this, &advice] { return m_traceEraser.Fix(advice); }, ProtectWithoutAnalysis);
}

void CTracesController::StopTraces() {
  if (!m_traceEraser.IsConnected()) {
    m_host.ShowSupportDialog();
    return;
  }
  EndProtectRun(SectionTraces);
  if (FAILED(m_traceEraser.Stop(kManualPriority))) {
    m_host.ShowSupportDialog();
    return;
  }
  // The run's notices still on their way cannot make it busy again.
  m_traceNotices.Stopped();
  m_host.Broadcast(&IView::ProtectStopped, int(SectionTraces));
}

bool CTracesController::ShredFiles() {
  if (!m_fileShredder.IsConnected()) {
    m_host.ShowSupportDialog();
    return false;
  }
  // The list asked about is the list shredded, whatever the question's
  // event loop delivers meanwhile.
  const std::list<std::u16string> files = Model().ShredFiles();
  const QString question =
      Tr("Do you want to permanently delete %1 file(s)?").arg(static_cast<qulonglong>(files.size()));
  // No is the default button, and any answer but Yes leaves before PrepareProtectRun, so there is
  // nothing to undo.
  if (ShowPlainMessageBox(QMessageBox::Question, nullptr, Tr("Calvorix"), question, QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No) != QMessageBox::Yes)
    return false;
  // Connects the shredder's signals before the start, so that even a run that ends very quickly is
  // heard.
  PrepareProtectRun(SectionShredder);
  if (FAILED(m_fileShredder.ShredFiles(files))) {
    EndProtectRun(SectionShredder);
    m_host.ShowSupportDialog();
    return false;
  }
  m_host.Broadcast(&IView::ProtectStarted, ProtectWithoutAnalysis, int(SectionShredder));
  return true;
}

void CTracesController::StopShredder() {
  if (!m_fileShredder.IsConnected()) {
    m_host.ShowSupportDialog();
    return;
  }
  // Disconnects the shredder before it is asked to stop, so a Finished it emits from then on does
  // not reach OnProtectShredderCompleted and the views get just the ProtectStopped below.
  EndProtectRun(SectionShredder);
  if (FAILED(m_fileShredder.Stop(kManualPriority))) {
    m_host.ShowSupportDialog();
    return;
  }
  m_host.Broadcast(&IView::ProtectStopped, int(SectionShredder));
}

void CTracesController::SetTraceOptions(uint32_t methods, uint32_t browsers) {
  CModelEraseTraces& model = Model();
  // The model is written before the broadcast, so a view that reads it in UpdateProtect finds the
  // new options. The eraser learns of them only when CopyTraceOptions runs for the next start.
  model.SetCleaningMethod(methods);
  model.SetSelectedBrowsers(browsers);
  BroadcastProtectUpdate(TraceOptionsChanged, SectionTraces);
}

void CTracesController::ResetTraceOptions() {
  Model().SetDefaultOptions();
  BroadcastProtectUpdate(TraceOptionsChanged, SectionTraces);
}

void CTracesController::SetProtectSection(int section) {
  // SectionChanged carries no argument, so the model must hold the new section before the views
  // are told.
  Model().section = section;
  m_host.Broadcast(&IView::SectionChanged);
}

void CTracesController::EnableTraceErase(bool enable) { m_host.Broadcast(&IView::EnableTraceErase, enable); }

void CTracesController::EnableShredding(bool enable) { m_host.Broadcast(&IView::EnableShredding, enable); }

void CTracesController::RefreshShredderModel() { emit NeedRefreshShredderModel(); }

// This and the calls below, down to SetCookieWhitelist, hand the client's HRESULT on unchanged.
// They neither check the connection nor show the support dialog, so the caller has to look at the
// result.
HRESULT CTracesController::GetTraceAdvice(CAllUsersBrowserAdvice* advice) { return m_traceEraser.GetAdvice(advice); }

HRESULT CTracesController::GetTraceResults(std::list<TraceResult>* results) {
  return m_traceEraser.GetResults(results);
}

HRESULT CTracesController::GetShredResults(std::list<ShredResult>* results) {
  return m_fileShredder.GetResults(results);
}

HRESULT CTracesController::GetCookieWhitelist(std::set<cookie_whitelist>* whitelist) {
  return m_traceEraser.GetCookieWhitelist(whitelist);
}

HRESULT CTracesController::SetCookieWhitelist(const std::set<cookie_whitelist>& whitelist) {
  return m_traceEraser.SetCookieWhitelist(whitelist);
}

void CTracesController::BroadcastProtectUpdate(unsigned flags, int section) {
  m_host.Broadcast(&IView::UpdateProtect, flags, section);
}

// EndProtectRun is the counterpart and must follow on every way out of a run. The shredder is
// listened to only during a run started here, while the eraser stays connected because its runs
// can also begin elsewhere. Any other section does nothing.
void CTracesController::PrepareProtectRun(int section) {
  CModelEraseTraces& model = Model();
  if (section == SectionTraces) {
    model.traceProgress.Clear();
    m_host.TrayProgressBusy(CModelCommon::PaneTraces, true);
  } else if (section == SectionShredder) {
    model.shredProgress.Clear();
    // Unique: a run prepared while another is followed is not heard twice.
    connect(&m_fileShredder, &CNqStateBaseInterface::Progress, this,
            &CTracesController::OnUpdateProtectShredderProgress, Qt::UniqueConnection);
    connect(&m_fileShredder, &CNqStateBaseInterface::Finished, this, &CTracesController::OnProtectShredderCompleted,
            Qt::UniqueConnection);
  }
}

// May be called again when the run is already over: the progress is just cleared once more, and
// disconnect returns false when no connection is left.
void CTracesController::EndProtectRun(int section) {
  CModelEraseTraces& model = Model();
  if (section == SectionTraces) {
    model.traceProgress.Clear();
    m_host.TrayProgressBusy(CModelCommon::PaneTraces, false);
  } else if (section == SectionShredder) {
    model.shredProgress.Clear();
    disconnect(&m_fileShredder, &CNqStateBaseInterface::Progress, this,
               &CTracesController::OnUpdateProtectShredderProgress);
    disconnect(&m_fileShredder, &CNqStateBaseInterface::Finished, this, &CTracesController::OnProtectShredderCompleted);
  }
}

void CTracesController::RefreshAvailableBrowsers() {
  if (!m_traceEraser.IsConnected()) {
    m_host.ShowSupportDialog();
    return;
  }
  // Starts at 0, so if the call leaves it unset the model gets no available browser instead of a
  // random mask.
  unsigned browsers = 0;
  m_traceEraser.GetAvailableBrowsers(&browsers);
  Model().SetAvailableBrowsers(browsers);
}

void CTracesController::RefreshEraseTracesHistory() {
  CStatisticsHistory computer_history, computer_mru, browser_cache, browser_cookies, browser_history;
  // Read into locals first, so a failure leaves the model's five histories as they were and never
  // a mixture of old and new.
  if (FAILED(m_host.Agent().GetEraseTracesHistory(computer_history, computer_mru, browser_cache, browser_cookies,
                                                  browser_history, 4)))
    return;
  CModelEraseTraces& model = Model();
  model.computerHistory = computer_history;
  model.recentFilesHistory = computer_mru;
  model.cacheHistory = browser_cache;
  model.cookiesHistory = browser_cookies;
  model.browserHistory = browser_history;
}

void CTracesController::RefreshTracesPane() {
  RefreshAvailableBrowsers();
  RefreshEraseTracesHistory();
}

// To be called once: these connections are not unique, and a second call would have each notice
// handled twice.
void CTracesController::ConnectTraceEraserSignals() {
  connect(&m_traceEraser, &CNqStateBaseInterface::Progress, this, &CTracesController::OnUpdateProtectBrowserProgress);
  connect(&m_traceEraser, &CNqStateBaseInterface::Finished, this, &CTracesController::OnProtectBrowserCompleted);
  connect(&m_traceEraser, &CNqStateBaseInterface::Started, this, &CTracesController::OnProtectBrowserStarted);
  connect(&m_traceEraser, &CNqStateBaseInterface::Stopped, this, &CTracesController::OnProtectBrowserStopped);
  connect(&m_traceEraser, &CNq2TraceEraserInterface::NeedReboot, &m_host.FinalActionPrompt(),
          &CFinalActionPrompt::DisplayNeedReboot);
  connect(&m_traceEraser, &CNq2TraceEraserInterface::NeedLogoff, &m_host.FinalActionPrompt(),
          &CFinalActionPrompt::DisplayNeedLogoff);
}

void CTracesController::OnUpdateProtectBrowserProgress(QString text, int percent) {
  if (!m_traceNotices.AdmitProgress()) return;
  CModelEraseTraces& model = Model();
  // A run started elsewhere (a schedule) turns the tray busy here.
  if (!model.traceProgress.IsPresent()) m_host.TrayProgressBusy(CModelCommon::PaneTraces, true);
  // Must follow the check above, which asks whether progress was there before this notice.
  model.traceProgress.Set(text, percent);
  m_host.TrayProgressTooltip(CModelCommon::PaneTraces, text);
  BroadcastProtectUpdate(ProtectProgressChanged, SectionTraces);
}

void CTracesController::OnProtectBrowserStarted() {
  // The notice brings no mode, so a start admitted here is announced as ProtectWithoutAnalysis,
  // whereas StartTraceRun passes on its caller's mode.
  if (m_traceNotices.AdmitStart()) m_host.Broadcast(&IView::ProtectStarted, ProtectWithoutAnalysis, int(SectionTraces));
}

// A run stopped elsewhere, or ended early by an error: it ends here too.
void CTracesController::OnProtectBrowserStopped() {
  if (!m_traceNotices.AdmitEnd()) return;
  EndProtectRun(SectionTraces);
  m_host.Broadcast(&IView::ProtectStopped, int(SectionTraces));
}

void CTracesController::OnProtectBrowserCompleted() {
  if (!m_traceNotices.AdmitEnd()) return;
  m_host.Health().UpdateTracesHealth();
  EndProtectRun(SectionTraces);
  // Switched off before the outcome is known and announced, so a view that enables erasing in
  // answer to TraceAdviceReady is not overruled.
  EnableTraceErase(false);
  Model().traceProgress.Clear();
  CAllUsersBrowserAdvice advice;
  // The notice does not say what kind of run ended, so the eraser's data decides: advice means
  // there is something to show and choose from, otherwise results mean an erase was done, and
  // neither means an error.
  if (SUCCEEDED(m_traceEraser.GetAdvice(&advice))) {
    m_host.Broadcast(&IView::TraceAdviceReady);
    return;
  }
  std::list<TraceResult> results;
  if (FAILED(m_traceEraser.GetResults(&results))) {
    // The run has ended all the same: the views stop following it.
    m_host.Broadcast(&IView::ProtectStopped, int(SectionTraces));
    ShowPlainMessageBox(QMessageBox::Warning, nullptr, Tr("Erase Traces Error"),
                        Tr("An error occured while erasing traces."), QMessageBox::Ok);
    return;
  }
  // Read before the broadcast, so views that redraw their charts on ProtectCompleted already find
  // the new figures.
  RefreshEraseTracesHistory();
  m_host.Broadcast(&IView::ProtectCompleted, int(SectionTraces));
}

// Needs no admission check like the eraser's progress, since the connection exists only between
// PrepareProtectRun and EndProtectRun.
void CTracesController::OnUpdateProtectShredderProgress(QString text, int percent) {
  Model().shredProgress.Set(text, percent);
  BroadcastProtectUpdate(ProtectProgressChanged, SectionShredder);
}

void CTracesController::OnProtectShredderCompleted() {
  m_host.Health().UpdateTracesHealth();
  EndProtectRun(SectionShredder);
  Model().shredProgress.Clear();
  std::list<ShredResult> results;
  // Compares with S_OK itself, so another success code such as S_FALSE also counts as having no
  // results.
  if (m_fileShredder.GetResults(&results) == S_OK)
    m_host.Broadcast(&IView::ProtectCompleted, int(SectionShredder));
  else
    m_host.Broadcast(&IView::ProtectStopped, int(SectionShredder));  // the run has ended all the same
}
