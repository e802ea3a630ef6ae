// CStyledBarChart: a bar chart on a skin-coloured background with cut
// corners, from the optimise pane's widget kit; no page places it.
#pragma once

#include <QWidget>

class CBarChartWidget;

class CStyledBarChart : public QWidget {
  Q_OBJECT

 public:
  // The skin colour of the background.
  static constexpr int kBackgroundSkinColor = 10;
  static constexpr int kCornerCut = 5;

  explicit CStyledBarChart(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  CBarChartWidget* Chart() const { return m_chart; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CBarChartWidget* m_chart;
};
