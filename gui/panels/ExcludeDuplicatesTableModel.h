// CExcludeDuplicatesTableModel: the duplicate finder's two lists of folders
// to leave out of a search, shown as one table. Column 0 holds the path;
// the optional column 1 ("Subfolders") says whether the folder is left out
// with everything below it (the recursive list) or alone (the plain list).
// Rows keep the order they were given or added in.
#pragma once

#include <list>
#include <set>
#include <string>
#include <vector>

#include "gui/core/Nq2TableModelBase.h"
#include "gui/foundation/Translation.h"

struct ExclusionRow {
  std::u16string path;
  bool recursive = false;
};

class CExcludeDuplicatesTableModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  enum EColumn { ColumnName, ColumnSubfolders };

  explicit CExcludeDuplicatesTableModel(QObject* parent = nullptr, bool twoColumns = true);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Replaces every row: the plain folders, then the recursive ones, each
  // existing one in its long form.
  void SetDirectoryLists(const std::list<std::u16string>& plain, const std::list<std::u16string>& recursive);
  void GetDirectoryLists(std::list<std::u16string>* plain, std::list<std::u16string>* recursive) const;
  void GetRecursiveDirectories(std::list<std::u16string>* recursive) const;
  // True, and nothing added, when a row holds the same path (letter case
  // ignored, whole strings compared); otherwise appends the row.
  bool AddDirectory(const std::u16string& path, bool recursive);
  void RemoveDirectories(const std::set<int>& rows);
  void CopyFrom(const CExcludeDuplicatesTableModel& other);

  const std::vector<ExclusionRow>& Rows() const { return m_rows; }

 private:
  std::vector<ExclusionRow> m_rows;
  bool m_twoColumns;
};
