/*
 * Runs the home page's check over four areas (registry, free space, traces, drives) and folds
 * their progress into one bar. A rescan asks each area's controller to start; an accepted start
 * raises m_pendingAreas and shows the progress view, while a refused one adds nothing to the bar's
 * maximum. The controllers report back through the view operations, which update percentages, busy
 * flags and buttons. When the last pending area ends, the rating view returns and the counters are
 * cleared. The busy flags hold the buttons and gate the updates; the pending count decides the
 * view.
 */
#include "gui/pages/home/HomeWidget.h"

#include <QVBoxLayout>
#include <cmath>

#include "gui/core/FreeSpaceArea.h"
#include "gui/core/HealthArea.h"
#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelFreeSpace.h"
#include "gui/core/ModelHome.h"
#include "gui/core/ModelSet.h"
#include "gui/core/OptimizeArea.h"
#include "gui/core/RegistryArea.h"
#include "gui/core/TracesArea.h"
#include "gui/pages/home/HealthCheckWidget.h"
#include "gui/pages/home/InfoBoxWidget.h"
#include "gui/pages/home/StatusDetailsWidget.h"

namespace {

constexpr int kAreaShare = 100;  // each tool area and each drive
constexpr int kToolAreas = 3;
// The change flags that carry a new percentage: exactly the progress flag
// for the tool areas; for drives the status bit, because the engine sends
// it together with the status-text bits on nearly every step.

constexpr const char* kOptimizationInProgress =
    "Calvorix is in the process of analyzing your computer's hard drive(s) to determine its level of "
    "fragmentation. An optimization performance status will be provided shortly.";
constexpr const char* kRegistryInProgress =
    "Calvorix is in the process of scanning your computer's registry for potential errors. A registry "
    "performance status will be provided shortly.";
constexpr const char* kFreeSpaceInProgress =
    "Calvorix is in the process of scanning your computer's hard drive(s) to locate free space. A free space "
    "performance status will be provided shortly.";
constexpr const char* kTracesInProgress =
    "Calvorix is in the process of scanning your computer to locate personal traces of information. A trace "
    "security status will be provided shortly.";

// An absent progress state reads as 0, which ReadPercent takes as the end of the work once the
// value has risen.
double PercentOf(const ProgressState& progress) { return progress.IsPresent() ? progress.Percent() : 0.0; }

// A percentage that falls back to 0 after having risen means the work is
// done: it counts 100.
void ReadPercent(double percent, int& value) {
  // Only whole percents count: 0.6 on a value of 0 leaves 0, 37.9 stores 37, and a 0 after that
  // stores 100.
  const int whole = static_cast<int>(std::trunc(percent));
  if (whole != 0)
    value = whole;
  else if (value != 0)
    value = kAreaShare;
}

}  // namespace

CHomeWidget::CHomeWidget(const CHomeWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  m_healthCheck = new CHealthCheckWidget(parts.controller, parts.models, this);
  m_statusDetails = new CStatusDetailsWidget(*parts.models.Home(), this);
  m_scheduleInfo = new CInfoBoxWidget(this);
  m_scheduleInfo->SetInfo(TranslatedQString(*this,
                                            "Helmsway Scheduling automates the entire process of keeping "
                                            "your computer running at peak performance levels."),
                          u"HomeWidgetHelmswayLearnMore"_qs);
  m_tweaksInfo = new CInfoBoxWidget(this);
  m_tweaksInfo->SetInfo(TranslatedQString(*this,
                                          "Tweaking your PC settings will increase system performance, "
                                          "improve security and visual appearance ."),
                        u"HomeWidgetTweaksLearnMore"_qs);
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_healthCheck);
  layout->addWidget(m_statusDetails);
  layout->addWidget(m_scheduleInfo);
  layout->addWidget(m_tweaksInfo);
  layout->addStretch();
  layout->setSizeConstraint(QLayout::SetMinimumSize);

  // The signal travels from the page to the panel, and the panel passes it on to the gauge.
  connect(this, &CHomeWidget::OnAnimate, m_healthCheck, &CHealthCheckWidget::OnAnimate);
  connect(m_healthCheck, &CHealthCheckWidget::OnRescan, this, &CHomeWidget::OnRescan);
  // The row buttons' signals go to the overloads without a parameter; OnRescan calls those that
  // take add_share.
  connect(m_statusDetails, &CStatusDetailsWidget::RecycleRescanButtonClick, this,
          qOverload<>(&CHomeWidget::OnFreeSpaceRescan));
  connect(m_statusDetails, &CStatusDetailsWidget::OptimizationRescanButtonClick, this,
          qOverload<>(&CHomeWidget::OnOptimizationRescan));
  connect(m_statusDetails, &CStatusDetailsWidget::CleanRegRescanButtonClick, this,
          qOverload<>(&CHomeWidget::OnRegistryRescan));
  connect(m_statusDetails, &CStatusDetailsWidget::ProtectionRescanButtonClick, this,
          qOverload<>(&CHomeWidget::OnTracesRescan));
}

