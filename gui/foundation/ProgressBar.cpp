/*
 * Paints a progress bar from two skin pictures and wraps it in a row for the pages. The setters of
 * CProgressBarExWidget store range, value and text and ask for painting; paintEvent works out the
 * fill and the shortened text from that state and the current width. CProgressBar keeps no numbers
 * of its own and forwards to the bar inside it.
 */
#include "gui/foundation/ProgressBar.h"

#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/TextMeasure.h"

CProgressBarExWidget::CProgressBarExWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  // The fixed vertical policy holds the bar to the height from sizeHint, which is that of the
  // frame picture.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  LoadPixmaps();
  setRange(0, 100);
  ConnectToSkinChanged(this, SLOT(SkinChanged()));
}

CProgressBarExWidget::~CProgressBarExWidget() = default;

void CProgressBarExWidget::setRange(int minimum, int maximum) {
  m_minimum = minimum;
  m_maximum = maximum;
  repaint();
}

void CProgressBarExWidget::LoadPixmaps() {
  auto pixmaps = std::make_unique<Pixmaps>();
  pixmaps->frame = LoadSkinPixmap(QStringLiteral("progress-bar-frame.png"));
  pixmaps->fill = LoadSkinPixmap(QStringLiteral("progress-bar-100.png"));
  // The old pair is replaced only after both new pictures have been loaded.
  m_pixmaps = std::move(pixmaps);
}

QSize CProgressBarExWidget::sizeHint() const {
  if (!m_pixmaps) return QWidget::sizeHint();
  // The hint follows the current width but not below three corners: a width of 200 stays 200, a
  // width of 5 gives 9.
  return QSize(std::max(width(), 3 * m_corner.width()), m_pixmaps->frame.height());
}

// Returns to the range 0 to 100 whatever setRange gave before; the text stays.
void CProgressBarExWidget::reset() {
  m_minimum = 0;
  m_maximum = 100;
  m_value = 0;
  repaint();
}

void CProgressBarExWidget::setMaximum(int maximum) {
  m_maximum = maximum;
  repaint();
}

void CProgressBarExWidget::setMinimum(int minimum) {
  m_minimum = minimum;
  repaint();
}

bool CProgressBarExWidget::setValue(int value) {
  if (value == m_value) return false;
  m_value = value;
  update();
  return true;
}

void CProgressBarExWidget::setValue(int value, const QString& text) {
  setValue(value);
  setText(text);
}

void CProgressBarExWidget::SetToolTipFor(const QString& text, const QRect& text_rect) {
  const QString shown = ElideTextRight(text, font(), text_rect);
  setToolTip(shown != text ? text : QString());
}

void CProgressBarExWidget::setText(const QString& text) {
  // Done even for an unchanged text, because the width may have changed since the last call.
  SetToolTipFor(text, rect().adjusted(m_corner.width(), 0, -m_corner.width(), 0));
  if (text != m_text) {
    m_text = text;
    update();
  }
}

void CProgressBarExWidget::SkinChanged() { LoadPixmaps(); }

void CProgressBarExWidget::paintEvent(QPaintEvent*) {
  if (!m_pixmaps) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPixmap frame = StretchPixmapToWidth(m_pixmaps->frame, width());
  painter.drawPixmap(0, 0, frame);

  // An empty range gives NaN (value on it) or an infinity: no fill, or a
  // full one above it.
  double fraction = (static_cast<double>(m_value) - m_minimum) / (static_cast<double>(m_maximum) - m_minimum);
  // NaN is caught first because std::clamp would pass it on, and converting it to int below is
  // undefined. In a range of 0 to 100, a value of 25 gives 0.25 and 150 gives 1.0.
  fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  // At width 200 the track is 200 - 6 + 2 = 196 pixels, so a quarter fills 49. Drawn from x = 2, a
  // full bar leaves two pixels free at either end.
  const double track = static_cast<double>(width()) - 2.0 * m_corner.width() + 2.0;
  const int fill = static_cast<int>(track * fraction);
  if (fill > 0)
    painter.drawPixmap(m_corner.width() - 1, m_corner.height() - 2, StretchPixmapToWidth(m_pixmaps->fill, fill));

  if (!m_text.isEmpty()) {
    const QRect text_rect =
        QRect(0, 0, frame.width(), frame.height()).adjusted(m_corner.width(), 0, -m_corner.width(), 0);
    const QString shown = ElideTextRight(m_text, font(), text_rect);
    // Set here as well, since a resize can make the text fit, or stop fitting, without a call of
    // setText.
    setToolTip(shown != m_text ? m_text : QString());
    painter.drawText(text_rect, Qt::AlignHCenter | Qt::AlignVCenter, shown);
  }
}

void CProgressBarExWidget::resizeEvent(QResizeEvent* event) {
  repaint();
  QWidget::resizeEvent(event);
}

CProgressBar::CProgressBar(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_bar(new CProgressBarExWidget), m_row(new QHBoxLayout) {
  m_row->addWidget(m_bar, 0);
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  column->addLayout(m_row);
  // The stretch takes the spare height below, which keeps the row at the top.
  column->addStretch();
  setLayout(column);
}

void CProgressBar::reset() { m_bar->reset(); }
void CProgressBar::setMaximum(int maximum) { m_bar->setMaximum(maximum); }
void CProgressBar::setMinimum(int minimum) { m_bar->setMinimum(minimum); }

bool CProgressBar::setValue(int value) {
  if (value == m_bar->value()) return false;
  return m_bar->setValue(value);
}

void CProgressBar::setValue(int value, const QString& text) {
  setValue(text);
  setValue(value);
}

// Passing the bar's own number makes the value part a no-op, so just the text changes.
void CProgressBar::setValue(const QString& text) { m_bar->setValue(m_bar->value(), text); }

void CProgressBar::setValue(const std::u16string& text) { setValue(QString::fromStdU16String(text)); }
