// Registry cleaning: the controller's operations and the cleaner client's
// notifications. The cleaner runs in the agent; its answers arrive later as
// notifications, which the slots here turn into model changes and view
// broadcasts.
#include <QApplication>

#include "AppShared.h"
#include "App.h"
#include "PlainMessageBox.h"
#include "SystemQueries.h"

namespace {

using app_shared::kManualPriority;
using app_shared::kProgressChanged;
// Bits 0 to 8 (0x1FF) and bit 27 (0x8000000). Both a full analysis and a reset of the options use
// this value.
constexpr uint32_t kAllRegistryAreas = 0x80001FF;
// All 32 bits set, so that a view testing for any one option takes it as changed.
constexpr unsigned kAllOptionsChanged = 0xFFFFFFFF;

// Cleaner states, as the status notification carries them.
enum ECleanerState : int {
  // Incoming status numbers are compared with these values directly, so they must not be
  // renumbered.
  CleanerIdle = 0,
  CleanerAnalyzing = 1,
  CleanerCleaning = 2,
  CleanerBackingUp = 3,
  CleanerRestoring = 4,
};

}  // namespace

// Analyses and fixes in one run, without showing findings to choose from; FixRegistryAdvice is the
// way that keeps to the checked ones.
bool CApp::CleanRegistry() {
  if (!m_cleaner.IsConnected()) {
    ShowSupportDialog();
    return false;
  }
  CModelCleanRegistry& model = *m_modelSet.CleanRegistry();
  if (!model.AnySectionSelected()) {
    ShowPlainMessageBox(QMessageBox::Warning, QApplication::activeWindow(),
                        QString::fromStdU16String(Translate("Not enough data")),
                        QString::fromStdU16String(Translate("Please check at least one item to be cleaned")),
                        QMessageBox::Ok);
    return false;
  }
  if (FAILED(m_cleaner.SetCleanOptions(static_cast<LONG>(model.options)))) return false;
  if (FAILED(m_cleaner.AnalyzeAndFix(kManualPriority))) return false;
  // The state changes only after the cleaner has accepted the run, and before the broadcast, so
  // views that read the model already find it cleaning.
  SetCleanerState(CleanerCleaning);
  Broadcast(&IView::RegistryCleanStarted);
  return true;
}

bool CApp::FixRegistryAdvice() {
  if (!m_cleaner.IsConnected()) {
    ShowSupportDialog();
    return false;
  }
  // Unlike CleanRegistry, a refusal here goes through the recovery, which explains a cancelled
  // elevation prompt or offers support.
  if (!FixSelectedRegistryAdvice()) {
    RecoverRegistryCleaner();
    return false;
  }
  SetCleanerState(CleanerCleaning);
  Broadcast(&IView::RegistryCleanStarted);
  return true;
}

bool CApp::FixSelectedRegistryAdvice() {
  CModelCleanRegistry& model = *m_modelSet.CleanRegistry();
  if (FAILED(m_cleaner.SetCleanOptions(static_cast<LONG>(model.options)))) return false;
  // Only the findings the user left checked are cleaned.
  return SUCCEEDED(m_cleaner.Fix(model.AdviceModel()->GetCheckedAdvice()));
}

// The areas are passed to the cleaner for this run and not stored in the model, so
// AnalyzeAllRegistry can scan everything without changing what the user has checked.
void CApp::AnalyzeRegistryAreas(uint32_t options) {
  if (!m_cleaner.IsConnected()) {
    ShowSupportDialog();
    return;
  }
  if (FAILED(m_cleaner.SetCleanOptions(static_cast<LONG>(options)))) return;
  if (FAILED(m_cleaner.Analyze(kManualPriority))) return;
  SetCleanerState(CleanerAnalyzing);
  Broadcast(&IView::RegistryAnalysisStarted);
}

void CApp::AnalyzeAllRegistry() { AnalyzeRegistryAreas(kAllRegistryAreas); }

void CApp::AnalyzeRegistry() {
  CModelCleanRegistry& model = *m_modelSet.CleanRegistry();
  if (model.AnySectionSelected()) {
    AnalyzeRegistryAreas(model.options);
    return;
  }
  ShowPlainMessageBox(QMessageBox::Warning, QApplication::activeWindow(),
                      QString::fromStdU16String(Translate("Not enough data")),
                      QString::fromStdU16String(Translate("Please check at least one item which should be scanned")),
                      QMessageBox::Ok);
}