QSize CHomeWidget::sizeHint() const { return QSize(640, 480); }

int CHomeWidget::DriveCount() const { return static_cast<int>(m_parts.models.Defrager()->drives.size()); }

// The sum is in the units of the bar's maximum. With two drives at 50 and 30, the registry at 100,
// traces at 20 and free space at 0, it is 80 + 100 + 20 = 200 out of 500.
int CHomeWidget::ProgressValue() const {
  return m_optimizationProgress + m_registryProgress + m_tracesProgress + m_freeSpaceProgress;
}

void CHomeWidget::showEvent(QShowEvent* event) {
  m_parts.health.UpdateAllHealth();
  QFrame::showEvent(event);
}

// ---- Starting checks ------------------------------------------------------

void CHomeWidget::OnRescan() {
  // What a check refused earlier may have left behind goes, unless an
  // area is still working.
  if (!IsAnyAreaBusy()) {
    m_pendingAreas = 0;
    m_perDriveProgress.clear();
    m_driveCheckRunning = false;
    m_optimizationProgress = m_registryProgress = m_tracesProgress = m_freeSpaceProgress = 0;
  }
  // The full total is set before any start, which is why the areas below are called with add_share
  // false. Two drives give 2 * 100 + 3 * 100 = 500; if the registry then refuses, DropRefusedShare
  // leaves 400.
  m_healthCheck->SetProgressMaximum(DriveCount() * kAreaShare + kToolAreas * kAreaShare);
  OnRegistryRescan(false);
  OnFreeSpaceRescan(false);
  OnTracesRescan(false);
  OnOptimizationRescan(false);
  UpdateProgress();
}

// The outcome is read from a callback: RegistryAnalysisStarted sets m_registryStartSeen if it
// arrives while the awaiting flag is up. This works only for a start that is reported before
// AnalyzeAllRegistry returns.
void CHomeWidget::OnRegistryRescan(bool add_share) {
  m_registryProgress = 0;
  m_awaitingRegistryStart = true;
  m_registryStartSeen = false;
  m_parts.registry.AnalyzeAllRegistry();
  m_awaitingRegistryStart = false;
  if (m_registryStartSeen)
    CountStartedArea(add_share, kAreaShare);
  else
    DropRefusedShare(add_share, kAreaShare);
}

void CHomeWidget::OnFreeSpaceRescan(bool add_share) {
  m_freeSpaceProgress = 0;
  m_parts.models.FreeSpace()->CollectSelectedDrives();
  // Here the return value tells whether the area started, so no callback has to be watched for.
  if (m_parts.freeSpace.AnalyzeAllFreeSpace())
    CountStartedArea(add_share, kAreaShare);
  else
    DropRefusedShare(add_share, kAreaShare);
}

void CHomeWidget::OnTracesRescan(bool add_share) {
  m_tracesProgress = 0;
  if (m_parts.traces.RescanTraces())
    CountStartedArea(add_share, kAreaShare);
  else
    DropRefusedShare(add_share, kAreaShare);
}

