// Temporary files and the recycle bin: the area controller's operations,
// the cleaner client's notifications, the free-space drive map, and the
// space explorer's start, stop and end relayed to the views.
#include "gui/core/FreeSpaceController.h"

#include <QSettings>

#include "gui/clients/Nq2AgentInterface.h"
#include "gui/core/AppShared.h"
#include "gui/core/HealthController.h"
#include "gui/core/ModelSet.h"
#include "gui/core/PlainMessageBox.h"
#include "gui/core/SpaceDriveMap.h"
#include "gui/foundation/Win32ErrorText.h"

namespace {

using app_shared::kManualPriority;

// The account's choice of the recycle bin and temporary files: the cleaner
// holds it only while it runs, so that each start would find neither.
const QString kChosenOptionsKey = QStringLiteral("FreeSpaceOptions");
constexpr uint32_t kChoosableOptions = CModelFreeSpace::kRecycleBin | CModelFreeSpace::kTempFiles;

}  // namespace

CFreeSpaceController::CFreeSpaceController(IFreeSpaceHost& host) : m_host(host) {}

CModelFreeSpace& CFreeSpaceController::Model() { return *m_host.ModelSet().FreeSpace(); }

QString CFreeSpaceController::Tr(const char* text) const { return app_shared::Tr(m_host.Translator(), text); }

void CFreeSpaceController::BroadcastFreeSpaceChanged(unsigned flags) {
  m_host.Broadcast(&IView::UpdateSpace, int(SectionTempFiles), flags);
}

void CFreeSpaceController::SetFreeSpaceDriveStatus(uint32_t status) {
  CModelFreeSpace& model = Model();
  SetSelectedDrivesStatus(model.drives, model.selectedDrives, status);
}

void CFreeSpaceController::BeginFreeSpaceProgress() {
  Model().progress.Set(QString(), 0);
  Model().stopped = false;
  Model().running = true;
  m_host.TrayProgressBusy(CModelCommon::PaneFreeSpace, true);
}

void CFreeSpaceController::EndFreeSpaceProgress() {
  Model().progress.Clear();
  Model().running = false;
  m_host.TrayProgressBusy(CModelCommon::PaneFreeSpace, false);
}

bool CFreeSpaceController::StartFreeSpaceRun(uint32_t drive_status, bool clean_temp_files, bool clean_recycle_bin,
                                             bool fix) {
  if (!m_cleaner.IsConnected()) {
    m_host.ShowSupportDialog();
    return false;
  }
  CModelFreeSpace& model = Model();
  SetFreeSpaceDriveStatus(drive_status);
  BeginFreeSpaceProgress();
  HRESULT result = m_cleaner.SetDrives(model.selectedDrives);
  if (SUCCEEDED(result)) result = m_cleaner.SetCleanTempFiles(clean_temp_files);
  if (SUCCEEDED(result)) result = m_cleaner.SetCleanRecycleBin(clean_recycle_bin);
  if (SUCCEEDED(result)) result = fix ? m_cleaner.AnalyzeAndFix(kManualPriority) : m_cleaner.Analyze(kManualPriority);
  if (FAILED(result)) {
    // Nothing runs: the drives and the start buttons are free again, and
    // the user is told what was not done and why (no page shows an empty
    // result as if the drives had been looked at).
    SetFreeSpaceDriveStatus(SpaceDriveIdle);
    EndFreeSpaceProgress();
    ShowPlainMessageBox(QMessageBox::Warning, nullptr, Tr("Reclaim Free Space"),
                        (fix ? Tr("The drives could not be searched and cleaned.")
                             : Tr("The drives could not be searched for free space to reclaim.")) +
                            QStringLiteral("\n\n") + FailureReasonText(result),
                        QMessageBox::Ok);
    return false;
  }
  m_freeSpaceNotices.Started();
  m_host.Broadcast(&IView::SpaceStarted, int(SectionTempFiles));
  return true;
}

