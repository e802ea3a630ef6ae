// The free-space pages' drive tables (see RecycleTableModel.h).
#include "gui/pages/space/RecycleTableModel.h"

#include <algorithm>

#include <QHeaderView>
#include <QTableView>

#include <cmath>
#include <iterator>

#include "gui/core/DuplicatesArea.h"
#include "gui/core/FreeSpaceArea.h"
#include "gui/core/ModelDuplicatesFreeSpace.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/SkinPixmaps.h"

namespace {

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

CSpaceDriveTableModel::CSpaceDriveTableModel(QObject* parent)
    : CNq2TableModelBase(parent), CTranslatable(kProgramTranslationContext) {}

// A row is the drive's position in the map's key order, reached by stepping from the start, so
// adding or removing a drive shifts the rows after it. The pointer leads into the model's own map
// and must not be kept past the call. Null covers both a missing model and a row out of range.
const FreeSpaceDrive* CSpaceDriveTableModel::DriveAt(int row) const {
  const auto* drives = Drives();
  if (drives == nullptr || row < 0 || row >= static_cast<int>(drives->size())) return nullptr;
  return &std::next(drives->begin(), row)->second;
}

int CSpaceDriveTableModel::rowCount(const QModelIndex&) const {
  const auto* drives = Drives();
  return drives == nullptr ? 0 : static_cast<int>(drives->size());
}

int CSpaceDriveTableModel::columnCount(const QModelIndex&) const { return ColumnCount; }

// One drive answers by role: DisplayRole gives formatted, translated text, while UserRole gives
// the raw value behind it, which the sort proxy compares. A column added to one switch needs its
// case in the other, or it sorts on an empty value. An invalid index or a row without a drive
// yields an empty QVariant for every role.
QVariant CSpaceDriveTableModel::data(const QModelIndex& index, int role) const {
  const FreeSpaceDrive* drive = index.isValid() ? DriveAt(index.row()) : nullptr;
  if (drive == nullptr) return {};
  // A drive of no size has no fraction to show: 0, never NaN.
  const double fraction = std::isfinite(drive->FreeSpaceFraction) ? drive->FreeSpaceFraction : 0.0;
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case ColumnName:
        return Text(drive->Name);
      case ColumnType:
        return drive->VolumeFileSystem;
      case ColumnStatus:
        return DriveStatusText(static_cast<int>(drive->status));
      case ColumnSize:
        return DriveSizeText(drive->SizeMB);
      case ColumnFree:
        return DriveSizeText(drive->FreeSpaceMB);
      case ColumnPercentFree:
        // The cast cuts instead of rounding, so a fraction of 0.999 shows as 99 and only a full
        // 1.0 reaches 100.
        return static_cast<int>(fraction * 100);
      default:
        return {};
    }
  }
  if (role == Qt::UserRole) {
    switch (index.column()) {
      case ColumnName:
        return Text(drive->Name);
      case ColumnType:
        return drive->VolumeFileSystem;
      case ColumnStatus:
        // The plain number keeps the sort by status independent of the translated words.
        return static_cast<int>(drive->status);
      case ColumnSize:
        return drive->SizeMB;
      case ColumnFree:
        return drive->FreeSpaceMB;
      case ColumnPercentFree:
        return fraction;
      default:
        return {};
    }
  }
  // The roles below belong to the name cell alone; other columns would otherwise get an icon and a
  // check box too.
  if (index.column() != ColumnName) return {};
  if (role == Qt::DecorationRole) return LoadSkinPixmap(QStringLiteral("drive_idle.png"));
  if (role == Qt::CheckStateRole) {
    const auto* selected = SelectedDriveList();
    bool checked = false;
    // The list is matched against the drive's Name, so its entries must be spelled exactly as the
    // names in the map. Without a list the box stays unchecked.
    if (selected != nullptr)
      for (const std::u16string& root : *selected) checked = checked || root == drive->Name;
    return checked ? Qt::Checked : Qt::Unchecked;
  }
  return {};
}

