// The optimise pane (OptimizeWidget.h).
#include "gui/pages/optimize/OptimizeWidget.h"

#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/core/ModelSet.h"
#include "gui/foundation/StyledTabWidget.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"
#include "gui/pages/optimize/OptimizeBitmapWidget.h"
#include "gui/pages/optimize/OptimizePerformanceWidget.h"
#include "gui/pages/optimize/OptimizeSettingsWidget.h"
#include "gui/pages/optimize/OptimizeStatisticsWidget.h"
#include "gui/panels/EngineNotice.h"

namespace {

// The change flags of IView::UpdateDrive that the pane reads.
constexpr unsigned kNextRunColumn = DriveRunFinished;
// UpdateDriveMapBlocks sends ranges of blocks straight to the map. This flag is for changes that
// call for a refresh of the map as a whole.
constexpr unsigned kMapChanged = DriveMapChanged;
constexpr unsigned kRowRepaint = DriveRowChanged;
constexpr unsigned kStatusChanged = DriveStatusChanged;
constexpr unsigned kSelectionChanged = DriveSelectionChanged;
constexpr unsigned kMessageChanged = DriveMessageChanged;
constexpr unsigned kStatisticsChanged = DriveStatisticsChanged;
// As an int, -1 has every bit set, so it matches whatever single flag a callee tests for.
constexpr int kAllChanged = -1;

const QString kSplitterGroup = QStringLiteral("Splitters");
const QString kSplitterKey = QStringLiteral("Optimize Splitter");

}  // namespace

// The splitter is made first because the table and the tab widget take it as parent, and the tab
// widget in turn is the parent of its three pages. Qt's parent ownership deletes them all, so the
// destructor frees nothing itself.
COptimizeWidget::COptimizeWidget(const COptimizeWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  m_splitter = new QSplitter(this);
  m_splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_splitter->setOrientation(Qt::Vertical);
  m_splitter->setChildrenCollapsible(false);
  // With opaque resizing off, the table and the tabs are laid out again only when the handle is
  // released, not at each step of the drag.
  m_splitter->setOpaqueResize(false);
  m_driveTable = new COptimizeSettingsWidget(m_parts, true, m_splitter);
  m_tabs = new CStyledTabWidget(m_splitter);
  m_driveMap = new COptimizeBitmapWidget(m_parts, m_tabs);
  m_performance = new COptimizePerformanceWidget(m_parts, m_tabs);
  m_statistics = new COptimizeStatisticsWidget(m_parts, m_tabs);
  m_tabs->addTab(m_driveMap, WStringToQString(TranslateString(*this, "Drive Map")));
  m_tabs->addTab(m_performance, WStringToQString(TranslateString(*this, "Performance")));
  m_tabs->addTab(m_statistics, WStringToQString(TranslateString(*this, "Statistics")));
  // addWidget puts a widget at the end, even one that is already a child of the splitter, so these
  // two calls fix the order: table above, tabs below.
  m_splitter->addWidget(m_driveTable);
  m_splitter->addWidget(m_tabs);
  m_engineNotice = new CEngineNotice(this);
  auto* layout = new QVBoxLayout;
  layout->addWidget(m_engineNotice);
  layout->addWidget(m_splitter);
  setLayout(layout);
  m_engineNotice->Refresh(m_parts.models);
  // This must follow the two addWidget calls, because a saved state holds one size per widget in
  // the splitter.
  LoadSplitter();
  m_tabs->setCurrentIndex(TabDriveMap);
}

// The splitter still exists here, since child widgets go only in the base class destructor, so its
// state can be read. The callback is tested first because calling an empty std::function throws.
COptimizeWidget::~COptimizeWidget() {
  SaveSplitter();
  if (m_parts.unregisterView) m_parts.unregisterView(this);
}

QSize COptimizeWidget::sizeHint() const { return QSize(640, 480); }

void COptimizeWidget::LoadSplitter() {
  QSettings& settings = m_parts.settings;
  settings.beginGroup(kSplitterGroup);
  const QVariant state = settings.value(kSplitterKey);
  settings.endGroup();
  // Without a stored value the QVariant is invalid and the splitter keeps its default sizes.
  if (state.isValid() && state.canConvert<QByteArray>()) m_splitter->restoreState(state.toByteArray());
}

void COptimizeWidget::SaveSplitter() {
  QSettings& settings = m_parts.settings;
  settings.beginGroup(kSplitterGroup);
  settings.setValue(kSplitterKey, m_splitter->saveState());
  settings.endGroup();
}

