/*
 * Builds the three-tab free-space pane on its first show and then turns broadcasts into calls on
 * the page they concern. Starts, stops, results and advice for the temporary-file and duplicates
 * tabs pass through ApplyState, which sets input, running display and refreshes together; the
 * explorer is called directly. The page pointers are null until BuildContents has run, so every
 * broadcast handler checks m_built first and drops what comes earlier. A change of tab is reported
 * to both the free-space and the duplicates controller.
 */
#include "gui/pages/space/RecycleWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/core/DuplicatesArea.h"
#include "gui/core/FreeSpaceArea.h"
#include "gui/core/ModelFreeSpace.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/pages/space/DuplicatesWidget.h"
#include "gui/pages/space/FileLightWidget.h"
#include "gui/pages/space/TempRecycleResultsWidget.h"
#include "gui/pages/space/TempRecycleWidget.h"
#include "gui/panels/DriveProxyFilter.h"
#include "gui/panels/EngineNotice.h"

namespace {

constexpr unsigned kDrivesChanged = 4;
constexpr unsigned kEverythingChanged = SpaceDrivesChanged;

}  // namespace

CRecycleWidget::CRecycleWidget(const CRecycleWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {}

CRecycleWidget::~CRecycleWidget() = default;

// The contents are made before the base class handles the event. Later shows pass through here as
// well, and m_built turns them into a quick return.
void CRecycleWidget::showEvent(QShowEvent* event) {
  BuildContents();
  QWidget::showEvent(event);
}

void CRecycleWidget::BuildContents() {
  if (m_built) return;
  CWaitCursorGuard wait(Qt::WaitCursor);

  m_tabs = new QTabWidget(this);
  m_tempRecycle = new CTempRecycleWidget(m_parts, m_tabs, {});
  m_duplicates = new CDuplicatesWidget(m_parts, m_tabs, {});
  m_explorerHost = new QWidget(m_tabs, {});
  auto* host_layout = new QHBoxLayout(m_explorerHost);
  host_layout->setContentsMargins(0, 0, 0, 0);
  // The drive names are taken from the Defrager model at this moment, and the pointer is
  // dereferenced, so that model must exist before the pane is first shown.
  m_explorer = new CFileLightWidget(m_parts.freeSpace, &m_parts.settings, m_explorerHost, {},
                                    CDriveProxyFilter::DriveNamesFrom(*m_parts.models.Defrager()));
  host_layout->addWidget(m_explorer);

  m_tabs->insertTab(0, m_tempRecycle, Tr("Maximize Free Space"));
  m_tabs->insertTab(1, m_duplicates, Tr("Duplicate File Remover"));
  m_tabs->insertTab(2, m_explorerHost, Tr("Space Explorer"));

  // The drives of every tab come from the engine's list.
  m_engineNotice = new CEngineNotice(this);
  m_engineNotice->Refresh(m_parts.models);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_engineNotice);
  layout->addWidget(m_tabs);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  // Shown as large as it would like where the screen has room (the main
  // window grows to it), it may give up room down to what its contents
  // need on a small screen: a minimum of its full wish would push the
  // window past a 1024 x 768 screen.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

  // Connected after the tabs are inserted, because the first insertion already makes a tab current
  // and would emit the signal. The first tab is reported by the explicit OnTabChanged(0) below
  // instead.
  connect(m_tabs, &QTabWidget::currentChanged, this, &CRecycleWidget::OnTabChanged);
  // Set before the calls below: ResetFreeSpaceTab and OnTabChanged return at once while it is
  // false, and the first fill would be skipped.
  m_built = true;

  m_tempRecycle->OnModelChanged(kEverythingChanged);
  m_tempRecycle->SetSchedule(m_parts.models.Schedule().Info());
  m_tempRecycle->ConnectOptionUpdates(true);
  ResetFreeSpaceTab(SectionTempFiles);
  OnTabChanged(0);

  // The last run's outcome is shown again unless a run is still going on:
  // then the page follows what the model reports.
  if (const CModelFreeSpace* model = m_parts.models.FreeSpace(); model && !model->IsBusy())
    m_parts.freeSpace.RefreshFreeSpaceState();
}

// Only the temporary-file section has anything to reset here; any other section number is ignored.
// The page is refreshed first, then put back to idle with its input enabled.
void CRecycleWidget::ResetFreeSpaceTab(int subpage) {
  if (!m_built || subpage != SectionTempFiles) return;
  m_tempRecycle->OnModelChanged(kEverythingChanged);
  m_tempRecycle->EnableInput(true);
  m_tempRecycle->SetRunning(false);
}

