// CTempRecycleResultsModel: what the last clean-up freed, one row per
// drive: free space before and after, and the files and bytes taken from
// the recycle bin and the temporary folders. Only temporary files the
// cleaner really removed (status 0) count; what it could not remove is
// listed apart, each with the error that kept it.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include <QString>

#include "common/records/StateToolRecords.h"
#include "gui/core/Nq2TableModelBase.h"
#include "gui/foundation/Translation.h"

class CTempRecycleResultsModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  struct Row {
    QString drive;
    double freeBefore = 0;
    double freeAfter = 0;
    uint64_t totalFreed = 0;
    int64_t recycleFiles = 0;  // all 64 bits: never a negative count
    uint64_t recycleSpace = 0;
    int64_t tempFiles = 0;
    uint64_t tempSpace = 0;
  };

  // A temporary file, or a drive's recycle bin, the clean-up left behind.
  struct LeftBehind {
    QString what;
    DWORD error = 0;  // a Win32 code
  };

  explicit CTempRecycleResultsModel(QObject* parent = nullptr);

  void SetResults(const std::list<TempDriveResult>& results);
  double TotalFreed() const;
  const std::vector<Row>& Rows() const { return m_rows; }
  const std::vector<LeftBehind>& Left() const { return m_left; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<Row> m_rows;
  std::vector<LeftBehind> m_left;
};
