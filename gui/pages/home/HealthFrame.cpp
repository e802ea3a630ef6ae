/*
 * Loads a skin's nine frame pictures and paints them as three stacked rows, whose heights follow
 * from the corner size that Load records, so Load must run before Paint.
 */
#include "gui/pages/home/HealthFrame.h"

#include <QPainter>

#include "gui/foundation/SkinPixmaps.h"

void CHealthFrame::Load() {
  m_upperLeft = LoadSkinPixmap(u"health_check_bkg_upper_left.png"_qs);
  m_upperCenter = LoadSkinPixmap(u"health_check_bkg_upper_center.png"_qs);
  m_upperRight = LoadSkinPixmap(u"health_check_bkg_upper_right.png"_qs);
  m_center = LoadSkinPixmap(u"health_check_bkg_center.png"_qs);
  m_right = LoadSkinPixmap(u"health_check_bkg_right.png"_qs);
  m_left = LoadSkinPixmap(u"health_check_bkg_left.png"_qs);
  m_lowerLeft = LoadSkinPixmap(u"health_check_bkg_lower_left.png"_qs);
  m_lowerRight = LoadSkinPixmap(u"health_check_bkg_lower_right.png"_qs);
  m_lowerCenter = LoadSkinPixmap(u"health_check_bkg_lower_center.png"_qs);
  // The corner pictures are square.
  m_cornerSize = m_upperLeft.width();
}

// Only the size of rect counts; the frame starts at the painter's origin. With 10-pixel corners
// and a height of 200, the rows cover 0 to 10, 10 to 190 and 190 to 200.
void CHealthFrame::Paint(QPainter* painter, const QRect& rect) const {
  const int b = m_cornerSize;
  const int w = rect.width();
  const int h = rect.height();
  DrawThreePartPixmap(painter, QRect(0, 0, w, b), m_upperLeft, m_upperCenter, m_upperRight);
  DrawThreePartPixmap(painter, QRect(0, b, w, h - 2 * b), m_left, m_center, m_right);
  DrawThreePartPixmap(painter, QRect(0, h - b, w, b), m_lowerLeft, m_lowerCenter, m_lowerRight);
}
