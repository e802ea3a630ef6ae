// A value-over-time line chart: a plot shaded with a vertical gradient, a
// value axis with ten labelled grid lines, one category label per axis
// position, and an orange curve with a soft shadow through the points,
// each point a dot with its own tool tip. Values are plain numbers or byte
// counts. With nothing to draw it shows "No Data".
#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <memory>

#include "common/translation/Translatable.h"

struct ChartPoint {
  double x = 0;
  double y = 0;
  QString tooltip;
  QVariant userData;
};

struct ChartAxisLabel {
  double position = 0;
  QString text;
};

struct CChartStyle {
  double valueStepCount = 10.0;
  QColor background{255, 255, 255};
  QColor grid{195, 195, 195};
  QColor plotTop{239, 248, 253};
  QColor plotBottom{205, 233, 247};
  QColor curve{253, 155, 1};
  QColor curveShadow{198, 209, 226};
};

// What the chart shows, as CChartWidget::SetData takes it.
struct CChartData {
  double xMinimum = 0;
  double xMaximum = 0;
  double yMinimum = 0;
  double yMaximum = 0;
  QList<ChartPoint> points;
  QList<ChartAxisLabel> labels;
  bool sizeValues = false;
};

// The layout for one widget size, data set and font, in widget coordinates.
struct CChartGeometry {
  bool empty = true;
  QRectF widget;
  QRectF plot;
  QList<QRectF> markers;         // one per point, in point order
  QList<QRectF> categoryLabels;  // one per axis label, in label order
  QList<QRectF> categoryTexts;   // each label's text box, moved inside the widget
  QList<QRectF> valueLabels;     // top row first

  // `texts` translates the "%1" texts measured for the value column.
  static CChartGeometry Compute(const QSizeF& size, const CChartData& data, const CChartStyle& style, const QFont& font,
                                const CTranslatable& texts);
};

class CChartWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CChartWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CChartWidget() override;

  void SetData(double x_minimum, double x_maximum, double y_minimum, double y_maximum, const QList<ChartPoint>& points,
               const QList<ChartAxisLabel>& labels, bool size_values);
  void Clear();
  void SetClickable(bool clickable) { m_clickable = clickable; }
  bool IsClickable() const { return m_clickable; }

  // An HTML table of up to five of the largest values above 0.01, in point
  // order, each beside its axis label's text; empty when there are no
  // points or not one label per point.
  QString SummaryTable() const;

  const CChartStyle& Style() const { return m_style; }
  // Null until the first SetData, Clear or resize.
  const CChartGeometry* Geometry() const { return m_geometry.get(); }
  // The text of the value-label row `row` (0 is the top row).
  QString ValueLabelText(int row) const;
  // The text of axis label `index`, as drawn under the plot.
  QString CategoryLabelText(int index) const;

 signals:
  void PointPressed(QVariant data);

 public slots:
  void SetBlueSkin();
  void SetGraySkin();
  void SetCurrentSkin();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RebuildGeometry();
  int HitTest(const QPointF& position) const;

  CChartData m_data;
  CChartStyle m_style;
  std::unique_ptr<CChartGeometry> m_geometry;
  bool m_clickable = false;
};
