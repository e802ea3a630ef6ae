/*
 * Turns points and axis labels into pixel rectangles whenever the data or the widget size changes,
 * then draws and hit-tests from those rectangles. SetData, Clear and resizing run the stored data
 * through Compute and replace the layout as a whole. Markers share their index with the points and
 * category boxes with the axis labels, which is how the mouse handlers find a tool tip and
 * painting finds its texts. A skin change swaps only the two plot colours and repaints, since the
 * layout does not depend on them. The summary table reads the stored data and needs no layout.
 */
#include "gui/foundation/ChartWidget.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/TextMeasure.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"

namespace {

constexpr double kPlotTop = 5;
constexpr double kPlotRight = 5;
constexpr double kCategoryRowHeight = 22;
constexpr double kValueColumnPadding = 15;
constexpr double kValueLabelInset = 12;
constexpr double kMarkerSize = 10;
constexpr double kDotSize = 6;
constexpr double kTickLength = 4;
constexpr double kShadowDrop = 2;
constexpr int kMinimumHeight = 220;
constexpr int kWidthPerLabel = 66;
constexpr int kWidthExtra = 33;
constexpr double kSummaryFloor = 0.01;
constexpr int kSummaryRows = 5;

const QRect kMeasureBounds(0, 0, 1000, 100);

QString NumberText(const CTranslatable& texts, double value) {
  return WStringToQString(FormatArgReal(TranslateString(texts, "%1"), value, -1, u' ', 10, 6));
}

QString CategoryText(const CTranslatable& texts, const ChartAxisLabel& label) {
  return WStringToQString(FormatArg(TranslateString(texts, "%1"), label.text.toStdU16String()));
}

QString ValueText(const CChartData& data, const CTranslatable& texts, double value) {
  return data.sizeValues ? FormatSizeText(value) : NumberText(texts, value);
}

}  // namespace

CChartGeometry CChartGeometry::Compute(const QSizeF& size, const CChartData& data, const CChartStyle& style,
                                       const QFont& font, const CTranslatable& texts) {
  CChartGeometry g;
  // Equal value limits give no vertical scale and would lead to a division by zero below. The
  // result then keeps `empty` set, which paintEvent turns into the "No Data" picture.
  if (data.points.isEmpty() || data.yMinimum == data.yMaximum) return g;
  g.empty = false;

  const double range = data.yMaximum - data.yMinimum;
  double column = 0;
  if (data.sizeValues) {
    // The width of a size text need not grow with its value, so tenths of the range are formatted
    // and the widest text sets the column.
    for (double t = 0.1; t <= 1; t += 0.1)
      column = std::max<double>(column, MeasureWrappedText(FormatSizeText(range * t), font, kMeasureBounds).width());
  } else {
    const QString top =
        WStringToQString(FormatArgNumber(TranslateString(texts, "%1"), static_cast<int>(std::trunc(data.yMaximum))));
    column = MeasureWrappedText(top, font, kMeasureBounds).width();
  }
  column += kValueColumnPadding;

  g.widget = QRectF(0, 0, size.width(), size.height());
  g.plot = g.widget.adjusted(column, kPlotTop, -kPlotRight, -kCategoryRowHeight);

  const double steps = style.valueStepCount;
  const double gap = g.plot.height() / steps / 4;
  const double row = (g.plot.height() - gap) / steps;
  const double value_per_pixel = range / (g.plot.height() - gap);
  for (int k = 0; k < static_cast<int>(steps); ++k) {
    QRectF label(0, 0, column - kValueLabelInset, row);
    label.moveCenter(QPointF(column / 2, g.plot.top() + gap + k * row));
    g.valueLabels.append(label);
  }

  // The last position stops one value-label width short of the plot's right edge: with a column of
  // 50 and a plot 400 wide, the x range covers 362 pixels.
  const double x_per_pixel = (data.xMaximum - data.xMinimum) / (g.plot.width() - (column - kValueLabelInset));
  const auto x_of = [&](double x) {
    // With a single x position the scale above is zero, so this test must come before the
    // division; such points go to the middle of the plot.
    return data.xMinimum == data.xMaximum ? g.plot.center().x() : g.plot.left() + (x - data.xMinimum) / x_per_pixel;
  };
  for (const ChartPoint& point : data.points) {
    QRectF marker(0, 0, kMarkerSize, kMarkerSize);
    marker.moveCenter(QPointF(x_of(point.x), g.plot.bottom() - (point.y - data.yMinimum) / value_per_pixel));
    g.markers.append(marker);
  }
  // The label count is a divisor here, so an empty list has to be skipped.
  if (!data.labels.isEmpty()) {
    const double label_width = g.plot.width() / data.labels.size();
    for (const ChartAxisLabel& axis_label : data.labels) {
      QRectF label(0, 0, label_width, kCategoryRowHeight);
      label.moveCenter(QPointF(x_of(axis_label.position), g.plot.bottom() + kCategoryRowHeight / 2));
      g.categoryLabels.append(label);
      // The first and last labels sit on the plot's ends: centred there,
      // their text would run past the widget's edge and be cut.
      QRectF text = label;
      const double advance = std::ceil(QFontMetricsF(font).horizontalAdvance(CategoryText(texts, axis_label)));
      // Capping the width at the widget's lets both shifts below hold together: moving the box in
      // from the right cannot push it out on the left.
      text.setWidth(std::min(advance, g.widget.width()));
      text.moveCenter(label.center());
      if (text.left() < g.widget.left()) text.moveLeft(g.widget.left());
      if (text.right() > g.widget.right()) text.moveRight(g.widget.right());
      g.categoryTexts.append(text);
    }
  }
  return g;
}