bool CFreeSpaceController::AnalyzeFreeSpaceWith(uint32_t options) {
  return StartFreeSpaceRun(SpaceDriveAnalyzing, (options & CModelFreeSpace::kTempFiles) != 0,
                           (options & CModelFreeSpace::kRecycleBin) != 0, false);
}

bool CFreeSpaceController::AnalyzeAllFreeSpace() {
  return AnalyzeFreeSpaceWith(CModelFreeSpace::kRecycleBin | CModelFreeSpace::kTempFiles);
}

bool CFreeSpaceController::AnalyzeFreeSpace() { return AnalyzeFreeSpaceWith(Model().Options()); }

bool CFreeSpaceController::CleanFreeSpaceNow() {
  const CModelFreeSpace& model = Model();
  return StartFreeSpaceRun(SpaceDriveWorking, model.CleanTempFiles(), model.CleanRecycleBin(), true);
}

bool CFreeSpaceController::CleanFreeSpace() {
  // Only the drives the user left checked go back; the cleaner refuses
  // anything its own last analysis did not offer, and that refusal is an
  // error here, not a clean-up.
  std::list<TempDriveAdvice> selection;
  Model().AdviceModel()->CollectSelection(selection);
  BeginFreeSpaceProgress();
  if (SUCCEEDED(m_cleaner.Fix(selection))) {
    m_freeSpaceNotices.Started();
    return true;
  }
  EndFreeSpaceProgress();
  ShowPlainMessageBox(QMessageBox::Warning, nullptr, Tr("Reclaim Free Space Error"),
                      Tr("An error occured trying to reclaim free space."), QMessageBox::Ok);
  return false;
}

void CFreeSpaceController::StopFreeSpace() {
  if (!m_cleaner.IsConnected()) {
    m_host.ShowSupportDialog();
    return;
  }
  // The run is over for the views: nothing busy is left behind, and its
  // notices still on their way cannot make the page busy again.
  if (SUCCEEDED(m_cleaner.Stop(kManualPriority))) m_freeSpaceNotices.Stopped();
  EndFreeSpaceProgress();
  // The stop stays on show until the next run starts or one completes.
  Model().progress.Set(Tr("Operation was stopped."), 0);
  Model().stopped = true;
  SetFreeSpaceDriveStatus(SpaceDriveIdle);
  m_host.Broadcast(&IView::SpaceStopped, int(SectionTempFiles));
  // No rating stays "In Progress" for a run that is over; the cleaner's
  // figures of what the stopped run left are read again at its end notice.
  m_host.Health().UpdateFreeSpaceHealth();
}

void CFreeSpaceController::SetFreeSpaceSection(int section) {
  Model().section = section;
  m_host.Broadcast(&IView::SectionChanged);
}

void CFreeSpaceController::SpaceExplorerStarted() { m_host.Broadcast(&IView::SpaceStarted, int(SectionSpaceExplorer)); }

void CFreeSpaceController::SpaceExplorerStopped() { m_host.Broadcast(&IView::SpaceStopped, int(SectionSpaceExplorer)); }

void CFreeSpaceController::SpaceExplorerCompleted() {
  m_host.Broadcast(&IView::SpaceResultsReady, int(SectionSpaceExplorer));
}

void CFreeSpaceController::EnableFreeSpaceFix() { m_host.Broadcast(&IView::EnableSpaceFix, int(SectionTempFiles)); }

void CFreeSpaceController::DisableFreeSpaceFix() { m_host.Broadcast(&IView::DisableSpaceFix, int(SectionTempFiles)); }

void CFreeSpaceController::SetFreeSpaceOptions(uint32_t options) {
  Model().SetOptions(options);
  m_host.Settings().setValue(kChosenOptionsKey, options & kChoosableOptions);
  if (FAILED(m_cleaner.SetCleanTempFiles((options & CModelFreeSpace::kTempFiles) != 0))) return;
  if (FAILED(m_cleaner.SetCleanRecycleBin((options & CModelFreeSpace::kRecycleBin) != 0))) return;
  BroadcastFreeSpaceChanged(SpaceOptionsChanged);
}

