// The temporary-file and recycle-bin advice table (see TempRecycleAdviceModel.h).
#include "gui/core/TempRecycleAdviceModel.h"

#include "gui/foundation/Numbers.h"

namespace {

// The order here is the order of the table's columns, and kHeaders in headerData must follow it.
// ColumnCount stays last, as it gives the number of columns.
enum Column {
  ColumnDrive,
  ColumnGain,
  ColumnRecycleFiles,
  ColumnRecycleSize,
  ColumnTempFiles,
  ColumnTempSize,
  ColumnCount
};

double Bytes(uint64_t bytes) { return static_cast<double>(bytes); }

}  // namespace

CTempRecycleAdviceModel::CTempRecycleAdviceModel(QObject* parent)
    : CNq2TableModelBase(parent), CTranslatable(kProgramTranslationContext) {}

// Keeps the advice as given and derives one row per entry from it, in the same order. The rows are
// built anew, so check marks set earlier are not carried over.
void CTempRecycleAdviceModel::SetAdvice(const std::list<TempDriveAdvice>& advice) {
  beginResetModel();
  m_rows.clear();
  m_advice = advice;
  for (const TempDriveAdvice& entry : m_advice) {
    Row row;
    row.drive = QString::fromStdU16String(entry.drive);
    row.tempFiles = static_cast<int64_t>(entry.files.size());
    for (const TempFileEntry& file : entry.files) row.tempSize += file.size;
    // Without a recycle bin the row keeps its initial recycle figures, whatever the entry holds.
    if (entry.recycleBinFound) {
      row.recycleFiles = static_cast<int64_t>(entry.recycleBinFiles);
      row.recycleSize = entry.recycleBinBytes;
    }
    // With 3,000 bytes in the bin and 2,000 in temporary files the gain is 5,000.
    row.gain = row.recycleSize + row.tempSize;
    m_rows.push_back(row);
  }
  endResetModel();
}

// Replaces whatever the caller's list held with a copy of the advice, then takes out the entries
// of unchecked rows, so the result has complete entries with their file lists. Rows and entries
// are matched by drive text, which relies on a drive appearing once in the advice.
void CTempRecycleAdviceModel::CollectSelection(std::list<TempDriveAdvice>& out) const {
  out = m_advice;
  for (const Row& row : m_rows) {
    if (row.checkState != Qt::Unchecked) continue;
    out.remove_if([&](const TempDriveAdvice& entry) { return QString::fromStdU16String(entry.drive) == row.drive; });
  }
}

// The outputs are zeroed first, so an empty table gives zeros. Rows of 5,000 and 1,000 bytes with
// the second unchecked give a total of 6,000, a checked gain of 5,000, two rows and one checked
// row.
void CTempRecycleAdviceModel::GetReclaimTotals(double& total_gain, double& checked_gain, int& rows,
                                               int& checked_rows) const {
  total_gain = checked_gain = 0;
  rows = checked_rows = 0;
  for (const Row& row : m_rows) {
    ++rows;
    total_gain += Bytes(row.gain);
    if (row.checkState == Qt::Unchecked) continue;
    checked_gain += Bytes(row.gain);
    ++checked_rows;
  }
}

// Signals a model reset rather than a changed range: attached views read the whole table again,
// but also lose their current item and selection.
void CTempRecycleAdviceModel::SetAllStates(int state) {
  beginResetModel();
  for (Row& row : m_rows) row.checkState = state;
  endResetModel();
}

void CTempRecycleAdviceModel::CheckAll() { SetAllStates(Qt::Checked); }
void CTempRecycleAdviceModel::UncheckAll() { SetAllStates(Qt::Unchecked); }

int CTempRecycleAdviceModel::CheckedCount() const {
  int count = 0;
  for (const Row& row : m_rows) count += row.checkState == Qt::Checked ? 1 : 0;
  return count;
}

// Guards the lookups in m_rows, since an index made before a shorter list was set can point past
// the end.
bool CTempRecycleAdviceModel::HasRow(const QModelIndex& index) const {
  return index.isValid() && index.row() >= 0 && index.row() < rowCount();
}

int CTempRecycleAdviceModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_rows.size()); }
int CTempRecycleAdviceModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant CTempRecycleAdviceModel::data(const QModelIndex& index, int role) const {
  if (!HasRow(index)) return {};
  const Row& row = m_rows[static_cast<size_t>(index.row())];
  // An invalid value for the other columns keeps views from drawing a check box there.
  if (role == Qt::CheckStateRole) return index.column() == ColumnDrive ? QVariant(row.checkState) : QVariant();
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case ColumnDrive:
      return row.drive;
    case ColumnGain:
      return FormatSizeText(Bytes(row.gain));
    case ColumnRecycleFiles:
      // Counts are returned as numbers but sizes as formatted text, so a sort on the display role
      // would order the sizes as text.
      return QVariant::fromValue<qlonglong>(row.recycleFiles);
    case ColumnRecycleSize:
      return FormatSizeText(Bytes(row.recycleSize));
    case ColumnTempFiles:
      return QVariant::fromValue<qlonglong>(row.tempFiles);
    case ColumnTempSize:
      return FormatSizeText(Bytes(row.tempSize));
    default:
      return {};
  }
}

bool CTempRecycleAdviceModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!HasRow(index) || role != Qt::CheckStateRole) return false;
  m_rows[static_cast<size_t>(index.row())].checkState = value.toInt();
  // Views repaint the cell on this signal; without it the new state would be stored but not shown.
  emit dataChanged(index, index);
  return true;
}

QVariant CTempRecycleAdviceModel::headerData(int section, Qt::Orientation orientation, int role) const {
  static const char* const kHeaders[ColumnCount] = {
      "Drive", "Free Space Gain", "Recycle Files", "Recycle Files Size", "Temp Files", "Temp Files Size"};
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
    return QString::fromStdU16String(Translate(kHeaders[section]));
  return CNq2TableModelBase::headerData(section, orientation, role);
}

Qt::ItemFlags CTempRecycleAdviceModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractItemModel::flags(index);
  // The flag goes with the check state that data returns for this column: without it the box would
  // be drawn but could not be clicked.
  if (HasRow(index) && index.column() == ColumnDrive) flags |= Qt::ItemIsUserCheckable;
  return flags;
}
