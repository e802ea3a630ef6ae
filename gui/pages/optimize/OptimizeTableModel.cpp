// The optimise pane's drive table model and its sort proxy
// (OptimizeTableModel.h).
#include "gui/pages/optimize/OptimizeTableModel.h"

#include <QLocale>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "gui/core/ModelSet.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/Translation.h"
#include "gui/panels/NextRunComboBox.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/schedule/ScheduleTrigger.h"

namespace {

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

// Fixed notation with six decimals, trailing zeros and a bare point removed.
QString TrimmedNumber(double value) {
  // 1.5 becomes "1.500000" and then "1.5". 100 becomes "100.000000" and then "100.", where the
  // point ends the loop and so protects the zeros before it.
  QString text = QString::number(value, 'f', 6);
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text;
}

}  // namespace

COptimizeTableModel::COptimizeTableModel(const CModelSet* models, QObject* parent)
    : CNq2TableModelBase(parent), CTranslatable(kProgramTranslationContext), m_models(models) {}

// Rows follow the iteration order of the drives map. The result points into that map, so it must
// not be kept across a change of the map; null means there is no such row.
const std::pair<const std::u16string, DriveEntry>* COptimizeTableModel::EntryForRow(int row) const {
  if (!m_models || row < 0) return nullptr;
  const auto& drives = m_models->Defrager()->drives;
  if (!m_useRowCache) {
    if (static_cast<size_t>(row) >= drives.size()) return nullptr;
    return &*std::next(drives.begin(), row);
  }
  // The map changes only with a reset, which drops the keys; a map of
  // another size means one was missed, so the keys are taken afresh.
  if (!m_rowKeysValid || m_rowKeys.size() != drives.size()) {
    // Copies of the keys are kept rather than pointers to entries. If an entry has gone while the
    // size stayed the same, the lookup below fails and the cell is empty, instead of a stale
    // pointer being followed.
    m_rowKeys.clear();
    m_rowKeys.reserve(drives.size());
    for (const auto& [key, entry] : drives) m_rowKeys.push_back(key);
    m_rowKeysValid = true;
  }
  if (static_cast<size_t>(row) >= m_rowKeys.size()) return nullptr;
  const auto found = drives.find(m_rowKeys[static_cast<size_t>(row)]);
  return found == drives.end() ? nullptr : &*found;
}

int COptimizeTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a table have no children.
  if (parent.isValid() || !m_models) return 0;
  return static_cast<int>(m_models->Defrager()->drives.size());
}

int COptimizeTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString COptimizeTableModel::StatusText(const DriveEntry& entry) const {
  // Without a percentage from the engine the text shows 0. With 41.6 the analysis text becomes
  // "Analyzing 42%": no decimals are kept, and the last percent sign of the pattern is literal.
  const double percent = entry.statusText.IsPresent() ? entry.statusText.Percent() : 0;
  switch (entry.activity) {
    case ActivityIdle:
      // Idle after a run that did not complete: the engine's word for it.
      return Text(Translate(entry.runStopped ? "Stopped" : "Idle"));
    case ActivityAnalyzing:
      return Text(Translate("Analyzing %1%")).arg(QString::number(percent, 'f', 0));
    case ActivityDefragmenting:
      return Text(Translate("Defragmenting %1%")).arg(QString::number(percent, 'f', 0));
    default:
      return Text(Translate("Invalid Status"));
  }
}

QString COptimizeTableModel::SizeText(double megabytes) const {
  // The limit itself still counts as megabytes: 1024 gives "1024 MB", while 1536 gives "1.5 GB".
  if (megabytes > 1024) return Text(Translate("%1 GB")).arg(TrimmedNumber(RoundToDecimals(megabytes / 1024, 2)));
  return Text(Translate("%1 MB")).arg(TrimmedNumber(RoundToDecimals(megabytes, 2)));
}

QString COptimizeTableModel::LastRunText(double date) {
  // The engine stamps its dates in UTC; the table shows the local time.
  const QDateTime local = UtcVariantTimeToLocalDateTime(date);
  return local.isNull() ? QString() : QLocale::system().toString(local, QLocale::ShortFormat);
}

// Formats a date once and reuses the text on later repaints. The texts live until
// RefreshColumns(-1), so a changed system date format shows for known dates only after a full
// refresh.
const QString& COptimizeTableModel::CachedLastRunText(double date) const {
  auto found = m_lastRunTexts.find(date);
  if (found == m_lastRunTexts.end()) found = m_lastRunTexts.emplace(date, LastRunText(date)).first;
  return found->second;
}

