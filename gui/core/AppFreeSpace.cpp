// Temporary files and the recycle bin: the controller's operations, the
// cleaner client's notifications, the free-space drive map, and the space
// explorer's start, stop and end relayed to the views.
#include "AppShared.h"
#include "App.h"
#include "PlainMessageBox.h"
#include "SpaceDriveMap.h"

namespace {

using app_shared::kManualPriority;

}  // namespace

// The section id goes first so that a view can tell which space page is meant; the flags name the
// part of the model that changed, and the view reads the new values from the model.
void CApp::BroadcastFreeSpaceChanged(unsigned flags) { Broadcast(&IView::UpdateSpace, int(SectionTempFiles), flags); }

// Changes the model only: neither the cleaner nor the views hear of it from here, so a caller that
// wants the page redrawn broadcasts afterwards.
void CApp::SetFreeSpaceDriveStatus(uint32_t status) {
  CModelFreeSpace& model = *m_modelSet.FreeSpace();
  SetSelectedDrivesStatus(model.drives, model.selectedDrives, status);
}

// Putting progress in the model before the first notice arrives lets OnUpdateFreeSpaceProgress
// find it present and skip its own busy signal.
void CApp::BeginFreeSpaceProgress() {
  m_modelSet.FreeSpace()->progress.Set(QString(), 0);
  emit SystemTrayProgressBusy(CModelCommon::PaneFreeSpace, true);
}

// Clearing the progress and releasing the tray belong together: the next run that starts elsewhere
// is recognised by the absence of progress and turns the tray busy again.
void CApp::EndFreeSpaceProgress() {
  m_modelSet.FreeSpace()->progress.Clear();
  emit SystemTrayProgressBusy(CModelCommon::PaneFreeSpace, false);
}

// The common path of analyses and immediate clean-ups; fix decides between them. True means only
// that the cleaner accepted the start: the outcome arrives later through OnFreeSpaceCompleted or
// OnFreeSpaceStopped.
bool CApp::StartFreeSpaceRun(uint32_t drive_status, bool clean_temp_files, bool clean_recycle_bin, bool fix) {
  if (!m_tempRecycleCleaner.IsConnected()) {
    ShowSupportDialog();
    return false;
  }
  CModelFreeSpace& model = *m_modelSet.FreeSpace();
  SetFreeSpaceDriveStatus(drive_status);
  BeginFreeSpaceProgress();
  // The chain stops at the first refusal, so a run never starts with drives or options the cleaner
  // did not take. If SetDrives fails, for example, neither flag is sent and no run is requested.
  const bool started = SUCCEEDED(m_tempRecycleCleaner.SetDrives(model.selectedDrives)) &&
                       SUCCEEDED(m_tempRecycleCleaner.SetCleanTempFiles(clean_temp_files)) &&
                       SUCCEEDED(m_tempRecycleCleaner.SetCleanRecycleBin(clean_recycle_bin)) &&
                       SUCCEEDED(fix ? m_tempRecycleCleaner.AnalyzeAndFix(kManualPriority)
                                     : m_tempRecycleCleaner.Analyze(kManualPriority));
  if (!started) {
    // Nothing runs: the drives and the start buttons are free again.
    SetFreeSpaceDriveStatus(SpaceDriveIdle);
    EndFreeSpaceProgress();
    return false;
  }
  // Recorded only once the cleaner has accepted the run, because the notice slots below ask this
  // object whether to let a notice through.
  m_freeSpaceNotices.Started();
  Broadcast(&IView::SpaceStarted, int(SectionTempFiles));
  return true;
}

// The bits apply to this run and leave the model's options alone. With only kRecycleBin set, the
// temporary files flag goes out as false and the recycle bin flag as true.
bool CApp::AnalyzeFreeSpaceWith(uint32_t options) {
  return StartFreeSpaceRun(SpaceDriveAnalyzing, (options & CModelFreeSpace::kTempFiles) != 0,
                           (options & CModelFreeSpace::kRecycleBin) != 0, false);
}