// The area counts only if there is a drive and OptimizeStarted arrived during OptimizeMultiStart.
// It carries one share per drive, so three drives weigh 300 against the 100 of a tool area,
// whether the share is added or dropped.
void CHomeWidget::OnOptimizationRescan(bool add_share) {
  const int drives = DriveCount();
  m_optimizationProgress = 0;
  // Without drives the controller starts nothing and reports no end.
  if (drives > 0) {
    m_awaitingOptimizeStart = true;
    m_optimizeStartSeen = false;
    m_parts.optimize.OptimizeMultiStart();
    m_awaitingOptimizeStart = false;
  }
  if (drives == 0 || !m_optimizeStartSeen) {
    DropRefusedShare(add_share, drives * kAreaShare);
    return;
  }
  // Spans the whole round, whereas m_optimizationBusy falls at each OptimizeCompleted.
  m_driveCheckRunning = true;
  // UpdateDrive matches these entries to the drives by position, starting at 0.
  m_perDriveProgress.insert(m_perDriveProgress.end(), drives, 0);
  CountStartedArea(add_share, drives * kAreaShare);
}

// After a finished check the maximum is 0, so a single tool area started with add_share brings it
// to 100. Started while a check with a maximum of 500 runs, it makes it 600.
void CHomeWidget::CountStartedArea(bool add_share, int share) {
  ++m_pendingAreas;
  m_healthCheck->setWizardProgress();
  if (add_share) m_healthCheck->SetProgressMaximum(m_healthCheck->ProgressMaximum() + share);
}

// With add_share true nothing has been added yet, so nothing is taken out. The floor of 0 keeps
// the maximum from going negative when the share is larger than what is left.
void CHomeWidget::DropRefusedShare(bool add_share, int share) {
  if (!add_share) m_healthCheck->SetProgressMaximum(std::max(0, m_healthCheck->ProgressMaximum() - share));
}

// ---- Progress and ends -----------------------------------------------------

void CHomeWidget::UpdateProgress() { m_healthCheck->SetProgressValue(ProgressValue()); }

// Counts one area down and goes on only at 0: with three areas pending, the first two ends just
// lower the count. An end that arrives when the count is already 0 passes as well and resets the
// view.
void CHomeWidget::AreaFinished() {
  if (m_pendingAreas > 0) --m_pendingAreas;
  if (m_pendingAreas != 0) return;
  m_healthCheck->setWizardButton();
  m_optimizationProgress = m_registryProgress = m_tracesProgress = m_freeSpaceProgress = 0;
  m_perDriveProgress.clear();
  // The next check starts from its own shares only.
  m_healthCheck->SetProgressMaximum(0);
  m_healthCheck->SetProgressValue(0);
}

// m_driveCheckRunning covers the gaps between the drives of a round, when m_optimizationBusy is
// false.
bool CHomeWidget::IsAnyAreaBusy() const {
  return m_registryBusy || m_tracesBusy || m_freeSpaceBusy || m_optimizationBusy || m_driveCheckRunning;
}

// A caller must clear its own busy flag first, or the button stays disabled.
void CHomeWidget::EnableRescanIfIdle() {
  if (!IsAnyAreaBusy()) m_healthCheck->EnableButtonRescan();
}

// Common start of an area: raises the caller's flag, which is passed by reference, blocks the
// area's own button and the general one, and writes the in-progress health and the translated text
// into the home model. The details panel is refreshed last, after the model has changed.
void CHomeWidget::MarkAreaStarted(bool& busy, int pane, const char* text) {
  busy = true;
  switch (pane) {
    case CModelCommon::PaneOptimize:
      m_statusDetails->SetOptimizationRescanDisabled(true);
      break;
    case CModelCommon::PaneRegistry:
      m_statusDetails->SetCleanRegRescanDisabled(true);
      break;
    case CModelCommon::PaneFreeSpace:
      m_statusDetails->SetRecycleRescanDisabled(true);
      break;
    case CModelCommon::PaneTraces:
      m_statusDetails->SetProtectionRescanDisabled(true);
      break;
    default:
      break;
  }
  m_healthCheck->DisableButtonRescan();
  // A pane without a status entry still has its buttons blocked; only the model is left as it is.
  if (PaneStatus* status = m_parts.models.Home()->Status(static_cast<CModelCommon::TPaneType>(pane))) {
    status->health = HealthInProgress;
    status->text = TranslatedQString(*this, text);
  }
  m_statusDetails->UpdateStatus();
}

