/*
 * Lays out and paints a row of step names above a progress bar. The constructor fixes the names
 * and their order, and SetCurrentStep only moves the mark and asks for a repaint. Column is the
 * shared horizontal measure: painting, the marker's position and NameArea rely on it, and
 * minimumSizeHint adds up the same widths. StripHeight and BarTop do the same for the vertical
 * direction. No geometry is stored; it is worked out again from the current font and skin pictures
 * at each call, so these methods must keep using the same font and gap.
 */
#include "gui/panels/ProgressBanner.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>
#include <algorithm>
#include <vector>

#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/panels/PanelTexts.h"

namespace {

// This and the next constant are positions in the skin's colour table, which paintEvent looks up
// through SkinColor.
constexpr int kCurrentNameColor = 8;
constexpr int kOtherNameColor = 9;
constexpr int kNameFontGrowth = 2;
// Space kept between a name and the next column or the bar.
constexpr int kNameGap = 2;

// From `topLeft`'s corner to `bottomRight`'s, edges moved in by the given
// pixels (inclusive corners, as QRect keeps them).
QRect Between(QPoint topLeft, QPoint bottomRight, int leftInset, int rightInset) {
  // Both corners belong to the rectangle. With x from 100 to 200 and insets of 1 and 1 it covers
  // 101 to 199, which is 99 pixels.
  QRect area(topLeft, bottomRight);
  area.setLeft(area.left() + leftInset);
  area.setRight(area.right() - rightInset);
  return area;
}

}  // namespace

CProgressBanner::CProgressBanner(bool withStartAndFinished, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext) {
  setMinimumHeight(80);
  // The height is held at sizeHint, while the width may grow beyond it; Column shares out that
  // extra width.
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  // A step's index is its place in this list, so "Registry" is 1 with the start step and 0 without
  // it. Callers of SetCurrentStep have to count accordingly.
  if (withStartAndFinished) m_names << PanelText(*this, "Start");
  for (const char* name : {"Registry", "Free Space", "Traces", "Optimization", "Helmsway"})
    m_names << PanelText(*this, name);
  if (withStartAndFinished) m_names << PanelText(*this, "Finished");
}

CProgressBanner::~CProgressBanner() = default;

void CProgressBanner::SetCurrentStep(int index) {
  if (index < 0 || index >= m_names.size()) return;
  m_current = index;
  // Only schedules a repaint. Several changes made before the event loop runs again can end in a
  // single painting.
  update();
}

// The names' font is the widget's, two points larger and bold, whatever
// the width: the banner asks for the room its names need instead
// (minimumSizeHint).
QFont CProgressBanner::NameFont() const {
  QFont font = this->font();
  font.setPointSize(font.pointSize() + kNameFontGrowth);
  font.setBold(true);
  return font;
}

// The width is the same sum Column calls its total, so at exactly this width no room is spare.
// Names 40, 60 and 50 pixels wide need 42 + 62 + 52 = 156.
QSize CProgressBanner::minimumSizeHint() const {
  const QFontMetrics metrics(NameFont());
  int names = 0;
  for (const QString& name : m_names) names += metrics.horizontalAdvance(name) + kNameGap;
  const int bar = LoadSkinPixmap(QStringLiteral("wizard_progress_left.png")).height();
  return {std::max(names, kNameGap), std::max(minimumHeight(), BarTop() + bar + kNameGap)};
}

QRect CProgressBanner::Column(int index, int width) const {
  if (index < 0 || index >= m_names.size()) return QRect();
  const QFontMetrics metrics(NameFont());
  const int steps = static_cast<int>(m_names.size());
  std::vector<int> needs;
  int total = 0;
  for (const QString& name : m_names) total += needs.emplace_back(metrics.horizontalAdvance(name) + kNameGap);
  // Never negative: in a banner narrower than its names the columns keep their full need and the
  // last ones run past the right edge rather than shrink.
  const int spare = std::max(0, width - total);
  int left = 0;
  // Shares are differences of running totals, so the rounding loses no pixel. Needs of 42, 62 and
  // 52 in a width of 166 leave 10 spare, shared as 3, 3 and 4: the columns are 45, 65 and 56 wide,
  // start at 0, 45 and 110, and end exactly at 166.
  for (int i = 0; i < index; ++i) left += needs[static_cast<size_t>(i)] + spare * (i + 1) / steps - spare * i / steps;
  const int own = needs[static_cast<size_t>(index)] + spare * (index + 1) / steps - spare * index / steps;
  return QRect(left, kNameTop, own, StripHeight() - kNameTop);
}

QSize CProgressBanner::sizeHint() const { return minimumSizeHint(); }

