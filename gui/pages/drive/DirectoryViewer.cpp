/*
 * Runs the window in which the user picks files to defragment. The files model feeds the tree
 * through a filtering proxy, and OnAdd copies the tree's current file into the table, whose hidden
 * path column is what ChosenPaths reads back. Each change of the current item, the table or a
 * fragment count sets the buttons' state anew. GetSelectedFiles runs the window, collects the
 * paths and then clears the models' counts. The constructor follows a fixed order: models,
 * widgets, connections, and the geometry last.
 */
#include "gui/pages/drive/DirectoryViewer.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QShowEvent>
#include <QTableWidget>

#include <algorithm>

#include "common/translation/FormatArg.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/TextMeasure.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/foundation/WindowPlacement.h"
#include "gui/foundation/WrappingRowLayout.h"
#include "gui/pages/drive/DefragTreeView.h"
#include "gui/pages/drive/FragDirModel.h"
#include "gui/pages/drive/FragmentedFilesProxy.h"
#include "win/fs.h"

namespace {

constexpr int kTreeMinimumWidth = 340;
constexpr int kButtonWidth = 78;
constexpr int kTableMinimumWidth = 245;
constexpr int kTableMaximumWidth = 325;
constexpr int kNameColumnWidth = 150;
constexpr int kMinimumSectionSize = 80;
constexpr int kWidth = 600;
constexpr int kHeight = 400;
const char* const kGeometryKey = "Geometry/Defrag File Window";

enum ETableColumn { TableName, TableFragments, TablePath };

// Wide enough for the shown columns: never scrolled sideways for a few
// pixels. (A stretched last column keeps at least the default size.)
void FitTableToColumns(QTableWidget* table) {
  const QHeaderView* columns = table->horizontalHeader();
  const int fragments =
      std::max({kMinimumSectionSize, columns->defaultSectionSize(), columns->sectionSizeHint(TableFragments)});
  // With a 100 pixel fragments column and a 1 pixel frame this is 150 + 100 + 2 = 252, which is
  // above 245 and is taken.
  table->setMinimumWidth(std::max(kTableMinimumWidth, kNameColumnWidth + fragments + 2 * table->frameWidth()));
}

}  // namespace

QStringList DriveRootPaths(const QString& extra) {
  QStringList roots;
  const DWORD drives = GetLogicalDrives();
  // Bit 0 of the mask stands for A, bit 1 for B and so on: a mask of 12 has bits 2 and 3 set and
  // gives "C:\" and "D:\".
  for (int letter = 0; letter < 26; ++letter)
    if (drives & (1u << letter)) roots << QStringLiteral("%1:\\").arg(QChar(u'A' + letter));
  // Compared without case, so that "c:\" is not listed again beside "C:\".
  if (!extra.isEmpty() && !roots.contains(extra, Qt::CaseInsensitive)) roots << extra;
  return roots;
}

