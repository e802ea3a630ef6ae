// The drive tables' bar editor (see TempRecycleDelegate.h).
#include "gui/pages/space/TempRecycleDelegate.h"

#include <QProgressBar>
#include <algorithm>

namespace {

constexpr int kBarHeight = 20;

}  // namespace

QWidget* CTempRecycleDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
  if (index.column() != m_column) return QItemDelegate::createEditor(parent, option, index);
  auto* bar = new QProgressBar(parent);
  // 20 pixels tall, or as tall as a shorter row (updateEditorGeometry).
  bar->setMaximumHeight(kBarHeight);
  bar->resize(bar->width(), kBarHeight);
  bar->setValue(index.data(Qt::DisplayRole).toInt());
  return bar;
}

void CTempRecycleDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

void CTempRecycleDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const {
  if (index.column() != m_column) return QItemDelegate::updateEditorGeometry(editor, option, index);
  // Within its row, centred: a bar taller than a row sized before the bars
  // came would lie over the next row.
  QRect bar = option.rect;
  bar.setHeight(std::min(kBarHeight, option.rect.height()));
  bar.moveTop(option.rect.top() + (option.rect.height() - bar.height()) / 2);
  editor->setGeometry(bar);
}
