// The duplicate groups table (see RecycleDuplicatesModel.h).
#include "gui/pages/space/RecycleDuplicatesModel.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <QDateTime>
#include <QLocale>

#include "gui/foundation/Numbers.h"
#include "win/process.h"

namespace {

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

// FILETIME counts 100 ns from 1601-01-01 UTC; the Unix epoch is this many
// milliseconds later.
constexpr int64_t kUnixEpochMs = 11644473600000LL;

// Drops whatever is below a millisecond. For example 116444736000000000 / 10000 is 11644473600000,
// and less the offset that is 0, the start of 1970 in UTC; a file time of 0 gives the start of
// 1601.
QDateTime FileTimeToLocal(uint64_t file_time) {
  const int64_t ms = static_cast<int64_t>(file_time / 10000) - kUnixEpochMs;
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
}

// The verb decides what the Windows shell does with the path: "open" uses the program registered
// for the file, "explore" shows a folder in Explorer. The call's result is not passed on.
void Shell(const char16_t* verb, const std::u16string& path) {
  ShellExecuteW(nullptr, verb, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

CRecycleDuplicatesModel::CRecycleDuplicatesModel(QObject* parent)
    : QAbstractTableModel(parent), CTranslatable(kProgramTranslationContext) {}

// Copies the rows, with the marks they come with. The figures and brushes are worked out before
// the reset ends, because views and listeners may read them as soon as it does.
void CRecycleDuplicatesModel::SetGroups(const std::vector<DuplicateFileRow>& rows, const QBrush& first,
                                        const QBrush& second) {
  beginResetModel();
  m_rows = rows;
  m_firstBrush = first;
  m_secondBrush = second;
  Recount();
  UpdateRowBrushes();
  endResetModel();
}

// Works out all figures in one pass, so whatever changes rows or marks must call it before telling
// the views. A group of three files of 10 bytes with one copy marked gives a total of 30, 20
// reclaimable, and a marked count of 1 with size 10.
void CRecycleDuplicatesModel::Recount() {
  m_markedCount = 0;
  m_markedSize = m_totalSize = m_reclaimableSize = 0;
  for (const DuplicateFileRow& row : m_rows) {
    m_totalSize += row.size;
    if (row.group == 0) m_reclaimableSize += row.size;
    if (!row.marked) continue;
    ++m_markedCount;
    m_markedSize += row.size;
  }
}

// Switches brush at each row that carries a group number: group values 1, 0, 0, 2, 0 give first,
// first, first, second, second. The list holds one pointer per row into the model's own two
// brushes and goes by position, so it must be rebuilt whenever rows are replaced or reordered.
void CRecycleDuplicatesModel::UpdateRowBrushes() {
  m_rowBrushes.clear();
  bool first = false;
  for (const DuplicateFileRow& row : m_rows) {
    if (row.group > 0) first = !first;
    m_rowBrushes.push_back(first ? &m_firstBrush : &m_secondBrush);
  }
}

void CRecycleDuplicatesModel::SelectAllDuplicates() {
  beginResetModel();
  for (DuplicateFileRow& row : m_rows)
    if (row.group == 0) row.marked = true;
  Recount();
  endResetModel();
}

// Leaves the same marks as UnMarkAll, but through a model reset, on which views drop their
// selection and current index. UnMarkAll announces changed data instead and leaves those alone.
void CRecycleDuplicatesModel::UnselectAll() {
  beginResetModel();
  for (DuplicateFileRow& row : m_rows) row.marked = false;
  Recount();
  endResetModel();
}

// Marks show as check boxes in the name column alone, so no other column is announced. Without the
// check for an empty table the last row would be -1, which gives an invalid index.
void CRecycleDuplicatesModel::AnnounceMarks() {
  if (m_rows.empty()) return;
  emit dataChanged(index(0, ColumnName), index(rowCount() - 1, ColumnName));
}

void CRecycleDuplicatesModel::UnMarkAll() {
  for (DuplicateFileRow& row : m_rows) row.marked = false;
  Recount();
  AnnounceMarks();
}

void CRecycleDuplicatesModel::ReMarkDuplicates() {
  for (DuplicateFileRow& row : m_rows) row.marked = row.group < 0;
  Recount();
  AnnounceMarks();
}

// Returns copies in table order; later changes to the model do not reach them.
std::vector<DuplicateFileRow> CRecycleDuplicatesModel::MarkedFiles() const {
  std::vector<DuplicateFileRow> marked;
  std::copy_if(m_rows.begin(), m_rows.end(), std::back_inserter(marked),
               [](const DuplicateFileRow& row) { return row.marked; });
  return marked;
}

// Keeps one flag per group that stays true while every row seen so far is marked. Members 1, 1, 2
// with marks yes, no, yes end as false for group 1 and true for group 2, so the answer is true.
// Rows with member 0 are skipped, since their group is not known.
bool CRecycleDuplicatesModel::MarksAWholeGroup() const {
  std::map<int32_t, bool> all_marked;
  for (const DuplicateFileRow& row : m_rows) {
    if (row.member == 0) continue;
    auto [entry, added] = all_marked.emplace(row.member, row.marked);
    if (!added) entry->second = entry->second && row.marked;
  }
  return std::any_of(all_marked.begin(), all_marked.end(), [](const auto& group) { return group.second; });
}

void CRecycleDuplicatesModel::RemoveFiles(const std::vector<std::u16string>& deleted) {
  if (deleted.empty()) return;
  // The group of each row: its member number, or for rows that carry none
  // the run that begins at a group's own file.
  std::vector<int64_t> keys;
  keys.reserve(m_rows.size());
  int64_t run = 0;
  for (const DuplicateFileRow& row : m_rows) {
    if (row.group > 0) ++run;
    // The derived keys are negative, so they cannot meet a positive member number: rows of the
    // first run get -2, those of the second -3, and rows ahead of any numbered file -1.
    keys.push_back(row.member != 0 ? row.member : -run - 1);
  }
  std::vector<bool> gone(m_rows.size(), false);
  std::map<int64_t, int> left;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    // The machine's names are the same in any letter case.
    const QString path = QString::fromStdU16String(m_rows[i].path);
    gone[i] = std::any_of(deleted.begin(), deleted.end(), [&](const std::u16string& name) {
      return path.compare(QString::fromStdU16String(name), Qt::CaseInsensitive) == 0;
    });
    // Counts the files that stay in each group; the second pass needs the full counts before it
    // can decide on a group's first row.
    if (!gone[i]) ++left[keys[i]];
  }
  // Up to here the model was only read; the reset encloses the replacement of the rows and of all
  // that is derived from them.
  beginResetModel();
  std::vector<DuplicateFileRow> kept;
  std::map<int64_t, int32_t> numbers;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (gone[i] || left[keys[i]] < 2) continue;
    DuplicateFileRow row = m_rows[i];
    // The first row kept of a group gets the next number and becomes the group's own file, even if
    // it was a copy before; the rest get 0. If groups of 3, 2 and 2 files lose one file from each
    // of the first two, the second group is dropped and the others become 1 and 2.
    const auto [number, first] = numbers.emplace(keys[i], static_cast<int32_t>(numbers.size()) + 1);
    row.group = first ? number->second : 0;
    row.member = number->second;
    kept.push_back(std::move(row));
  }
  m_rows = std::move(kept);
  Recount();
  UpdateRowBrushes();
  endResetModel();
}

std::u16string CRecycleDuplicatesModel::FolderOf(const std::u16string& path) {
  const size_t last = path.rfind(u'\\');
  if (last == std::u16string::npos) return path;
  // "C:\file" lies in "C:\", not in the drive's current folder "C:".
  if (last == 2 && path.size() > 2 && path[1] == u':') return path.substr(0, 3);
  // For "C:\dir\a.txt" the last backslash is at 6, which gives "C:\dir" without a closing
  // backslash.
  return path.substr(0, last);
}

void CRecycleDuplicatesModel::DisplayFile(const QModelIndex& index) {
  if (HasRow(index)) Shell(u"open", m_rows[static_cast<size_t>(index.row())].path);
}

void CRecycleDuplicatesModel::DisplayFolder(const QModelIndex& index) {
  if (HasRow(index)) Shell(u"explore", FolderOf(m_rows[static_cast<size_t>(index.row())].path));
}

// Must pass before an index is used to reach into m_rows. It also refuses an index whose row no
// longer exists, such as row 7 after RemoveFiles has left five rows.
bool CRecycleDuplicatesModel::HasRow(const QModelIndex& index) const {
  return index.isValid() && index.row() >= 0 && index.row() < rowCount() && index.column() >= 0 &&
         index.column() < ColumnCount;
}

int CRecycleDuplicatesModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_rows.size()); }
int CRecycleDuplicatesModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant CRecycleDuplicatesModel::data(const QModelIndex& index, int role) const {
  if (!HasRow(index)) return {};
  const size_t at = static_cast<size_t>(index.row());
  const DuplicateFileRow& row = m_rows[at];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case ColumnName:
          return Text(row.name);
        case ColumnFolder:
          return Text(row.folder);
        case ColumnSize:
          return Text(FormatSizeOneDecimal(static_cast<int64_t>(row.size)));
        case ColumnModified:
          return QLocale::system().toString(FileTimeToLocal(row.modified), QLocale::ShortFormat);
        default:
          return {};
      }
    case Qt::ToolTipRole:
      if (index.column() == ColumnName) return Text(row.name);
      if (index.column() == ColumnFolder) return Text(row.folder);
      return {};
    case Qt::CheckStateRole:
      // Without a value for this role the other columns show no check box.
      if (index.column() != ColumnName) return {};
      return row.marked ? Qt::Checked : Qt::Unchecked;
    case Qt::BackgroundRole:
      // Given for every column, so the whole row is tinted. The view receives a copy of the brush,
      // not the pointer.
      return at < m_rowBrushes.size() ? QVariant(*m_rowBrushes[at]) : QVariant();
    default:
      return {};
  }
}

