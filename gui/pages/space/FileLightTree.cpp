/*
 * Shows drives, folders and files through two layers: a file model and, on top of it, a proxy that
 * filters the drives. The view works with proxy indexes and the model with its own, so the methods
 * map between them. A selection, made by the user or by code, leaves as DirSelected or
 * FileSelected. A request to analyse carries no path, so the folder has to be announced before it.
 * The context menu's slots share m_contextIndex, which ContextActions sets first.
 */
#include "gui/pages/space/FileLightTree.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <algorithm>

#include "gui/core/FileLiteInterface.h"
#include "gui/foundation/ColumnFitting.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/Win32Error.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/process.h"

CFileLightTree::CFileLightTree(QWidget* parent, CDriveProxyFilter::DriveNames driveNames)
    : CTreeView(parent), CTranslatable(kProgramTranslationContext), m_driveNames(std::move(driveNames)) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformRowHeights(true);
  BuildModels();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  header()->setStretchLastSection(true);
  header()->setSortIndicatorShown(false);
  header()->setSectionsClickable(false);
  header()->setSectionsMovable(false);
  ResizeTreeColumns();
  SetSignalWiring(true);
}

void CFileLightTree::SetFileLiteInterface(CFileLiteInterface* extensions) {
  m_extensions = extensions;
  if (m_extensions) m_extensions->StartLoading();
}

CFileLightTree::~CFileLightTree() {
  // The view lets go of the models first. Both were made without a parent, so they are deleted
  // here, the proxy before the model it reads.
  setModel(nullptr);
  delete m_proxy;
  delete m_model;
}

void CFileLightTree::BuildModels() {
  m_model = new CTreePaneModel;
  m_model->setReadOnly(true);
  m_proxy = new CDriveProxyFilter(nullptr, m_driveNames);
  m_proxy->setSourceModel(m_model);
  m_proxy->RefreshDrives();
  m_proxy->setDynamicSortFilter(true);
  m_proxy->invalidate();
  setModel(m_proxy);
}

// Connections are not counted: switching on twice in a row would run each handler twice, so a
// further on must follow an off.
void CFileLightTree::SetSignalWiring(bool on) {
  if (on) {
    connect(this, &QTreeView::collapsed, this, &CFileLightTree::ResizeTreeColumns);
    connect(this, &QTreeView::expanded, this, &CFileLightTree::ResizeTreeColumns);
    connect(this, &QTreeView::doubleClicked, this, &CFileLightTree::HandleDoubleClicked);
  } else {
    disconnect(this, &QTreeView::collapsed, this, &CFileLightTree::ResizeTreeColumns);
    disconnect(this, &QTreeView::expanded, this, &CFileLightTree::ResizeTreeColumns);
    disconnect(this, &QTreeView::doubleClicked, this, &CFileLightTree::HandleDoubleClicked);
  }
}

QModelIndex CFileLightTree::ShownIndex(const QString& path) const {
  // The drive first: folders of a drive the filter drops are not listed.
  const QString drive = QString(path).replace(u'\\', u'/').section(u'/', 0, 0);
  // Example: "C:\Temp\a" becomes "C:/Temp/a" and its drive is "C:". A path that starts with a
  // separator, such as a network share, gives an empty drive and so an invalid index.
  if (drive.isEmpty() || !m_proxy->mapFromSource(m_model->index(drive)).isValid()) return {};
  return m_model->index(path);
}

void CFileLightTree::SetCurrentDir(const QString& path) {
  // expand() emits expanded, which would fit the columns in the middle of the move; with the
  // wiring off they are fitted once at the end. selectionChanged is a virtual method, not part of
  // this wiring, so a changed selection is still announced.
  SetSignalWiring(false);
  const QModelIndex item = m_proxy->mapFromSource(ShownIndex(path));
  if (item.isValid()) {
    expand(item);
    setCurrentIndex(item);
    scrollTo(item, QAbstractItemView::PositionAtTop);
  }
  ResizeTreeColumns();
  SetSignalWiring(true);
}

void CFileLightTree::SelectFile(const QString& path) { SetCurrentDir(path); }

void CFileLightTree::Update(const QString& path) {
  const QModelIndex item = ShownIndex(path);
  if (item.isValid()) m_model->refresh(item);
}

void CFileLightTree::ResizeTreeColumns() {
  for (int column = 0; column < 3; ++column) resizeColumnToContents(column);
  // The last column is stretched over the room left; it keeps at least its
  // header's and its dates' width, and the tree scrolls when there is less.
  FitColumnsToContents(this);
  // sizeHint follows the columns' contents, so the layout has to ask for it again.
  updateGeometry();
}

QSize CFileLightTree::sizeHint() const {
  QSize hint = CTreeView::sizeHint();
  int columns = 0;
  for (int column = 0; column < header()->count(); ++column) columns += ColumnContentsWidth(this, column);
  // Room for the frame on both sides and for the scroll bar, shown or not: columns of 460, a frame
  // of 1 and a bar of 17 ask for 479.
  const int frame = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
  hint.setWidth(std::max(hint.width(), columns + frame));
  return hint;
}

// The full column width is also the minimum, so the splitter does not squeeze the tree below it.
QSize CFileLightTree::minimumSizeHint() const { return {sizeHint().width(), CTreeView::minimumSizeHint().height()}; }

void CFileLightTree::showEvent(QShowEvent* event) {
  CTreeView::showEvent(event);
  ResizeTreeColumns();
}

void CFileLightTree::HandleDoubleClicked(const QModelIndex& index) {
  if (m_model->isDir(m_proxy->mapToSource(index))) emit AnalyzeRequested();
}

