#include "gui/foundation/ElidedCellToolTips.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

namespace {

// Answers the view port's tooltip events for the shortened cells and leaves
// every other cell to the view and its delegate.
class CElidedCellToolTips : public QObject {
 public:
  explicit CElidedCellToolTips(QAbstractItemView* view) : QObject(view), m_view(view) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = m_view->indexAt(help->pos());
    if (!index.isValid() || !index.data(Qt::ToolTipRole).toString().isEmpty()) return false;
    if (!IsCellTextElided(m_view, index)) return false;
    QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), m_view->viewport(),
                       m_view->visualRect(index));
    return true;
  }

 private:
  QAbstractItemView* m_view;
};

}  // namespace

void InstallElidedCellToolTips(QAbstractItemView* view) {
  view->viewport()->installEventFilter(new CElidedCellToolTips(view));
}

bool IsCellTextElided(const QAbstractItemView* view, const QModelIndex& index) {
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty()) return false;
  const QStyle* style = view->style();
  // The room the styled item delegate gives the text: the cell less the
  // margins on both sides of the text, the check box and the icon.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  int room = view->visualRect(index).width() - 2 * margin;
  if (index.data(Qt::CheckStateRole).isValid())
    room -= style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view) + 2 * margin;
  if (!index.data(Qt::DecorationRole).isNull()) {
    const int icon = view->iconSize().isValid() ? view->iconSize().width()
                                                : style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    room -= icon + 2 * margin;
  }
  QFont font = view->font();
  if (const QVariant own = index.data(Qt::FontRole); own.canConvert<QFont>()) font = own.value<QFont>();
  return QFontMetrics(font).horizontalAdvance(text) > room;
}
