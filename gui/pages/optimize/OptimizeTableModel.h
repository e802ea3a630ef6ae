// The drive table of the optimise pane: COptimizeTableModel shows the drive
// model's drives as seven columns (Name, Type, Status, Last Run, Next Run,
// Size, Fragmented), reading every field live from the drive entries;
// COptimizeTableSortFilterModel sorts its rows and filters nothing.
#pragma once

#include <QSortFilterProxyModel>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/translation/Translatable.h"
#include "gui/core/Nq2TableModelBase.h"

class CModelSet;
class CScheduleInfo;
struct DriveEntry;

class COptimizeTableModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  enum EColumn : int {
    ColumnName = 0,
    ColumnType,
    ColumnStatus,
    ColumnLastRun,
    ColumnNextRun,
    ColumnSize,
    ColumnFragmented,
    ColumnCount,
  };

  // The model set whose drive model and schedule the table shows.
  explicit COptimizeTableModel(const CModelSet* models, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // Nothing writes through the table: always false, nothing changes.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // -1: reset; else bits 0x1..0x40 announce a change of columns 0..6.
  void RefreshColumns(int flags);

  // The texts of the cells.
  QString StatusText(const DriveEntry& entry) const;
  QString SizeText(double megabytes) const;
  static QString LastRunText(double date);
  // LastRunText, remembered between resets.
  const QString& CachedLastRunText(double date) const;
  // The sort value of the Next Run column for a drive of this name.
  QVariant NextRunSortKey(const std::u16string& name) const;
  // What the row's next-run box shows.
  QString NextRunText(const std::u16string& name) const;

  // Off: every cell walks the drive map from its start to its row (the
  // benchmark measures the difference).
  void UseRowCache(bool use) { m_useRowCache = use; }

 private:
  // The entry of a row, null past the end. Rows keep their keys between
  // resets, so a cell costs one map lookup instead of a walk from the
  // start; the entry's fields are still read live.
  const std::pair<const std::u16string, DriveEntry>* EntryForRow(int row) const;

  const CModelSet* m_models;
  mutable std::vector<std::u16string> m_rowKeys;
  mutable bool m_rowKeysValid = false;
  // Last Run texts by date: the local-time conversion reads the zone data
  // on every call. Dropped on reset.
  mutable std::map<double, QString> m_lastRunTexts;
  bool m_useRowCache = true;
};

// Whether an optimisation schedule optimises the drive of this name: an
// enabled schedule whose optimise task is on, for all drives or for a list
// holding the name exactly.
bool IsOptimizeScheduledFor(const CScheduleInfo& schedule, const std::u16string& name);

class COptimizeTableSortFilterModel : public QSortFilterProxyModel, public CTranslatable {
  Q_OBJECT

 public:
  explicit COptimizeTableSortFilterModel(QObject* parent = nullptr);

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
