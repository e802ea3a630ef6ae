// The registry findings' sort proxy (CleanRegistryAdviceSortFilterModel.h).
#include "gui/pages/registry/CleanRegistryAdviceSortFilterModel.h"

CCleanRegistryAdviceSortFilterModel::CCleanRegistryAdviceSortFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent) {}

bool CCleanRegistryAdviceSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant a = sourceModel()->data(left, Qt::DisplayRole);
  const QVariant b = sourceModel()->data(right, Qt::DisplayRole);
  // Ascending is A to Z, as the header's indicator promises.
  if (a.typeId() == QMetaType::QString) return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
  return a.toDouble() < b.toDouble();
}
