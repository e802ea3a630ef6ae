// The advice tables the cleaning models own (see AdviceTableModels.h).
#include "AdviceTableModels.h"

CBrowserAdviceModel::CBrowserAdviceModel(QObject* parent)
    : CNq2TableModelBase(parent), CTranslatable(kProgramTranslationContext) {}

void CBrowserAdviceModel::SetAdvice(const CAllUsersBrowserAdvice& advice) {
  beginResetModel();
  m_advice = advice;
  m_rows.clear();
  endResetModel();
}

int CBrowserAdviceModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_rows.size()); }
int CBrowserAdviceModel::columnCount(const QModelIndex&) const { return 0; }
QVariant CBrowserAdviceModel::data(const QModelIndex&, int) const { return {}; }
