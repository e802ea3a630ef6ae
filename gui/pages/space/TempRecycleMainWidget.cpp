// The temporary-file page's settings part (see TempRecycleMainWidget.h).
#include "gui/pages/space/TempRecycleMainWidget.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "gui/core/FreeSpaceArea.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/space/TempRecycleDelegate.h"
#include "gui/panels/HeaderSettings.h"

namespace {

// Shows the drives as a sortable table with bar cells and keeps the two option boxes in step with
// the free-space model. Row selections travel from the view through the sort proxy's mapping to
// the drive model, and box changes go to the controller as one mask. In the other direction
// OnModelChanged brings the model's state back into the boxes and the table. CreateSettingsLayout
// has to run before OnModelChanged, GetOptions or EnableInput, because they use its widgets
// unchecked.
constexpr int kTableMinimumHeight = 85;
constexpr int kLinkSpacing = 5;
// The drive table's columns share the page's width less this margin...
constexpr int kWidthMargin = 230;
// ...in these parts of kShareTotal; the bar column has a fixed width.
constexpr int kShares[] = {65, 40, 60, 50, 40};
constexpr int kShareTotal = 260;
constexpr int kBarColumnWidth = 200;
const char* const kRecyclerHeaderKey = "Recycler";

}  // namespace

// Creates no child widgets: the table and boxes stay null until CreateSettingsLayout runs, which
// is why the settings and event methods test m_table.
CTempRecycleMainWidget::CTempRecycleMainWidget(const CRecycleWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {}

// The child widgets are deleted later, by the QWidget base, so the table's header can still be
// read here. The settings object must still exist as well.
CTempRecycleMainWidget::~CTempRecycleMainWidget() { SaveSettings(); }

QLayout* CTempRecycleMainWidget::CreateSettingsLayout() {
  auto* link = new CClickHereWidget(this);
  link->SetHelpKey(QStringLiteral("RecycleMainWidgetLearnMore"));

  m_table = new CResizingTableView(this);
  m_table->setAccessibleName(QString::fromStdU16String(Translate("Drives")));
  m_model = new CRecycleTableModel(m_parts, this);
  if (const CModelFreeSpace* model = m_parts.models.FreeSpace()) m_model->SetSelectedDrives(model->selectedDrives);
  m_proxy = new CRecycleTableSortFilterModel(this);
  m_proxy->setSourceModel(m_model);
  m_table->setModel(m_proxy);

  // The delegate has to be in place before the persistent editors open, since it is what creates
  // the progress bars.
  m_table->setItemDelegate(new CTempRecycleDelegate(CSpaceDriveTableModel::ColumnPercentFree, this));
  m_table->OpenPersistentEditors(CSpaceDriveTableModel::ColumnPercentFree);

  m_table->setSortingEnabled(true);
  m_table->setTabKeyNavigation(false);
  m_table->setShowGrid(false);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::MultiSelection);
  // The selection signal is not connected yet, so this blanket selection is not passed on to the
  // drive model.
  m_table->selectAll();
  m_table->horizontalHeader()->setHighlightSections(false);
  m_table->sortByColumn(CSpaceDriveTableModel::ColumnName, Qt::AscendingOrder);
  m_table->setMinimumHeight(kTableMinimumHeight);

  m_recycleBin = new QCheckBox(QString::fromStdU16String(Translate("Recycle Bin")), this);
  m_tempFiles = new QCheckBox(QString::fromStdU16String(Translate("Temporary Files")), this);

  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setAlignment(Qt::AlignLeft);
  layout->addWidget(m_table);
  auto* first = new QHBoxLayout;
  first->addWidget(m_recycleBin);
  first->addStretch();
  first->addWidget(link, 0, Qt::AlignRight);
  first->addSpacing(kLinkSpacing);
  layout->addLayout(first);
  auto* second = new QHBoxLayout;
  second->addWidget(m_tempFiles);
  second->addStretch();
  layout->addLayout(second);

  // setModel gives the view a new selection model, so this connection must come after it and would
  // have to be made again if the table got another model.
  connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CTempRecycleMainWidget::UpdateSelectionPreFilter);
  connect(this, &CTempRecycleMainWidget::UpdateSelectionPostFilter, m_model, &CSpaceDriveTableModel::updateSelection);
  // Connected ahead of the first OnModelChanged below, so the reset made there already reaches the
  // table's rows.
  connect(m_proxy, &QAbstractItemModel::modelReset, m_table, &CResizingTableView::ReShrinkRows);
  OnModelChanged(kEverythingChanged);
  // Only now: setting the boxes from the model above reaches no controller.
  connect(m_recycleBin, &QCheckBox::stateChanged, this, &CTempRecycleMainWidget::OnOptionsUpdated);
  connect(m_tempFiles, &QCheckBox::stateChanged, this, &CTempRecycleMainWidget::OnOptionsUpdated);
  return layout;
}