QVariant CSpaceDriveTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The order must follow the Column enum, since the section number indexes this array directly.
  static const char* const kHeaders[ColumnCount] = {"Name", "Type", "Status", "Size", "Free", "% Free"};
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
    return Text(Translate(kHeaders[section]));
  return CNq2TableModelBase::headerData(section, orientation, role);
}

Qt::ItemFlags CSpaceDriveTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  // The page's delegate keeps a bar editor open on the fraction.
  if (index.column() == ColumnPercentFree) flags |= Qt::ItemIsEditable;
  return flags;
}

// The check mark only mirrors the selection: a click on it changes nothing.
bool CSpaceDriveTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (index.column() == ColumnName && role == Qt::CheckStateRole) return true;
  // Qt's default stores nothing and returns false, so the editor that flags() allows on the
  // percent column cannot write a value back.
  return QAbstractItemModel::setData(index, value, role);
}

// Nothing happens between the two calls because the rows are read live; the pair only makes
// attached views ask for everything again. A view's selection is cleared by the reset without a
// selectionChanged signal, so the controller's list stays as it was and SelectListedDrives can
// restore the rows from it.
void CSpaceDriveTableModel::Reset() {
  beginResetModel();
  endResetModel();
}

QString CSpaceDriveTableModel::DriveStatusText(int status) const {
  switch (status) {
    case 0:
      return Text(Translate("Idle"));
    case 1:
      return Text(Translate("Analyzing"));
    case 2:
      return Text(Translate("Working"));
    default:
      return Text(Translate("Invalid Status"));
  }
}

// Traced for 2000 MB: it is above 1024, so the value is 1.953; times 10 plus 0.5 is 20.03, cut to
// 20, which gives 2.0. That prints as "2.000000", and the trimming leaves "2" for "2 GB".
QString CSpaceDriveTableModel::DriveSizeText(double megabytes) const {
  const bool gigabytes = megabytes > 1024;
  const double value = gigabytes ? megabytes / 1024 : megabytes;
  const double tenths = static_cast<int>(value * 10 + 0.5) / 10.0;
  // Six fixed decimals guarantee a decimal point, which stops the trimming: "10.000000" becomes
  // "10." and then "10", never "1".
  QString number = QString::number(tenths, 'f', 6);
  while (number.endsWith(QLatin1Char('0'))) number.chop(1);
  if (number.endsWith(QLatin1Char('.'))) number.chop(1);
  // The whole pattern is translated before the number goes in, so a language may place the number
  // and unit as it likes.
  return Text(Translate(gigabytes ? "%1 GB" : "%1 MB")).replace(QLatin1String("%1"), number);
}

// The indexes must belong to this model; a selection made on the proxy goes through
// MapSelectionToSource first. A selected row brings one index per column, and taking just the name
// cell makes that one controller call per drive. Selections are passed on before deselections, so
// on a move from one drive to another the controller hears of the new drive before it drops the
// old one.
void CSpaceDriveTableModel::updateSelection(const QItemSelection& selected, const QItemSelection& deselected) {
  for (const QModelIndex& index : selected.indexes()) {
    if (index.column() != ColumnName) continue;
    SelectDrive(index.data(Qt::DisplayRole).toString().toStdU16String());
    // The check mark is drawn from the controller's list, so the cell is announced as changed only
    // after the call that alters that list.
    emit dataChanged(index, index);
  }
  for (const QModelIndex& index : deselected.indexes()) {
    if (index.column() != ColumnName) continue;
    DeselectDrive(index.data(Qt::DisplayRole).toString().toStdU16String());
    emit dataChanged(index, index);
  }
}

// The map stays owned by the free-space model. Null means there is no such model, which the base
// class shows as a table without rows.
const std::map<std::u16string, FreeSpaceDrive>* CRecycleTableModel::Drives() const {
  const CModelFreeSpace* model = m_parts.models.FreeSpace();
  return model == nullptr ? nullptr : &model->drives;
}

const std::list<std::u16string>* CRecycleTableModel::SelectedDriveList() const {
  const CModelFreeSpace* model = m_parts.models.FreeSpace();
  return model == nullptr ? nullptr : &model->selectedDrives;
}

