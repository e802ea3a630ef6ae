// The drive tables' "% Free" bar: a persistent progress-bar editor on one
// column showing the cell's value, inside its row; it never writes back.
#pragma once

#include <QItemDelegate>

class CTempRecycleDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  explicit CTempRecycleDelegate(int column, QObject* parent = nullptr) : QItemDelegate(parent), m_column(column) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  // The bar keeps inside its row.
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

  int Column() const { return m_column; }

 private:
  int m_column;
};