QVariant CRecycleDuplicatesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    // Indexed by section, so the order must follow the Column enum.
    static const char* const kHeaders[ColumnCount] = {"Name", "In Folder", "Size", "Modified"};
    if (section < 0 || section >= ColumnCount) return {};
    return Text(Translate(kHeaders[section]));
  }
  // Only a group's own file shows a number beside its row; the other rows get an empty text in
  // place of the row number that the base class would give.
  if (section >= 0 && section < rowCount() && m_rows[static_cast<size_t>(section)].group > 0)
    return Text(Translate("%1")).arg(m_rows[static_cast<size_t>(section)].group);
  return QString();
}

Qt::ItemFlags CRecycleDuplicatesModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsEnabled;
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  // This flag lets the view toggle the box, which arrives in setData as Qt::CheckStateRole.
  if (index.column() == ColumnName) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

bool CRecycleDuplicatesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!HasRow(index) || index.column() != ColumnName || role != Qt::CheckStateRole) return false;
  // Only Qt::Checked marks the row; any other value, Qt::PartiallyChecked included, clears the
  // mark.
  m_rows[static_cast<size_t>(index.row())].marked = value.toInt() == Qt::Checked;
  // Comes before the signal, so that a listener asking for the marked count or size gets the new
  // figures.
  Recount();
  emit dataChanged(index, index);
  return true;
}

void CRecycleDuplicatesModel::sort(int column, Qt::SortOrder order) {
  // Size is the one column that sorts; a request for another leaves the order as it is.
  if (column != ColumnSize) return;
  std::sort(m_rows.begin(), m_rows.end(), [order](const DuplicateFileRow& a, const DuplicateFileRow& b) {
    if (a.size != b.size) return order == Qt::AscendingOrder ? a.size < b.size : a.size > b.size;
    if (std::abs(a.group) != std::abs(b.group)) return std::abs(a.group) < std::abs(b.group);
    return a.group > b.group;
  });
  // The brushes go by position, not by file, so the new order needs a new list.
  UpdateRowBrushes();
  if (m_rows.empty()) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
  // The group numbers in the vertical header moved with their rows, and dataChanged does not cover
  // headers.
  emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
}
