// CDefragTreeView: the fragmented-files tree's view. A press on a closed
// folder asks for the counts of all its files before it opens, so that
// they come in one go; the answers arrive while the folder is shown.
#pragma once

#include "gui/foundation/TreeView.h"

class CFragDirModel;
class QSortFilterProxyModel;

class CDefragTreeView : public CTreeView {
  Q_OBJECT

 public:
  explicit CDefragTreeView(QWidget* parent = nullptr);
  void SetModels(CFragDirModel* files, QSortFilterProxyModel* proxy);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  CFragDirModel* m_files = nullptr;
  QSortFilterProxyModel* m_proxy = nullptr;
};
