// The advice tables the cleaning models own: the registry cleaner's findings
// (CleanRegistryAdviceModel.h), the trace eraser's advice (here) and the
// temporary-file cleaner's advice (TempRecycleAdviceModel.h). The trace
// eraser's keeps the advice last read; the rows, columns and roles that
// show it are the pages' (until a page fills them a table has no rows).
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
