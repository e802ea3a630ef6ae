// The file shredder page (see FileShredderWidget.h).
#include "gui/pages/privacy/FileShredderWidget.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QVBoxLayout>

#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelSet.h"
#include "gui/core/TracesArea.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/ColumnFitting.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/ReaderAccess.h"
#include "gui/pages/privacy/ShredderResultsModel.h"
#include "gui/panels/DriveProxyFilter.h"
#include "gui/panels/TreePaneModel.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/time.h"

namespace {

// Collects files from a folder tree into a list and follows the shredding of that list. The
// table's model is the working copy: adding, removing and clearing change it, then
// PublishShredList copies its paths to the shared trace model and UpdateAllButtons sets the
// buttons and the controller's shredding action. The tree has no model until InitTree is called,
// and the saved layout is restored only then. For a run, OnShredStarted locks the tree and shows
// the bar, UpdateShredderState takes in progress or results, and OnShredStopped or
// OnShredCompleted unlocks the tree and returns to the status line.
constexpr int kShredderButtonWidth = 80;
constexpr int kOpenSpacing = 10;
// One width for each tree column from the left; InitTree takes the number of columns to set from
// the length of this array.
constexpr int kTreeColumnWidths[] = {400, 100, 100, 100};
const char* const kShredderSplittersGroup = "Splitters";
const char* const kShredderSplitterKey = "Shredder Splitter";
const char* const kHeadersGroup = "Table Headers";
const char* const kResultsKey = "Shredder Results";
const char* const kTreeKey = "Shredder Tree";

// The shell opens the file or folder itself; no command line is built.
void ShellOpen(const QString& path) {
  // With no row selected the callers pass an empty path, which ends here without a shell call.
  if (path.isEmpty()) return;
  const std::u16string target = path.toStdU16String();
  ShellExecuteW(nullptr, u"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

void CShredderTable::contextMenuEvent(QContextMenuEvent* event) {
  // A click below the last row hits no item and gets no menu, since both actions need a file.
  if (!indexAt(event->pos()).isValid()) return;
  CTranslatable translator(kProgramTranslationContext);
  QMenu menu(this);
  menu.addAction(QString::fromStdU16String(translator.Translate("Open")), this, &CShredderTable::OnOpen);
  menu.addAction(QString::fromStdU16String(translator.Translate("Open containing folder")), this,
                 &CShredderTable::OnExplore);
  menu.exec(event->globalPos());
}

CFileShredderWidget::CFileShredderWidget(const CProtectWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  m_learnMore = new CClickHereWidget(this);
  m_learnMore->SetHelpKey(QStringLiteral("CFileShredderWidgetLearnMore"));
  m_tree = new QTreeView(this);
  m_tree->setAccessibleName(Tr("Folders"));
  m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_tree->header()->setSortIndicatorShown(false);
  m_tree->header()->setSectionsClickable(false);
  m_splitter = new QSplitter(Qt::Vertical, this);
  m_splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_splitter->setChildrenCollapsible(false);
  m_splitter->setOpaqueResize(false);
  auto* upper_text =
      new CAccLabel(Tr("Select the file(s) you want permanently deleted and then click the Add button below."), this);
  auto* lower_text = new CAccLabel(
      Tr("The file(s) listed below will be permanently deleted when the Permanently Delete button below is clicked."),
      this);
  m_treeModel = new CTreePaneModel(this);
  m_treeModel->setReadOnly(true);
  m_driveFilter = new CDriveProxyFilter(this, CDriveProxyFilter::DriveNamesFrom(*m_parts.models.Defrager()));
  // The tree shows the file model through this filter, so the tree's indexes belong to the filter
  // and must be mapped to the source before m_treeModel can use them.
  m_driveFilter->setSourceModel(m_treeModel);
  m_driveFilter->RefreshDrives();
  // Created without a parent; it gets one when the layout of the lower pane takes it in.
  m_table = new CShredderTable;
  m_table->setAccessibleName(Tr("Files to Delete"));
  m_list = new CShredderResultsModel(this);
  m_table->setModel(m_list);
  m_table->verticalHeader()->hide();
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  m_table->setShowGrid(false);
  m_table->setWordWrap(false);
  m_table->setTabKeyNavigation(false);
  // The folder gives way on a narrow page, so that Status stays in sight.
  KeepColumnsFitted(m_table, 1);
  m_progress = new CProgressBar(this);
  m_status = new CAccLabel(this);
  m_status->setAlignment(Qt::AlignCenter);
  m_strip = new QStackedWidget(this);
  // The order fixes the page numbers used with setCurrentIndex later: 0 is the status line, 1 the
  // progress bar.
  m_strip->addWidget(m_status);
  m_strip->addWidget(m_progress);
  m_strip->setCurrentIndex(0);
  m_add = new QPushButton(Tr("Add >>"), this);
  m_remove = new QPushButton(Tr("Remove From List"), this);
  m_clear = new QPushButton(Tr("Clear List"), this);
  m_open = new QPushButton(Tr("Open"), this);
  m_explore = new QPushButton(Tr("Open Containing Folder"), this);
  m_delete = new QPushButton(Tr("Permanently Delete"), this);
  NameByItsSubject(m_delete, m_table->accessibleName());
  for (QPushButton* button : {m_add, m_remove, m_clear, m_open, m_explore, m_delete})
    button->setMinimumWidth(kShredderButtonWidth);

  // The two panes have no parent at first; the splitter takes ownership when they are added to it
  // below.
  auto* upper = new QWidget;
  auto* upper_layout = new QVBoxLayout(upper);
  auto* strip_row = new QHBoxLayout;
  strip_row->addWidget(m_strip, 1);
  strip_row->addWidget(m_learnMore);
  upper_layout->addLayout(strip_row);
  upper_layout->addWidget(upper_text);
  upper_layout->addWidget(m_tree, 1);
  auto* add_row = new QHBoxLayout;
  add_row->addWidget(m_add);
  add_row->addStretch();
  upper_layout->addLayout(add_row, 1);
  auto* lower = new QWidget;
  auto* lower_layout = new QVBoxLayout(lower);
  lower_layout->addWidget(lower_text);
  lower_layout->addWidget(m_table);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_remove);
  buttons->addWidget(m_clear);
  buttons->addSpacing(kOpenSpacing);
  buttons->addWidget(m_open);
  buttons->addWidget(m_explore);
  buttons->addStretch();
  buttons->addWidget(m_delete);
  lower_layout->addLayout(buttons);
  m_splitter->addWidget(upper);
  m_splitter->addWidget(lower);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_splitter);

  for (QPushButton* button : {m_add, m_remove, m_clear, m_open, m_explore}) button->setEnabled(false);
  connect(m_add, &QPushButton::clicked, this, &CFileShredderWidget::OnAdd);
  connect(m_remove, &QPushButton::clicked, this, &CFileShredderWidget::OnRemove);
  connect(m_clear, &QPushButton::clicked, this, &CFileShredderWidget::OnRemoveAll);
  // The selection model exists only once the table has its model. Setting another model later
  // would bring a new selection model and leave this connection behind.
  connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CFileShredderWidget::OnDeleterSelectionChanged);
  connect(m_table, &CShredderTable::Open, this, &CFileShredderWidget::OnFileOpen);
  connect(m_table, &CShredderTable::Explore, this, &CFileShredderWidget::OnFolderExplore);
  connect(m_open, &QPushButton::clicked, this, &CFileShredderWidget::OnFileOpen);
  connect(m_explore, &QPushButton::clicked, this, &CFileShredderWidget::OnFolderExplore);
  connect(m_delete, &QPushButton::clicked, this, &CFileShredderWidget::OnDoClean);
  connect(&m_parts.traces, &ITracesController::NeedRefreshShredderModel, this,
          &CFileShredderWidget::OnNeedRefreshShredderModel);
  m_delete->setEnabled(false);
}

