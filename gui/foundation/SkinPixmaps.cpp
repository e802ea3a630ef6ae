#include "gui/foundation/SkinPixmaps.h"

#include <QPainter>
#include <algorithm>

#include "gui/foundation/Skin.h"

namespace {
// The fixed ends that StretchPixmapToWidth keeps.
constexpr int kStretchEnd = 10;
}  // namespace

QPixmap LoadSkinPixmap(const QString& name) {
  return QPixmap(QStringLiteral(":/images/") + GetSkinColors().FolderName() + QLatin1Char('/') + name);
}

QPixmap LoadImagePixmap(const QString& name) { return QPixmap(QStringLiteral(":/images/") + name); }

void DrawThreePartPixmap(QPainter* painter, const QRect& rect, const QPixmap& left, const QPixmap& middle,
                         const QPixmap& right) {
  const int middle_width = rect.width() - left.width() - right.width();
  painter->drawPixmap(QRect(rect.left(), rect.top(), left.width(), rect.height()), left);
  painter->drawPixmap(QRect(rect.left() + left.width(), rect.top(), middle_width, rect.height()), middle);
  painter->drawPixmap(QRect(rect.left() + left.width() + middle_width, rect.top(), right.width(), rect.height()),
                      right);
}

void DrawThreePartPixmapVertical(QPainter* painter, const QRect& rect, const QPixmap& top, const QPixmap& middle,
                                 const QPixmap& bottom) {
  const int middle_height = rect.height() - top.height() - bottom.height();
  painter->drawPixmap(QRect(rect.left(), rect.top(), rect.width(), top.height()), top);
  painter->drawPixmap(QRect(rect.left(), rect.top() + top.height(), rect.width(), middle_height), middle);
  painter->drawPixmap(QRect(rect.left(), rect.top() + top.height() + middle_height, rect.width(), bottom.height()),
                      bottom);
}

QPixmap StretchPixmapToWidth(const QPixmap& source, int width) {
  if (width <= 0 || source.isNull()) return QPixmap();
  QPixmap stretched(width, source.height());
  stretched.fill(Qt::transparent);
  QPainter painter(&stretched);
  painter.setRenderHint(QPainter::Antialiasing);
  const int h = source.height();
  if (width < 2 * kStretchEnd || source.width() < 2 * kStretchEnd) {
    painter.drawPixmap(stretched.rect(), source);
    return stretched;
  }
  painter.drawPixmap(QRect(0, 0, kStretchEnd, h), source, QRect(0, 0, kStretchEnd, h));
  painter.drawPixmap(QRect(kStretchEnd, 0, width - 2 * kStretchEnd, h), source,
                     QRect(kStretchEnd, 0, source.width() - 2 * kStretchEnd, h));
  painter.drawPixmap(QRect(width - kStretchEnd, 0, kStretchEnd, h), source,
                     QRect(source.width() - kStretchEnd, 0, kStretchEnd, h));
  return stretched;
}

void DrawPixmapProgressBar(QPainter* painter, const QRect& rect, const QSize& corner, const QPixmap& frame,
                           const QPixmap& empty, const QPixmap& full, double fraction) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->drawPixmap(rect.topLeft(), StretchPixmapToWidth(frame, rect.width()));
  const QPixmap track = StretchPixmapToWidth(empty, rect.width() - 2 * corner.width() + 2);
  const QPoint track_at = rect.topLeft() + QPoint(corner.width() - 1, corner.height() - 1);
  painter->drawPixmap(track_at, track);
  fraction = std::clamp(fraction, 0.0, 1.0);  // a NaN stays NaN and fills nothing below
  const int filled = fraction > 0 ? static_cast<int>(track.width() * fraction) : 0;
  // QPixmap::copy of an empty rectangle copies the whole picture: an empty
  // bar must draw nothing instead.
  if (filled <= 0) return;
  if (filled < full.width())
    painter->drawPixmap(track_at, full.copy(0, 0, filled, full.height()));
  else
    painter->drawPixmap(track_at, StretchPixmapToWidth(full, filled));
}

QRegion MakeCutCornerRegion(const QRect& rect, int radius, bool round_top_left, bool round_bottom_left,
                            bool round_top_right, bool round_bottom_right) {
  const int r = radius, d = 2 * radius;
  const int left = rect.left(), top = rect.top(), width = rect.width(), height = rect.height();
  const int right = left + width - 1, bottom = top + height - 1;
  QRegion region(left + r, top, width - d, height);
  region += QRegion(left, top + r, r, height - d);
  region += QRegion(left + width - r, top + r, r, height - d);
  const auto corner = [](bool round, const QRect& ellipse_box, const QRect& square) {
    return round ? QRegion(ellipse_box, QRegion::Ellipse) : QRegion(square);
  };
  region += corner(round_top_left, QRect(left, top, d, d), QRect(left, top, r, r));
  region += corner(round_top_right, QRect(right - d + 1, top, d, d), QRect(left + width - r, top, r, r));
  region += corner(round_bottom_right, QRect(left + width - d, bottom - d + 1, d, d),
                   QRect(left + width - r, bottom - r + 1, r, r));
  region += corner(round_bottom_left, QRect(left, bottom - d + 1, d, d), QRect(left, bottom - r + 1, r, r));
  return region;
}
