// CCleanRegistryAdviceModel: the registry cleaner's findings as a table,
// one row per finding in advice order (list 0 first), each with a check
// mark that selects it for cleaning. The registry model owns the one
// instance; the controller fills it after every analysis and clean and
// takes the checked findings back out when the user asks to clean them.
#pragma once

#include <vector>

#include "common/records/RegCleanerAdvice.h"
#include "gui/core/Nq2TableModelBase.h"
#include "gui/foundation/Translation.h"

struct RegistryAdviceRow {
  RegistryIssue issue;
  DWORD category = 0;  // index of the advice list the finding came from
  bool checked = false;
};

class CCleanRegistryAdviceModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  enum EColumn : int { ColumnPath = 0, ColumnAccount = 1, ColumnStatus = 2, ColumnCount = 3 };

  explicit CCleanRegistryAdviceModel(QObject* parent = nullptr);

  // Every finding of the advice, checked.
  void SetAdvice(const CRegCleanerAdvice& advice);
  // The advice last set, whatever has been checked since.
  const CRegCleanerAdvice& Advice() const { return m_advice; }
  // The checked findings in row order, each in its own list.
  CRegCleanerAdvice GetCheckedAdvice() const;

  void CheckAll();
  void UncheckAll();
  void SetCheckable(bool checkable);
  bool IsCheckable() const { return m_checkable; }
  int CheckedCount() const { return m_checkedCount; }
  void RecountChecked();
  void RemoveCheckedRows();
  bool NoneChecked() const;

  // The Status text of a finding's action flags; empty for a combination.
  QString ActionText(DWORD flags) const;
  const std::vector<RegistryAdviceRow>& Rows() const { return m_rows; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  void SetAllChecked(bool checked);

  CRegCleanerAdvice m_advice;
  std::vector<RegistryAdviceRow> m_rows;
  int m_checkedCount = 0;
  bool m_checkable = false;
};
