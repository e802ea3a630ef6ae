// Where the main window first appears and how small it may get, from the
// screen's size: a large screen centres a window of at most 916 x 755
// (never above y 20); on a small one the window fills the screen and
// scrolls its contents.
#pragma once

#include <QRect>
#include <QSize>

// The first placement: `screen` is the primary screen's geometry, `wanted`
// the window's geometry after it sized itself to its contents, `minimum`
// the smallest size its contents allow.
QRect InitialMainWindowGeometry(const QRect& screen, const QRect& wanted, const QSize& minimum = {});
// Whether the maximised window is below 800 x 600 either way, or smaller
// than the window's `contents` (the least they need) with room for a title
// bar: the window then fills the screen and scrolls its contents.
bool IsSmallScreen(const QSize& maximised, const QSize& contents = {});
// The geometry of a window that fills the screen's `available` area, its
// frame (`frame` less `client`, once known) inside it.
QRect FillingGeometry(const QRect& available, const QRect& frame, const QRect& client);
// The smallest size of the window on a small screen: 95 % of the width and
// 90 % of the height, each of at most 800 x 600.
QSize SmallScreenMinimumSize(const QSize& maximised);
// Whether a window of size `window` lies well inside the maximised area,
// far from filling it as a window that scrolls its contents does: pages
// it makes later then do not decide on their own whether it scrolls.
bool LeavesRoomOnScreen(const QSize& maximised, const QSize& window);