void CRecycleTableModel::SelectDrive(const std::u16string& root) { m_parts.freeSpace.SelectFreeSpaceDrive(root); }
void CRecycleTableModel::DeselectDrive(const std::u16string& root) { m_parts.freeSpace.DeselectFreeSpaceDrive(root); }

const std::map<std::u16string, FreeSpaceDrive>* CDuplicateTableModel::Drives() const {
  const CModelDuplicatesFreeSpace* model = m_parts.models.DuplicatesFreeSpace();
  return model == nullptr ? nullptr : &model->drives;
}

const std::list<std::u16string>* CDuplicateTableModel::SelectedDriveList() const {
  const CModelDuplicatesFreeSpace* model = m_parts.models.DuplicatesFreeSpace();
  return model == nullptr ? nullptr : &model->selectedDrives;
}

void CDuplicateTableModel::SelectDrive(const std::u16string& root) { m_parts.duplicates.SelectDuplicatesDrive(root); }
void CDuplicateTableModel::DeselectDrive(const std::u16string& root) {
  m_parts.duplicates.DeselectDuplicatesDrive(root);
}

// The left value's type decides for both, which works because the proxy compares cells of one
// column. Sizes compare in megabytes, so 900 MB sorts below 1.5 GB (1536), where their texts would
// sort the other way.
bool CRecycleTableSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant a = sourceModel()->data(left, Qt::UserRole);
  const QVariant b = sourceModel()->data(right, Qt::UserRole);
  if (a.typeId() == QMetaType::QString) return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
  return a.toDouble() < b.toDouble();
}

// Neighbouring rows of the sorted proxy can lie far apart in the source, for instance at rows 3
// and 0, so a range cannot be carried over by its corners and each cell is mapped by itself.
QItemSelection MapSelectionToSource(const QSortFilterProxyModel& proxy, const QItemSelection& selection) {
  QItemSelection out;
  for (const QModelIndex& index : selection.indexes()) {
    const QModelIndex source = proxy.mapToSource(index);
    out.select(source, source);
  }
  return out;
}

// The view must be showing this proxy, since the indexes selected are the proxy's own. Rows are
// only added: whatever was selected before stays, even if the list does not name it.
void SelectListedDrives(QTableView* view, const QSortFilterProxyModel& proxy, const std::list<std::u16string>& drives) {
  for (int row = 0; row < proxy.rowCount(); ++row) {
    const QModelIndex index = proxy.index(row, CSpaceDriveTableModel::ColumnName);
    const std::u16string name = index.data(Qt::DisplayRole).toString().toStdU16String();
    if (std::find(drives.begin(), drives.end(), name) != drives.end())
      view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

void ShareDriveColumns(QTableView* view, int width, int margin, const int (&shares)[5], int total, int bar_width) {
  const int w = width - margin;
  QHeaderView* header = view->horizontalHeader();
  // Fixed stops the user from dragging the borders; the resize calls below still work.
  header->setSectionResizeMode(QHeaderView::Fixed);
  int shared = 0;
  // Each share is cut to whole pixels separately, so the sum is built from the same cut values the
  // columns get. With a width of 103 and five equal shares of a total of 5, each column gets 20
  // and the sum is 100, not 103.
  for (int column = 0; column < 5; ++column) shared += w * shares[column] / total;
  // The bar takes what the view shows beside the text columns, up to its
  // own width: at its full width it would run past the view's edge.
  const int bar = std::max(header->minimumSectionSize(), std::min(bar_width, view->viewport()->width() - shared));
  for (int column = 0; column < 5; ++column) header->resizeSection(column, w * shares[column] / total);
  header->resizeSection(CSpaceDriveTableModel::ColumnPercentFree, bar);
  header->setStretchLastSection(true);
  for (int column = 0; column < 5; ++column) view->setColumnWidth(column, w * shares[column] / total);
  view->setColumnWidth(CSpaceDriveTableModel::ColumnPercentFree, bar);
}
