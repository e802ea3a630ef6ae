/*
 * Makes the chart's minimum height count in the area's own minimum size and has the parent layout
 * ask again when it may have changed.
 */
#include "ChartScrollArea.h"

#include <QEvent>
#include <QScrollBar>
#include <algorithm>

#include "ChartWidget.h"

CChartScrollArea::CChartScrollArea(CChartWidget* chart, QWidget* parent) : QScrollArea(parent) {
  setWidget(chart);
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QSize CChartScrollArea::minimumSizeHint() const {
  QSize hint = QScrollArea::minimumSizeHint();
  if (widget() != nullptr)
    hint.setHeight(std::max(hint.height(), widget()->minimumHeight() + 2 * frameWidth() +
                                               horizontalScrollBar()->sizeHint().height()));
  return hint;
}

bool CChartScrollArea::viewportEvent(QEvent* event) {
  // setWidget makes the chart a child of the viewport, so a new chart minimum arrives here as a
  // layout request.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QScrollArea::viewportEvent(event);
}

void CChartScrollArea::showEvent(QShowEvent* event) {
  updateGeometry();
  QScrollArea::showEvent(event);
}
