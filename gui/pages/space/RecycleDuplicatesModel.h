// CRecycleDuplicatesModel: every file of the duplicate groups of the last
// scan in one flat table, the rows of a group together with the group's own
// file first (it carries the group's number, its copies 0). Each row has a
// mark (chosen for deletion); the model keeps the marked count and size and
// the size of all rows, paints the groups in two alternating brushes, and
// opens a file or its folder through the shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QBrush>

#include "gui/foundation/Translation.h"

struct DuplicateFileRow {
  std::u16string path;
  std::u16string name;
  std::u16string folder;  // ends with its backslash
  uint64_t size = 0;
  uint64_t modified = 0;  // FILETIME: 100 ns since 1601, UTC
  bool marked = false;
  int32_t group = 0;  // the group's number on its own file's row, else 0
  // The number of the group the file belongs to, on every row of it; 0 when
  // not known.
  int32_t member = 0;
};

class CRecycleDuplicatesModel : public QAbstractTableModel, public CTranslatable {
  Q_OBJECT

 public:
  enum Column { ColumnName, ColumnFolder, ColumnSize, ColumnModified, ColumnCount };

  explicit CRecycleDuplicatesModel(QObject* parent = nullptr);

  void SetGroups(const std::vector<DuplicateFileRow>& rows, const QBrush& first, const QBrush& second);
  // Marks every copy; each group's own file keeps the mark it had.
  void SelectAllDuplicates();
  void UnselectAll();
  std::vector<DuplicateFileRow> MarkedFiles() const;
  int32_t MarkedCount() const { return m_markedCount; }
  uint64_t MarkedSize() const { return m_markedSize; }
  uint64_t TotalSize() const { return m_totalSize; }
  // What deleting every copy would give back: each group keeps its own
  // file, so that one does not count.
  uint64_t ReclaimableSize() const { return m_reclaimableSize; }
  const std::vector<DuplicateFileRow>& Rows() const { return m_rows; }
  // Whether the marks take every file of some group: deleting them would
  // leave no copy of that content.
  bool MarksAWholeGroup() const;
  // Takes the files a clean-up deleted out of their groups, and a group
  // left with one file out altogether: what is left to reclaim is what the
  // figures then give. The groups are numbered again in table order; the
  // marks of the rows that stay are kept.
  void RemoveFiles(const std::vector<std::u16string>& deleted);

  // The folder the shell explores for a file: the path up to its last
  // backslash, that backslash kept for a drive's root ("C:\"), the whole
  // path when it has none.
  static std::u16string FolderOf(const std::u16string& path);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 public slots:
  void DisplayFile(const QModelIndex& index);
  void DisplayFolder(const QModelIndex& index);
  void ReMarkDuplicates();
  void UnMarkAll();

 private:
  bool HasRow(const QModelIndex& index) const;
  void Recount();
  void UpdateRowBrushes();
  void AnnounceMarks();

  std::vector<DuplicateFileRow> m_rows;
  std::vector<const QBrush*> m_rowBrushes;
  QBrush m_firstBrush;
  QBrush m_secondBrush;
  int32_t m_markedCount = 0;
  uint64_t m_markedSize = 0;
  uint64_t m_totalSize = 0;
  uint64_t m_reclaimableSize = 0;
};