// ---- The view operations -----------------------------------------------------

void CHomeWidget::HealthChanged(unsigned) {
  m_healthCheck->UpdateFromModel();
  m_statusDetails->UpdateStatus();
}

void CHomeWidget::RefreshOptimizeView() { m_healthCheck->UpdateFromModel(); }

void CHomeWidget::OptimizeStarted(const std::u16string&) {
  // Noted only while OnOptimizationRescan is inside its call, so a start at another time is not
  // taken for the answer to that call.
  if (m_awaitingOptimizeStart) m_optimizeStartSeen = true;
  MarkAreaStarted(m_optimizationBusy, CModelCommon::PaneOptimize, kOptimizationInProgress);
}

void CHomeWidget::UpdateDrive(unsigned flags, const std::u16string&) {
  // Reports that arrive with no drive work under way must not move the bar.
  if (!m_optimizationBusy && !m_driveCheckRunning) return;
  // The sum is rebuilt from 0 at each such report: entries of 40 and 70 make 110. Without entries,
  // as after AreaFinished has cleared them, the drives are not read and the old sum stays.
  if ((flags & DriveStatusChanged) && !m_perDriveProgress.empty()) {
    m_optimizationProgress = 0;
    size_t index = 0;
    for (const auto& [volume, drive] : m_parts.models.Defrager()->drives) {
      // Drives that appeared after the check began have no entry and
      // count nothing.
      if (index >= m_perDriveProgress.size()) break;
      ReadPercent(PercentOf(drive.statusText), m_perDriveProgress[index]);
      m_optimizationProgress += m_perDriveProgress[index];
      ++index;
    }
  }
  UpdateProgress();
}

void CHomeWidget::OptimizeStopped(const std::u16string&) {
  m_statusDetails->SetOptimizationRescanDisabled(false);
  m_optimizationBusy = false;
  m_driveCheckRunning = false;
  EnableRescanIfIdle();
}

// During a round m_driveCheckRunning is still set, so neither the general button nor the drive
// row's button comes back here; they wait for OptimizeMultiFinished or OptimizeStopped.
void CHomeWidget::OptimizeCompleted(const std::u16string&) {
  m_healthCheck->UpdateFromModel();
  m_optimizationBusy = false;
  EnableRescanIfIdle();
  if (!m_driveCheckRunning) m_statusDetails->SetOptimizationRescanDisabled(false);
}

void CHomeWidget::OptimizeMultiFinished() {
  // A round whose every drive was refused ends inside its own start: it
  // was never counted, so it must not end an area that was.
  if (!m_awaitingOptimizeStart || m_optimizeStartSeen) AreaFinished();
  // The flags and the row's button are released even for a round that was not counted.
  m_optimizationBusy = false;
  m_driveCheckRunning = false;
  EnableRescanIfIdle();
  m_statusDetails->SetOptimizationRescanDisabled(false);
}

void CHomeWidget::RegistryCleanStarted() {
  MarkAreaStarted(m_registryBusy, CModelCommon::PaneRegistry, kRegistryInProgress);
}

void CHomeWidget::RegistryAnalysisStarted() {
  // OnRegistryRescan tests this flag right after its call to decide between counting the area and
  // dropping its share.
  if (m_awaitingRegistryStart) m_registryStartSeen = true;
  m_registryBusy = true;
  m_statusDetails->SetCleanRegRescanDisabled(true);
  m_healthCheck->DisableButtonRescan();
}