CChartWidget::CChartWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext) {
  // Without tracking, move events come only while a button is held, and the tool tips would not
  // follow a hovering mouse.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  SetCurrentSkin();
  ConnectToSkinChanged(this, SLOT(SetCurrentSkin()));
}

CChartWidget::~CChartWidget() = default;

void CChartWidget::SetData(double x_minimum, double x_maximum, double y_minimum, double y_maximum,
                           const QList<ChartPoint>& points, const QList<ChartAxisLabel>& labels, bool size_values) {
  // Stored before the minimum sizes are set, because raising those can resize the widget and run
  // resizeEvent, which lays out m_data.
  m_data = CChartData{x_minimum, x_maximum, y_minimum, y_maximum, points, labels, size_values};
  if ((y_maximum - y_minimum) / m_style.valueStepCount > 0) {
    setMinimumHeight(kMinimumHeight);
    // Seven labels ask for 66 * 7 + 33 = 495 pixels. The minimums are dropped again when the value
    // range is not positive.
    setMinimumWidth(kWidthPerLabel * static_cast<int>(labels.size()) + kWidthExtra);
  } else {
    setMinimumHeight(0);
    setMinimumWidth(0);
  }
  RebuildGeometry();
  update();
}

void CChartWidget::Clear() {
  // Whether values are sizes outlives the reset; everything else returns to its defaults, and the
  // empty point list makes the new layout an empty one.
  const bool size_values = m_data.sizeValues;
  m_data = CChartData{};
  m_data.sizeValues = size_values;
  RebuildGeometry();
}

void CChartWidget::RebuildGeometry() {
  m_geometry =
      std::make_unique<CChartGeometry>(CChartGeometry::Compute(QSizeF(size()), m_data, m_style, font(), *this));
}

QString CChartWidget::ValueLabelText(int row) const {
  const double step = (m_data.yMaximum - m_data.yMinimum) / m_style.valueStepCount;
  // Rows count down from the maximum: for 0 to 50 the step is 5, row 0 reads 50 and row 9 reads 5.
  // The minimum itself gets no label.
  return ValueText(m_data, *this, m_data.yMinimum + (m_style.valueStepCount - row) * step);
}

QString CChartWidget::CategoryLabelText(int index) const {
  return index >= 0 && index < m_data.labels.size() ? CategoryText(*this, m_data.labels[index]) : QString();
}

void CChartWidget::SetCurrentSkin() {
  // Types 1 and 2 share the grey colours; a type not listed leaves the present colours in place.
  switch (GetSkinColors().Type()) {
    case 0:
      SetBlueSkin();
      break;
    case 1:
    case 2:
      SetGraySkin();
      break;
    default:
      break;
  }
}

void CChartWidget::SetBlueSkin() {
  m_style.plotTop = QColor(239, 248, 253);
  m_style.plotBottom = QColor(205, 233, 247);
  repaint();
}

void CChartWidget::SetGraySkin() {
  m_style.plotTop = QColor(255, 255, 255);
  m_style.plotBottom = QColor(226, 233, 241);
  repaint();
}

void CChartWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RebuildGeometry();
  update();
}

int CChartWidget::HitTest(const QPointF& position) const {
  if (!m_geometry) return -1;
  // The marker squares are 10 pixels wide against dots of 6, which leaves some tolerance around
  // each dot. Where markers overlap, the earliest point wins.
  for (int i = 0; i < m_geometry->markers.size(); ++i)
    if (m_geometry->markers[i].contains(position)) return i;
  return -1;
}

void CChartWidget::mouseMoveEvent(QMouseEvent* event) {
  const int hit = HitTest(event->position());
  if (hit >= 0 && hit < m_data.points.size()) {
    setToolTip(m_data.points[hit].tooltip);
    if (m_clickable) setCursor(Qt::PointingHandCursor);
  } else {
    // Cleared off the markers, or the last point's tip would go on showing over the rest of the
    // chart.
    setToolTip(QString());
    if (m_clickable) setCursor(Qt::ArrowCursor);
  }
}

void CChartWidget::mousePressEvent(QMouseEvent* event) {
  if (!m_clickable) return;
  const int hit = HitTest(event->position());
  // Any mouse button counts. The receiver gets the point's own userData, not its index.
  if (hit >= 0 && hit < m_data.points.size()) emit PointPressed(m_data.points[hit].userData);
}

void CChartWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The layout is still null if the widget is painted before any data or resize has reached it.
  if (!m_geometry || m_geometry->empty) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(rect());
    QFont bold = painter.font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawText(rect(), Qt::AlignCenter, WStringToQString(TranslateString(*this, "No Data")));
    return;
  }
  const CChartGeometry& g = *m_geometry;

  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_style.background);
  painter.drawRect(g.widget);

  // Axes and grid.
  painter.setRenderHint(QPainter::Antialiasing, false);
  QLinearGradient plot_gradient(g.plot.topLeft(), g.plot.bottomLeft());
  plot_gradient.setColorAt(0, m_style.plotTop);
  plot_gradient.setColorAt(1, m_style.plotBottom);
  painter.setBrush(plot_gradient);
  painter.drawRect(g.plot);
  painter.setPen(Qt::black);
  painter.setBrush(Qt::NoBrush);
  painter.drawLine(g.plot.bottomLeft(), g.plot.topLeft());
  painter.drawLine(g.plot.bottomLeft(), g.plot.bottomRight());
  for (int k = 0; k < g.valueLabels.size(); ++k) {
    const QRectF& label = g.valueLabels[k];
    const double line = label.center().y();
    painter.setPen(Qt::black);
    painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, ValueLabelText(k));
    painter.drawLine(QPointF(g.plot.left(), line), QPointF(g.plot.left() - kTickLength, line));
    painter.setPen(m_style.grid);
    // Starts one pixel right of the axis so that the grid colour does not paint over the black
    // line.
    painter.drawLine(QPointF(g.plot.left() + 1, line), QPointF(g.plot.right(), line));
  }
  painter.setPen(Qt::black);
  for (int i = 0; i < g.categoryLabels.size() && i < m_data.labels.size(); ++i) {
    const QRectF& label = g.categoryLabels[i];
    painter.drawText(g.categoryTexts[i], Qt::AlignCenter | Qt::TextSingleLine, CategoryLabelText(i));
    painter.drawLine(QPointF(label.center().x(), g.plot.bottom()),
                     QPointF(label.center().x(), g.plot.bottom() + kTickLength));
  }

  // Curve, its shadow and the dots.
  if (g.markers.isEmpty()) return;
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath curve;
  QPainterPath shadow;
  // Starting at the first centre makes the first segment run from that point to itself, so the
  // loop needs no special case.
  QPointF previous = g.markers.first().center();
  for (const QRectF& marker : g.markers) {
    const QPointF centre = marker.center();
    curve.moveTo(previous);
    curve.lineTo(centre);
    shadow.moveTo(previous + QPointF(0, kShadowDrop));
    shadow.lineTo(centre + QPointF(0, kShadowDrop));
    previous = centre;
  }
  painter.setBrush(Qt::NoBrush);
  // The shadow lies 2 pixels lower than the curve and is clipped to the plot, or it would spill
  // over the bottom axis. The clip is then widened to the widget, so that the curve and dots of
  // points on the plot's edge are not cut in half.
  painter.setClipRect(g.plot);
  painter.setPen(QPen(m_style.curveShadow, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(shadow);
  painter.setClipRect(g.widget);
  painter.setPen(QPen(m_style.curve, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(curve);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_style.curve);
  for (const QRectF& marker : g.markers) {
    QRectF dot(0, 0, kDotSize, kDotSize);
    dot.moveCenter(marker.center());
    painter.drawEllipse(dot);
  }
}

QString CChartWidget::SummaryTable() const {
  // Rows pair point i with label i, so the two lists must have equal length.
  if (m_data.points.isEmpty() || m_data.points.size() != m_data.labels.size()) return QString();

  QList<int> kept;  // indexes of the points above the floor
  QList<double> largest;
  for (int i = 0; i < m_data.points.size(); ++i) {
    const double y = m_data.points[i].y;
    if (y <= kSummaryFloor) continue;
    kept.append(i);
    largest.append(y);
    // The list grows to six at most: sorting puts the smallest first, and dropping it leaves the
    // five largest so far.
    if (largest.size() > kSummaryRows) {
      std::sort(largest.begin(), largest.end());
      largest.removeFirst();
    }
  }
  if (kept.size() > kSummaryRows) {
    // The smallest of the five largest values. Points below it go first; then points equal to it
    // go, earliest first, until five are left. For 9, 3, 7, 3, 8, 3, 6 the threshold is 3, nothing
    // lies below it, and the first two 3s are erased, leaving 9, 7, 8, 3, 6 in point order.
    const double threshold = *std::min_element(largest.begin(), largest.end());
    kept.removeIf([&](int i) { return m_data.points[i].y < threshold; });
    for (auto it = kept.begin(); it != kept.end() && kept.size() > kSummaryRows;) {
      if (m_data.points[*it].y == threshold)
        it = kept.erase(it);
      else
        ++it;
    }
  }

  QString table = QStringLiteral("<table>");
  // Values are written as bare numbers, even when the axis shows them as sizes.
  for (int i : kept)
    table += QStringLiteral("<tr><td>") + m_data.labels[i].text + QStringLiteral("</td><td>") +
             QStringLiteral("%1").arg(m_data.points[i].y, 0, 'g') + QStringLiteral("</td></tr>");
  return table + QStringLiteral("</table>");
}