void CApp::RollBackRegistry() {
  if (!m_cleaner.IsConnected()) {
    ShowSupportDialog();
    return;
  }
  if (FAILED(m_cleaner.RollBack())) {
    RecoverRegistryCleaner();
    return;
  }
  // Entering the restoring state also sets askReanalyse, which makes OnCleanCompleted offer a new
  // analysis once the restore is done.
  SetCleanerState(CleanerRestoring);
  Broadcast(&IView::RegistryRestoreStarted);
}

void CApp::StopRegistryCleaner() {
  if (!m_cleaner.IsConnected()) {
    ShowSupportDialog();
    return;
  }
  ResetCleanerProgress();
  m_cleaner.Stop(kManualPriority);  // the views stop following the run whatever the cleaner answers
  // False writes a "stopped" summary without asking the cleaner for findings. It does not look at
  // the state, so it may follow the reset above.
  RefreshRegistrySummary(false);
  Broadcast(&IView::RegistryStopped);
}

// Only the model and the views change; the cleaner receives the options with the next run.
void CApp::SetRegistryOptions(uint32_t options) {
  m_modelSet.CleanRegistry()->SetOptions(options);
  Broadcast(&IView::RegistryOptionsChanged, kAllOptionsChanged);
}

void CApp::ResetRegistryOptions() { SetRegistryOptions(kAllRegistryAreas); }

void CApp::EnableRegistryFix(bool enable) { Broadcast(&IView::EnableRegistryFix, enable); }

// When the agent cannot be read, all nine become -1, since 0 is a valid count meaning nothing was
// found.
void CApp::GetRegistryCleanerTotals(int& com, int& startup, int& shared_dlls, int& fonts, int& app_info,
                                    int& file_extensions, int& shared_folders, int& help, int& mru_keys) {
  if (FAILED(m_agent.GetRegistryCleanerTotals(com, startup, shared_dlls, fonts, app_info, file_extensions,
                                              shared_folders, help, mru_keys)))
    com = startup = shared_dlls = fonts = app_info = file_extensions = shared_folders = help = mru_keys = -1;
}

void CApp::LoadRegistryState() {
  if (m_cleaner.IsConnected()) {
    LONG options = 0;
    m_cleaner.GetCleanOptions(&options);
    m_modelSet.CleanRegistry()->SetOptions(static_cast<unsigned>(options));
  }
  // The history comes from the agent and not from the cleaner, so it is read even when the cleaner
  // is not connected.
  RefreshRegistryHistory();
}

void CApp::ConnectCleanerSignals() {
  connect(&m_cleaner, &CNq2CleanerInterface::StatusChanged, this, &CApp::OnUpdateCleanProgress);
  connect(&m_cleaner, &CNq2CleanerInterface::OpCompleted, this, &CApp::OnCleanCompleted);
  connect(&m_cleaner, &CNq2CleanerInterface::OpStarted, this, &CApp::OnCleanStarted);
}

// The percentage and state go into the model before the broadcast, which says only that the
// progress changed.
void CApp::OnUpdateCleanProgress(uint state, double percent) {
  UpdateCleanerProgress(percent, static_cast<int>(state));
  emit SystemTrayProgressTooltip(CModelCommon::PaneRegistry, CleanerStateText(static_cast<int>(state)));
  Broadcast(&IView::UpdateRegistry, kProgressChanged);
}

void CApp::OnCleanStarted() { Broadcast(&IView::RegistryCleanStarted); }

