// CFolderTreeView: the folder tree the folder pickers show: the machine's
// folders, read-only, below the drives the optimisation pages know (files
// are not listed). It owns its model and drive filter; the pickers read the
// chosen folder through CanPickCurrent and CurrentFolder.
#pragma once

#include "gui/foundation/TreeView.h"
#include "gui/panels/DriveProxyFilter.h"

class CTreePaneModel;

class CFolderTreeView : public CTreeView {
  Q_OBJECT

 public:
  // Below the drives `driveNames` lists.
  CFolderTreeView(QWidget* parent, CDriveProxyFilter::DriveNames driveNames);
  ~CFolderTreeView() override;

  // Whether the current item can be picked: an enabled folder or drive.
  bool CanPickCurrent() const;
  // The current item's path in the machine's form ("C:\", "C:\Data");
  // empty when there is none.
  QString CurrentFolder() const;
  // Makes the folder (either separator) current, listing the way to it;
  // false when it is not shown.
  bool SelectFolder(const QString& path);

 public slots:
  void ResizeTreeColumns();

 private:
  CTreePaneModel* m_model = nullptr;
  CDriveProxyFilter* m_proxy = nullptr;
};
