// The duplicates page's results pane (see DuplicatesResultsWidget.h).
#include "gui/pages/space/DuplicatesResultsWidget.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "gui/core/DuplicatesArea.h"
#include "gui/core/ModelDuplicatesFreeSpace.h"
#include "gui/core/ModelSet.h"
#include "gui/core/PlainMessageBox.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/ReaderAccess.h"
#include "gui/foundation/Win32ErrorText.h"
#include "gui/panels/DuplicatesDeletePrompt.h"
#include "gui/panels/HeaderSettings.h"
#include "win/fs.h"

namespace {

// The order must match kHeaders in headerData; ColumnCount stays last because it serves as the
// number of columns.
enum Column { ColumnName, ColumnFolder, ColumnSize, ColumnResult, ColumnCount };

constexpr int kButtonSpacing = 10;
constexpr int kRemoveMinimumWidth = 80;
// Loading and saving share this key. The table has one horizontal header for both models, so one
// stored state serves the groups and the results alike.
const char* const kDuplicateResultsHeaderKey = "Duplicate Results";

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }
QString SizeText(uint64_t bytes) { return Text(FormatSizeOneDecimal(static_cast<int64_t>(bytes))); }

// The first call returns the size with the terminator, the second the length without it:
// "C:\a.txt" needs 9 and then yields 8. A second value of 9 or more means the path grew between
// the calls, and the buffer is not usable. Empty is returned on failure, for instance when the
// file does not exist.
std::u16string LongPathOrEmpty(const std::u16string& path) {
  const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::u16string buffer(needed, u'\0');
  const DWORD length = GetLongPathNameW(path.c_str(), buffer.data(), needed);
  if (length == 0 || length >= needed) return {};
  buffer.resize(length);
  return buffer;
}

}  // namespace

// Splits at the last backslash, which stays with the folder: "C:\Temp\a.txt" gives "C:\Temp\" and
// "a.txt". Without a backslash the folder is empty and the whole text is the name. A path that has
// no long form, such as that of a file already deleted, is split as it was passed in.
void SplitShownPath(const std::u16string& path, std::u16string& folder, std::u16string& name) {
  std::u16string shown = LongPathOrEmpty(path);
  if (shown.empty()) shown = path;
  const size_t last = shown.rfind(u'\\');
  folder = last == std::u16string::npos ? std::u16string() : shown.substr(0, last + 1);
  name = last == std::u16string::npos ? shown : shown.substr(last + 1);
}

CDuplicatesResultsModel::CDuplicatesResultsModel(QObject* parent)
    : QAbstractTableModel(parent), CTranslatable(kProgramTranslationContext) {}

// The reset signal also reaches the widget, which then runs UpdateResultModel.
void CDuplicatesResultsModel::SetResults(const std::vector<DuplicateCleanResultRow>& rows) {
  beginResetModel();
  m_rows = rows;
  endResetModel();
}

int CDuplicatesResultsModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_rows.size()); }
int CDuplicatesResultsModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant CDuplicatesResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const DuplicateCleanResultRow& row = m_rows[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case ColumnName:
        return Text(row.name);
      case ColumnFolder:
        return Text(row.folder);
      case ColumnSize:
        return SizeText(row.size);
      case ColumnResult:
        return Text(row.result);
      default:
        return {};
    }
  }
  // The table does not wrap its text, so a long name or folder may be cut off in its cell; the
  // tooltip gives it in full.
  if (role == Qt::ToolTipRole) {
    if (index.column() == ColumnName) return Text(row.name);
    if (index.column() == ColumnFolder) return Text(row.folder);
  }
  return {};
}

QVariant CDuplicatesResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  static const char* const kHeaders[ColumnCount] = {"Name", "In Folder", "Size", "Result"};
  // The range check guards the array access below. Vertical headers get no text from here.
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  return Text(Translate(kHeaders[section]));
}

Qt::ItemFlags CDuplicatesResultsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsEnabled;
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (index.column() == ColumnName) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

