// Registry cleaning: the area controller's operations and the cleaner
// client's notifications. The cleaner runs in the agent; its answers arrive later as
// notifications, which the slots here turn into model changes and view
// broadcasts.
#include "gui/core/RegistryController.h"

#include <QApplication>

#include "gui/clients/Nq2AgentInterface.h"
#include "gui/core/AppShared.h"
#include "gui/core/HealthController.h"
#include "gui/core/ModelSet.h"
#include "gui/core/PlainMessageBox.h"
#include "gui/foundation/SystemQueries.h"
#include "gui/foundation/Win32ErrorText.h"

namespace {

using app_shared::kManualPriority;
// Serves both as the options of a full scan and as the value ResetRegistryOptions puts into the
// model.
constexpr uint32_t kAllRegistryAreas = 0x80001FF;

// Cleaner states, as the status notification carries them.
enum ECleanerState : int {
  CleanerIdle = 0,
  CleanerAnalyzing = 1,
  CleanerCleaning = 2,
  // Comes only from the cleaner's notifications; no operation here starts a run in this state.
  CleanerBackingUp = 3,
  CleanerRestoring = 4,
};

}  // namespace

CRegistryController::CRegistryController(IRegistryHost& host) : m_host(host) {}

// Dereferenced without a check, so the host's model set must hold a registry model before any
// operation or slot runs.
CModelCleanRegistry& CRegistryController::Model() { return *m_host.ModelSet().CleanRegistry(); }

QString CRegistryController::Tr(const char* text) const { return app_shared::Tr(m_host.Translator(), text); }

// Scans and cleans in one run. AnalyzeAndFix takes only a priority, so the areas have to reach the
// cleaner through SetCleanOptions first. The model and the views change only after the cleaner has
// accepted the run; true means that it did.
bool CRegistryController::CleanRegistry() {
  if (!m_cleaner.IsConnected()) {
    m_host.ShowSupportDialog();
    return false;
  }
  CModelCleanRegistry& model = Model();
  if (!model.AnySectionSelected()) {
    ShowPlainMessageBox(QMessageBox::Warning, QApplication::activeWindow(), Tr("Not enough data"),
                        Tr("Please check at least one item to be cleaned"), QMessageBox::Ok);
    return false;
  }
  if (FAILED(m_cleaner.SetCleanOptions(static_cast<LONG>(model.options)))) return false;
  if (const HRESULT refused = m_cleaner.AnalyzeAndFix(kManualPriority); FAILED(refused)) {
    ShowRefusal(Tr("The registry could not be scanned and cleaned."), refused);
    return false;
  }
  // The state is set before the broadcast, so a view that reads the model when told of the start
  // finds the cleaning state.
  SetCleanerState(CleanerCleaning);
  m_host.Broadcast(&IView::RegistryCleanStarted);
  return true;
}

// Cleans the findings of an earlier analysis. A failure goes to RecoverRegistryCleaner, since it
// may come from a cancelled elevation prompt.
bool CRegistryController::FixRegistryAdvice() {
  if (!m_cleaner.IsConnected()) {
    m_host.ShowSupportDialog();
    return false;
  }
  if (!FixSelectedRegistryAdvice()) {
    RecoverRegistryCleaner();
    return false;
  }
  SetCleanerState(CleanerCleaning);
  m_host.Broadcast(&IView::RegistryCleanStarted);
  return true;
}

// Only talks to the cleaner: the state change and the broadcast are left to the caller, once this
// has returned true.
bool CRegistryController::FixSelectedRegistryAdvice() {
  CModelCleanRegistry& model = Model();
  if (FAILED(m_cleaner.SetCleanOptions(static_cast<LONG>(model.options)))) return false;
  // Only the findings the user left checked are cleaned.
  return SUCCEEDED(m_cleaner.Fix(model.AdviceModel()->GetCheckedAdvice()));
}

// The common path of the full and the selective scan. The options go to the cleaner without being
// stored in the model, so a full scan leaves the user's own selection there unchanged.
void CRegistryController::AnalyzeRegistryAreas(uint32_t options) {
  if (!m_cleaner.IsConnected()) {
    m_host.ShowSupportDialog();
    return;
  }
  if (FAILED(m_cleaner.SetCleanOptions(static_cast<LONG>(options)))) return;
  if (const HRESULT refused = m_cleaner.Analyze(kManualPriority); FAILED(refused)) {
    // Nothing was checked: said so, rather than a page that stays as it was.
    ShowRefusal(Tr("The registry could not be scanned for errors."), refused);
    return;
  }
  SetCleanerState(CleanerAnalyzing);
  m_host.Broadcast(&IView::RegistryAnalysisStarted);
}

void CRegistryController::AnalyzeAllRegistry() { AnalyzeRegistryAreas(kAllRegistryAreas); }