// The view numbers rows in sorted order and the drive model in its own. With three drives sorted
// in reverse, a click on view row 2 may mean model row 0, so both selections are mapped before
// they are sent on.
void CTempRecycleMainWidget::UpdateSelectionPreFilter(const QItemSelection& selected,
                                                      const QItemSelection& deselected) {
  emit UpdateSelectionPostFilter(MapSelectionToSource(*m_proxy, selected), MapSelectionToSource(*m_proxy, deselected));
}

// Touches only the boxes named in the flags. With kRecycleBinChanged and a model mask of 2, the
// recycle bin box is cleared and the other keeps its state. Without a model the mask is 0, so each
// flagged box is cleared.
void CTempRecycleMainWidget::ApplyOptions(unsigned flags) {
  const CModelFreeSpace* model = m_parts.models.FreeSpace();
  const unsigned mask = model == nullptr ? 0 : model->Options();
  // Both boxes stay silent while they follow the model: a box's own change
  // signal would send a half-applied mask back (clearing both would end
  // with one still set).
  const QSignalBlocker block_recycle(m_recycleBin);
  const QSignalBlocker block_temp(m_tempFiles);
  if (flags & kRecycleBinChanged) m_recycleBin->setChecked((mask & CModelFreeSpace::kRecycleBin) != 0);
  if (flags & kTempFilesChanged) m_tempFiles->setChecked((mask & CModelFreeSpace::kTempFiles) != 0);
}

void CTempRecycleMainWidget::OnModelChanged(unsigned flags) {
  // Remembered first, because ConnectOptionUpdates(false) clears the member that says whether to
  // reconnect.
  const bool connected = m_optionUpdatesConnected;
  if (connected) ConnectOptionUpdates(false);
  ApplyOptions(flags);
  if (connected) ConnectOptionUpdates(true);

  if (flags == kEverythingChanged) {
    // A reset drops the view's selection and its open editors, so the drives are selected again
    // and the bars refreshed after it, not before.
    m_model->Reset();
    if (const CModelFreeSpace* model = m_parts.models.FreeSpace())
      SelectListedDrives(m_table, *m_proxy, model->selectedDrives);
    m_table->RefreshPersistentEditors();
  } else if (flags == kDrivesChanged) {
    m_model->Reset();
    m_table->RefreshPersistentEditors();
  }
}

// The unique connection makes repeated calls with true harmless. This link is separate from the
// OnOptionsUpdated one made in CreateSettingsLayout, which stays in place, so turning this off
// does not by itself silence the boxes.
void CTempRecycleMainWidget::ConnectOptionUpdates(bool on) {
  for (QCheckBox* box : {m_recycleBin, m_tempFiles}) {
    if (on)
      connect(box, &QCheckBox::stateChanged, this, &CTempRecycleMainWidget::UpdateOptions, Qt::UniqueConnection);
    else
      disconnect(box, &QCheckBox::stateChanged, this, &CTempRecycleMainWidget::UpdateOptions);
  }
  m_optionUpdatesConnected = on;
}

// Both boxes ticked give 1 | 2 = 3, none gives 0.
uint32_t CTempRecycleMainWidget::GetOptions() const {
  uint32_t mask = 0;
  if (m_recycleBin->checkState() == Qt::Checked) mask |= CModelFreeSpace::kRecycleBin;
  if (m_tempFiles->checkState() == Qt::Checked) mask |= CModelFreeSpace::kTempFiles;
  return mask;
}

// Sends the state of both boxes, not just the one that changed, so the controller gets a complete
// mask.
void CTempRecycleMainWidget::SendOptions() { m_parts.freeSpace.SetFreeSpaceOptions(GetOptions()); }
void CTempRecycleMainWidget::UpdateOptions() { SendOptions(); }
void CTempRecycleMainWidget::DoubleCheckCheckboxChange() { SendOptions(); }
void CTempRecycleMainWidget::OnOptionsUpdated() { SendOptions(); }

void CTempRecycleMainWidget::EnableInput(bool enable) {
  m_recycleBin->setEnabled(enable);
  m_tempFiles->setEnabled(enable);
  m_table->setEnabled(enable);
}

void CTempRecycleMainWidget::LoadSettings() {
  if (m_table != nullptr) LoadHeaderState(m_parts.settings, m_table->horizontalHeader(), kRecyclerHeaderKey);
}

void CTempRecycleMainWidget::SaveSettings() {
  if (m_table != nullptr) SaveHeaderState(m_parts.settings, m_table->horizontalHeader(), kRecyclerHeaderKey);
}

void CTempRecycleMainWidget::showEvent(QShowEvent* event) {
  const QPixmap frame = LoadSkinPixmap(QStringLiteral("progress-bar-frame.png"));
  // The table is tested before the proxy is used: both are null until the layout is built.
  for (int row = 0; m_table != nullptr && row < m_proxy->rowCount(); ++row) m_table->setRowHeight(row, frame.height());
  QWidget::showEvent(event);
}

void CTempRecycleMainWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize can arrive before the layout is built, when there are no columns to share out.
  if (m_table == nullptr) return;
  ShareDriveColumns(m_table, width(), kWidthMargin, kShares, kShareTotal, kBarColumnWidth);
}
