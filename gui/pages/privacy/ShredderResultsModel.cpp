// The shredder page's deletion list (see ShredderResultsModel.h).
#include "gui/pages/privacy/ShredderResultsModel.h"

#include <set>

#include "gui/foundation/Numbers.h"
#include "gui/foundation/OleDate.h"
#include "win/time.h"

// Holds the deletion list twice over: the entries in row order, which the views read through
// data(), and a map from full path to row number, which finds a file without a search. Each change
// to the list has to keep the two in step, so removing rows also renumbers or rebuilds the map. A
// run ends in ApplyResults, which drops the shredded files and leaves the failed ones listed.
CShredderResultsModel::CShredderResultsModel(QObject* parent)
    : CNq2TableModelBase(parent), CTranslatable(kProgramTranslationContext) {}

int CShredderResultsModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_entries.size()); }

int CShredderResultsModel::columnCount(const QModelIndex&) const { return 5; }

QVariant CShredderResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const ShredEntry& entry = m_entries[static_cast<size_t>(index.row())];
  // A folder shortened to fit the page is read whole in its tooltip.
  if (role == Qt::ToolTipRole && index.column() <= 1) return index.column() == 0 ? entry.name : entry.folder;
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case 0:
      return entry.name;
    case 1:
      return entry.folder;
    case 2: {
      // A date that cannot be converted leaves the cell blank.
      const QDateTime date = VariantTimeToDateTime(entry.modified);
      return date.isValid() ? QLocale::system().toString(date, QLocale::ShortFormat) : QString();
    }
    case 3:
      return FormatSizeText(entry.size);
    case 4:
      // One flag for the whole list: while it is set it hides the state of each row, including an
      // earlier "Failed".
      if (m_deleting) return Tr("Deleting");
      return entry.failed ? Tr("Failed") : Tr("Ready for deleting");
    default:
      return {};
  }
}

QVariant CShredderResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
    switch (section) {
      case 0:
        return Tr("File");
      case 1:
        return Tr("In Folder");
      case 2:
        return Tr("Modified");
      case 3:
        return Tr("Size");
      case 4:
        return Tr("Status");
      default:
        break;
    }
  }
  return CNq2TableModelBase::headerData(section, orientation, role);
}

// Cuts after the last backslash, which stays with the folder: "C:\Temp\a.txt" gives "C:\Temp\" and
// "a.txt". Folder plus name is thus the full path again, which RemoveSelected relies on. Without a
// backslash the folder is empty.
CShredderResultsModel::ShredEntry CShredderResultsModel::SplitPath(const QString& path) {
  ShredEntry entry;
  const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
  entry.folder = slash < 0 ? QString() : path.left(slash + 1);
  entry.name = slash < 0 ? path : path.mid(slash + 1);
  return entry;
}

// Splits the 64-bit UTC file time into its two 32-bit halves, converts it to a date and shifts
// that to local time. If either system call fails the result is kNoDate.
double CShredderResultsModel::LocalDateOfFileTime(uint64_t file_time) {
  const FILETIME utc{static_cast<DWORD>(file_time & 0xFFFFFFFFu), static_cast<DWORD>(file_time >> 32)};
  SYSTEMTIME fields{};
  double date = kNoDate;
  if (!FileTimeToSystemTime(&utc, &fields) || !SystemTimeToVariantTime(&fields, &date)) return kNoDate;
  return DateTimeToVariantTime(UtcVariantTimeToLocalDateTime(date));
}

// Returns true if the path was already listed, in which case its row keeps its old date and size,
// and false if it was added.
bool CShredderResultsModel::AddFile(const QString& path, double modified, double size) {
  if (Contains(path)) return true;
  ShredEntry entry = SplitPath(path);
  entry.modified = modified;
  entry.size = size;
  beginResetModel();
  AppendEntry(path, entry);
  endResetModel();
  return false;
}

// The new row number is the size after the push less one: with three entries listed, the fourth
// gets row 3. No model signal is sent from here; AddFile puts its reset around the call.
void CShredderResultsModel::AppendEntry(const QString& path, const ShredEntry& entry) {
  m_entries.push_back(entry);
  m_paths[path] = static_cast<int>(m_entries.size()) - 1;
}

// A listed path keeps its row and has its whole entry replaced; an unknown one is added at the
// end.
void CShredderResultsModel::SetEntry(const QString& path, const ShredEntry& entry) {
  const auto found = m_paths.find(path);
  if (found == m_paths.end()) {
    AppendEntry(path, entry);
    return;
  }
  m_entries[static_cast<size_t>(found->second)] = entry;
}

void CShredderResultsModel::RemoveFile(const QString& path) {
  const auto found = m_paths.find(path);
  if (found == m_paths.end()) return;
  // Copied before the map entry is erased, as the renumbering below still needs it.
  const int row = found->second;
  beginResetModel();
  m_entries.erase(m_entries.begin() + row);
  m_paths.erase(found);
  // The rows below move up by one: with row 1 of four removed, rows 2 and 3 become 1 and 2.
  for (auto& [key, number] : m_paths)
    if (number > row) --number;
  endResetModel();
}

void CShredderResultsModel::RemoveSelected(const QModelIndexList& indexes) {
  // A selection may hold several cells of one row, so the set keeps each row once. It runs from
  // the highest down, because erasing a row shifts those after it: for rows 1 and 3, erasing 3
  // first leaves 1 in place.
  std::set<int, std::greater<int>> rows;
  for (const QModelIndex& index : indexes)
    if (index.isValid() && index.row() < rowCount()) rows.insert(index.row());
  beginResetModel();
  for (int row : rows) m_entries.erase(m_entries.begin() + row);
  m_paths.clear();
  for (size_t row = 0; row < m_entries.size(); ++row)
    m_paths[m_entries[row].folder + m_entries[row].name] = static_cast<int>(row);
  endResetModel();
}

void CShredderResultsModel::Clear() {
  beginResetModel();
  m_entries.clear();
  m_paths.clear();
  endResetModel();
}

// Searches the map backwards, by row number, and returns an empty string if no path has that row.
QString CShredderResultsModel::PathAt(int row) const {
  for (const auto& [path, number] : m_paths)
    if (number == row) return path;
  return {};
}

// The counts start anew with each set of results. A nonzero result marks a failure, and its row
// takes the date and size reported with it; zero removes the file from the list. Three results
// with one failure give two shredded and one failed.
void CShredderResultsModel::ApplyResults(const std::list<ShredResult>& results) {
  m_shredded = 0;
  m_failed = 0;
  for (const ShredResult& result : results) {
    const QString path = QString::fromStdU16String(result.path);
    if (result.result != 0) {
      ShredEntry entry = SplitPath(path);
      entry.modified = LocalDateOfFileTime(result.time);
      entry.size = static_cast<double>(result.size);
      entry.failed = true;
      SetEntry(path, entry);
      ++m_failed;
    } else {
      RemoveFile(path);
      ++m_shredded;
    }
  }
  SetDeleting(false);
}

void CShredderResultsModel::SetDeleting(bool deleting) {
  // The status text of every row depends on the flag, so the whole model is reset.
  beginResetModel();
  m_deleting = deleting;
  endResetModel();
}