void CFreeSpaceController::ResetFreeSpaceOptions() {
  Model().SetDefaultOptions();
  BroadcastFreeSpaceChanged(SpaceOptionsChanged);
}

void CFreeSpaceController::ClearFreeSpaceOptions() {
  Model().ClearOptions();
  BroadcastFreeSpaceChanged(SpaceOptionsChanged);
}

void CFreeSpaceController::SelectAllFreeSpaceOptions() {
  Model().SelectAllOptions();
  BroadcastFreeSpaceChanged(SpaceOptionsChanged);
}

void CFreeSpaceController::SelectFreeSpaceDrives(const std::list<std::u16string>& roots) {
  for (const std::u16string& root : roots) SelectSpaceDrive(Model().selectedDrives, root);
  BroadcastFreeSpaceChanged(SpaceSelectionChanged);
}

void CFreeSpaceController::SelectFreeSpaceDrive(const std::u16string& root) { SelectFreeSpaceDrives({root}); }

void CFreeSpaceController::DeselectFreeSpaceDrive(const std::u16string& root) {
  Model().selectedDrives.remove(root);
  BroadcastFreeSpaceChanged(SpaceSelectionChanged);
}

void CFreeSpaceController::ClearFreeSpaceSelection() {
  Model().selectedDrives.clear();
  BroadcastFreeSpaceChanged(SpaceSelectionChanged);
}

void CFreeSpaceController::RefreshFreeSpaceDrives() {
  CModelFreeSpace& model = Model();
  if (RefreshSpaceDrives(model.drives, model.selectedDrives,
                         [&defrager = *m_host.ModelSet().Defrager()](const std::u16string& root) {
                           return IsOptimizerDrive(defrager, root);
                         }))
    BroadcastFreeSpaceChanged(SpaceDrivesChanged);
}

void CFreeSpaceController::OnUpdateFreeSpaceProgress(QString text, int percent) {
  if (!m_freeSpaceNotices.AdmitProgress()) return;
  CModelFreeSpace& model = Model();
  // A run started elsewhere (a schedule) turns the tray busy here.
  if (!model.running) m_host.TrayProgressBusy(CModelCommon::PaneFreeSpace, true);
  model.running = true;
  model.progress.Set(text, percent);
  m_host.TrayProgressTooltip(CModelCommon::PaneFreeSpace, text);
  BroadcastFreeSpaceChanged(SpaceProgressChanged);
}

void CFreeSpaceController::OnFreeSpaceStarted() {
  if (m_freeSpaceNotices.AdmitStart()) m_host.Broadcast(&IView::SpaceStarted, int(SectionTempFiles));
}

void CFreeSpaceController::OnFreeSpaceCompleted() {
  if (m_freeSpaceNotices.AdmitEnd())
    EndFreeSpaceRun();
  else
    StoppedRunEnded();
}

// A run stopped by another client, or pre-empted: it ends here as well.
void CFreeSpaceController::OnFreeSpaceStopped() {
  if (!m_freeSpaceNotices.AdmitEnd()) {
    StoppedRunEnded();
    return;
  }
  SetFreeSpaceDriveStatus(SpaceDriveIdle);
  EndFreeSpaceProgress();
  Model().progress.Set(Tr("Operation was stopped."), 0);
  Model().stopped = true;
  m_host.Broadcast(&IView::SpaceStopped, int(SectionTempFiles));
  m_host.Health().UpdateFreeSpaceHealth();
}

void CFreeSpaceController::StoppedRunEnded() {
  // The cleaner has written what the stopped run did and left: the drives'
  // figures and the rating follow it; the run itself ended for the views
  // at the stop, which stays on show.
  RefreshFreeSpaceDrives();
  m_host.RefreshDuplicatesDrives();
  RefreshFreeSpaceHistory();
  m_host.Health().UpdateFreeSpaceHealth();
}