CFileShredderWidget::~CFileShredderWidget() { SaveSettings(); }

void CFileShredderWidget::InitTree() {
  // Makes repeated calls harmless: a second pass would connect the selection signal again and put
  // the saved layout over what the user has changed since.
  if (m_tree->model() == m_driveFilter) return;
  m_tree->setModel(m_driveFilter);
  for (int column = 0; column < int(std::size(kTreeColumnWidths)); ++column)
    m_tree->setColumnWidth(column, kTreeColumnWidths[column]);
  // This cannot be done in the constructor, because the tree gets its selection model from the
  // setModel call above.
  connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CFileShredderWidget::UpdateAllButtons);
  // Comes after the default widths, so that a saved layout wins over them.
  RestoreSettings();
}

QStringList CFileShredderWidget::SelectedTreeFiles() const {
  QStringList files;
  // Before InitTree the tree has no selection model to ask, so the answer is an empty list.
  if (m_tree->model() != m_driveFilter) return files;
  // Asking for column 0 gives one index for each selected row, so a file is not listed once per
  // column.
  for (const QModelIndex& row : m_tree->selectionModel()->selectedRows(0)) {
    const QModelIndex item = m_driveFilter->mapToSource(row);
    // A selected folder is passed over; the files inside it are not gathered.
    if (!item.isValid() || m_treeModel->isDir(item)) continue;
    files << QString::fromStdU16String(CTreePaneModel::NativePath(m_treeModel->filePath(item)));
  }
  return files;
}

