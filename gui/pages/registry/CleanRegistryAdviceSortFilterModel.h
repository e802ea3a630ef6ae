// The sort proxy between the registry findings and the result page's
// table: texts in locale order, anything else by value.
#pragma once

#include <QSortFilterProxyModel>

class CCleanRegistryAdviceSortFilterModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit CCleanRegistryAdviceSortFilterModel(QObject* parent = nullptr);

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
