// CCleanStatsWidget: the registry cleaner pane's chart of how many errors
// each of the last cleaning runs found and how many were left afterwards.
#pragma once

#include <QWidget>

#include "gui/foundation/ChartWidget.h"
#include "gui/foundation/Translation.h"

class CModelSet;

class CCleanStatsWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CCleanStatsWidget(const CModelSet& models, QWidget* parent = nullptr);

  // Rebuilds the chart from the registry model's error history.
  void UpdateChart();
  CChartWidget* Chart() const { return m_chart; }

 private:
  const CModelSet& m_models;
  CChartWidget* m_chart = nullptr;
};
