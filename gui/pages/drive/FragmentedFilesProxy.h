// CFragmentedFilesProxy: the fragmented-files tree's filter. Of the top
// level it keeps only the current drive; below it, folders always, and
// files only when they have two fragments or more, unless all files are
// shown. A folder whose entries are all hidden or system ones gets no
// expand mark.
#pragma once

#include <QHash>
#include <QSortFilterProxyModel>

class CFragDirModel;

class CFragmentedFilesProxy : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  // `drive`: the current drive's display name, empty without one.
  CFragmentedFilesProxy(CFragDirModel* source, const QString& drive, QObject* parent = nullptr);

  bool hasChildren(const QModelIndex& parent = {}) const override;
  void Clear();

 public slots:
  void UpdateFileFilter(bool show_all);

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  CFragDirModel* m_files;
  mutable QHash<QString, bool> m_folders;
  bool m_showAll = false;
  QString m_drive;
};
