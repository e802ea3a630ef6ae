// The advice tables the cleaning models own: the registry cleaner's advice
// and the trace eraser's advice (the temporary-file cleaner's advice has its
// own file, TempRecycleAdviceModel.h). The models keep the advice last
// read; the rows, columns and roles that show it are the pages' (until a
// page fills them a table has no rows).
#pragma once

#include <list>
#include <vector>

#include <QString>

#include "Nq2TableModelBase.h"
#include "RegCleanerAdvice.h"
#include "StateToolRecords.h"
#include "Translation.h"

class CCleanRegistryAdviceModel : public CNq2TableModelBase {
  Q_OBJECT

 public:
  using CNq2TableModelBase::CNq2TableModelBase;

  const CRegCleanerAdvice& Advice() const { return m_advice; }
  void SetAdvice(const CRegCleanerAdvice& advice);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  CRegCleanerAdvice m_advice;
};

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
