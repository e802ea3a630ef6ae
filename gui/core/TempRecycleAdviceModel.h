// CTempRecycleAdviceModel: the temporary-file and recycle-bin cleaner's
// advice, one row per analysed drive with what its recycle bin and its
// temporary files hold and a check mark saying whether to clean it. The
// free-space model owns the one instance; the results pages show it and the
// controller collects the checked drives' advice from it on Reclaim.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include <QString>

#include "common/records/StateToolRecords.h"
#include "gui/core/Nq2TableModelBase.h"
#include "gui/foundation/Translation.h"

class CTempRecycleAdviceModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  struct Row {
    QString drive;
    uint64_t gain = 0;  // recycle size + temp size
    // Counts keep all 64 bits: a bin of more than 2^31 files must not show
    // a negative count.
    int64_t recycleFiles = 0;
    uint64_t recycleSize = 0;
    int64_t tempFiles = 0;
    uint64_t tempSize = 0;
    int checkState = Qt::Checked;
  };

  explicit CTempRecycleAdviceModel(QObject* parent = nullptr);

  // The advice as the cleaner last gave it.
  const std::list<TempDriveAdvice>& Advice() const { return m_advice; }
  // Replaces the rows and the stored advice; every row starts checked.
  void SetAdvice(const std::list<TempDriveAdvice>& advice);
  // The stored advice of every drive whose row is not unchecked, in the
  // stored order; an unchecked row drops every entry of its drive name.
  void CollectSelection(std::list<TempDriveAdvice>& out) const;
  // Totals over the rows; a row counts as checked unless it is unchecked.
  void GetReclaimTotals(double& total_gain, double& checked_gain, int& rows, int& checked_rows) const;
  void CheckAll();
  void UncheckAll();
  // Rows whose state is exactly checked.
  int CheckedCount() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  bool HasRow(const QModelIndex& index) const;
  void SetAllStates(int state);

  std::vector<Row> m_rows;
  std::list<TempDriveAdvice> m_advice;
};