void CHomeWidget::UpdateRegistry(unsigned flags) {
  if (!m_registryBusy) return;
  // An exact match, not a bit test: a report that combines the progress flag with others leaves
  // the percentage alone, though the bar is still set again.
  if (flags == RegistryProgressChanged)
    ReadPercent(PercentOf(m_parts.models.CleanRegistry()->progress), m_registryProgress);
  UpdateProgress();
}

void CHomeWidget::RegistryStopped() {
  m_statusDetails->SetCleanRegRescanDisabled(false);
  m_registryBusy = false;
  EnableRescanIfIdle();
}

void CHomeWidget::RegistryCompleted() {
  // Comes first, so that when no area is left the rating view is back before UpdateFromModel fills
  // in the new health.
  AreaFinished();
  m_healthCheck->UpdateFromModel();
  m_registryBusy = false;
  EnableRescanIfIdle();
  m_statusDetails->SetCleanRegRescanDisabled(false);
}

void CHomeWidget::SpaceStarted(int) {
  MarkAreaStarted(m_freeSpaceBusy, CModelCommon::PaneFreeSpace, kFreeSpaceInProgress);
}

void CHomeWidget::UpdateSpace(int section, unsigned flags) {
  // Reports of other sections are dropped, so this share follows SectionTempFiles alone.
  if (section != SectionTempFiles || !m_freeSpaceBusy) return;
  if (flags == SpaceProgressChanged) ReadPercent(PercentOf(m_parts.models.FreeSpace()->progress), m_freeSpaceProgress);
  UpdateProgress();
}

void CHomeWidget::SpaceStopped(int) {
  m_statusDetails->SetRecycleRescanDisabled(false);
  m_freeSpaceBusy = false;
  EnableRescanIfIdle();
}

// Of the two ends for free space, this one lowers the pending count. SpaceResultsReady does the
// same upkeep without it, so a check that reports both is counted down once.
void CHomeWidget::SpaceAdviceReady(int) {
  AreaFinished();
  m_healthCheck->UpdateFromModel();
  m_freeSpaceBusy = false;
  EnableRescanIfIdle();
  m_statusDetails->SetRecycleRescanDisabled(false);
}

void CHomeWidget::SpaceResultsReady(int) {
  m_healthCheck->UpdateFromModel();
  m_freeSpaceBusy = false;
  EnableRescanIfIdle();
  m_statusDetails->SetRecycleRescanDisabled(false);
}

void CHomeWidget::ProtectStarted(int, int) {
  MarkAreaStarted(m_tracesBusy, CModelCommon::PaneTraces, kTracesInProgress);
}

void CHomeWidget::UpdateProtect(unsigned flags, int) {
  if (!m_tracesBusy) return;
  if (flags == ProtectProgressChanged)
    ReadPercent(PercentOf(m_parts.models.EraseTraces()->traceProgress), m_tracesProgress);
  UpdateProgress();
}

void CHomeWidget::ProtectStopped(int) {
  m_statusDetails->SetProtectionRescanDisabled(false);
  // From here on UpdateProtect ignores reports until ProtectStarted raises the flag again.
  m_tracesBusy = false;
  EnableRescanIfIdle();
}

// Leaves the pending count alone; for traces, TraceAdviceReady lowers it.
void CHomeWidget::ProtectCompleted(int) {
  m_healthCheck->UpdateFromModel();
  m_tracesBusy = false;
  EnableRescanIfIdle();
  m_statusDetails->SetProtectionRescanDisabled(false);
}

void CHomeWidget::TraceAdviceReady() {
  // The traces percentage keeps its last value until every pending area has ended, since
  // AreaFinished zeroes the percentages only then; the bar therefore does not fall back when one
  // area finishes early.
  AreaFinished();
  m_healthCheck->UpdateFromModel();
  m_tracesBusy = false;
  EnableRescanIfIdle();
  m_statusDetails->SetProtectionRescanDisabled(false);
}