// Qt::DisplayRole carries what the user reads, Qt::UserRole the raw value that the proxy sorts by.
// For the name column Qt::UserRole is the drive's key, which the settings widget uses to report
// and restore the selection.
QVariant COptimizeTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const auto* row = EntryForRow(index.row());
  if (!row) return {};
  const QString key = Text(row->first);
  const DriveEntry* entry = &row->second;
  const int column = index.column();
  const bool display = role == Qt::DisplayRole, edit = role == Qt::EditRole, user = role == Qt::UserRole;
  switch (column) {
    case ColumnName:
      if (display) return Text(entry->Name);
      if (edit || user) return key;
      if (role == Qt::DecorationRole)
        return LoadSkinPixmap(m_models->Defrager()->IsDriveBusy(entry->volumeGuid) ? QStringLiteral("drive_busy.png")
                                                                                   : QStringLiteral("drive_idle.png"));
      return {};
    case ColumnType:
      if (display || edit || user) return entry->EngineFileSystem;
      return {};
    case ColumnStatus:
      if (display) return StatusText(*entry);
      if (edit || user) return entry->activity;
      return {};
    case ColumnLastRun:
      // A date of 0 means there is no last run to show, so the cell stays empty; for sorting, the
      // raw 0 below still puts it before real dates.
      if (display && entry->LastRun != 0) return CachedLastRunText(entry->LastRun);
      if (edit && entry->LastRun > 1) return CachedLastRunText(entry->LastRun);
      if (user) return entry->LastRun;
      return {};
    case ColumnNextRun:
      // The open editor on the cell shows the text, so the cell itself paints none.
      if (display) return QString();
      if (edit) {
        QVariant second = 0.0;
        // Kind 1 is handed out as the date itself, other kinds as their number, and a missing
        // record as 0.0.
        if (entry->NextRun)
          second = entry->NextRun->NextRunKind == 1 ? QVariant(entry->NextRun->NextRunDate)
                                                    : QVariant(entry->NextRun->NextRunKind);
        return QVariantList{key, second};
      }
      // Takes the drive's name, not its key, because the schedule lists drives by name.
      if (user) return NextRunSortKey(entry->Name);
      // The cell shows its next-run box: a screen reader reads what it shows.
      if (role == Qt::AccessibleTextRole) return NextRunText(entry->Name);
      return {};
    case ColumnSize:
      if (display) return SizeText(entry->SizeMB);
      if (edit || user) return entry->SizeMB;
      return {};
    case ColumnFragmented:
      if (display || edit) {
        if (!entry->fragmentation) return {};
        // One decimal, so 12.34 reads "12.3 %".
        return Text(Translate("%1 %")).arg(*entry->fragmentation, 0, 'f', 1, QLatin1Char(' '));
      }
      // An unknown value sorts as -1, below a drive with 0 percent, while its cell stays empty.
      if (user) return entry->fragmentation ? QVariant(*entry->fragmentation) : QVariant(-1);
      return {};
    default:
      return {};
  }
}

// Nothing is stored: the next-run cell's editor commits nothing. The answer
// only says whether the value is one that cell holds: a schedule code (0,
// 2, 3) or a date.
bool COptimizeTableModel::setData(const QModelIndex& index, const QVariant& value, int) {
  if (!index.isValid() || index.row() >= rowCount() || index.column() != ColumnNextRun) return false;
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
      const qlonglong code = value.toLongLong();
      // 1 is refused because data() gives the date in place of that kind, and a date arrives as a
      // floating-point value.
      return code == 0 || code == 2 || code == 3;
    }
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

QVariant COptimizeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The order must match the column numbers, since the section is used as the index. A new column
  // needs its text here, or its entry would be a null pointer.
  static const char* const kHeaders[ColumnCount] = {"Name",     "Type", "Status",    "Last Run",
                                                    "Next Run", "Size", "Fragmented"};
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
    return Text(Translate(kHeaders[section]));
  return CNq2TableModelBase::headerData(section, orientation, role);
}

Qt::ItemFlags COptimizeTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (index.column() == ColumnNextRun) flags |= Qt::ItemIsEditable;
  return flags;
}

