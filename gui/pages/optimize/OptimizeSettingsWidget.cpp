// The optimise pane's drive table widget, its delegates and the next-run
// editor (OptimizeSettingsWidget.h).
#include "gui/pages/optimize/OptimizeSettingsWidget.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/core/Controller.h"
#include "gui/core/ModelSet.h"
#include "gui/core/OptimizeArea.h"
#include "gui/foundation/ColumnFitting.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/View.h"
#include "gui/pages/optimize/EditorTableView.h"
#include "gui/pages/optimize/OptimizeTableModel.h"
#include "gui/schedule/ScheduleInfo.h"

namespace {

// Bits that RefreshTable tests in its flags. Since -1 has all bits set, a full refresh passes both
// tests too: it selects the current drive's row, if there is one, and reopens the next-run
// editors.
constexpr int kSelectCurrentDrive = DriveSelectionChanged;
constexpr int kNextRunChanged = DriveRunFinished;

}  // namespace

// ---- CNextRunWidget

CNextRunWidget::CNextRunWidget(const COptimizeWidgetParts& parts, const std::u16string& drive_name, QWidget* parent)
    : CNextRunComboBox(parent), m_parts(parts), m_driveName(drive_name) {
  connect(this, &CNextRunComboBox::ModifyActivated, this, &CNextRunWidget::CheckForDateChange);
  SetSchedule();
}

bool CNextRunWidget::IsDriveScheduled(const CScheduleInfo& schedule) const {
  return IsOptimizeScheduledFor(schedule, m_driveName);
}

// Runs from the constructor and again when signSetSheduleUpdated reaches the editor. All drives
// share one schedule, so the box shows that schedule's trigger if it covers m_driveName and is
// cleared otherwise. The view is looked up as the grandparent; with any other parent the column
// fitting is skipped.
void CNextRunWidget::SetSchedule() {
  const CScheduleInfo schedule = m_parts.models.Schedule().Info();
  if (IsDriveScheduled(schedule))
    CNextRunComboBox::SetSchedule(schedule.ToTrigger());
  else
    ClearSchedule();
  // In the drive table (the editor lies on its viewport) the column widens
  // to a date as the box now shows it.
  if (auto* view = qobject_cast<QAbstractItemView*>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
    FitColumnsToContents(view);
}

// Compares no dates despite its name: activating "Modify" in the box switches the program to the
// AreaAuto pane, and the schedule is not touched here.
void CNextRunWidget::CheckForDateChange() { m_parts.app.SetPane(AreaAuto); }

// Changes the name alone; the box keeps showing the previous drive's state until SetSchedule runs.
void CNextRunWidget::SetCurrentDrive(std::u16string drive_name) { m_driveName = std::move(drive_name); }

// ---- CNextRunDelegate

CNextRunDelegate::CNextRunDelegate(const COptimizeWidgetParts& parts)
    : QItemDelegate(nullptr), CTranslatable(kProgramTranslationContext), m_parts(parts) {}

QWidget* CNextRunDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
  // The display text of column 0 is the drive's name, which the schedule's volume list is searched
  // for. The same cell's Qt::UserRole gives the drive's key instead, so the two roles must not be
  // swapped here.
  const QString name = index.sibling(index.row(), 0).data(Qt::DisplayRole).toString();
  auto* editor = new CNextRunWidget(m_parts, name.toStdU16String(), parent);
  // Ties the editor to later schedule changes. Qt drops the connection when the editor is
  // destroyed, so closing an editor needs no disconnect.
  connect(this, &CNextRunDelegate::signSetSheduleUpdated, editor, &CNextRunWidget::SetSchedule);
  // createEditor is const, but an event filter has to be a non-const QObject, hence the cast.
  editor->installEventFilter(const_cast<CNextRunDelegate*>(this));
  return editor;
}

// The editor knows its drive by the name it was made with and reads the
// schedule itself; the row's value (the drive's key and next-run record)
// adds nothing it shows.
void CNextRunDelegate::setEditorData(QWidget*, const QModelIndex&) const {}

void CNextRunDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

void CNextRunDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
  QItemDelegate::updateEditorGeometry(editor, option, index);
}

// ---- COptimizeViewDelegate

COptimizeViewDelegate::COptimizeViewDelegate(const COptimizeWidgetParts& parts, QObject*)
    : QItemDelegate(nullptr), CTranslatable(kProgramTranslationContext), m_nextRun(parts) {
  // A schedule update travels from COptimizeSettingsWidget through this delegate and m_nextRun to
  // SetSchedule of the open editors. With one link gone the boxes would keep showing the old
  // schedule.
  connect(this, &COptimizeViewDelegate::signSetSheduleUpdated, &m_nextRun, &CNextRunDelegate::signSetSheduleUpdated);
}

QWidget* COptimizeViewDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
  // This is the one column that COptimizeTableModel::flags marks editable. The four editor methods
  // test it alike, so that an editor made by m_nextRun is also served by m_nextRun.
  if (index.column() == COptimizeTableModel::ColumnNextRun) return m_nextRun.createEditor(parent, option, index);
  return new QLineEdit;
}

void COptimizeViewDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (index.column() == COptimizeTableModel::ColumnNextRun) m_nextRun.setEditorData(editor, index);
}

void COptimizeViewDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  if (index.column() == COptimizeTableModel::ColumnNextRun) m_nextRun.setModelData(editor, model, index);
}

void COptimizeViewDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex& index) const {
  if (index.column() == COptimizeTableModel::ColumnNextRun)
    m_nextRun.updateEditorGeometry(editor, option, index);
  else
    QItemDelegate::updateEditorGeometry(editor, option, index);
}

void COptimizeViewDelegate::drawFocus(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect) const {
  if (m_drawFocus) QItemDelegate::drawFocus(painter, option, rect);
}

// ---- COptimizeSettingsWidget

COptimizeSettingsWidget::COptimizeSettingsWidget(const COptimizeWidgetParts& parts, bool group_panel, QWidget* parent,
                                                 Qt::WindowFlags flags)
    : QFrame(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  setProperty("groupPanel", group_panel);
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

  m_view = new CEditorTableView(m_parts, this);
  m_view->setAccessibleName(TranslatedQString(*this, "Drives"));
  m_model = new COptimizeTableModel(&m_parts.models, this);
  m_proxy = new COptimizeTableSortFilterModel(this);
  m_delegate = new COptimizeViewDelegate(m_parts);
  auto* layout = new QVBoxLayout;

  connect(this, &COptimizeSettingsWidget::signSetSheduleUpdated, m_delegate,
          &COptimizeViewDelegate::signSetSheduleUpdated);

  m_proxy->setSourceModel(m_model);
  // setModel gives the view its selection model, so it has to come before the connection to
  // selectionModel() below. Setting another model later would leave that connection on the old
  // selection model.
  m_view->setModel(m_proxy);
  m_view->setSortingEnabled(true);
  m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_delegate->SetDrawFocus(false);
  m_view->setItemDelegate(m_delegate);

  // Needs the model and the delegate in place, since the column's editors come from the delegate's
  // createEditor.
  m_view->OpenColumnEditors(COptimizeTableModel::ColumnNextRun);
  m_view->resizeRowsToContents();
  m_view->sortByColumn(COptimizeTableModel::ColumnName, Qt::AscendingOrder);

  m_view->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  layout->addWidget(m_view);
  setLayout(layout);

  connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &COptimizeSettingsWidget::UpdateSelection);
  connect(m_delegate, &COptimizeViewDelegate::itemActive, this, &COptimizeSettingsWidget::UpdateFromModel);
  connect(m_proxy, &QAbstractItemModel::modelReset, m_view, &CEditorTableView::ReShrinkRows);
  connect(&m_parts.optimize, &IOptimizeController::ChangeNextOptimize, this,
          &COptimizeSettingsWidget::ChangeNextOptimize);

  // Comes after the connections, so that selecting the first row already reaches
  // SetSelectedDrives. UpdateFromModel then moves the selection to the drive the model names as
  // current, or clears it if there is none.
  m_view->selectRow(0);
  UpdateFromModel();
  LoadSettings();
}

