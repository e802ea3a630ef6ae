// The program's pictures from the compiled-in resources, and the painting
// helpers with which skinned widgets draw pictures that grow with them.
// Nothing here caches a picture: callers keep those they paint often.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

class QPainter;

// The picture :/images/<current skin's folder>/<name>; null when the skin
// has none. The folder is looked up at every call, so a skin change takes effect at
// the next load.
QPixmap LoadSkinPixmap(const QString& name);
// The picture :/images/<name>, among those all skins share; null when
// missing.
QPixmap LoadImagePixmap(const QString& name);

// Left and right pieces keep their widths and take rect's height; the
// middle piece fills the rest.
void DrawThreePartPixmap(QPainter* painter, const QRect& rect, const QPixmap& left, const QPixmap& middle,
                         const QPixmap& right);
// The same from top to bottom.
void DrawThreePartPixmapVertical(QPainter* painter, const QRect& rect, const QPixmap& top, const QPixmap& middle,
                                 const QPixmap& bottom);
// A copy of `source` as wide as `width`: its 10-pixel ends kept, its
// middle stretched. Where either width is below 20 there is no middle to
// stretch, and the whole picture is scaled instead. Transparent parts of
// the source stay transparent.
QPixmap StretchPixmapToWidth(const QPixmap& source, int width);
// A progress bar of three pictures: the frame across rect, the empty track
// inside it (inset by `corner` less one pixel), and the track's filled
// part (fraction, clamped to 0..1) from the full picture.
void DrawPixmapProgressBar(QPainter* painter, const QRect& rect, const QSize& corner, const QPixmap& frame,
                           const QPixmap& empty, const QPixmap& full, double fraction);
// rect with the chosen corners rounded with `radius`.
QRegion MakeCutCornerRegion(const QRect& rect, int radius, bool round_top_left, bool round_bottom_left,
                            bool round_top_right, bool round_bottom_right);