// Bit n stands for column n, so flags of 0x5 announce columns 0 and 2. Added or removed drives are
// not announced this way; they need -1.
void COptimizeTableModel::RefreshColumns(int flags) {
  if (flags == -1) {
    // The cached keys and texts have to go before endResetModel, because the views read the model
    // again as soon as it signals.
    beginResetModel();
    m_rowKeysValid = false;
    m_rowKeys.clear();
    m_lastRunTexts.clear();
    endResetModel();
    return;
  }
  const int rows = rowCount();
  // Without rows the last index below would be asked for row -1.
  if (rows == 0) return;
  for (int column = 0; column < ColumnCount; ++column)
    if (flags & (1 << column)) emit dataChanged(index(0, column), index(rows - 1, column));
  // The drive's icon shows whether it is busy: it changes with the status.
  if ((flags & (1 << ColumnStatus)) && !(flags & (1 << ColumnName)))
    emit dataChanged(index(0, ColumnName), index(rows - 1, ColumnName), {Qt::DecorationRole});
}

// The schedule must exist, be enabled and have its optimise task on. Unless it covers all drives,
// the name must match a listed one exactly, including upper and lower case.
bool IsOptimizeScheduledFor(const CScheduleInfo& schedule, const std::u16string& name) {
  const CNqScheduleBase* definition = schedule.Definition();
  if (schedule.IsEmpty() || !definition || !schedule.IsEnabled() || !definition->optimize.on) return false;
  const CVolumeSelection& volumes = definition->optimize.volumes;
  return volumes.mode == CVolumeSelection::kAllDrives ||
         std::find(volumes.names.begin(), volumes.names.end(), name) != volumes.names.end();
}

// Applies the same test and trigger as CNextRunWidget::SetSchedule, so that a screen reader and
// the box agree; change both together.
QString COptimizeTableModel::NextRunText(const std::u16string& name) const {
  if (!m_models) return CNextRunComboBox::NoScheduleText();
  const CScheduleInfo& schedule = m_models->Schedule().Info();
  if (!IsOptimizeScheduledFor(schedule, name)) return CNextRunComboBox::NoScheduleText();
  return CNextRunComboBox::ScheduleText(schedule.ToTrigger());
}

// Ascending order is: not scheduled (-1), automatic (0), screen saver (1), then dated runs by
// time. All scheduled drives share the one schedule and therefore one key, so sorting separates
// them only from unscheduled drives.
QVariant COptimizeTableModel::NextRunSortKey(const std::u16string& name) const {
  if (!m_models) return {};
  const CScheduleInfo& schedule = m_models->Schedule().Info();
  if (!schedule.Definition()) return {};
  if (!IsOptimizeScheduledFor(schedule, name)) return -1;
  const CScheduleTrigger trigger = schedule.ToTrigger();
  if (trigger.Kind() == CScheduleKind::Automatic) return 0;
  if (trigger.Kind() == CScheduleKind::ScreenSaver) return 1;
  // Seconds since 1970 in 32 unsigned bits: a date outside them is held
  // at the nearest end, a missing one sorts last.
  const QDateTime start = trigger.StartTime();
  if (!start.isValid()) return std::numeric_limits<uint32_t>::max();
  // Clamped while still 64 bits wide, since the cast alone would wrap: 4294967296 would turn into
  // 0 and sort as the earliest. A start one day after the epoch gives 86400.
  const qint64 seconds = std::clamp<qint64>(start.toSecsSinceEpoch(), 0, std::numeric_limits<uint32_t>::max());
  return static_cast<uint32_t>(seconds);
}

COptimizeTableSortFilterModel::COptimizeTableSortFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent), CTranslatable(kProgramTranslationContext) {
  // Rows move only when the user sorts, not under the engine's updates.
  setDynamicSortFilter(false);
}

// Names are compared as the user reads them, in the locale's order, and the other columns by their
// raw values. So 900 MB comes before 1.5 GB (1536), which the displayed texts would put the other
// way round.
bool COptimizeTableSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const int role = left.column() == COptimizeTableModel::ColumnName ? Qt::DisplayRole : Qt::UserRole;
  const QVariant a = sourceModel()->data(left, role), b = sourceModel()->data(right, role);
  if (a.typeId() == QMetaType::QString) return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
  bool ok = false;
  double x = a.toDouble(&ok);
  // A value that is missing or is no number counts as 0, so the comparison still has a defined
  // result.
  if (!ok) x = 0;
  double y = b.toDouble(&ok);
  if (!ok) y = 0;
  return x < y;
}