void CApp::OnCleanCompleted() {
  CModelCleanRegistry& model = *m_modelSet.CleanRegistry();
  EnableRegistryFix(false);
  // Has to run before ResetCleanerProgress: the state still tells whether advice, results or a
  // rollback is to be summed up, and the reset makes it idle. The history check below needs the
  // state for the same reason.
  RefreshRegistrySummary(true);
  IController* controller = this;
  controller->UpdateRegistryHealth();
  if (model.State() == CleanerCleaning) RefreshRegistryHistory();
  ResetCleanerProgress();
  Broadcast(&IView::RegistryCompleted);
  // A completion that arrives while the question is open is answered by
  // the open question, not by a second one inside it.
  if (!model.askReanalyse || m_askingReanalyse) return;
  m_askingReanalyse = true;
  const auto answer = ShowPlainMessageBox(
      QMessageBox::Question, nullptr, QString::fromStdU16String(Translate("Registry Cleaner")),
      QString::fromStdU16String(Translate("Would you like to analyse a registry to update status?")),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  m_askingReanalyse = false;
  // The new run enters the analyzing state, which clears askReanalyse, so its own completion does
  // not ask again.
  if (answer == QMessageBox::Yes) controller->AnalyzeAllRegistry();
}

void CApp::SetCleanerState(int state) {
  CModelCleanRegistry& model = *m_modelSet.CleanRegistry();
  model.askReanalyse = state == CleanerRestoring;
  // Must come before SetState: with no progress present yet, this call turns the tray busy.
  // SetState afterwards covers the case where progress was already present and the call left the
  // state alone.
  UpdateCleanerProgress(0.0, state);
  model.SetState(state);
}

// Clearing the progress also arms UpdateCleanerProgress again: the next notice with a state other
// than idle counts as a new run.
void CApp::ResetCleanerProgress() {
  CModelCleanRegistry& model = *m_modelSet.CleanRegistry();
  model.progress.Clear();
  model.SetState(CleanerIdle);
  emit SystemTrayProgressBusy(CModelCommon::PaneRegistry, false);
}

void CApp::UpdateCleanerProgress(double percent, int state) {
  CModelCleanRegistry& model = *m_modelSet.CleanRegistry();
  // A run started elsewhere (the agent's schedule) becomes visible here.
  if (!model.progress.IsPresent() && state != CleanerIdle) {
    // The state is taken from the first notice of a run only; later ones change just the text and
    // percentage, except that cleaning is recorded by CleanerStateText. Notices 1, 3, 2 thus leave
    // the state at analyzing, analyzing, cleaning.
    model.SetState(state);
    emit SystemTrayProgressBusy(CModelCommon::PaneRegistry, true);
  }
  model.progress.Set(CleanerStateText(state), percent);
}

// More than a lookup: asking for the cleaning text also moves the model to the cleaning state. A
// number outside the enum gives "unknown state", translated like the rest.
QString CApp::CleanerStateText(int state) {
  const char* text = "unknown state";
  switch (state) {
    case CleanerIdle: text = "Idle"; break;
    case CleanerAnalyzing: text = "Analyzing registry"; break;
    case CleanerCleaning:
      // An analysis that moves on to cleaning ends as a cleaning run.
      m_modelSet.CleanRegistry()->SetState(CleanerCleaning);
      text = "Cleaning registry";
      break;
    case CleanerBackingUp: text = "Backing up registry"; break;
    case CleanerRestoring: text = "Restoring registry"; break;
  }
  return QString::fromStdU16String(Translate(text));
}

// Builds a new summary from the current state, so the caller must not have reset it yet when fetch
// is true. In a state without a branch of its own, such as idle, the summary stays as constructed.
void CApp::RefreshRegistrySummary(bool fetch) {
  CModelCleanRegistry& model = *m_modelSet.CleanRegistry();
  auto summary = std::make_unique<CCleanRunSummary>();
  if (!fetch) {
    summary->SetStopped();
  } else if (model.State() == CleanerAnalyzing || model.State() == CleanerCleaning) {
    // A failed read leaves the empty advice, which the pages show as such.
    CRegCleanerAdvice advice;
    const bool analysis = model.State() == CleanerAnalyzing;
    if (analysis)
      m_cleaner.GetAdvice(&advice);
    else
      m_cleaner.GetResults(&advice);
    BuildCleanSummary(advice, analysis ? CleanSummaryScan : CleanSummaryClean, *summary);
    model.SetAdvice(advice);
  } else if (model.State() == CleanerRestoring) {
    summary->SetRolledBack();
  }
  // Ownership passes to the model here; until then the unique_ptr frees the summary if anything
  // above throws.
  model.SetAdviceTree(summary.release());
}

void CApp::RefreshRegistryHistory() {
  CStatisticsHistory errors;
  // A failed read leaves the earlier history in place.
  if (SUCCEEDED(m_agent.GetRegistryCleanerHistory(errors, 4))) m_modelSet.CleanRegistry()->history = errors;
}

void CApp::RecoverRegistryCleaner() {
  // Elevation prompts exist only from Vista on, so before that a refusal cannot be a cancelled
  // prompt and support is offered instead.
  if (!IsVistaOrLater()) {
    ShowSupportDialog();
    return;
  }
  // The user may have cancelled the cleaner's elevation prompt.
  ShowUacCancelExplanation(CModelCommon::PaneRegistry);
  // Reconnects a client that lost its cleaner, but does not repeat the refused operation: the user
  // has to start it again.
  if (!m_cleaner.IsConnected()) m_cleaner.Init();
}
