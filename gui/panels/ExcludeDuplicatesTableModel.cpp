// The duplicate-search exclusions table (see ExcludeDuplicatesTableModel.h).
#include "gui/panels/ExcludeDuplicatesTableModel.h"

#include "state/base/PathUtilities.h"
#include "win/strings.h"

namespace {

// As the other folder lists show them: an existing folder in its long form
// (no 8.3 parts), any other as it came.
std::u16string ShownForm(const std::u16string& path) {
  // An empty answer means there is no long form to show, so a folder that cannot be found keeps
  // its text and is not lost from the list.
  std::u16string long_form = LongPathIfExists(path);
  return long_form.empty() ? path : long_form;
}

}  // namespace

CExcludeDuplicatesTableModel::CExcludeDuplicatesTableModel(QObject* parent, bool twoColumns)
    : CNq2TableModelBase(parent), CTranslatable(kProgramTranslationContext), m_twoColumns(twoColumns) {}

// A flat table: Qt asks for the children of a cell by passing it as parent, and the answer has to
// be 0 or the rows would seem to nest.
int CExcludeDuplicatesTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CExcludeDuplicatesTableModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return m_twoColumns ? 2 : 1;
}

QVariant CExcludeDuplicatesTableModel::data(const QModelIndex& index, int role) const {
  // The row is checked before m_rows is indexed, so an index left over from a longer list yields
  // an empty value.
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const ExclusionRow& row = m_rows[static_cast<size_t>(index.row())];
  if (index.column() == ColumnName && role == Qt::DisplayRole) return QString::fromStdU16String(row.path);
  if (index.column() == ColumnSubfolders && m_twoColumns) {
    // The same flag feeds the text and the check box, so the two cannot disagree.
    if (role == Qt::DisplayRole) return QString::fromStdU16String(Translate(row.recursive ? "Y" : "N"));
    if (role == Qt::CheckStateRole) return row.recursive ? Qt::Checked : Qt::Unchecked;
  }
  return {};
}

// Only the check state of the "Subfolders" column can be edited. The change moves the folder
// between the lists GetDirectoryLists returns, while its row stays where it is.
bool CExcludeDuplicatesTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || role != Qt::CheckStateRole ||
      index.column() != ColumnSubfolders)
    return false;
  // Only Qt::Checked makes the row recursive; unchecked and partially checked both make it plain.
  m_rows[static_cast<size_t>(index.row())].recursive = value.toInt() == Qt::Checked;
  emit dataChanged(index, index);
  return true;
}

QVariant CExcludeDuplicatesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal) {
    if (section == ColumnName) return QString::fromStdU16String(Translate("Name"));
    if (section == ColumnSubfolders) return QString::fromStdU16String(Translate("Subfolders"));
  }
  return CNq2TableModelBase::headerData(section, orientation, role);
}

Qt::ItemFlags CExcludeDuplicatesTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = CNq2TableModelBase::flags(index);
  // Without this flag the view draws the check box but does not let the user toggle it, and
  // setData would not be called.
  if (index.isValid() && index.column() == ColumnSubfolders) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

// Paths are not compared here, unlike in AddDirectory: a folder named in both lists gets two rows.
// A reset tells the views that all earlier indexes are void.
void CExcludeDuplicatesTableModel::SetDirectoryLists(const std::list<std::u16string>& plain,
                                                     const std::list<std::u16string>& recursive) {
  beginResetModel();
  m_rows.clear();
  for (const std::u16string& path : plain) m_rows.push_back({ShownForm(path), false});
  for (const std::u16string& path : recursive) m_rows.push_back({ShownForm(path), true});
  endResetModel();
}

// Splits the rows by their flag, keeping row order within each list. Both pointers must be valid;
// whatever the lists held before is cleared.
void CExcludeDuplicatesTableModel::GetDirectoryLists(std::list<std::u16string>* plain,
                                                     std::list<std::u16string>* recursive) const {
  plain->clear();
  recursive->clear();
  for (const ExclusionRow& row : m_rows) (row.recursive ? recursive : plain)->push_back(row.path);
}

void CExcludeDuplicatesTableModel::GetRecursiveDirectories(std::list<std::u16string>* recursive) const {
  recursive->clear();
  for (const ExclusionRow& row : m_rows)
    if (row.recursive) recursive->push_back(row.path);
}

// The path is stored as given, without the long-form lookup SetDirectoryLists makes.
bool CExcludeDuplicatesTableModel::AddDirectory(const std::u16string& path, bool recursive) {
  for (const ExclusionRow& row : m_rows)
    if (_wcsicmp(row.path.c_str(), path.c_str()) == 0) return true;
  // The new row goes at the end: with three rows, at is 3 and the views are told that row 3 is
  // coming before it is stored.
  const int at = rowCount();
  beginInsertRows({}, at, at);
  m_rows.push_back({path, recursive});
  endInsertRows();
  return false;
}

// The numbers are this model's rows, not those of a sorted view. The rows to keep are gathered in
// a new vector, so no number shifts midway: {0, 2} out of four rows leaves the old rows 1 and 3.
// Numbers past the end are ignored.
void CExcludeDuplicatesTableModel::RemoveDirectories(const std::set<int>& rows) {
  beginResetModel();
  std::vector<ExclusionRow> kept;
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (!rows.count(static_cast<int>(i))) kept.push_back(std::move(m_rows[i]));
  m_rows = std::move(kept);
  endResetModel();
}

void CExcludeDuplicatesTableModel::CopyFrom(const CExcludeDuplicatesTableModel& other) {
  if (&other == this) return;
  // A full reset is needed because the column count may change along with the rows.
  beginResetModel();
  m_rows = other.m_rows;
  m_twoColumns = other.m_twoColumns;
  endResetModel();
}