bool CDuplicatesResultsModel::setData(const QModelIndex& index, const QVariant&, int) {
  if (!index.isValid() || index.row() >= rowCount() || index.column() != ColumnName) return false;
  emit dataChanged(index, index);
  return true;
}

void CDuplicatesResultsModel::sort(int column, Qt::SortOrder order) {
  // Only the size column can be sorted; a request for another column leaves the rows as they are.
  if (column != ColumnSize) return;
  std::sort(m_rows.begin(), m_rows.end(), [order](const DuplicateCleanResultRow& a, const DuplicateCleanResultRow& b) {
    // Both comparisons are strict, as std::sort requires. Rows of equal size may change places,
    // since the sort is not stable.
    return order == Qt::AscendingOrder ? a.size < b.size : a.size > b.size;
  });
  // With no rows the last index would be row -1, so nothing is announced.
  if (m_rows.empty()) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
  emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
}

// Creates both models once and keeps them for the life of the widget; the single table is later
// switched between them by ShowModel. Changes in either model lead to UpdateResultModel, which
// uses the labels and buttons, so neither model may be filled before those exist.
CDuplicatesResultsWidget::CDuplicatesResultsWidget(const CRecycleWidgetParts& parts, QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  m_groups = new CRecycleDuplicatesModel(this);
  connect(m_groups, &QAbstractItemModel::dataChanged, this, &CDuplicatesResultsWidget::UpdateResultModel);
  connect(m_groups, &QAbstractItemModel::modelReset, this, &CDuplicatesResultsWidget::UpdateResultModel);
  m_results = new CDuplicatesResultsModel(this);
  connect(m_results, &QAbstractItemModel::dataChanged, this, &CDuplicatesResultsWidget::UpdateResultModel);
  connect(m_results, &QAbstractItemModel::modelReset, this, &CDuplicatesResultsWidget::UpdateResultModel);

  m_tabs = new QTabWidget(this);
  m_stack = new QStackedWidget(this);
  m_tablePage = new QWidget(m_stack);
  m_table = new QTableView(m_tablePage);
  m_table->setTabKeyNavigation(false);
  m_table->setAccessibleName(Tr("Duplicate Files"));
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_table->setWordWrap(false);
  auto* page_layout = new QVBoxLayout;
  page_layout->addWidget(m_table);

  m_select = new QPushButton(Tr("Select All Duplicates"), m_tablePage);
  m_unselect = new QPushButton(Tr("Unselect All"), m_tablePage);
  NameByItsSubject(m_unselect, m_table->accessibleName());
  m_select->setEnabled(false);
  m_unselect->setEnabled(false);
  connect(m_select, &QPushButton::clicked, this, &CDuplicatesResultsWidget::PressSelectAll);
  connect(m_unselect, &QPushButton::clicked, this, &CDuplicatesResultsWidget::PressUnselectAll);
  m_spaceLabel = new CAccLabel(Tr("Free Space To Reclaim: %1").arg(0), m_tablePage);
  m_selectedLabel = new CAccLabel(Tr("Selected: %1").arg(0), m_tablePage);
  m_remove = new QPushButton(Tr("Remove Duplicates"), m_tablePage);
  m_remove->setMinimumWidth(kRemoveMinimumWidth);
  connect(m_remove, &QPushButton::clicked, this, &CDuplicatesResultsWidget::OnDoClean);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_select);
  row->addSpacing(kButtonSpacing);
  row->addWidget(m_unselect);
  row->addSpacing(kButtonSpacing);
  row->addWidget(m_spaceLabel);
  row->addSpacing(kButtonSpacing);
  row->addWidget(m_selectedLabel);
  row->addStretch();
  row->addWidget(m_remove);
  page_layout->addLayout(row);
  m_tablePage->setLayout(page_layout);

  m_tabs->insertTab(0, m_stack, Tr("Result"));
  m_progress = new CProgressBar;
  // ShowProgressPage relies on this order: the table page is index 0 and the progress bar index 1.
  m_stack->addWidget(m_tablePage);
  m_stack->addWidget(m_progress);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_tabs);

  LoadSettings();
  // With nothing marked yet this disables the buttons and also calls DisableDuplicatesFix, so both
  // sides start in the same state.
  UpdateButtons();
}

