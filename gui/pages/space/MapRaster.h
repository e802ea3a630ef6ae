// CMapRaster paints the rings of a radial layout straight into the map's
// ARGB32 premultiplied image, one pass over its pixels: each pixel finds its
// ring by its distance from the centre and its segment by its angle, and
// takes the segment's colour there (the conical gradient from the start to
// the end colour across the span, under the radial overlay). A map of half
// a million files costs the same as one of ten: a painter filling a path
// per segment pays for every segment, and most are far below a pixel.
//
// Edges are smoothed as an antialiased painter would: a pixel within half a
// pixel of a segment's edge or a ring's edge is shared with what lies across
// it, by the part of the pixel on either side. Teeth stand on the outer edge
// of last-ring folders; their slanted sides are smoothed the same way.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <cstdint>
#include <vector>

#include "gui/pages/space/RadialLayout.h"

struct CSegmentPalette {
  int type = 0;  // 0 normal, 1 highlight
  QColor folderEnd, folderStart, toothEnd, toothStart, fileEnd, fileStart;
  int overlayAlpha = 64;
  int toothLength = 10;

  static CSegmentPalette Normal();
  static CSegmentPalette Highlight();
};

class CMapRaster {
 public:
  // A segment shown with another palette (the highlight), on its ring.
  struct COverride {
    int ring = -1;
    CFileLightSegment segment;
    const CSegmentPalette* palette = nullptr;
  };

  // Takes which segments of the layout are painted: every segment with a
  // span, except that a crowded ring (more than crowdedRing segments, its
  // list ordered by decreasing span) stops at its first span below
  // tinySpan. Ring r lies between (r + 1) and (r + 2) ring widths from the
  // centre. The layout must stay unchanged while this raster is used.
  void Prepare(const CRadialLayout& layout, QPointF center, double ringWidth, int crowdedRing, double tinySpan);
  // Paints every pixel of `area` within the image: the map where it lies,
  // transparent elsewhere (the centre disc included).
  void Paint(QImage& image, const QRect& area, const CSegmentPalette& normal, const COverride& override) const;
  // The pixels a segment of the ring (its teeth included) may touch.
  QRect Bounds(int ring, const CFileLightSegment& segment, int toothLength) const;

  // The number of teeth of a last-ring folder of this span: one per started
  // 20 degrees.
  static int ToothCount(double span) { return static_cast<int>(span / 20 + 1); }

 private:
  struct CRun {
    double start = 0, end = 0;
    const CFileLightSegment* segment = nullptr;
  };
  struct CRing {
    std::vector<CRun> runs;           // by start angle, side by side or apart
    std::vector<std::uint32_t> bins;  // per bin of angle: the first run ending in it or later
  };
  struct CRgba {
    float r = 0, g = 0, b = 0, a = 0;  // premultiplied, 0..255
  };
  // A palette's colours as the pixels mix them.
  struct CColours {
    CRgba folderStart, folderEnd, fileStart, fileEnd, toothStart, toothEnd, other;
    float overlay = 0;  // the overlay's alpha, 0..1
  };
  struct CPass {
    CColours normal, highlight;
    const COverride* override = nullptr;
    double toothLength = 0;
  };
  // What lies at an angle of a ring: a segment, or the gap between two runs.
  struct CPlace {
    const CFileLightSegment* segment = nullptr;  // null in a gap
    const CColours* colours = nullptr;
    double start = 0, end = 0;  // the segment's or the gap's angles
  };

  static CColours ColoursOf(const CSegmentPalette& palette);
  CPlace PlaceAt(int ring, double angle, const CPass& pass) const;
  CRgba RingColour(int ring, const CPlace& place, double angle, double distance) const;
  // The colour of whatever lies at this angle of the ring (nothing: clear;
  // beyond ring 4: the teeth).
  CRgba ColourAt(int ring, double angle, double distance, double x, double y, const CPass& pass) const;
  CRgba ToothColour(double angle, double x, double y, const CPass& pass) const;
  std::uint32_t Pixel(double x, double y, const CPass& pass) const;

  std::vector<CRing> m_rings;
  QPointF m_center;
  double m_ringWidth = 0;
};