bool CApp::AnalyzeAllFreeSpace() {
  return AnalyzeFreeSpaceWith(CModelFreeSpace::kRecycleBin | CModelFreeSpace::kTempFiles);
}

bool CApp::AnalyzeFreeSpace() { return AnalyzeFreeSpaceWith(m_modelSet.FreeSpace()->Options()); }

// Analyses and cleans in one go with the options in the model, so no advice is offered for
// choosing in between; CleanFreeSpace is the way that respects checked advice.
bool CApp::CleanFreeSpaceNow() {
  const CModelFreeSpace& model = *m_modelSet.FreeSpace();
  return StartFreeSpaceRun(SpaceDriveWorking, model.CleanTempFiles(), model.CleanRecycleBin(), true);
}

bool CApp::CleanFreeSpace() {
  // Only the drives the user left checked go back; the cleaner refuses
  // anything its own last analysis did not offer, and that refusal is an
  // error here, not a clean-up.
  std::list<TempDriveAdvice> selection;
  m_modelSet.FreeSpace()->AdviceModel()->CollectSelection(selection);
  // Shown before the request, so a refusal has to take it down again below before the error box
  // opens.
  BeginFreeSpaceProgress();
  if (SUCCEEDED(m_tempRecycleCleaner.Fix(selection))) {
    m_freeSpaceNotices.Started();
    return true;
  }
  EndFreeSpaceProgress();
  ShowPlainMessageBox(QMessageBox::Warning, nullptr, QString::fromStdU16String(Translate("Reclaim Free Space Error")),
                      QString::fromStdU16String(Translate("An error occured trying to reclaim free space.")),
                      QMessageBox::Ok);
  return false;
}

void CApp::StopFreeSpace() {
  if (!m_tempRecycleCleaner.IsConnected()) {
    ShowSupportDialog();
    return;
  }
  // The run is over for the views: nothing busy is left behind, and its
  // notices still on their way cannot make the page busy again.
  if (SUCCEEDED(m_tempRecycleCleaner.Stop(kManualPriority))) m_freeSpaceNotices.Stopped();
  // From here on everything happens whether or not the cleaner accepted the stop; only the
  // Stopped() mark above depends on its answer.
  SetFreeSpaceDriveStatus(SpaceDriveIdle);
  EndFreeSpaceProgress();
  Broadcast(&IView::SpaceStopped, int(SectionTempFiles));
}

// The broadcast carries no section number, so the model must hold the new one before the views are
// called.
void CApp::SetFreeSpaceSection(int section) {
  m_modelSet.FreeSpace()->section = section;
  Broadcast(&IView::SectionChanged);
}

// The space explorer shares these view calls with the temporary files page; the section argument
// is all that tells the two apart.
void CApp::SpaceExplorerStarted() { Broadcast(&IView::SpaceStarted, int(SectionSpaceExplorer)); }

void CApp::SpaceExplorerStopped() { Broadcast(&IView::SpaceStopped, int(SectionSpaceExplorer)); }

void CApp::SpaceExplorerCompleted() { Broadcast(&IView::SpaceResultsReady, int(SectionSpaceExplorer)); }

void CApp::EnableFreeSpaceFix() { Broadcast(&IView::EnableSpaceFix, int(SectionTempFiles)); }

void CApp::DisableFreeSpaceFix() { Broadcast(&IView::DisableSpaceFix, int(SectionTempFiles)); }

void CApp::SetFreeSpaceOptions(uint32_t options) {
  m_modelSet.FreeSpace()->SetOptions(options);
  if (FAILED(m_tempRecycleCleaner.SetCleanTempFiles((options & CModelFreeSpace::kTempFiles) != 0))) return;
  if (FAILED(m_tempRecycleCleaner.SetCleanRecycleBin((options & CModelFreeSpace::kRecycleBin) != 0))) return;
  BroadcastFreeSpaceChanged(SpaceOptionsChanged);
}