void CFileShredderWidget::RefreshTree() {
  m_treeModel->refresh();
  m_driveFilter->RefreshDrives();
  // The filter is run again last, when both the file model and the drive list are up to date.
  m_driveFilter->invalidate();
}

void CFileShredderWidget::AddPaths(const QStringList& paths) {
  for (const QString& path : paths) {
    const std::u16string native = path.toStdU16String();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A path whose attributes cannot be read, such as a file deleted meanwhile, is skipped without
    // a message and the others are still added.
    if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const uint64_t time = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    // Windows gives the size in two 32-bit halves: a high part of 1 and a low part of 0 make
    // 4294967296 bytes. The write time above is joined in the same way.
    const double size = static_cast<double>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
    m_list->AddFile(path, CShredderResultsModel::LocalDateOfFileTime(time), size);
  }
  m_table->resizeRowsToContents();
  PublishShredList();
  UpdateAllButtons();
}

void CFileShredderWidget::OnAdd() { AddPaths(SelectedTreeFiles()); }

void CFileShredderWidget::OnRemove() {
  m_list->RemoveSelected(m_table->selectionModel()->selectedIndexes());
  PublishShredList();
  UpdateAllButtons();
}

void CFileShredderWidget::OnRemoveAll() {
  m_list->Clear();
  PublishShredList();
  UpdateAllButtons();
}

// Replaces the shared list as a whole with the table's rows, in their order. It has to run after
// each change to the list, because starting a run passes no files along and OnDoClean asks the
// shared model whether there are any.
void CFileShredderWidget::PublishShredList() {
  CModelEraseTraces* model = m_parts.models.EraseTraces();
  if (!model) return;
  std::list<std::u16string> files;
  for (int row = 0; row < m_list->rowCount(); ++row) files.push_back(m_list->PathAt(row).toStdU16String());
  model->shredFiles = std::move(files);
}

void CFileShredderWidget::UpdateAllButtons() {
  bool addable = false;
  // One new file is enough: with a.txt already listed, selecting a.txt and b.txt enables Add,
  // while selecting a.txt alone does not.
  for (const QString& path : SelectedTreeFiles()) addable = addable || !m_list->Contains(path);
  m_add->setEnabled(addable);
  const bool any = m_list->rowCount() > 0;
  if (!any) {
    for (QPushButton* button : {m_remove, m_clear, m_open, m_explore, m_delete}) button->setEnabled(false);
  } else {
    m_delete->setEnabled(true);
    m_clear->setEnabled(true);
    m_open->setEnabled(false);
    m_explore->setEnabled(false);
  }
  // The left panel's shredder start follows the list.
  m_parts.traces.EnableShredding(any);
}

void CFileShredderWidget::OnDeleterSelectionChanged() {
  const bool selected = !m_table->selectionModel()->selectedIndexes().isEmpty();
  // These three act on the selected row, so they follow the table's selection; Add follows the
  // selection in the tree.
  for (QPushButton* button : {m_open, m_explore, m_remove}) button->setEnabled(selected);
  m_clear->setEnabled(m_list->rowCount() > 0);
}

QString CFileShredderWidget::SelectedPath() const {
  const QModelIndexList selected = m_table->selectionModel()->selectedIndexes();
  // The selection holds an index for each column of the row, and any of them will do, as only the
  // row number is used.
  return selected.isEmpty() ? QString() : m_list->PathAt(selected.first().row());
}

void CFileShredderWidget::OnFileOpen() { ShellOpen(SelectedPath()); }

void CFileShredderWidget::OnFolderExplore() {
  const QString path = SelectedPath();
  // The trailing backslash is kept: "C:\docs\a.txt" has its last one at index 7, so the first 8
  // characters, "C:\docs\", are opened, and a file in the root gives "C:\" and not "C:". An empty
  // path gives -1 + 1 = 0 characters, which ShellOpen ignores.
  ShellOpen(path.left(path.lastIndexOf(QLatin1Char('\\')) + 1));
}