int CProgressBanner::StripHeight() const {
  const int picture = LoadSkinPixmap(QStringLiteral("wizard_labels_left.png")).height();
  return std::max(picture, kNameTop + QFontMetrics(NameFont()).height() + kNameGap);
}

// With a picture 60 high and a font 24 high, the strip is 40 + 24 + 2 = 66 and the bar moves from
// 55 to 61. While the picture is the taller of the two, the bar stays at kBarTop.
int CProgressBanner::BarTop() const {
  const int picture = LoadSkinPixmap(QStringLiteral("wizard_labels_left.png")).height();
  return kBarTop + StripHeight() - picture;
}

QRect CProgressBanner::NameArea(int index, int width) const {
  // Tested before the name is read, since QStringList::at requires a valid index.
  if (index < 0 || index >= m_names.size()) return QRect();
  const QFont font = NameFont();
  return QFontMetrics(font).boundingRect(Column(index, width), Qt::AlignHCenter, m_names.at(index));
}

void CProgressBanner::paintEvent(QPaintEvent* event) {
  (void)event;
  const QPixmap labelsLeft = LoadSkinPixmap(QStringLiteral("wizard_labels_left.png"));
  const QPixmap labelsCenter = LoadSkinPixmap(QStringLiteral("wizard_labels_center.png"));
  const QPixmap labelsRight = LoadSkinPixmap(QStringLiteral("wizard_labels_right.png"));
  const QPixmap barLeft = LoadSkinPixmap(QStringLiteral("wizard_progress_left.png"));
  const QPixmap barDone = LoadSkinPixmap(QStringLiteral("wizard_progress_middle_left.png"));
  const QPixmap arrow = LoadSkinPixmap(QStringLiteral("wizard_progress_arrow.png"));
  const QPixmap arrowEnd = LoadSkinPixmap(QStringLiteral("wizard_progress_arrow_end.png"));
  const QPixmap barToCome = LoadSkinPixmap(QStringLiteral("wizard_progress_middle_right.png"));
  const QPixmap barRight = LoadSkinPixmap(QStringLiteral("wizard_progress_right.png"));
  const QPixmap barRightLast = LoadSkinPixmap(QStringLiteral("wizard_progress_right_last.png"));
  const QColor currentColor = SkinColor(GetSkinColors(), kCurrentNameColor);
  const QColor otherColor = SkinColor(GetSkinColors(), kOtherNameColor);

  QPainter painter(this);
  const int width = this->width();
  // The strip grows below its picture's height where the names' font is
  // taller than the picture leaves room for; the bar moves down with it.
  const int labelHeight = StripHeight();
  const int barTop = BarTop();
  DrawThreePartPixmap(&painter, QRect(0, 0, width, labelHeight), labelsLeft, labelsCenter, labelsRight);

  const int steps = static_cast<int>(m_names.size());
  const QFont font = NameFont();
  painter.setFont(font);
  const QTextOption centred(Qt::AlignHCenter);
  for (int i = 0; i < steps; ++i) {
    painter.setPen(i == m_current ? currentColor : otherColor);
    const QRect column = Column(i, width);
    painter.drawText(QRectF(column.left(), kNameTop, column.width(), labelHeight - kNameTop), m_names.at(i), centred);
  }

  QRect marker(QPoint(0, 0), arrow.size());
  marker.moveCenter(QPoint(Column(m_current, width).center().x(), barTop + arrow.height() / 2));
  painter.drawPixmap(QPoint(0, barTop), barLeft);
  QRect done(QPoint(barLeft.width(), barTop), marker.bottomLeft());
  // The rectangle includes its right corner, which was the marker's first pixel column. A left cap
  // 10 wide and a marker starting at 100 give a fill from 10 to 99.
  done.setRight(done.right() - 1);
  painter.drawPixmap(done, barDone);
  painter.drawPixmap(marker, arrow);

  // On the last step nothing is still to come: the right cap has a picture of its own, and the
  // stretch from marker to cap is filled as done.
  if (m_current == steps - 1) {
    const QRect end(QPoint(width - barRightLast.width(), barTop), barRightLast.size());
    painter.drawPixmap(end, barRightLast);
    painter.drawPixmap(Between(marker.topRight(), end.bottomLeft(), 1, 1), barDone);
    return;
  }
  const QRect end(QPoint(width - barRight.width(), barTop), barRight.size());
  // Starts on the marker's last pixel column, not after it. It is painted last so that it covers
  // that column and joins the arrow without a seam.
  const QRect tail(QPoint(marker.right(), barTop), arrowEnd.size());
  painter.drawPixmap(end, barRight);
  painter.drawPixmap(Between(tail.topRight(), end.bottomLeft(), 1, 1), barToCome);
  painter.drawPixmap(tail, arrowEnd);
}
