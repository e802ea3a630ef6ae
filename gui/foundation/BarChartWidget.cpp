/*
 * Draws pairs of overlapping bars over horizontal value bands, below a title strip. A resize or
 * new data recomputes the rectangles, and painting and the tooltip lookup both read that stored
 * geometry. Bars and items are matched by index, so the geometry is rebuilt before the repaint
 * that follows new data. A change of skin alters only colours and leaves the geometry alone. Until
 * the first resize or SetData there is no geometry and nothing is painted.
 */
#include "gui/foundation/BarChartWidget.h"

#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/SizeHints.h"
#include "gui/foundation/Skin.h"

namespace {

constexpr double kTitleHeight = 22;
constexpr double kPlotLeft = 29;
constexpr double kPlotTopGap = 17;
constexpr double kPlotRightGap = 12;
constexpr double kPlotBottomGap = 22;
constexpr double kBandGap = 2;
constexpr double kSlotMargin = 7;
constexpr double kSlotGap = 17;
constexpr double kMinimumBarHeight = 5;
constexpr double kValueLabelWidth = 22;
constexpr double kLabelShift = 7;

double Clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

// Moves saturation and value by the given amounts and keeps the hue. The clamp matters because
// fromHsvF gives an invalid colour outside 0..1: a value of 0.2 shifted by -0.3 becomes 0.
QColor Shifted(const QColor& colour, double saturation, double value) {
  QColor hsv = colour.toHsv();
  return QColor::fromHsvF(hsv.hsvHueF(), Clamp01(hsv.hsvSaturationF() + saturation), Clamp01(hsv.valueF() + value),
                          1.0);
}

}  // namespace

CBarChartGeometry CBarChartGeometry::Compute(const QSizeF& size, const QList<BarChartItem>& items,
                                             const CBarChartStyle& style) {
  CBarChartGeometry g;
  const double width = size.width();
  const double height = size.height();
  g.widget = QRectF(0, 0, width, height);
  g.title = QRectF(0, 0, width, kTitleHeight);
  g.body = QRectF(0, kTitleHeight, width, height - kTitleHeight);
  g.plot = QRectF(kPlotLeft, g.body.top() + kPlotTopGap, g.body.width() - kPlotLeft - kPlotRightGap,
                  g.body.height() - kPlotTopGap - kPlotBottomGap);

  const double bands = style.bandCount;
  const double band_height = (g.plot.height() - kBandGap * (bands - 1)) / bands;
  // Counts down so that the lowest band comes first in the list; paintEvent relies on this order
  // when it raises the value from band to band.
  for (int i = static_cast<int>(bands); i >= 1; --i)
    g.bands.append(QRectF(kPlotLeft, g.plot.top() + (i - 1) * (band_height + kBandGap), g.plot.width(), band_height));

  const int slot_count = style.slotCount;
  // A pair takes 1.5 bar widths, as its second bar starts half a bar further right. With a plot
  // 245 wide and 4 slots, 245 - 14 - 51 leaves 180, so 45 for a pair and 30 for a bar; pairs then
  // start 62 apart and the last one ends 7 before the plot's right edge. An item beyond slotCount
  // lands past that margin.
  const double bar_width = (g.plot.width() - 2 * kSlotMargin - kSlotGap * (slot_count - 1)) / slot_count / 1.5;
  const double bottom = g.plot.bottom();
  for (int i = 0; i < items.size(); ++i) {
    const double left = g.plot.left() + kSlotMargin + i * (1.5 * bar_width + kSlotGap);
    // A value of 0 still gets a bar 5 high, which can be seen and pointed at. There is no upper
    // limit: a value above maximumValue rises over the plot's top.
    const double first = std::max(kMinimumBarHeight, items[i].firstValue / style.maximumValue * g.plot.height());
    const double second = std::max(kMinimumBarHeight, items[i].secondValue / style.maximumValue * g.plot.height());
    g.bars.append({QRectF(left, bottom - first, bar_width, first),
                   QRectF(left + bar_width / 2, bottom - second, bar_width, second)});
  }
  return g;
}

CBarChartWidget::CBarChartWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  // Without tracking, move events come only while a button is held, and the tooltip would not
  // follow the pointer.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
  SetCurrentSkin();
  ConnectToSkinChanged(this, SLOT(SetCurrentSkin()));
}

CBarChartWidget::~CBarChartWidget() = default;