CDirectoryViewer::CDirectoryViewer(const QString& root_path, CFragmentCountWorker::Counter counter, QSettings& settings,
                                   QWidget* parent)
    : QDialog(parent), CTranslatable(kProgramTranslationContext), m_rootPath(root_path), m_settings(settings) {
  CWaitCursorGuard wait;
  auto text = [this](const char* source) { return QString::fromStdU16String(TranslateString(*this, source)); };
  setWindowTitle(root_path.isEmpty() ? text("ERROR: NO DRIVES FOUND.") : text("Defragment Selected Files"));

  // The root path goes in as the extra root, so that a volume without a drive letter can be found
  // in the model too. The counter is moved from and must not be used after this line.
  m_files = new CFragDirModel(DriveRootPaths(root_path), std::move(counter), this);
  m_tree = new CDefragTreeView;
  m_tree->setAccessibleName(text("Folders"));
  m_proxy = new CFragmentedFilesProxy(m_files, root_path, this);
  m_tree->SetModels(m_files, m_proxy);
  // The index is invalid when the models do not have the path, as with an empty root path; the
  // tree then keeps its default root.
  const QModelIndex root = m_proxy->mapFromSource(m_files->IndexOfPath(root_path));
  if (root.isValid()) {
    // The view does not show its root index itself. Taking the drive's parent as root keeps the
    // drive visible as a row, which is then opened.
    m_tree->setRootIndex(root.parent());
    m_tree->expand(root);
    m_tree->scrollTo(root);
  }
  // Columns exist once the model is set, so hiding and sizing them has to come after SetModels.
  m_tree->hideColumn(CFragDirModel::ColumnDate);
  m_tree->setMinimumWidth(kTreeMinimumWidth);
  m_tree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  QHeaderView* tree_header = m_tree->header();
  tree_header->setStretchLastSection(true);
  tree_header->setSortIndicatorShown(false);
  tree_header->setSectionsClickable(true);
  tree_header->setSectionsMovable(false);
  tree_header->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  tree_header->setSectionResizeMode(0, QHeaderView::Interactive);
  tree_header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  tree_header->setSectionResizeMode(2, QHeaderView::ResizeToContents);

  m_add = new QPushButton(text("Add ->"));
  m_remove = new QPushButton(text("<- Remove"));
  m_clear = new QPushButton(text("Clear All"));
  // Nothing is chosen yet; the selection handlers and OnAdd switch the buttons on.
  for (QPushButton* button : {m_add, m_remove, m_clear}) button->setEnabled(false);
  auto* buttons = new QVBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_add);
  buttons->addWidget(m_remove);
  buttons->addSpacing(m_add->minimumSizeHint().height());
  buttons->addWidget(m_clear);
  buttons->addStretch(1);

  m_table = new QTableWidget(0, 3);
  m_table->setAccessibleName(text("Selected Files"));
  m_table->setHorizontalHeaderLabels({text("Name"), text("Fragments"), text("File Path")});
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_table->setShowGrid(false);
  m_table->setMaximumWidth(kTableMaximumWidth);
  // Hidden but filled: OnAdd finds duplicates by this column and ChosenPaths returns it.
  m_table->hideColumn(TablePath);
  m_table->setColumnWidth(TableName, kNameColumnWidth);
  m_table->setWordWrap(false);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QHeaderView* table_header = m_table->horizontalHeader();
  table_header->setSectionResizeMode(TableName, QHeaderView::Interactive);
  table_header->setSectionResizeMode(TableFragments, QHeaderView::ResizeToContents);
  table_header->setStretchLastSection(true);
  table_header->setMinimumSectionSize(kMinimumSectionSize);
  table_header->setHighlightSections(false);
  table_header->setSectionsClickable(false);

  m_driveLabel = new CAccLabel;
  m_fragmentedOnly = new QRadioButton(text("Show Only Fragmented Files"));
  m_fragmentedOnly->setChecked(true);
  m_showAll = new QRadioButton(text("Show All Files"));
  auto* group = new QButtonGroup(this);
  group->addButton(m_fragmentedOnly);
  group->addButton(m_showAll);
  group->setExclusive(true);
  // Matches the radio button checked above. The toggled signal is not connected yet, so the label
  // is set by hand.
  UpdateDriveLabel(false);
  // The choice goes on below the drive's label where the window is narrow.
  auto* above = new CWrappingRowLayout;
  above->AddWidget(m_driveLabel, Qt::AlignVCenter);
  above->AddStretch();
  above->AddWidget(m_fragmentedOnly);
  above->AddWidget(m_showAll);

  m_defragment = new QPushButton(text("Defragment"));
  m_defragment->setEnabled(false);
  auto* cancel = new QPushButton(text("Cancel"));
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(m_defragment);
  bottom->addWidget(cancel);

  auto* grid = new QGridLayout(this);
  grid->addLayout(above, 0, 0);
  grid->addWidget(new CAccLabel(text("Files To Be Defragmented")), 0, 2, Qt::AlignLeft | Qt::AlignBottom);
  grid->addWidget(m_tree, 1, 0);
  grid->addLayout(buttons, 1, 1);
  grid->addWidget(m_table, 1, 2);
  grid->addLayout(bottom, 2, 0, 1, 3);
  FitButtonColumn();

  // The view gets its selection model with its model, so this has to follow SetModels; a later
  // setModel would leave these connections on the old selection model.
  connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CDirectoryViewer::OnTreeSelectionChanged);
  // The current item moves with the keyboard too.
  connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { OnTreeSelectionChanged({}, {}); });
  connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CDirectoryViewer::OnTableSelectionChanged);
  // The two radio buttons exclude each other, so this one's signal covers both: true for all
  // files, false for the fragmented ones.
  connect(m_showAll, &QRadioButton::toggled, m_proxy, &CFragmentedFilesProxy::UpdateFileFilter);
  connect(m_showAll, &QRadioButton::toggled, this, &CDirectoryViewer::UpdateDriveLabel);
  connect(m_add, &QPushButton::clicked, this, &CDirectoryViewer::OnAdd);
  connect(m_remove, &QPushButton::clicked, this, &CDirectoryViewer::OnRemove);
  connect(m_clear, &QPushButton::clicked, this, &CDirectoryViewer::OnClear);
  connect(m_defragment, &QPushButton::clicked, this, &CDirectoryViewer::Accept);
  connect(cancel, &QPushButton::clicked, this, &CDirectoryViewer::Reject);
  connect(m_tree, &QTreeView::collapsed, this, &CDirectoryViewer::ResizeTreeColumns);
  connect(m_tree, &QTreeView::expanded, this, &CDirectoryViewer::ResizeTreeColumns);
  // A double click on a folder lands here too; OnAdd itself turns away what cannot be added.
  connect(m_tree, &QTreeView::doubleClicked, this, &CDirectoryViewer::OnAdd);
  connect(m_table, &QTableWidget::cellDoubleClicked, this, &CDirectoryViewer::OnRemove);
  // A count that arrives for the current item may make it addable.
  connect(m_files, &CFragDirModel::FragmentCountKnown, this, [this] { OnTreeSelectionChanged({}, {}); });

  // As wide as the row above the tree needs in one line, where the screen
  // has the room, measured in the skin's fonts and paddings; the buttons'
  // and the table's widths first: the dialog is centred with its own.
  ensurePolished();
  FitButtonColumn();
  FitTableToColumns(m_table);
  const int one_line = grid->totalSizeHint().width();
  // The greater value wins in each direction: a row that needs 680 pixels gives a window of 680 by
  // 400 if the least height is below 400.
  setGeometry(
      QRect(QPoint(0, 0), QSize(kWidth, kHeight).expandedTo(QSize(one_line, grid->totalMinimumSize().height()))));
  FitDialogToScreen(this, true, false);
  // Comes after the default geometry, so that a saved one replaces it.
  LoadSettings();
  ResizeTreeColumns();
}