// This and the two methods below change only the model. The cleaner learns the flags at the next
// StartFreeSpaceRun, which sends both ahead of the start.
void CApp::ResetFreeSpaceOptions() {
  m_modelSet.FreeSpace()->SetDefaultOptions();
  BroadcastFreeSpaceChanged(SpaceOptionsChanged);
}

void CApp::ClearFreeSpaceOptions() {
  m_modelSet.FreeSpace()->ClearOptions();
  BroadcastFreeSpaceChanged(SpaceOptionsChanged);
}

void CApp::SelectAllFreeSpaceOptions() {
  m_modelSet.FreeSpace()->SelectAllOptions();
  BroadcastFreeSpaceChanged(SpaceOptionsChanged);
}

// One broadcast follows the whole loop, so selecting five drives updates the views once and not
// five times.
void CApp::SelectFreeSpaceDrives(const std::list<std::u16string>& roots) {
  for (const std::u16string& root : roots) SelectSpaceDrive(m_modelSet.FreeSpace()->selectedDrives, root);
  BroadcastFreeSpaceChanged(SpaceSelectionChanged);
}

void CApp::SelectFreeSpaceDrive(const std::u16string& root) { SelectFreeSpaceDrives({root}); }

void CApp::DeselectFreeSpaceDrive(const std::u16string& root) {
  // A root that is not selected leaves the list as it was; the broadcast goes out all the same.
  m_modelSet.FreeSpace()->selectedDrives.remove(root);
  BroadcastFreeSpaceChanged(SpaceSelectionChanged);
}

void CApp::ClearFreeSpaceSelection() {
  m_modelSet.FreeSpace()->selectedDrives.clear();
  BroadcastFreeSpaceChanged(SpaceSelectionChanged);
}

void CApp::RefreshFreeSpaceDrives() {
  CModelFreeSpace& model = *m_modelSet.FreeSpace();
  // IsOptimizerDrive decides for each root whether it counts. The views are called only when the
  // helper reports a change, so a refresh at the end of a run can pass without a broadcast.
  if (RefreshSpaceDrives(model.drives, model.selectedDrives,
                         [this](const std::u16string& root) { return IsOptimizerDrive(root); }))
    BroadcastFreeSpaceChanged(SpaceDrivesChanged);
}

void CApp::OnUpdateFreeSpaceProgress(QString text, int percent) {
  if (!m_freeSpaceNotices.AdmitProgress()) return;
  CModelFreeSpace& model = *m_modelSet.FreeSpace();
  // A run started elsewhere (a schedule) turns the tray busy here.
  if (!model.progress.IsPresent()) emit SystemTrayProgressBusy(CModelCommon::PaneFreeSpace, true);
  // Must follow the presence test above: once set, the progress counts as present, and the tray
  // turns busy at the first notice of a run and not at each one.
  model.progress.Set(text, percent);
  emit SystemTrayProgressTooltip(CModelCommon::PaneFreeSpace, text);
  BroadcastFreeSpaceChanged(SpaceProgressChanged);
}

void CApp::OnFreeSpaceStarted() {
  if (m_freeSpaceNotices.AdmitStart()) Broadcast(&IView::SpaceStarted, int(SectionTempFiles));
}

// The cleaner reports analyses and clean-ups with the same signal; EndFreeSpaceRun finds out which
// it was by asking for the advice first.
void CApp::OnFreeSpaceCompleted() {
  if (m_freeSpaceNotices.AdmitEnd()) EndFreeSpaceRun();
}

// A run stopped by another client, or pre-empted: it ends here as well.
void CApp::OnFreeSpaceStopped() {
  // The same steps as in StopFreeSpace follow, but without a call to the cleaner, which has
  // already stopped.
  if (!m_freeSpaceNotices.AdmitEnd()) return;
  SetFreeSpaceDriveStatus(SpaceDriveIdle);
  EndFreeSpaceProgress();
  Broadcast(&IView::SpaceStopped, int(SectionTempFiles));
}

