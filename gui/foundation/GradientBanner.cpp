/*
 * Paints both strips from the skin's colours, read again at each paint, so a changed skin shows at
 * the next repaint. The wizard banner's picture is loaded only in its constructor and stays the
 * same.
 */
#include "gui/foundation/GradientBanner.h"

#include <QLinearGradient>
#include <QPainter>

#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"

CGradientBanner::CGradientBanner(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags) {}

void CGradientBanner::paintEvent(QPaintEvent* event) {
  {
    const CSkin& skin = GetSkinColors();
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, SkinColor(skin, 11));
    gradient.setColorAt(1, SkinColor(skin, 12));
    // The inner block ends this painter before QLabel::paintEvent opens its own, as a widget takes
    // one active painter at a time.
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), height()), gradient);
  }
  QLabel::paintEvent(event);
}

CGradientWizardBanner::CGradientWizardBanner(const QString& title, const QString& image_name, QWidget* parent,
                                             Qt::WindowFlags flags)
    : QWidget(parent, flags), m_title(title) {
  setFixedHeight(kHeight);
  if (!image_name.isEmpty()) m_image = LoadSkinPixmap(image_name);
}

void CGradientWizardBanner::paintEvent(QPaintEvent* /*event*/) {
  const CSkin& skin = GetSkinColors();
  const QColor box_colour = SkinColor(skin, 13), text_colour = SkinColor(skin, 14), end_colour = SkinColor(skin, 15);
  const bool has_image = !m_image.isNull();

  QPainter painter(this);
  QRect box = rect().adjusted(0, 2, -1, -3);
  if (has_image) box.setLeft(box.left() + kImageBoxOffset);
  painter.setPen(box_colour);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(box);

  // Drawn 200 pixels wide without a picture, the outline covers columns 0 to 199 and rows 2 to 21,
  // the fill columns 2 to 197 and rows 4 to 19: a one-pixel gap all round.
  box.adjust(2, 2, -1, -1);
  QLinearGradient gradient(box.topLeft(), box.topRight());
  gradient.setColorAt(0, box_colour);
  gradient.setColorAt(1, end_colour);
  painter.setPen(Qt::NoPen);
  painter.fillRect(box, gradient);

  box.setLeft(box.left() + (has_image ? kImageTitleInset : kTitleInset));
  QFont bold = painter.font();
  bold.setBold(true);
  painter.setFont(bold);
  painter.setPen(text_colour);
  painter.setBrush(Qt::NoBrush);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, m_title);

  // Drawn last, because the picture overlaps the left end of the box.
  if (has_image) painter.drawPixmap(0, 0, m_image);
}