// The view is a child widget, deleted by the base class destructor after this body has run, so its
// header can still be read here.
COptimizeSettingsWidget::~COptimizeSettingsWidget() { SaveSettings(); }

// Ignores the two arguments, which hold just the change, and sends the whole selection. Column 0
// yields one index per selected row, and its Qt::UserRole is the drive's key; with nothing
// selected the controller gets an empty list.
void COptimizeSettingsWidget::UpdateSelection(const QItemSelection&, const QItemSelection&) {
  std::list<std::u16string> drives;
  for (const QModelIndex& row : m_view->selectionModel()->selectedRows(0))
    drives.push_back(row.data(Qt::UserRole).toString().toStdU16String());
  m_parts.optimize.SetSelectedDrives(drives);
  emit SelectionChanged();
}

void COptimizeSettingsWidget::UpdateFromModel() { RefreshTable(-1); }

// The model is refreshed first because -1 resets it, and a reset costs the view its selection and
// open editors. The steps below restore both, and the columns are fitted last, to the new
// contents.
void COptimizeSettingsWidget::RefreshTable(int flags) {
  m_model->RefreshColumns(flags);
  const CModelDefrager* drives = m_parts.models.Defrager();
  if (!drives || !drives->currentDrive) {
    m_view->selectionModel()->clear();
  } else if (flags & kSelectCurrentDrive) {
    const QString current = QString::fromStdU16String(*drives->currentDrive);
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
      const QModelIndex index = m_proxy->index(row, 0);
      if (index.data(Qt::UserRole).toString() != current) continue;
      // Rows are searched through the proxy because the view's indexes belong to it and follow the
      // sort order. If this changes the selection, UpdateSelection runs and reports it to the
      // controller.
      m_view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      break;
    }
  }
  if (flags & kNextRunChanged) m_view->ReopenEditors();
  FitColumnsToContents(m_view);
}

void COptimizeSettingsWidget::SetEnabled(bool enabled) { m_view->setEnabled(enabled); }

// The position counts rows of the source model, not rows on screen: after sorting, position 0 may
// well be shown in the third row, hence the mapping. A position without a row maps to an invalid
// index and is ignored.
void COptimizeSettingsWidget::ChangeNextOptimize(int position) {
  const QModelIndex shown = m_proxy->mapFromSource(m_model->index(position, 0));
  if (shown.isValid()) m_view->setCurrentIndex(shown);
}

void COptimizeSettingsWidget::setSheduleUpdated() { emit signSetSheduleUpdated(); }

void COptimizeSettingsWidget::LoadSettings() {
  QSettings& settings = m_parts.settings;
  settings.beginGroup(QStringLiteral("Table Headers"));
  const QVariant state = settings.value(QStringLiteral("Optimize"));
  QHeaderView* header = m_view->horizontalHeader();
  if (state.isValid()) {
    header->restoreState(state.toByteArray());
  } else {
    // First-run widths in column order, from Name (55) to Fragmented (80). They apply only while
    // no header state is stored.
    const int widths[] = {55, 40, 150, 150, 150, 80, 80};
    for (int column = 0; column < int(std::size(widths)); ++column) header->resizeSection(column, widths[column]);
    header->setStretchLastSection(true);
  }
  settings.endGroup();
  // The widths chosen here, or by the user in an earlier run, are the least
  // each column gets: a text that needs more widens it.
  FitColumnsToContents(m_view);
}

// Must use the same group and key as LoadSettings. The settings object is shared, so a missing
// endGroup would put the group's prefix on whatever is read or written next.
void COptimizeSettingsWidget::SaveSettings() {
  QSettings& settings = m_parts.settings;
  settings.beginGroup(QStringLiteral("Table Headers"));
  settings.setValue(QStringLiteral("Optimize"), m_view->horizontalHeader()->saveState());
  settings.endGroup();
}
