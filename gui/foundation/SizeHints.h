// Preferred sizes that several of the program's widgets share.
#pragma once

#include <QSize>

inline const QSize PageSizeHint(640, 480);
inline const QSize ButtonsPanelSizeHint(170, 400);
inline const QSize NavTitleSizeHint(167, 30);
inline const QSize BarChartSizeHint(278, 200);
inline const QSize SpaceExplorerSizeHint(336, 280);