void CFreeSpaceController::EndFreeSpaceRun() {
  DisableFreeSpaceFix();
  SetFreeSpaceDriveStatus(SpaceDriveIdle);
  EndFreeSpaceProgress();
  // The drives' free space as the run left it, in both space tables.
  RefreshFreeSpaceDrives();
  m_host.RefreshDuplicatesDrives();
  RefreshFreeSpaceHistory();
  m_host.Health().UpdateFreeSpaceHealth();
  std::list<TempDriveAdvice> advice;
  if (m_cleaner.GetAdvice(&advice) == S_OK) {
    m_host.Broadcast(&IView::SpaceAdviceReady, int(SectionTempFiles));
    return;
  }
  std::list<TempDriveResult> results;
  if (m_cleaner.GetResults(&results) == S_OK) {
    m_host.Broadcast(&IView::SpaceResultsReady, int(SectionTempFiles));
    return;
  }
  // Neither can be read: the run still ends for the views.
  m_host.Broadcast(&IView::SpaceStopped, int(SectionTempFiles));
}

void CFreeSpaceController::RefreshFreeSpaceState() { EndFreeSpaceRun(); }

void CFreeSpaceController::RefreshFreeSpaceHistory() {
  CStatisticsHistory recycle;
  if (SUCCEEDED(m_host.Agent().GetFreeSpaceHistory(recycle, 4))) Model().SetHistory(recycle);
}

void CFreeSpaceController::LoadFreeSpaceState() {
  CModelFreeSpace& model = Model();
  const QVariant chosen = m_host.Settings().value(kChosenOptionsKey);
  bool known = false;
  const uint32_t options = chosen.toUInt(&known) & kChoosableOptions;
  if (known) {
    // The account chose before: the boxes and the cleaner take its choice.
    model.SetOptions(options);
    m_cleaner.SetCleanTempFiles((options & CModelFreeSpace::kTempFiles) != 0);
    m_cleaner.SetCleanRecycleBin((options & CModelFreeSpace::kRecycleBin) != 0);
    RefreshFreeSpaceHistory();
    return;
  }
  bool temp_files = false;
  bool recycle_bin = false;
  if (m_cleaner.IsCleanTempFiles(&temp_files) != S_OK || m_cleaner.IsCleanRecycleBin(&recycle_bin) != S_OK) {
    model.SetDefaultOptions();
  } else {
    model.SetOptions((temp_files ? CModelFreeSpace::kTempFiles : 0u) |
                     (recycle_bin ? CModelFreeSpace::kRecycleBin : 0u));
  }
  RefreshFreeSpaceHistory();
}

void CFreeSpaceController::ConnectCleanerSignals() {
  connect(&m_cleaner, &CNqStateBaseInterface::Progress, this, &CFreeSpaceController::OnUpdateFreeSpaceProgress);
  connect(&m_cleaner, &CNqStateBaseInterface::Finished, this, &CFreeSpaceController::OnFreeSpaceCompleted);
  connect(&m_cleaner, &CNqStateBaseInterface::Started, this, &CFreeSpaceController::OnFreeSpaceStarted);
  connect(&m_cleaner, &CNqStateBaseInterface::Stopped, this, &CFreeSpaceController::OnFreeSpaceStopped);
}

HRESULT CFreeSpaceController::GetAdvice(std::list<TempDriveAdvice>* advice) { return m_cleaner.GetAdvice(advice); }

HRESULT CFreeSpaceController::GetResults(std::list<TempDriveResult>* results) { return m_cleaner.GetResults(results); }

HRESULT CFreeSpaceController::GetTempDirectories(std::list<std::u16string>* folders) {
  return m_cleaner.GetTempDirectories(folders);
}

HRESULT CFreeSpaceController::SetTempDirectories(const std::list<std::u16string>& folders) {
  return m_cleaner.SetTempDirectories(folders);
}