QSize CBarChartWidget::sizeHint() const { return BarChartSizeHint; }

void CBarChartWidget::SetData(const QString& title, const QList<BarChartItem>& items) {
  m_title = title;
  m_items = items;
  RebuildGeometry();
  repaint();
}

void CBarChartWidget::RebuildGeometry() {
  m_geometry = std::make_unique<CBarChartGeometry>(CBarChartGeometry::Compute(QSizeF(size()), m_items, m_style));
}

void CBarChartWidget::SetCurrentSkin() {
  if (GetSkinColors().Type() == 0)
    SetBlueSkin();
  else
    SetGraySkin();
}

void CBarChartWidget::SetBlueSkin() {
  m_style.titleFill = QColor(141, 169, 209);
  m_style.titleGradientStart = QColor(61, 110, 186);
  m_style.titleGradientEnd = QColor(77, 134, 221);
  m_style.bodyBottom = QColor(200, 223, 239);
  m_style.bodyTop = QColor(223, 237, 246);
  m_style.outline = QColor(99, 133, 170);
  m_style.band = QColor(178, 203, 233);
  repaint();
}

void CBarChartWidget::SetGraySkin() {
  m_style.titleFill = QColor(100, 132, 170);
  m_style.titleGradientStart = QColor(103, 114, 132);
  m_style.titleGradientEnd = QColor(131, 143, 159);
  m_style.bodyBottom = QColor(214, 217, 222);
  m_style.bodyTop = QColor(219, 222, 227);
  m_style.outline = QColor(108, 117, 132);
  m_style.band = QColor(187, 192, 196);
  repaint();
}

void CBarChartWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RebuildGeometry();
  repaint();
}

void CBarChartWidget::mouseMoveEvent(QMouseEvent* event) {
  QString tip;
  if (m_geometry) {
    const QPointF position = event->position();
    for (int i = 0; i < m_geometry->bars.size() && i < m_items.size(); ++i) {
      const auto& [first, second] = m_geometry->bars[i];
      // The second bar is painted over the right half of the first, so it is tested first and wins
      // where they overlap.
      if (second.contains(position)) {
        tip = m_items[i].secondTooltip;
        break;
      }
      if (first.contains(position)) {
        tip = m_items[i].firstTooltip;
        break;
      }
    }
  }
  // Empty when no bar is under the pointer, which removes the previous bar's tooltip.
  setToolTip(tip);
}

void CBarChartWidget::paintEvent(QPaintEvent*) {
  if (!m_geometry) return;
  const CBarChartGeometry& g = *m_geometry;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);

  // Title: the lower half's gradient repeats over the upper half.
  painter.setPen(m_style.outline);
  painter.setBrush(m_style.titleFill);
  painter.drawRect(g.title);
  const QRectF lower_half = g.title.adjusted(1, 11, -1, 0);
  QLinearGradient title_gradient(lower_half.topLeft(), lower_half.bottomLeft());
  title_gradient.setColorAt(0, m_style.titleGradientStart);
  title_gradient.setColorAt(1, m_style.titleGradientEnd);
  title_gradient.setSpread(QGradient::RepeatSpread);
  painter.setPen(Qt::NoPen);
  // Inset at the left, top and right so that the outline drawn before stays visible.
  painter.fillRect(g.title.adjusted(1, 1, -1, 0), title_gradient);
  QFont font = painter.font();
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(g.title, Qt::AlignCenter | Qt::TextSingleLine, m_title);
  // The painter keeps its font, so bold is taken back before the band values and bar labels are
  // drawn.
  font.setBold(false);
  painter.setFont(font);

  // Body.
  QLinearGradient body_gradient(g.body.bottomLeft(), g.body.topLeft());
  body_gradient.setColorAt(0, m_style.bodyBottom);
  body_gradient.setColorAt(1, m_style.bodyTop);
  painter.setPen(m_style.outline);
  painter.setBrush(body_gradient);
  painter.drawRect(g.body);

  // Bands with their values, bottom to top.
  const double step = m_style.maximumValue / m_style.bandCount;
  // The label is the band's upper limit: a maximum of 100 in 5 bands gives 20 for the lowest and
  // 100 for the top one.
  double value = step;
  for (const QRectF& band : g.bands) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_style.band);
    painter.drawRect(band);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, band.top(), kValueLabelWidth, band.height()),
                     Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("%1").arg(value, 0, 'g'));
    value += step;
  }

  // Bars and their labels.
  for (int i = 0; i < g.bars.size() && i < m_items.size(); ++i) {
    const auto& [first, second] = g.bars[i];
    DrawCylinderBar(painter, first, 0.4, m_style.firstBar, m_style.barBodyFraction);
    DrawCylinderBar(painter, second, 0.5, m_style.secondBar, m_style.barBodyFraction);
    QRectF label = painter.fontMetrics().boundingRect(m_items[i].label);
    label.moveTopLeft(first.bottomLeft());
    // Changes only the horizontal position; the label's top stays at the foot of the bars, its
    // centre a little right of the first bar's centre.
    label.moveCenter(QPointF(first.center().x() + kLabelShift, label.center().y()));
    painter.setPen(Qt::black);
    painter.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, m_items[i].label);
  }
}

