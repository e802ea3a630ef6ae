// The drive tables' bar editor (see TempRecycleDelegate.h).
#include "TempRecycleDelegate.h"

#include <QProgressBar>

namespace {

constexpr int kBarHeight = 20;

}  // namespace

QWidget* CTempRecycleDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
  if (index.column() != m_column) return QItemDelegate::createEditor(parent, option, index);
  auto* bar = new QProgressBar(parent);
  bar->setFixedHeight(kBarHeight);
  bar->setValue(index.data(Qt::DisplayRole).toInt());
  return bar;
}

void CTempRecycleDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}