void CRegistryController::AnalyzeRegistry() {
  CModelCleanRegistry& model = Model();
  if (model.AnySectionSelected()) {
    AnalyzeRegistryAreas(model.options);
    return;
  }
  ShowPlainMessageBox(QMessageBox::Warning, QApplication::activeWindow(), Tr("Not enough data"),
                      Tr("Please check at least one item which should be scanned"), QMessageBox::Ok);
}

void CRegistryController::RollBackRegistry() {
  if (!m_cleaner.IsConnected()) {
    m_host.ShowSupportDialog();
    return;
  }
  if (FAILED(m_cleaner.RollBack())) {
    RecoverRegistryCleaner();
    return;
  }
  // Entering this state also sets askReanalyse, which makes OnCleanCompleted offer a new scan
  // after the restore.
  SetCleanerState(CleanerRestoring);
  m_host.Broadcast(&IView::RegistryRestoreStarted);
}

void CRegistryController::StopRegistryCleaner() {
  if (!m_cleaner.IsConnected()) {
    m_host.ShowSupportDialog();
    return;
  }
  ResetCleanerProgress();
  m_cleaner.Stop(kManualPriority);  // the views stop following the run whatever the cleaner answers
  // With false the summary is only marked as stopped; the cleaner is not asked for results.
  RefreshRegistrySummary(false);
  m_host.Broadcast(&IView::RegistryStopped);
}

// Changes the model only; the cleaner receives the options when CleanRegistry, AnalyzeRegistry or
// FixRegistryAdvice next starts a run.
void CRegistryController::SetRegistryOptions(uint32_t options) {
  Model().SetOptions(options);
  m_host.Broadcast(&IView::RegistryOptionsChanged, RegistryAllOptionsChanged);
}

void CRegistryController::ResetRegistryOptions() { SetRegistryOptions(kAllRegistryAreas); }

void CRegistryController::EnableRegistryFix(bool enable) { m_host.Broadcast(&IView::EnableRegistryFix, enable); }

HRESULT CRegistryController::IsRollBackAvailable(bool* available) { return m_cleaner.IsRollBackAvailable(available); }

HRESULT CRegistryController::GetBackupDir(std::u16string* folder) { return m_cleaner.GetBackupDir(folder); }

HRESULT CRegistryController::SetBackupDir(const std::u16string& folder) { return m_cleaner.SetBackupDir(folder); }

HRESULT CRegistryController::GetDefaultBackupDir(std::u16string* folder) {
  return m_cleaner.GetDefaultBackupDir(folder);
}

void CRegistryController::LoadRegistryState() {
  if (m_cleaner.IsConnected()) {
    LONG options = 0;
    m_cleaner.GetCleanOptions(&options);
    Model().SetOptions(static_cast<unsigned>(options));
  }
  // The history comes from the agent, not from the cleaner client, so it is read even without a
  // cleaner connection.
  RefreshRegistryHistory();
}

// To be called once: Qt adds a further connection on each call, and every slot would then run
// twice per signal.
void CRegistryController::ConnectCleanerSignals() {
  connect(&m_cleaner, &CNq2CleanerInterface::StatusChanged, this, &CRegistryController::OnUpdateCleanProgress);
  connect(&m_cleaner, &CNq2CleanerInterface::OpCompleted, this, &CRegistryController::OnCleanCompleted);
  connect(&m_cleaner, &CNq2CleanerInterface::OpStarted, this, &CRegistryController::OnCleanStarted);
}

void CRegistryController::OnUpdateCleanProgress(uint state, double percent) {
  // The model goes first, so that views answering the broadcast read the new percentage and text.
  UpdateCleanerProgress(percent, static_cast<int>(state));
  m_host.TrayProgressTooltip(CModelCommon::PaneRegistry, CleanerStateText(static_cast<int>(state)));
  m_host.Broadcast(&IView::UpdateRegistry, RegistryProgressChanged);
}

void CRegistryController::OnCleanStarted() { m_host.Broadcast(&IView::RegistryCleanStarted); }

