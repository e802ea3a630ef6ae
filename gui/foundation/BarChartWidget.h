// A titled before-and-after bar chart on a fixed 0-to-100 scale: a title
// bar, a shaded body with ten labelled bands, and per item a pair of
// overlapping cylinder bars (the first behind the second) with the item's
// label underneath and a tool tip on each bar. Its frame colours follow the
// skin: blue for the first skin, grey for the others.
#pragma once

#include <QColor>
#include <QList>
#include <QPair>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>

struct BarChartItem {
  QString label;
  double firstValue = 0;
  QString firstTooltip;
  double secondValue = 0;
  QString secondTooltip;
};

struct CBarChartStyle {
  double maximumValue = 100.0;
  double bandCount = 10.0;
  double barBodyFraction = 0.85;
  int slotCount = 4;
  QColor titleFill{141, 169, 209};
  QColor titleGradientStart{61, 110, 186};
  QColor titleGradientEnd{77, 134, 221};
  QColor bodyBottom{200, 223, 239};
  QColor bodyTop{223, 237, 246};
  QColor outline{99, 133, 170};
  QColor band{178, 203, 233};
  QColor firstBar{40, 108, 215};
  QColor secondBar{230, 198, 25};
};

// The layout for one widget size and item list, in widget coordinates.
struct CBarChartGeometry {
  QRectF widget;
  QRectF title;
  QRectF body;
  QRectF plot;
  QList<QRectF> bands;                // bottom band first
  QList<QPair<QRectF, QRectF>> bars;  // per item: first bar, second bar

  static CBarChartGeometry Compute(const QSizeF& size, const QList<BarChartItem>& items, const CBarChartStyle& style);
};

class CBarChartWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CBarChartWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CBarChartWidget() override;

  void SetData(const QString& title, const QList<BarChartItem>& items);
  const QString& Title() const { return m_title; }

  const CBarChartStyle& Style() const { return m_style; }
  // Null until the first SetData or resize.
  const CBarChartGeometry* Geometry() const { return m_geometry.get(); }

  QSize sizeHint() const override;

 public slots:
  void SetBlueSkin();
  void SetGraySkin();
  void SetCurrentSkin();

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RebuildGeometry();

  QString m_title;
  QList<BarChartItem> m_items;
  CBarChartStyle m_style;
  std::unique_ptr<CBarChartGeometry> m_geometry;
};

// Draws `bar` as a shaded cylinder of colour `colour` whose face is lit up
// to the fraction `highlight` of its width.
void DrawCylinderBar(QPainter& painter, const QRectF& bar, double highlight, const QColor& colour,
                     double body_fraction);