void CFileShredderWidget::OnDoClean() {
  CModelEraseTraces* model = m_parts.models.EraseTraces();
  // The question goes to the shared model and not to the table, so the answer rests on the list
  // last published. A missing model leads to the same warning as an empty selection.
  if (model && model->IsAnySelected(CModelCommon::TPaneType(15))) {
    m_parts.traces.ShredFiles();
    return;
  }
  QMessageBox::warning(this, Tr("No Files Selected"), Tr("You haven't selected any files to shred."), QMessageBox::Ok);
}

void CFileShredderWidget::OnShredStarted() {
  // Cleared before the strip turns to the bar, so that the value of an earlier run does not show.
  m_progress->setValue(0, QString());
  m_list->SetDeleting(true);
  m_tree->setEnabled(false);
  m_strip->setCurrentIndex(1);
}

void CFileShredderWidget::UpdateShredderState(bool no_publish) {
  const CModelEraseTraces* model = m_parts.models.EraseTraces();
  ITracesController& controller = m_parts.traces;
  if (!model) return;
  // The presence of progress tells the two cases apart: while there is some, only the bar moves;
  // once it is gone, the results are fetched and applied to the rows.
  if (!model->shredProgress.IsPresent()) {
    std::list<ShredResult> results;
    if (FAILED(controller.GetShredResults(&results))) {
      // Unreadable results still end the run: no row keeps "Deleting".
      m_list->SetDeleting(false);
      return;
    }
    m_list->ApplyResults(results);
  } else {
    m_progress->setValue(static_cast<int>(model->shredProgress.Percent()),
                         Tr("Applying multipass secure overwrite... ") + model->shredProgress.Text());
  }
  // A caller passing true leaves the shared list as it stands, whatever the results have changed
  // in the table.
  if (!no_publish) PublishShredList();
  // Shredded files leave the tree.
  RefreshTree();
  UpdateAllButtons();
}

void CFileShredderWidget::OnShredStopped() {
  // A stopped run reads no results here; it only takes the rows out of their deleting state and
  // puts the tree and the strip back.
  m_list->SetDeleting(false);
  m_tree->setEnabled(true);
  m_strip->setCurrentIndex(0);
  m_progress->setValue(0, QString());
}

void CFileShredderWidget::OnShredCompleted() {
  m_tree->setEnabled(true);
  // Must come before the status text: the counts are read from the list, and the results of this
  // run reach the list through this call.
  UpdateShredderState(false);
  m_status->setText(Tr("Files shredded: %1, Files failed: %2")
                        .arg(QString::number(m_list->ShreddedCount()), QString::number(m_list->FailedCount())));
  m_strip->setCurrentIndex(0);
}

void CFileShredderWidget::OnNeedRefreshShredderModel() {
  RefreshTree();
  // The refreshed tree starts again with its folders closed.
  m_tree->collapseAll();
}

void CFileShredderWidget::SaveSettings() {
  QSettings& settings = m_parts.settings;
  settings.beginGroup(kShredderSplittersGroup);
  // The state covers the sizes of both panes. The settings object is shared with other code, so
  // each group is closed before the next one is opened.
  settings.setValue(kShredderSplitterKey, m_splitter->saveState());
  settings.endGroup();
  settings.beginGroup(kHeadersGroup);
  settings.setValue(kResultsKey, m_table->horizontalHeader()->saveState());
  // A tree never shown has no columns yet: its state would wipe the saved one.
  if (m_tree->model() == m_driveFilter) settings.setValue(kTreeKey, m_tree->header()->saveState());
  settings.endGroup();
}

void CFileShredderWidget::RestoreSettings() {
  QSettings& settings = m_parts.settings;
  settings.beginGroup(kShredderSplittersGroup);
  const QVariant splitter = settings.value(kShredderSplitterKey);
  settings.endGroup();
  // A value never saved is invalid, and the splitter then keeps its default sizes.
  if (splitter.isValid() && splitter.canConvert<QByteArray>()) m_splitter->restoreState(splitter.toByteArray());
  settings.beginGroup(kHeadersGroup);
  const QVariant results = settings.value(kResultsKey);
  const QVariant tree = settings.value(kTreeKey);
  settings.endGroup();
  if (results.isValid()) m_table->horizontalHeader()->restoreState(results.toByteArray());
  // Runs after the saved header state, so the fit to the present contents has the last word on the
  // widths.
  FitColumnsToContents(m_table);
  // The tree needs its columns before their state can be applied, which is why InitTree calls this
  // method only after setting the model.
  if (tree.isValid()) m_tree->header()->restoreState(tree.toByteArray());
}