// The table is a child widget and is destroyed only later, by the QWidget base, so its header can
// still be read here.
CDuplicatesResultsWidget::~CDuplicatesResultsWidget() { SaveSettings(); }

QString CDuplicatesResultsWidget::Tr(const char* source) const { return Text(Translate(source)); }

void CDuplicatesResultsWidget::ShowProgressPage(bool progress) { m_stack->setCurrentIndex(progress ? 1 : 0); }

// Callers run UpdateButtons after this, because that method compares the table's current model
// with m_groups.
void CDuplicatesResultsWidget::ShowModel(QAbstractItemModel* model) {
  m_table->setModel(model);
  m_table->resizeColumnsToContents();
  m_table->resizeRowsToContents();
  m_table->horizontalHeader()->setStretchLastSection(true);
}

// Turns the finder's advice into flat rows, the file of each group first and its copies after it,
// and shows them in the table.
void CDuplicatesResultsWidget::ShowDuplicateGroups() {
  DuplicateGroupList advice;
  // On failure the table, the marks and the progress bar stay as they were.
  if (FAILED(m_parts.duplicates.GetAdvice(&advice))) return;
  std::vector<DuplicateFileRow> rows;
  int32_t number = 0;
  for (const Md5FileDuplicateEntry& group : advice.groups) {
    ++number;
    const auto add = [&](const std::u16string& path, uint64_t modified, bool own) {
      DuplicateFileRow row;
      row.path = path;
      SplitShownPath(path, row.folder, row.name);
      row.size = group.size;
      row.modified = modified;
      // Only the first file of a group carries the number here, while member has it on each row. A
      // second group with two copies gives group 2, 0, 0 and member 2, 2, 2.
      row.group = own ? number : 0;
      row.member = number;
      rows.push_back(row);
    };
    add(group.file, group.time, true);
    // The times run parallel to the copies but may be fewer: with three copies and two times, the
    // third copy gets 0.
    auto time = group.duplicateTimes.begin();
    for (const std::u16string& copy : group.duplicates) {
      add(copy, time != group.duplicateTimes.end() ? *time : 0, false);
      if (time != group.duplicateTimes.end()) ++time;
    }
  }
  const QPalette& palette = m_table->palette();
  m_groups->SetGroups(rows, palette.base(), palette.alternateBase());
  ShowModel(m_groups);
  m_progress->setValue(0, QString());
  // Needed after ShowModel: an update signalled while the groups were being set still saw the
  // previously shown model and could leave Remove disabled.
  UpdateButtons();
}

// Lists the outcome of a deletion file by file and brings the groups in line with it. The groups
// model stays alive behind the results, so the labels go on describing the groups.
void CDuplicatesResultsWidget::ShowCleanResults() {
  DuplicateGroupList results;
  std::vector<DuplicateCleanResultRow> rows;
  std::vector<std::u16string> deleted;
  // Any other code leaves the rows empty, and the table still switches to the results, unlike
  // ShowDuplicateGroups, which returns on failure.
  if (m_parts.duplicates.GetResults(&results) == S_OK) {
    for (const DuplicateDeleteResult& deletion : results.deletions) {
      // Only files deleted without an error are taken out of the groups; a file that failed is
      // left in its group.
      if (deletion.error == 0) deleted.push_back(deletion.path);
      DuplicateCleanResultRow row;
      row.path = deletion.path;
      SplitShownPath(deletion.path, row.folder, row.name);
      // The system's one-line text; a code it has no text for is named.
      row.result = Win32ErrorText(deletion.error).toStdU16String();
      row.size = deletion.size;
      rows.push_back(row);
    }
  }
  m_results->SetResults(rows);
  // The files gone leave their groups, so the space to reclaim is what is
  // left at once, not the figure from before the clean-up.
  m_groups->RemoveFiles(deleted);
  m_groups->UnMarkAll();
  // While the results are shown, UpdateButtons keeps Remove disabled whatever the groups model has
  // marked.
  ShowModel(m_results);
  m_progress->setValue(0, QString());
  UpdateButtons();
}