// Builds new models where Refresh keeps the old ones: expansion and selection are lost, and
// indexes taken from the old models must not be used again. The handlers stay connected, as their
// signals belong to the view.
void CFileLightTree::UpdateFromModel() {
  setModel(nullptr);
  delete m_proxy;
  delete m_model;
  BuildModels();
  ResizeTreeColumns();
}

void CFileLightTree::Refresh() {
  if (m_model) m_model->refresh();
  if (m_proxy) {
    m_proxy->RefreshDrives();
    m_proxy->invalidate();
  }
}

void CFileLightTree::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  // A change that only deselects announces nothing, so listeners keep the last folder.
  if (!selected.indexes().isEmpty()) {
    const QModelIndex item = m_proxy->mapToSource(selected.indexes().first());
    const QString path = m_model->filePath(item);
    if (m_model->isDir(item))
      emit DirSelected(path);
    else
      emit FileSelected(path);
  }
  CTreeView::selectionChanged(selected, deselected);
}

QString CFileLightTree::DefaultFolder() {
  if (m_proxy->rowCount() == 0) return QString();
  const QModelIndex first = m_proxy->index(0, 0);
  // More than a query: the selection passes through selectionChanged and so emits DirSelected for
  // the first drive.
  selectionModel()->select(first, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  return m_model->filePath(m_proxy->mapToSource(first));
}

QList<QAction*> CFileLightTree::ContextActions(const QPoint& point) {
  QList<QAction*> actions;
  const QModelIndex item = m_proxy->mapToSource(indexAt(point));
  if (!item.isValid()) return actions;
  // Column 0 stands for the row, whichever column was clicked. The menu's slots read this index,
  // so it must be set before one of them runs.
  m_contextIndex = item.siblingAtColumn(0);
  // The actions are made anew for each menu and parented to the tree.
  auto add = [&](const char* text, const char* picture, void (CFileLightTree::*slot)()) {
    auto* action = new QAction(QIcon(LoadImagePixmap(picture)), Tr(text), this);
    connect(action, &QAction::triggered, this, slot);
    actions << action;
  };
  if (m_model->isDir(item)) {
    add("Explore", "filelight-explore.png", &CFileLightTree::ExploreFolder);
    if (!m_busy) add("Analyze", "filelight-explore.png", &CFileLightTree::AnalyzeFolder);
  } else {
    const QString name = item.data().toString();
    const int dot = name.lastIndexOf(u'.');
    if (dot >= 0 && m_extensions && m_extensions->IsKnownExtension(name.mid(dot + 1).toStdU16String()))
      add("Open", "filelight-open.png", &CFileLightTree::OpenFile);
    add("Delete", "filelight-delete.png", &CFileLightTree::DeleteEntry);
  }
  return actions;
}

void CFileLightTree::contextMenuEvent(QContextMenuEvent* event) {
  const QList<QAction*> actions = ContextActions(viewport()->mapFrom(this, event->pos()));
  if (actions.isEmpty()) return;
  QMenu menu(this);
  menu.addActions(actions);
  menu.exec(event->globalPos());
  // The chosen action's slot has run by the time exec returns, so the actions can go. Left alone,
  // they would pile up as children of the tree with each menu.
  qDeleteAll(actions);
}

void CFileLightTree::ExploreFolder() {
  ShellExecuteW(nullptr, u"explore", CTreePaneModel::NativePath(m_model->filePath(m_contextIndex)).c_str(), nullptr,
                nullptr, SW_SHOWNORMAL);
}

void CFileLightTree::AnalyzeFolder() {
  // The folder goes first: AnalyzeRequested names none, so its listeners must already have the new
  // one.
  emit DirSelected(m_model->filePath(m_contextIndex));
  emit AnalyzeRequested();
}

void CFileLightTree::OpenFile() {
  ShellExecuteW(nullptr, u"open", CTreePaneModel::NativePath(m_model->filePath(m_contextIndex)).c_str(), nullptr,
                nullptr, SW_SHOWNORMAL);
}

QString CFileLightTree::DeleteFailureText(DWORD error, bool writable, const QString& path) {
  if (error == ERROR_FILE_NOT_FOUND)
    return QString::fromStdU16String(
               TranslateString(CTranslatable(kProgramTranslationContext),
                               "A program has folder %1 open and cannot be deleted. Everything else has been deleted."))
        .arg(path);
  if (error == ERROR_ACCESS_DENIED && !writable)
    return QString::fromStdU16String(
               TranslateString(CTranslatable(kProgramTranslationContext),
                               "Folder %1 is read only cannot be deleted. Everything else has been deleted."))
        .arg(path);
  // Access denied on a writable entry ends here too. The two-argument arg() fills both places at
  // once, so a "%2" inside the error text is not replaced by the path.
  return QString::fromStdU16String(TranslateString(CTranslatable(kProgramTranslationContext),
                                                   "Encountered error (%1) trying to delete folder %2."))
      .arg(Win32ErrorText(error), path);
}

void CFileLightTree::DeleteEntry() {
  const QModelIndex item = m_contextIndex;
  const QString path = m_model->filePath(item);
  if (QMessageBox::warning(nullptr, Tr("Delete?"), Tr("Are you sure you want to delete %1").arg(path),
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  m_model->setReadOnly(false);
  const bool removed = m_model->remove(item);
  // Read at once, as a later call may replace the thread's error code.
  const DWORD error = GetLastError();
  m_model->setReadOnly(true);
  if (removed) return;
  const DWORD attributes = GetFileAttributesW(CTreePaneModel::NativePath(path).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the read-only one included, so it is tested first.
  // Attributes that cannot be read count as writable, which keeps the read-only message out.
  const bool writable = attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY);
  QMessageBox::warning(nullptr, Tr("Unable To Delete"), DeleteFailureText(error, writable, path), QMessageBox::Ok);
}