// Qt reports -1 when no tab is current, which is ignored. The codes stand in the order of the
// insertTab calls, so moving or adding a tab means changing both places.
void CRecycleWidget::OnTabChanged(int index) {
  if (!m_built || index < 0) return;
  static constexpr int kCodes[] = {SectionTempFiles, SectionDuplicates, SectionSpaceExplorer};
  if (index >= int(std::size(kCodes))) return;
  const int code = kCodes[index];
  // The explorer's views are connected on the first visit to its tab; the flag is never cleared,
  // so later visits skip this.
  if (index == 2 && !m_explorerActivated) {
    m_explorer->ConnectViews();
    m_explorer->setVisible(true);
    m_explorerActivated = true;
  }
  m_parts.freeSpace.SetFreeSpaceSection(code);
  m_parts.duplicates.SetDuplicatesSection(uint32_t(code));
}

// Even states drive the temporary-file page and odd ones the duplicates page. Stopped and
// results-ready share a branch, so a stopped run shows its results too. In the ending states the
// page is made idle and refreshed before its results, advice or groups are shown. Unknown states
// change nothing.
void CRecycleWidget::ApplyState(int state) {
  if (!m_built) return;
  switch (state) {
    case 0:
      m_tempRecycle->EnableInput(false);
      m_tempRecycle->SetRunning(true);
      m_tempRecycle->OnModelChanged(kDrivesChanged);
      break;
    case 1:
      m_duplicates->EnableInput(false);
      m_duplicates->ShowProgressPage(true);
      m_duplicates->RefreshView(kDrivesChanged);
      break;
    case 2:
    case 4:
      m_tempRecycle->EnableInput(true);
      m_tempRecycle->SetRunning(false);
      m_tempRecycle->OnModelChanged(kDrivesChanged);
      m_tempRecycle->OnModelChanged(kEverythingChanged);
      m_tempRecycle->ShowResults();
      break;
    case 3:
    case 5:
      m_duplicates->EnableInput(true);
      m_duplicates->ShowProgressPage(false);
      m_duplicates->RefreshView(kDrivesChanged);
      m_duplicates->RefreshView(kEverythingChanged);
      m_duplicates->ShowCleanResults();
      break;
    case 6:
      m_tempRecycle->EnableInput(true);
      m_tempRecycle->SetRunning(false);
      m_tempRecycle->OnModelChanged(kDrivesChanged);
      m_tempRecycle->ShowAdvice();
      break;
    case 7:
      m_duplicates->EnableInput(true);
      m_duplicates->ShowProgressPage(false);
      m_duplicates->RefreshView(kDrivesChanged);
      m_duplicates->ShowDuplicateGroups();
      break;
    default:
      break;
  }
}

// The flags reach just the page whose section matches, but the explorer's Refresh runs for every
// section. For its own section the explorer gets both calls, Refresh first.
void CRecycleWidget::UpdateSpace(int section, unsigned flags) {
  if (!m_built) return;
  if (section == SectionTempFiles) m_tempRecycle->OnModelChanged(flags);
  if (section == SectionDuplicates) m_duplicates->UpdatePage(flags);
  // The explorer's folder tree follows every change of the drives' contents.
  m_explorer->Refresh();
  if (section == SectionSpaceExplorer) m_explorer->UpdateSpace(section, flags);
}

void CRecycleWidget::SpaceStarted(int section) {
  if (!m_built) return;
  if (section == SectionTempFiles) ApplyState(0);
  if (section == SectionDuplicates) ApplyState(1);
  if (section == SectionSpaceExplorer) m_explorer->StartScan();
}

void CRecycleWidget::SpaceStopped(int section) {
  if (!m_built) return;
  if (section == SectionTempFiles) ApplyState(2);
  if (section == SectionDuplicates) ApplyState(3);
  if (section == SectionSpaceExplorer) m_explorer->StopScan();
}

// The statistics on the temporary-file page are refreshed whichever section the advice is for, and
// before that section's page changes state.
void CRecycleWidget::SpaceAdviceReady(int section) {
  if (!m_built) return;
  m_tempRecycle->RefreshStatistics();
  if (section == SectionTempFiles) ApplyState(6);
  if (section == SectionDuplicates) ApplyState(7);
  if (section == SectionSpaceExplorer) m_explorer->ResetScanState();
}

void CRecycleWidget::SpaceResultsReady(int section) {
  if (!m_built) return;
  m_tempRecycle->RefreshStatistics();
  if (section == SectionTempFiles) ApplyState(4);
  if (section == SectionDuplicates) ApplyState(5);
  if (section == SectionSpaceExplorer) m_explorer->ResetScanState();
}

// A change that comes before the pane is built is not lost, since BuildContents reads the current
// schedule itself.
void CRecycleWidget::ScheduleChanged() {
  if (m_built) m_tempRecycle->SetSchedule(m_parts.models.Schedule().Info());
}

// The areas are a bit mask; the status text is updated when the free-space bit is among them,
// whatever else is set.
void CRecycleWidget::HealthChanged(unsigned areas) {
  if (m_built && (areas & HealthFreeSpace)) m_tempRecycle->Results()->UpdateStatusText();
}

void CRecycleWidget::EngineStateChanged() {
  if (m_built) m_engineNotice->Refresh(m_parts.models);
}
