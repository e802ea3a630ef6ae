// CProgressBarExWidgetBase (see ProgressBarExWidgetBase.h).
#include "autoupdate/gui/ProgressBarExWidgetBase.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/TextMeasure.h"

// Paints a bar whose filled part shows where the value lies between minimum and maximum. The
// setters store state, and paintEvent derives the picture from it each time, stretching the images
// to the current width. A value outside the range is stored as given and clamped only for
// painting, so value() can lie beyond the limits. valueChanged is emitted only when the stored
// value differs from the one before.
CProgressBarExWidgetBase::CProgressBarExWidgetBase(const QPixmap& frame, const QPixmap& empty, const QPixmap& full,
                                                   QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setStyle(frame, empty, full);
  setRange(0, 100);
  repaint();
}

CProgressBarExWidgetBase::~CProgressBarExWidgetBase() = default;

void CProgressBarExWidgetBase::setRange(int minimum, int maximum) {
  m_minimum = minimum;
  m_maximum = maximum;
  repaint();
}

QSize CProgressBarExWidgetBase::sizeHint() const {
  if (!m_images) return QWidget::sizeHint();
  // Three margin widths, 9 pixels with the margin of 3, are the least width asked for; a wider
  // widget asks for the width it has.
  const int least = 3 * m_margin.width();
  return QSize(width() > least ? width() : least, m_images->frame.height());
}

void CProgressBarExWidgetBase::reset() {
  const bool changed = m_value != 0;
  m_minimum = 0;
  m_maximum = 100;
  m_value = 0;
  repaint();
  // Emitted last, so a listener that asks the bar already sees the new range and value.
  if (changed) emit valueChanged(m_value);
}

void CProgressBarExWidgetBase::setMaximum(int maximum) {
  m_maximum = maximum;
  repaint();
}

void CProgressBarExWidgetBase::setMinimum(int minimum) {
  m_minimum = minimum;
  repaint();
}

void CProgressBarExWidgetBase::setValue(int value) {
  if (value == m_value) return;
  m_value = value;
  update();
  emit valueChanged(m_value);
}

void CProgressBarExWidgetBase::setValue(int value, const QString& text) {
  setValue(value);
  setText(text);
}

void CProgressBarExWidgetBase::setStyle(const QPixmap& frame, const QPixmap& empty, const QPixmap& full) {
  m_images = std::make_unique<ProgressBarImages>(ProgressBarImages{frame, empty, full});
}

void CProgressBarExWidgetBase::setTextColor(const QColor& color) { m_textColor = color; }

QRect CProgressBarExWidgetBase::TextRect(int height) const {
  // A widget 200 wide with a margin of 3 gets a text area from x = 3, 194 wide. Below 6 pixels the
  // width stays 0 instead of turning negative.
  return QRect(m_margin.width(), 0, std::max(0, width() - 2 * m_margin.width()), height);
}

QString CProgressBarExWidgetBase::ElidedText(const QRect& area) {
  const QString shown = ElideTextRight(m_text, font(), area);
  setToolTip(shown != m_text ? m_text : QString());
  return shown;
}

void CProgressBarExWidgetBase::setText(const QString& text) {
  // Worked out before the early return, so setting the same text again still fits the tool tip to
  // the present width.
  const QString shown = ElideTextRight(text, font(), TextRect(height()));
  setToolTip(shown != text ? text : QString());
  if (text == m_text) return;
  m_text = text;
  update();
}

void CProgressBarExWidgetBase::paintEvent(QPaintEvent*) {
  if (!m_images) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPixmap frame = StretchPixmapToWidth(m_images->frame, width());
  painter.drawPixmap(0, 0, frame);

  const QPoint bar_at(m_margin.width() - 1, m_margin.height() - 3);
  // One pixel wider than the text area on each side: at width 200 the bar starts at x = 2 and is
  // 196 wide.
  const QPixmap empty = StretchPixmapToWidth(m_images->empty, width() - 2 * m_margin.width() + 2);
  painter.drawPixmap(bar_at, empty);
  // A range without extent has no share: it shows empty.
  double share = 0.0;
  // The subtraction is done in double, so extreme limits cannot overflow int. Value 25 in 0 to 100
  // gives 0.25, which fills 49 pixels of a 196 pixel bar.
  if (m_maximum != m_minimum)
    share =
        std::clamp((static_cast<double>(m_value) - m_minimum) / (static_cast<double>(m_maximum) - m_minimum), 0.0, 1.0);
  const int fill = static_cast<int>(empty.width() * share);
  if (fill > 0) painter.drawPixmap(bar_at, StretchPixmapToWidth(m_images->full, fill));

  if (!m_text.isEmpty()) {
    const QRect area = TextRect(frame.height());
    painter.setPen(m_textColor);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, ElidedText(area));
  }
}

void CProgressBarExWidgetBase::resizeEvent(QResizeEvent* event) {
  repaint();
  QWidget::resizeEvent(event);
}
