#include "gui/core/MainWindowPlacement.h"

#include <QMargins>
#include <algorithm>

namespace {

constexpr int kScreenHeightReserve = 30;
constexpr int kLargeWidth = 800;
constexpr int kLargeHeight = 600;
constexpr int kCapWidth = 916;
constexpr int kCapHeight = 755;
constexpr int kMinimumTop = 20;
constexpr QPoint kSmallScreenPosition(5, 30);
// More than any window manager's frame round a window that fills the screen.
constexpr int kRoomToSpare = 64;

}  // namespace

QRect InitialMainWindowGeometry(const QRect& screen, const QRect& wanted, const QSize& minimum) {
  QRect work = screen;
  work.setHeight(work.height() - kScreenHeightReserve);
  QRect geometry = wanted;
  if (work.width() > kLargeWidth || work.height() > kLargeHeight) {
    if (geometry.height() > kCapHeight) geometry.setHeight(kCapHeight);
    if (geometry.width() > kCapWidth) geometry.setWidth(kCapWidth);
    // Centred as if the window had the cap's size, whatever its own.
    int x = work.left() + (work.width() - kCapWidth) / 2;
    int y = work.top() + (work.height() - kCapHeight) / 2;
    y = std::max(y, kMinimumTop);
    x = std::max(x, 0);
    geometry.moveTo(x, y);
    // A window whose contents cannot be as small as the cap would reach
    // past the screen's right or bottom edge from there: it moves back.
    if (minimum.width() > geometry.width()) {
      geometry.setWidth(minimum.width());
      geometry.moveLeft(std::max(work.left(), std::min(x, screen.right() - geometry.width() + 1)));
    }
    if (minimum.height() > geometry.height()) {
      geometry.setHeight(minimum.height());
      geometry.moveTop(std::max(work.top(), std::min(y, screen.bottom() - geometry.height() + 1)));
    }
    return geometry;
  }
  if (geometry.height() < work.height()) geometry.setHeight(work.height() - kScreenHeightReserve);
  geometry.moveTo(kSmallScreenPosition);
  return geometry;
}

bool IsSmallScreen(const QSize& maximised, const QSize& contents) {
  return maximised.height() < kLargeHeight || maximised.width() < kLargeWidth || contents.width() > maximised.width() ||
         contents.height() + kScreenHeightReserve > maximised.height();
}

QRect FillingGeometry(const QRect& available, const QRect& frame, const QRect& client) {
  // The frame's edges around the client area, none before the window was
  // first shown.
  const QMargins edges(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                       frame.bottom() - client.bottom());
  return available.marginsRemoved(edges);
}

QSize SmallScreenMinimumSize(const QSize& maximised) {
  return QSize(static_cast<int>(std::min(maximised.width(), kLargeWidth) * 0.95),
               static_cast<int>(std::min(maximised.height(), kLargeHeight) * 0.9));
}

bool LeavesRoomOnScreen(const QSize& maximised, const QSize& window) {
  return window.width() + kRoomToSpare <= maximised.width() &&
         window.height() + kScreenHeightReserve + kRoomToSpare <= maximised.height();
}
