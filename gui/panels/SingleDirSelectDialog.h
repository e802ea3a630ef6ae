// CSingleDirSelectDialog: a small modal folder picker over the folder tree.
// "Add ->" accepts (only while the current item is a folder or drive),
// "Cancel" rejects; the caller chooses the title.
#pragma once

#include <QDialog>
#include <QItemSelection>
#include <QPushButton>

#include "gui/foundation/Translation.h"
#include "gui/panels/FolderTreeView.h"

class CSingleDirSelectDialog : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  // Its tree offers the drives `driveNames` lists.
  CSingleDirSelectDialog(QWidget* parent, const QString& title, CDriveProxyFilter::DriveNames driveNames);

  // The current folder with "/" separators ("C:/Data"), as a directory
  // model gives it; empty when nothing is current.
  QString GetSelectedPath() const;

  CFolderTreeView* Tree() const { return m_tree; }
  QPushButton* AddButton() const { return m_add; }
  QPushButton* CancelButton() const { return m_cancel; }

 public slots:
  void OnTreeSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

 private:
  CFolderTreeView* m_tree = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_cancel = nullptr;
};
