// CTreePaneModel: the machine's drives, folders and files as the platform
// presents them (drive letters, FindFirstFileW listings), for the space
// explorer's folder tree and the shredder's file tree. Folders are listed
// when first expanded; hidden and system entries are left out; folders come
// first, then names without regard to case. Drives are named as the machine
// names them ("C:\"); paths use "/" separators ("C:/Data/x.txt").
#pragma once

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHash>
#include <memory>
#include <vector>

class CTreePaneModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum EColumn { ColumnName, ColumnSize, ColumnType, ColumnModified, ColumnCount };

  explicit CTreePaneModel(QObject* parent = nullptr);
  ~CTreePaneModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The index of a path ("/" or "\" separators, letter case ignored),
  // listing the folders on the way; invalid when it is not listed.
  QModelIndex index(const QString& path);
  QString filePath(const QModelIndex& index) const;
  bool isDir(const QModelIndex& index) const;
  // Lists the folder again (the drives again for an invalid index).
  void refresh(const QModelIndex& index = {});
  void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
  bool isReadOnly() const { return m_readOnly; }
  // Deletes the file or empty folder; false with the system's last error
  // set when it could not (ERROR_ACCESS_DENIED while read-only).
  bool remove(const QModelIndex& index);
  // A model path in the platform's form ("\" separators).
  static std::u16string NativePath(const QString& path);
  // The folders' sizes in bytes as the last analysis found them ("/" or "\"
  // separators, letter case ignored), shown in the size column in place of
  // the sizes of an earlier analysis; folders not named show none.
  void SetFolderSizes(const QHash<QString, double>& sizes);

 private:
  struct CNode;
  CNode* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(CNode* node, int column = 0) const;
  void List(CNode* folder);
  static QString SizeKey(const QString& path);
  // Tells the views that every listed folder's size may have changed.
  void FolderSizesChanged(CNode* folder);

  std::unique_ptr<CNode> m_root;
  bool m_readOnly = true;
  QHash<QString, double> m_folderSizes;  // by SizeKey
};