void CDuplicatesResultsWidget::UpdateProgress() {
  const CModelDuplicatesFreeSpace* model = m_parts.models.DuplicatesFreeSpace();
  // Without a model or a reported progress the bar keeps its last value.
  if (model == nullptr || !model->progress.IsPresent()) return;
  m_progress->setValue(static_cast<int>(model->progress.Percent()), model->progress.Text());
}

// Runs on changes of both models, yet takes its figures and marks from m_groups alone.
void CDuplicatesResultsWidget::UpdateResultModel() {
  // The label says what can be given back: every file but the one each
  // group keeps.
  m_spaceLabel->setText(Tr("Free Space To Reclaim: %1").arg(SizeText(m_groups->ReclaimableSize())));
  m_selectedLabel->setText(Tr("Selected: %1").arg(SizeText(m_groups->MarkedSize())));
  // The controller deletes what the duplicates model lists as marked.
  if (CModelDuplicatesFreeSpace* model = m_parts.models.DuplicatesFreeSpace()) {
    // Rebuilt from empty each time, so that a file whose mark was removed does not stay on the
    // list to be deleted.
    model->markedFiles.clear();
    for (const DuplicateFileRow& row : m_groups->MarkedFiles()) model->markedFiles.push_back(row.path);
  }
  UpdateButtons();
}

// Derives the button states from the marks: of five rows with two marked, both selection buttons
// are enabled; with none marked only Select All is, and with all five only Unselect All.
void CDuplicatesResultsWidget::UpdateButtons() {
  const int rows = m_groups->rowCount();
  const int marked = m_groups->MarkedCount();
  m_select->setEnabled(rows > 0 && marked < rows);
  m_unselect->setEnabled(rows > 0 && marked != 0);
  // A mark alone is not enough: the groups must also be what the table shows, so nothing can be
  // removed from the results view. The finder is switched together with the button.
  const bool removable = m_table->model() == m_groups && marked > 0;
  if (removable)
    m_parts.duplicates.EnableDuplicatesFix();
  else
    m_parts.duplicates.DisableDuplicatesFix();
  m_remove->setEnabled(removable);
}

void CDuplicatesResultsWidget::PressSelectAll() {
  m_groups->SelectAllDuplicates();
  UpdateButtons();
}

void CDuplicatesResultsWidget::PressUnselectAll() {
  m_groups->UnselectAll();
  UpdateButtons();
}

void CDuplicatesResultsWidget::LoadSettings() {
  LoadHeaderState(m_parts.settings, m_table->horizontalHeader(), kDuplicateResultsHeaderKey);
}
void CDuplicatesResultsWidget::SaveSettings() {
  SaveHeaderState(m_parts.settings, m_table->horizontalHeader(), kDuplicateResultsHeaderKey);
}

// Sums up the marks for the question and starts the deletion only if the user agrees; a refusal
// changes nothing. DeleteDuplicates gets no list from here, so markedFiles, filled by
// UpdateResultModel, must be current by then.
void CDuplicatesResultsWidget::OnDoClean() {
  DuplicateMarks marks;
  marks.count = static_cast<size_t>(m_groups->MarkedCount());
  marks.size = m_groups->MarkedSize();
  marks.wholeGroup = m_groups->MarksAWholeGroup();
  if (!AskToDeleteDuplicates(this, marks)) return;
  // A request the finder does not take (a run still going on) is said so,
  // not passed over as if the files were going.
  if (!m_parts.duplicates.DeleteDuplicates())
    ShowPlainMessageBox(QMessageBox::Warning, this, Tr("Remove Duplicates"), Tr("The duplicates could not be deleted."),
                        QMessageBox::Ok);
}
