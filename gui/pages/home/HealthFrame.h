// The nine-piece frame that the performance check panel and the status
// details panel share: three rows of corner, edge and corner pictures,
// reloaded at each skin change.
#pragma once

#include <QPixmap>
#include <QRect>

class QPainter;

class CHealthFrame {
 public:
  // Loads the current skin's pictures and records the corner size.
  void Load();
  void Paint(QPainter* painter, const QRect& rect) const;
  // The narrowest the frame can be: the middle row's three pictures.
  int MinimumWidth() const { return m_center.width() + m_left.width() + m_right.width(); }

 private:
  QPixmap m_upperLeft, m_upperCenter, m_upperRight;
  QPixmap m_center, m_right, m_left;
  QPixmap m_lowerLeft, m_lowerRight, m_lowerCenter;
  int m_cornerSize = 0;
};
