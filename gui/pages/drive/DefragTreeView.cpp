/*
 * Asks the files model to count a closed folder's files on a mouse press, before the base view
 * handles the press.
 */
#include "gui/pages/drive/DefragTreeView.h"

#include <QMouseEvent>
#include <QSortFilterProxyModel>

#include "gui/pages/drive/FragDirModel.h"

CDefragTreeView::CDefragTreeView(QWidget* parent) : CTreeView(parent) {}

void CDefragTreeView::SetModels(CFragDirModel* files, QSortFilterProxyModel* proxy) {
  m_files = files;
  m_proxy = proxy;
  setModel(proxy);
}

void CDefragTreeView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && m_files && m_proxy) {
    // The files model understands its own indexes and not the proxy's, so the pressed one is
    // mapped, by its first column.
    const QModelIndex source = m_proxy->mapToSource(index.siblingAtColumn(0));
    if (m_files->IsFolder(source) && !isExpanded(index.siblingAtColumn(0))) m_files->CountFolder(source);
  }
  CTreeView::mousePressEvent(event);
}