// Composes the bar in an image of its own and copies that to the bar's top left corner, so the
// image's edges do the clipping. The body takes body_fraction of the width, and its shadow shows
// in the strip left over at the right. `highlight` is the point, from 0 to 1 across the face,
// where the plain colour starts to darken.
void DrawCylinderBar(QPainter& painter, const QRectF& bar, double highlight, const QColor& colour,
                     double body_fraction) {
  const QRect outer = bar.toAlignedRect();
  const QRect inner = QRectF(bar.x(), bar.y(), bar.width() * body_fraction, bar.height()).toAlignedRect();
  // The cap image is only this tall, half the outer width rounded up: an outer width of 30 and an
  // inner one of 24 keep the upper 15 of the cap's 24 rows.
  const int a = (outer.width() + 1) / 2;
  const int bw = inner.width();
  const int bh = inner.height();

  const QColor outline = Shifted(colour, 0.1, -0.3);
  const QColor edge = Shifted(colour, -0.3, 0.0);
  const QColor shade = Shifted(colour, 0.1, -0.1);

  // Starts just below the middle of the cap, at 13 for an inner width of 24. As tall as the whole
  // bar, it runs past the lower end of the image, which cuts off its bottom edge.
  const QRect body(0, bw / 2 + 1, bw, bh);
  const QRect cap(0, 0, bw, bw);
  const QRect face(1, body.top(), bw - 2, bh - 2);
  const QRect cap_face(1, 1, bw - 2, bw - 2);
  const QRect body_shadow(outer.width() - bw, a, bw, bh);
  const QRect cap_shadow(outer.width() - bw, 2, bw, bw);

  QLinearGradient face_gradient(face.left(), 0, face.right(), 0);
  face_gradient.setColorAt(0, colour);
  face_gradient.setColorAt(highlight, colour);
  face_gradient.setColorAt(1, shade);
  QLinearGradient shadow_gradient(0, 0, outer.width() + 1, 0);
  shadow_gradient.setColorAt(0, QColor(0, 0, 0, 64));
  shadow_gradient.setColorAt(0.85, QColor(0, 0, 0, 64));
  shadow_gradient.setColorAt(1, Qt::transparent);

  // At least one row, because a painter cannot draw on an image of height 0.
  QImage cap_image(outer.width() + 1, std::max(a, 1), QImage::Format_ARGB32_Premultiplied);
  cap_image.fill(Qt::transparent);
  {
    QPainter p(&cap_image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow_gradient);
    p.drawRoundedRect(cap_shadow, 25, 25, Qt::RelativeSize);
    p.setPen(outline);
    p.setBrush(outline);
    p.drawRoundedRect(cap, 25, 25, Qt::RelativeSize);
    p.setPen(edge);
    p.setBrush(face_gradient);
    p.drawRoundedRect(cap_face, 25, 25, Qt::RelativeSize);
  }

  QImage bar_image(outer.width() + 1, std::max(outer.height(), 1), QImage::Format_ARGB32_Premultiplied);
  bar_image.fill(Qt::transparent);
  {
    QPainter p(&bar_image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow_gradient);
    p.drawRect(body_shadow);
    p.setPen(outline);
    p.setBrush(outline);
    p.drawRect(body);
    p.setPen(edge);
    p.setBrush(face_gradient);
    p.drawRect(face);
    // Drawn last, so that the cap covers the body's upper edge.
    p.drawImage(0, 0, cap_image);
  }
  painter.drawImage(inner.topLeft(), bar_image);
}