// The order matters: the summary and the history test both read the model's state, which
// ResetCleanerProgress then sets to idle. Reset earlier, a finished scan would leave an empty
// summary. askReanalyse is not touched by the reset and can still be tested after it.
void CRegistryController::OnCleanCompleted() {
  CModelCleanRegistry& model = Model();
  EnableRegistryFix(false);
  RefreshRegistrySummary(true);
  m_host.Health().UpdateRegistryHealth();
  if (model.State() == CleanerCleaning) RefreshRegistryHistory();
  ResetCleanerProgress();
  m_host.Broadcast(&IView::RegistryCompleted);
  // A completion that arrives while the question is open is answered by
  // the open question, not by a second one inside it.
  if (!model.askReanalyse || m_askingReanalyse) return;
  m_askingReanalyse = true;
  const auto answer = ShowPlainMessageBox(QMessageBox::Question, nullptr, Tr("Registry Cleaner"),
                                          Tr("Would you like to analyse a registry to update status?"),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  m_askingReanalyse = false;
  if (answer == QMessageBox::Yes) AnalyzeAllRegistry();
}

// Called once the cleaner has accepted an operation. UpdateCleanerProgress takes over the state
// only when no progress is present yet, so the last line sets it for the other case too.
void CRegistryController::SetCleanerState(int state) {
  CModelCleanRegistry& model = Model();
  model.askReanalyse = state == CleanerRestoring;
  UpdateCleanerProgress(0.0, state);
  model.SetState(state);
}

void CRegistryController::ResetCleanerProgress() {
  CModelCleanRegistry& model = Model();
  model.progress.Clear();
  model.SetState(CleanerIdle);
  m_host.TrayProgressBusy(CModelCommon::PaneRegistry, false);
}

// Only the first report of a run sets the state; later ones change text and percentage, except
// that CleanerStateText stores cleaning. A run going from 1 to 2 to 3 thus ends with state 2, and
// its backup phase does not hide from RefreshRegistrySummary that it was a cleaning run. An idle
// report starts nothing.
void CRegistryController::UpdateCleanerProgress(double percent, int state) {
  CModelCleanRegistry& model = Model();
  // A run started elsewhere (the agent's schedule) becomes visible here.
  if (!model.progress.IsPresent() && state != CleanerIdle) {
    model.SetState(state);
    m_host.TrayProgressBusy(CModelCommon::PaneRegistry, true);
  }
  model.progress.Set(CleanerStateText(state), percent);
}

// More than a lookup: asking for the cleaning text also writes that state to the model, so this
// cannot be called just to label something. A value outside the enum gives "unknown state".
QString CRegistryController::CleanerStateText(int state) {
  const char* text = "unknown state";
  switch (state) {
    case CleanerIdle:
      text = "Idle";
      break;
    case CleanerAnalyzing:
      text = "Analyzing registry";
      break;
    case CleanerCleaning:
      // An analysis that moves on to cleaning ends as a cleaning run.
      Model().SetState(CleanerCleaning);
      text = "Cleaning registry";
      break;
    case CleanerBackingUp:
      text = "Backing up registry";
      break;
    case CleanerRestoring:
      text = "Restoring registry";
      break;
  }
  return Tr(text);
}

// Replaces the model's summary with a new one, chosen by the state the run ended in. Must run
// before the state returns to idle; a fetch in any state but analysing, cleaning or restoring
// stores a summary with nothing filled in.
void CRegistryController::RefreshRegistrySummary(bool fetch) {
  CModelCleanRegistry& model = Model();
  auto summary = std::make_unique<CCleanRunSummary>();
  if (!fetch) {
    summary->SetStopped();
  } else if (model.State() == CleanerAnalyzing || model.State() == CleanerCleaning) {
    // A failed read leaves the empty advice, which the pages show as such.
    CRegCleanerAdvice advice;
    const bool analysis = model.State() == CleanerAnalyzing;
    // A scan leaves findings the user can still check or uncheck, a cleaning run leaves what was
    // done; the cleaner hands them out through separate calls.
    if (analysis)
      m_cleaner.GetAdvice(&advice);
    else
      m_cleaner.GetResults(&advice);
    BuildCleanSummary(advice, analysis ? CleanSummaryScan : CleanSummaryClean, *summary);
    model.SetAdvice(advice);
  } else if (model.State() == CleanerRestoring) {
    summary->SetRolledBack();
  }
  // release() gives the summary up to the model; this function no longer frees it.
  model.SetAdviceTree(summary.release());
}

void CRegistryController::RefreshRegistryHistory() {
  CStatisticsHistory errors;
  // Assigned only on success, so a failed read keeps the history already shown.
  if (SUCCEEDED(m_host.Agent().GetRegistryCleanerHistory(errors, 4))) Model().history = errors;
}

// The text in `what` is shown as given, so the caller translates it first; the reason follows
// after an empty line.
void CRegistryController::ShowRefusal(const QString& what, HRESULT result) {
  ShowPlainMessageBox(QMessageBox::Warning, QApplication::activeWindow(), Tr("TidySweep Registry"),
                      what + QStringLiteral("\n\n") + FailureReasonText(result), QMessageBox::Ok);
}

// Follows a failed fix or rollback. Windows before Vista has no elevation prompt that could have
// been cancelled, so there the support dialog is shown instead. The failed operation is not
// repeated; the user has to start it again.
void CRegistryController::RecoverRegistryCleaner() {
  if (!IsVistaOrLater()) {
    m_host.ShowSupportDialog();
    return;
  }
  // The user may have cancelled the cleaner's elevation prompt.
  m_host.ShowUacCancelExplanation(CModelCommon::PaneRegistry);
  // Only a lost connection is set up anew; a cleaner that merely refused the work keeps its own.
  if (!m_cleaner.IsConnected()) m_cleaner.Init();
}
