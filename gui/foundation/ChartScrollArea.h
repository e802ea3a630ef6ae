// CChartScrollArea: the scroll area a line chart lies in. It scrolls the
// chart sideways where its dates need more room than the page has, and is
// always as tall as the chart needs with that scroll bar, so that the
// dates under the plot are never scrolled out of sight.
#pragma once

#include <QScrollArea>

class CChartWidget;

class CChartScrollArea : public QScrollArea {
 public:
  explicit CChartScrollArea(CChartWidget* chart, QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;

 protected:
  // The chart's minimum height changes with its data: the area asks its
  // layout again when that happens and when it is shown.
  bool viewportEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
};
