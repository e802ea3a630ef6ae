// The folder pickers' tree (see FolderTreeView.h).
#include "gui/panels/FolderTreeView.h"

#include <QHeaderView>

#include "gui/panels/TreePaneModel.h"

namespace {

// Folders only below the drives the base filter lets through.
class CFolderProxy : public CDriveProxyFilter {
 public:
  using CDriveProxyFilter::CDriveProxyFilter;

 protected:
  // Top-level rows are drives and go to the base filter. Below them the source is taken to be a
  // CTreePaneModel, which the view's constructor ensures.
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override {
    if (!sourceParent.isValid()) return CDriveProxyFilter::filterAcceptsRow(sourceRow, sourceParent);
    const auto* model = static_cast<const CTreePaneModel*>(sourceModel());
    return model->isDir(model->index(sourceRow, 0, sourceParent));
  }
};

}  // namespace

CFolderTreeView::CFolderTreeView(QWidget* parent, CDriveProxyFilter::DriveNames driveNames) : CTreeView(parent) {
  m_model = new CTreePaneModel(this);
  m_model->setReadOnly(true);
  m_proxy = new CFolderProxy(this, std::move(driveNames));
  m_proxy->setSourceModel(m_model);
  m_proxy->RefreshDrives();
  m_proxy->invalidate();
  setModel(m_proxy);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Done after setModel, as the header has no columns to hide before it.
  for (int column : {CTreePaneModel::ColumnSize, CTreePaneModel::ColumnType, CTreePaneModel::ColumnModified})
    setColumnHidden(column, true);
  setMinimumWidth(340);
  header()->setStretchLastSection(true);
  header()->setSortIndicatorShown(false);
  header()->setSectionsClickable(true);
  header()->setSectionsMovable(false);
  header()->setDefaultAlignment(Qt::AlignCenter);
  connect(this, &QTreeView::collapsed, this, &CFolderTreeView::ResizeTreeColumns);
  connect(this, &QTreeView::expanded, this, &CFolderTreeView::ResizeTreeColumns);
}

// The model and proxy are children, deleted only after the view's own part is gone, so the view
// lets go of them first.
CFolderTreeView::~CFolderTreeView() { setModel(nullptr); }

// The view's current index belongs to the proxy and is mapped back before the model is asked. With
// no current item the mapped index is invalid and the answer is false.
bool CFolderTreeView::CanPickCurrent() const {
  const QModelIndex item = m_proxy->mapToSource(currentIndex());
  return item.isValid() && (m_model->flags(item) & Qt::ItemIsEnabled) && m_model->isDir(item);
}

QString CFolderTreeView::CurrentFolder() const {
  const QModelIndex item = m_proxy->mapToSource(currentIndex());
  if (!item.isValid()) return {};
  return QString::fromStdU16String(CTreePaneModel::NativePath(m_model->filePath(item)));
}

bool CFolderTreeView::SelectFolder(const QString& path) {
  // The drive first: the folders of a drive the filter drops are not shown.
  const QString drive = QString(path).replace(u'\\', u'/').section(u'/', 0, 0) + u'/';
  // For "D:\Data\Sub" the drive is "D:/". A row the filter drops has no proxy index, so the
  // mapping comes back invalid.
  if (!m_proxy->mapFromSource(m_model->index(drive)).isValid()) return false;
  const QModelIndex item = m_proxy->mapFromSource(m_model->index(path));
  if (!item.isValid()) return false;
  // Scrolling to the item also expands the folders above it.
  scrollTo(item);
  setCurrentIndex(item);
  return true;
}

// Runs on every expand and collapse, since the widest visible name may have changed.
void CFolderTreeView::ResizeTreeColumns() {
  for (int column = 0; column < 3; ++column) resizeColumnToContents(column);
}
