// CBrowserResultsModel: the outcome of an erase run as a table, one row per
// user, browser and kind of trace, with the counts before and after.
#pragma once

#include <list>
#include <vector>

#include <QString>

#include "common/records/StateToolRecords.h"
#include "gui/core/Nq2TableModelBase.h"
#include "gui/foundation/Translation.h"

class CBrowserResultsModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  struct ResultRow {
    QString text;
    QString browserName;
    QString userName;
    int erased = 0;
  };

  explicit CBrowserResultsModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  void Fill(const std::list<TraceResult>& results);
  void TotalErased(int& total) const;
  const std::vector<ResultRow>& Rows() const { return m_rows; }

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }
  void AddRow(const QString& user_name, int browser, int kind, uint32_t before, uint32_t after);

  std::list<TraceResult> m_results;
  std::vector<ResultRow> m_rows;
};
