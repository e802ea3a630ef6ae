// CDriveProxyFilter: a proxy over a directory model that shows, at the top
// level, only the drives the optimisation pages know, and everything below
// them. The space explorer's and the shredder's file trees use it.
#pragma once

#include <QSortFilterProxyModel>
#include <QStringList>
#include <functional>

class CModelDefrager;

class CDriveProxyFilter : public QSortFilterProxyModel {
 public:
  // The engine's drive names ("C:\" ...), as the drive model lists them.
  using DriveNames = std::function<QStringList()>;

  explicit CDriveProxyFilter(QObject* parent = nullptr, DriveNames driveNames = {});

  // The drives the optimisation model lists, in upper case: what the file
  // trees offer.
  static QStringList DriveNamesOf(const CModelDefrager& drives);
  // DriveNamesOf `drives`, read each time the filter asks.
  static DriveNames DriveNamesFrom(const CModelDefrager& drives);

  // Rebuilds the accepted top-level rows from the source model's drives and
  // the known drive names; applies at the next filtering.
  void RefreshDrives();

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  DriveNames m_driveNames;
  QList<qint32> m_accepted;
};
