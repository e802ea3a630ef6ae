// The advice tables the cleaning models own: the registry cleaner's findings
// (CleanRegistryAdviceModel.h), the trace eraser's advice and the
// temporary-file cleaner's advice. The last two keep the advice last read;
// the rows, columns and roles that show it are the pages' (until a page
// fills them a table has no rows).
#pragma once

#include <list>
#include <vector>

#include <QString>

#include "CleanRegistryAdviceModel.h"
#include "Nq2TableModelBase.h"
#include "StateToolRecords.h"
#include "Translation.h"

class CBrowserAdviceModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  // One shown row: a trace kind of one browser and its count.
  struct Row {
    int kind = 0;
    int browser = 0;
    int count = 0;
  };

  explicit CBrowserAdviceModel(QObject* parent = nullptr);

  const CAllUsersBrowserAdvice& Advice() const { return m_advice; }
  void SetAdvice(const CAllUsersBrowserAdvice& advice);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  CAllUsersBrowserAdvice m_advice;
  std::vector<Row> m_rows;
};

class CTempRecycleAdviceModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  // One shown row: a drive's recycle bin or its temporary files.
  struct Row {
    QString drive;
    bool recycleBin = false;
    double bytes = 0;
  };

  explicit CTempRecycleAdviceModel(QObject* parent = nullptr);

  const std::list<TempDriveAdvice>& Advice() const { return m_advice; }
  void SetAdvice(const std::list<TempDriveAdvice>& advice);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  std::vector<Row> m_rows;
  std::list<TempDriveAdvice> m_advice;
};
