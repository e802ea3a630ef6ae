// COptimizePerformanceWidget: the optimise pane's "Performance" tab. Three
// bar charts side by side (performance, file fragmentation, free-space
// fragmentation) of the current drive's latest optimisation runs, one pair
// of bars (before, after) per run, labelled with the run's date.
#pragma once

#include <QString>
#include <QWidget>
#include <array>

#include "common/translation/Translatable.h"
#include "gui/pages/optimize/OptimizeWidgetParts.h"

class CBarChartWidget;

class COptimizePerformanceWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit COptimizePerformanceWidget(const COptimizeWidgetParts& parts, QWidget* parent = nullptr,
                                      Qt::WindowFlags flags = {});

  // Rebuilds the charts from the current drive; without one (or its entry)
  // the charts keep what they show.
  void Refresh();
  // Left to right: performance, file fragmentation, free-space fragmentation.
  CBarChartWidget* Chart(int column) const { return m_charts[column]; }

 private:
  COptimizeWidgetParts m_parts;
  std::array<CBarChartWidget*, 3> m_charts{};
};

// The date pattern of the bar labels, from the user's long date order and
// language: "MM/dd" for Japanese, else "MM/dd/yy", "dd/MM/yy" or "yy/MM/dd".
QString ChartDateFormat();