CDirectoryViewer::~CDirectoryViewer() = default;

// Works from the current item and not from the selection. Any column of the row will do, since it
// is moved to the first one before mapping. A file also has to be enabled by the model's flags,
// which may change when its count arrives.
bool CDirectoryViewer::CurrentIsAddable() const {
  const QModelIndex current = m_proxy->mapToSource(m_tree->currentIndex().siblingAtColumn(0));
  return current.isValid() && !m_files->IsFolder(current) && (m_files->flags(current) & Qt::ItemIsEnabled);
}

void CDirectoryViewer::OnAdd() {
  const QModelIndex current = m_proxy->mapToSource(m_tree->currentIndex().siblingAtColumn(0));
  // Double clicks come here without passing the button, so its state, the limit and the item are
  // checked again.
  if (!m_add->isEnabled() || m_table->rowCount() >= kMaxFiles || !CurrentIsAddable()) return;
  const QString path = m_files->FilePath(current);
  // The same path is not added twice. The comparison is exact, case included.
  for (int row = 0; row < m_table->rowCount(); ++row)
    if (m_table->item(row, TablePath) && m_table->item(row, TablePath)->text() == path) return;
  // Inserting at the top keeps the newest file first, the order in which ChosenPaths returns them.
  m_table->insertRow(0);
  m_table->setItem(0, TableName,
                   new QTableWidgetItem(current.data(Qt::DecorationRole).value<QPixmap>(), current.data().toString()));
  // Copies the text as the tree shows it now; a count that arrives later does not change the row.
  m_table->setItem(0, TableFragments, new QTableWidgetItem(current.siblingAtColumn(2).data().toString()));
  m_table->setItem(0, TablePath, new QTableWidgetItem(path));
  m_table->resizeRowToContents(0);
  m_defragment->setEnabled(true);
  m_clear->setEnabled(true);
  // Off until the current item changes or a count arrives. A count may switch it on for the same
  // file again, and the path check above then stops a second row.
  m_add->setEnabled(false);
}

// Reached from the button and from a double click in the table. Without a current row the index is
// -1 and removeRow does nothing.
void CDirectoryViewer::OnRemove() {
  m_table->removeRow(m_table->currentRow());
  if (m_table->rowCount() == 0) m_defragment->setEnabled(false);
  // A removed row frees a place: at 20 files Add was off, at 19 it may be on again for the current
  // file.
  m_add->setEnabled(CurrentIsAddable());
}

void CDirectoryViewer::OnClear() {
  m_table->clearContents();
  // clearContents empties the cells but keeps the rows; this removes them, so that the limit
  // counts from zero again.
  m_table->setRowCount(0);
  m_defragment->setEnabled(false);
  m_clear->setEnabled(false);
  m_add->setEnabled(CurrentIsAddable());
}