// Brings the model up to date before any closing broadcast, so views that read it on
// SpaceAdviceReady or SpaceResultsReady find the drives idle and the history fresh.
void CApp::EndFreeSpaceRun() {
  IController* controller = this;
  controller->DisableFreeSpaceFix();
  SetFreeSpaceDriveStatus(SpaceDriveIdle);
  EndFreeSpaceProgress();
  // The drives' free space as the run left it.
  RefreshFreeSpaceDrives();
  RefreshFreeSpaceHistory();
  m_health.UpdateFreeSpaceHealth();
  std::list<TempDriveAdvice> advice;
  // Compared with S_OK because SUCCEEDED would also accept S_FALSE, which here has to fall through
  // to the results. The list is only a probe: it is dropped, and the views are merely told that
  // advice can be had.
  if (m_tempRecycleCleaner.GetAdvice(&advice) == S_OK) {
    Broadcast(&IView::SpaceAdviceReady, int(SectionTempFiles));
    return;
  }
  std::list<TempDriveResult> results;
  if (m_tempRecycleCleaner.GetResults(&results) == S_OK) {
    Broadcast(&IView::SpaceResultsReady, int(SectionTempFiles));
    return;
  }
  // Neither can be read: the run still ends for the views.
  Broadcast(&IView::SpaceStopped, int(SectionTempFiles));
}

// Reloading takes the end-of-run path, so it also sets the selected drives idle and clears the
// progress; called during a run, it would show that run as ended.
void CApp::RefreshFreeSpaceState() { EndFreeSpaceRun(); }

void CApp::RefreshFreeSpaceHistory() {
  CStatisticsHistory recycle;
  // A failed read keeps the history already in the model.
  if (SUCCEEDED(m_agent.GetFreeSpaceHistory(recycle, 4))) m_modelSet.FreeSpace()->SetHistory(recycle);
}

void CApp::LoadFreeSpaceState() {
  CModelFreeSpace& model = *m_modelSet.FreeSpace();
  bool temp_files = false;
  bool recycle_bin = false;
  // Both flags must be readable, or the defaults replace both; a half-read pair is never mixed
  // with them. Read as true and false, they give kTempFiles alone.
  if (m_tempRecycleCleaner.IsCleanTempFiles(&temp_files) != S_OK ||
      m_tempRecycleCleaner.IsCleanRecycleBin(&recycle_bin) != S_OK) {
    model.SetDefaultOptions();
  } else {
    model.SetOptions((temp_files ? CModelFreeSpace::kTempFiles : 0u) |
                     (recycle_bin ? CModelFreeSpace::kRecycleBin : 0u));
  }
  RefreshFreeSpaceHistory();
}

// On failure all four become -1.0, even if the agent had filled in some, because 0 can be a real
// size. ComputeFreeSpaceStatus passes the values on to the rating as they are.
void CApp::GetFreeSpaceTotals(double& total_size, double& free_space, double& recycle_bin, double& temp_files) {
  if (FAILED(m_agent.GetFreeSpaceTotals(total_size, free_space, recycle_bin, temp_files)))
    total_size = free_space = recycle_bin = temp_files = -1.0;
}

// To be called once: Qt would run each slot twice for a signal connected twice.
void CApp::ConnectTempRecycleCleanerSignals() {
  connect(&m_tempRecycleCleaner, &CNqStateBaseInterface::Progress, this, &CApp::OnUpdateFreeSpaceProgress);
  connect(&m_tempRecycleCleaner, &CNqStateBaseInterface::Finished, this, &CApp::OnFreeSpaceCompleted);
  connect(&m_tempRecycleCleaner, &CNqStateBaseInterface::Started, this, &CApp::OnFreeSpaceStarted);
  connect(&m_tempRecycleCleaner, &CNqStateBaseInterface::Stopped, this, &CApp::OnFreeSpaceStopped);
}