void COptimizeWidget::UpdateStatistics(bool force) { m_statistics->Update(force); }

// Routes one change notice to the widgets it concerns. The map and the statistics follow the
// current drive, while the table lists all drives and so is refreshed whichever volume changed.
// For example, OptimizeStarted on a drive that is not current sends kStatisticsChanged and
// kRowRepaint: the statistics are skipped and just the table is refreshed and repainted.
void COptimizeWidget::OnOptimizeDriveChanged(unsigned flags, const std::u16string& volume) {
  const CModelDefrager* model = m_parts.models.Defrager();
  const bool current = model && model->currentDrive && *model->currentDrive == volume;
  const int all = static_cast<int>(flags);
  if (model && !model->HasNoSelection()) {
    if ((flags & kMapChanged) && current) m_driveMap->Refresh(kMapChanged);
    if (flags & (kStatusChanged | kMessageChanged)) {
      if (current) m_driveMap->Refresh(all);
      m_driveTable->RefreshTable(all);
    }
    if ((flags & kStatisticsChanged) && current) UpdateStatistics(true);
    // A new selection is not checked against the volume: every tab has to move to the newly chosen
    // drive.
    if (flags & kSelectionChanged) {
      m_driveMap->Refresh(kAllChanged);
      UpdateStatistics(false);
      m_performance->Refresh();
      m_driveTable->RefreshTable(all);
    }
  }
  // This and the next test stand outside the selection check, so the table's rows stay up to date
  // even when no drive is selected or there is no model.
  if (flags & kRowRepaint) {
    m_driveTable->RefreshTable(all);
    m_driveTable->update();
  }
  if (flags & kNextRunColumn) m_driveTable->RefreshTable(kNextRunColumn);
}

void COptimizeWidget::UpdateDrive(unsigned flags, const std::u16string& volume) {
  OnOptimizeDriveChanged(flags, volume);
}

void COptimizeWidget::UpdateDriveMapBlocks(const std::u16string& volume, uint32_t kind, uint32_t first,
                                           uint32_t count) {
  const CModelDefrager* model = m_parts.models.Defrager();
  // Blocks of any other drive are dropped, because the map shows the current drive alone.
  if (model && model->currentDrive && *model->currentDrive == volume) m_driveMap->SetBlocks(kind, first, count);
}

// The progress reaches the pane through the status flags instead.
void COptimizeWidget::OnOptimizeProgress(const std::u16string&, double) {}

void COptimizeWidget::OptimizeStarted(const std::u16string& volume) {
  const CModelDefrager* model = m_parts.models.Defrager();
  // The map comes to the front only for the drive on show; a start on another drive leaves the
  // user's tab alone.
  if (model && model->currentDrive && *model->currentDrive == volume) m_tabs->setCurrentIndex(TabDriveMap);
  UpdateDrive(kStatisticsChanged | kRowRepaint, volume);
}

void COptimizeWidget::OptimizeStopped(const std::u16string& volume) { UpdateDrive(kRowRepaint, volume); }

void COptimizeWidget::OptimizeCompleted(const std::u16string& volume) {
  m_driveTable->SetEnabled(true);
  m_performance->Refresh();
  UpdateDrive(kRowRepaint, volume);
  const CModelDefrager* model = m_parts.models.Defrager();
  // The statistics tab waits for the last drive: if two were running and one completes, the other
  // is not idle yet and the tab stays. An empty drive list also counts as all idle.
  const bool all_idle = model && std::all_of(model->drives.begin(), model->drives.end(),
                                             [](const auto& drive) { return drive.second.activity == ActivityIdle; });
  if (all_idle) m_tabs->setCurrentIndex(TabStatistics);
}

// The branches for these two flags never look at the volume name, so an empty one is enough.
void COptimizeWidget::DrivePropertiesClosed() { UpdateDrive(kRowRepaint | kNextRunColumn, std::u16string()); }

void COptimizeWidget::EngineStateChanged() { m_engineNotice->Refresh(m_parts.models); }

void COptimizeWidget::RefreshOptimizeView() { m_driveTable->RefreshTable(kAllChanged); }

void COptimizeWidget::ScheduleChanged() { m_driveTable->setSheduleUpdated(); }

void COptimizeWidget::SkinChanged(int skin) {
  m_driveMap->OnSetSkin(skin);
  UpdateStatistics(true);
}
