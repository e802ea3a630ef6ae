// The drive filter of the file trees (see DriveProxyFilter.h).
#include "gui/panels/DriveProxyFilter.h"

#include "gui/core/ModelDefrager.h"

CDriveProxyFilter::CDriveProxyFilter(QObject* parent, DriveNames driveNames)
    : QSortFilterProxyModel(parent), m_driveNames(std::move(driveNames)) {
  RefreshDrives();
}

QStringList CDriveProxyFilter::DriveNamesOf(const CModelDefrager& drives) {
  QStringList names;
  for (const auto& [key, drive] : drives.drives) names << QString::fromStdU16String(drive.Name).toUpper();
  return names;
}

CDriveProxyFilter::DriveNames CDriveProxyFilter::DriveNamesFrom(const CModelDefrager& drives) {
  return [&drives] { return DriveNamesOf(drives); };
}

void CDriveProxyFilter::RefreshDrives() {
  m_accepted.clear();
  const QAbstractItemModel* source = sourceModel();
  if (source == nullptr || !m_driveNames) return;
  // The drives in the order the model shows them at its top level, in the
  // machine's native form (backslashes, as the engine names them; Qt's own
  // native form on this host would keep the slashes).
  QStringList drives;
  for (int row = 0; row < source->rowCount(); ++row)
    drives << source->index(row, 0).data(Qt::DisplayRole).toString().replace(u'/', u'\\');
  for (const QString& name : m_driveNames()) {
    const qint32 row = static_cast<qint32>(drives.indexOf(name));
    if (row >= 0) m_accepted << row;
  }
}

bool CDriveProxyFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (!sourceParent.isValid()) return m_accepted.contains(sourceRow);
  return sourceModel()->index(sourceRow, 0, sourceParent).isValid();
}