// The arguments are not used, so callers may pass empty selections just to have the button checked
// again.
void CDirectoryViewer::OnTreeSelectionChanged(const QItemSelection&, const QItemSelection&) {
  m_add->setEnabled(CurrentIsAddable() && m_table->rowCount() < kMaxFiles);
}

void CDirectoryViewer::OnTableSelectionChanged(const QItemSelection& selected, const QItemSelection&) {
  // Qt passes the newly selected items here. Moving to another row gives some, dropping the
  // selection gives none.
  const bool any = !selected.isEmpty();
  m_remove->setEnabled(any);
  m_clear->setEnabled(any);
}

// Opening or closing a folder changes which rows are shown, and with them the widths the contents
// need.
void CDirectoryViewer::ResizeTreeColumns() {
  for (int column = 0; column < 3; ++column) m_tree->resizeColumnToContents(column);
}

// The two placeholders are filled in turn, first the kind of files and then the root path: in
// English "All Files On C:\".
void CDirectoryViewer::UpdateDriveLabel(bool all_files) {
  CFormatText label = TranslateString(*this, "%1 %2");
  label = FormatArg(label, TranslateString(*this, all_files ? "All Files On" : "Fragmented Files On"));
  label = FormatArg(label, m_rootPath.toStdU16String());
  m_driveLabel->setText(QString::fromStdU16String(label.Text()));
}

void CDirectoryViewer::SaveSettings() { m_settings.setValue(QLatin1String(kGeometryKey), geometry()); }

void CDirectoryViewer::LoadSettings() {
  const QVariant saved = m_settings.value(QLatin1String(kGeometryKey));
  // A value that is missing, of another type or an empty rectangle leaves the geometry the
  // constructor has set.
  if (saved.isValid() && saved.canConvert<QRect>() && saved.toRect().isValid()) setGeometry(saved.toRect());
}

void CDirectoryViewer::Accept() {
  // Saved before accept() hides the window and ends the exec() that GetSelectedFiles waits in.
  SaveSettings();
  accept();
}

void CDirectoryViewer::Reject() {
  SaveSettings();
  reject();
}

std::list<std::u16string> CDirectoryViewer::ChosenPaths() const {
  std::list<std::u16string> files;
  // Only the path column: a name or a fragment text is no path, and
  // without a current drive there is nothing to defragment.
  if (m_rootPath.isEmpty()) return files;
  for (int row = 0; row < m_table->rowCount(); ++row) {
    const QTableWidgetItem* item = m_table->item(row, TablePath);
    // Keeps paths under the current drive, whatever their case: with root "C:\" the path
    // "c:\a.txt" stays and "D:\a.txt" is dropped.
    if (item && item->text().startsWith(m_rootPath, Qt::CaseInsensitive))
      files.push_back(item->text().toStdU16String());
  }
  return files;
}

void CDirectoryViewer::GetSelectedFiles(std::list<std::u16string>& files) {
  // Emptied first, so that a cancelled window returns an empty list and not the caller's old
  // entries.
  files.clear();
  const int result = exec();
  if (result == QDialog::Accepted) files = ChosenPaths();
  // The counts belong to this pick: the next window asks anew.
  m_files->Clear();
  m_proxy->Clear();
}

// The leading :: in the call picks the free function; without it the name would find this member,
// which takes no arguments.
void CDirectoryViewer::FitButtonColumn() {
  // One width for the column, wider only where the skin's padding would cut
  // a text.
  ::FitButtonColumn({m_add, m_remove, m_clear}, kButtonWidth);
}

void CDirectoryViewer::showEvent(QShowEvent* event) {
  // The style sheet in force when the window shows may pad the buttons
  // more than the one at construction; the dialog is centred again with
  // the size that gives it.
  FitButtonColumn();
  if (!event->spontaneous() && layout()) {
    layout()->activate();
    // The skin's frame round the table is known now: the shown columns
    // keep all the room they need.
    const int columns = m_table->horizontalHeader()->length();
    if (m_table->viewport()->width() < columns) {
      // Adds just what is short: a table 260 wide with a viewport of 240 and columns of 252
      // becomes 260 + 252 - 240 = 272, so the 20 pixels round the viewport are kept.
      m_table->setMinimumWidth(m_table->width() + columns - m_table->viewport()->width());
      layout()->activate();
    }
    // The cast gives null when the parent is not a dialog.
    CentreOnParent(this, qobject_cast<QDialog*>(parentWidget()));
  }
  QDialog::showEvent(event);
}
