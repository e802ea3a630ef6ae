#include "gui/foundation/SidewaysScrollArea.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>

CSidewaysScrollArea::CSidewaysScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
  setWidget(content);
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QSize CSidewaysScrollArea::minimumSizeHint() const {
  QSize hint = QScrollArea::minimumSizeHint();
  const QWidget* content = widget();
  if (content == nullptr) return hint;
  // A content laid out by height for width is as tall as it needs at the
  // width it is shown (before it is shown, at the width it prefers: the
  // window is sized for that); otherwise its minimum.
  const int narrowest = std::max(content->minimumWidth(), content->minimumSizeHint().width());
  int height = std::max(content->minimumHeight(), content->minimumSizeHint().height());
  if (content->hasHeightForWidth()) {
    const int width = isVisible() ? viewport()->width() : content->sizeHint().width();
    height = std::max(height, content->heightForWidth(std::max(width, narrowest)));
  }
  // The scroll bar under it only where the content is wider than the view.
  if (narrowest > viewport()->width()) height += horizontalScrollBar()->sizeHint().height();
  hint.setHeight(std::max(hint.height(), height + 2 * frameWidth()));
  return hint;
}

bool CSidewaysScrollArea::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QScrollArea::viewportEvent(event);
}

void CSidewaysScrollArea::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  if (widget() != nullptr && widget()->hasHeightForWidth() && event->size().width() != event->oldSize().width())
    updateGeometry();
}

void CSidewaysScrollArea::showEvent(QShowEvent* event) {
  updateGeometry();
  QScrollArea::showEvent(event);
}
