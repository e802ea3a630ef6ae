// Where the main window first appears and how small it may get, from the
// screen's size: a large screen centres a window of at most 916 x 755
// (never above y 20), a small one puts it at (5, 30) and wraps the window
// in a scroll area.
#pragma once

#include <QRect>
#include <QSize>

// The first placement: `screen` is the primary screen's geometry, `wanted`
// the window's geometry after it sized itself to its contents.
QRect InitialMainWindowGeometry(const QRect& screen, const QRect& wanted);
// Whether the maximised window is below 800 x 600 either way: the window
// then scrolls its contents.
bool IsSmallScreen(const QSize& maximised);
// The smallest size of the window on a small screen: 95 % of the width and
// 90 % of the height, each of at most 800 x 600.
QSize SmallScreenMinimumSize(const QSize& maximised);
