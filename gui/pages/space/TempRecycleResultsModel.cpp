// The clean-up results table (see TempRecycleResultsModel.h).
#include "gui/pages/space/TempRecycleResultsModel.h"

#include "gui/foundation/Numbers.h"
#include "win/errors.h"

namespace {

// Turns the clean-up's per-drive results into display rows and serves them as a flat, read-only
// table. SetResults replaces the rows in one model reset, and the totals and cell texts are then
// computed from those stored rows on request. The column numbers link data, headerData and the
// column count, so their order is the order on screen.
enum Column {
  ColumnDrive,
  ColumnFreeBefore,
  ColumnFreeAfter,
  ColumnFreed,
  ColumnRecycleFiles,
  ColumnRecycleSpace,
  ColumnTempFiles,
  ColumnTempSpace,
  ColumnCount
};

// A double holds whole numbers exactly up to 2^53, about nine quadrillion bytes, so the conversion
// loses nothing at ordinary drive sizes.
double Bytes(uint64_t bytes) { return static_cast<double>(bytes); }

}  // namespace

CTempRecycleResultsModel::CTempRecycleResultsModel(QObject* parent)
    : CNq2TableModelBase(parent), CTranslatable(kProgramTranslationContext) {}

// The old rows are dropped inside the reset, so attached views never read a half-filled table. An
// empty list leaves a table with headers and no rows.
void CTempRecycleResultsModel::SetResults(const std::list<TempDriveResult>& results) {
  beginResetModel();
  m_rows.clear();
  for (const TempDriveResult& entry : results) {
    Row row;
    row.drive = QString::fromStdU16String(entry.drive);
    row.freeBefore = entry.freeSpaceBefore;
    row.freeAfter = entry.freeSpaceAfter;
    for (const TempDeleteResult& file : entry.deletedFiles) {
      if (file.error == 0) {
        ++row.tempFiles;
        row.tempSpace += file.size;
        continue;
      }
      // Gone before the clean: nothing freed, nothing left.
      if (file.error == ERROR_FILE_NOT_FOUND || file.error == ERROR_PATH_NOT_FOUND) continue;
      if (row.leftFiles++ == 0) row.leftReason = file.error;
      if (file.size != kUnknownFileSize) row.leftSpace += file.size;
    }
    // A bin that was not handled keeps the row's zeros, whatever its counters say.
    if (entry.recycleBinHandled) {
      row.recycleFiles = static_cast<int64_t>(entry.recycleBinFilesRemoved);
      row.recycleSpace = entry.recycleBinBytesRemoved;
    }
    // Added up from what was removed, not taken as free space after minus before, which other disk
    // activity can shift. Temporary files of 100 and 50 bytes plus 1000 bytes from the bin give
    // 1150.
    row.totalFreed = row.recycleSpace + row.tempSpace;
    m_rows.push_back(row);
  }
  endResetModel();
}

double CTempRecycleResultsModel::TotalFreed() const {
  double total = 0;
  for (const Row& row : m_rows) total += Bytes(row.totalFreed);
  return total;
}

int64_t CTempRecycleResultsModel::LeftFiles() const {
  int64_t files = 0;
  for (const Row& row : m_rows) files += row.leftFiles;
  return files;
}

double CTempRecycleResultsModel::LeftSpace() const {
  double total = 0;
  for (const Row& row : m_rows) total += Bytes(row.leftSpace);
  return total;
}

uint32_t CTempRecycleResultsModel::FirstLeftReason() const {
  for (const Row& row : m_rows)
    if (row.leftFiles > 0) return row.leftReason;
  return 0;
}

// The parent is ignored because the table has no child rows.
int CTempRecycleResultsModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_rows.size()); }
int CTempRecycleResultsModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant CTempRecycleResultsModel::data(const QModelIndex& index, int role) const {
  // Answers with text and counts only; other roles, such as alignment or colour, get an empty
  // value.
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  const Row& row = m_rows[static_cast<size_t>(index.row())];
  switch (index.column()) {
    case ColumnDrive:
      return row.drive;
    case ColumnFreeBefore:
      return FormatSizeText(row.freeBefore);
    case ColumnFreeAfter:
      return FormatSizeText(row.freeAfter);
    case ColumnFreed:
      return FormatSizeText(Bytes(row.totalFreed));
    case ColumnRecycleFiles:
      // Counts are handed out as numbers, sizes as formatted text.
      return QVariant::fromValue<qlonglong>(row.recycleFiles);
    case ColumnRecycleSpace:
      return FormatSizeText(Bytes(row.recycleSpace));
    case ColumnTempFiles:
      return QVariant::fromValue<qlonglong>(row.tempFiles);
    case ColumnTempSpace:
      return FormatSizeText(Bytes(row.tempSpace));
    default:
      return {};
  }
}

QVariant CTempRecycleResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The texts must follow the Column order. A column added to the enum without a text here would
  // leave a null pointer to be translated. They are kept untranslated, and each request translates
  // anew.
  static const char* const kHeaders[ColumnCount] = {"Drive",
                                                    "Free Space\nBefore",
                                                    "Free Space\nAfter",
                                                    "Free Space\nRecovered",
                                                    "Recycle Files\nCleaned",
                                                    "Recycle Space\nRecovered",
                                                    "Temp Files\nCleaned",
                                                    "Temp Space\nRecovered"};
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
    return QString::fromStdU16String(Translate(kHeaders[section]));
  return CNq2TableModelBase::headerData(section, orientation, role);
}
