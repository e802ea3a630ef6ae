#include "gui/pages/space/MapRaster.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBins = 4096;
constexpr double kBinWidth = 360.0 / kBins;
constexpr double kDegrees = 180 / M_PI;
// Runs closer than this are side by side: the layout's angles are sums of
// spans, and a start recomputed from a centre differs in the last bits.
constexpr double kTouching = 1e-9;
// How far across an edge its neighbour is looked up.
constexpr double kAcross = 1e-7;

double Wrapped(double angle) {
  if (angle < 0) return angle + 360;
  if (angle >= 360) return angle - 360;
  return angle;
}

int BinOf(double angle) { return std::clamp(static_cast<int>(angle / kBinWidth), 0, kBins - 1); }

}  // namespace

namespace {

CSegmentPalette MakePalette(int type, QColor folderEnd, QColor folderStart, QColor toothEnd, QColor toothStart,
                            QColor fileEnd, QColor fileStart) {
  CSegmentPalette palette;
  palette.type = type;
  palette.folderEnd = folderEnd;
  palette.folderStart = folderStart;
  palette.toothEnd = toothEnd;
  palette.toothStart = toothStart;
  palette.fileEnd = fileEnd;
  palette.fileStart = fileStart;
  return palette;
}

}  // namespace

CSegmentPalette CSegmentPalette::Normal() {
  return MakePalette(0, QColor(255, 255, 255), QColor(255, 212, 111), QColor(255, 212, 111), QColor(111, 95, 50),
                     QColor(52, 103, 221), QColor(102, 149, 255));
}

CSegmentPalette CSegmentPalette::Highlight() {
  return MakePalette(1, QColor(255, 255, 255), QColor(255, 223, 148), QColor(255, 242, 141), QColor(141, 135, 80),
                     QColor(255, 255, 255), QColor(204, 204, 219));
}

void CMapRaster::Prepare(const CRadialLayout& layout, QPointF center, double ringWidth, int crowdedRing,
                         double tinySpan) {
  m_center = center;
  m_ringWidth = ringWidth;
  m_rings.resize(CRadialLayout::kRings);
  for (int ring = 0; ring < CRadialLayout::kRings; ++ring) {
    const auto& segments = layout.rings[ring];
    auto& runs = m_rings[ring].runs;
    runs.clear();
    const bool crowded = segments.size() > static_cast<std::size_t>(crowdedRing);
    for (const CFileLightSegment& segment : segments) {
      // The list runs by decreasing span: a crowded ring's first tiny
      // segment ends what is painted of it.
      if (crowded && segment.spanAngle < tinySpan) break;
      if (segment.spanAngle > 0) runs.push_back({segment.StartAngle(), segment.EndAngle(), &segment});
    }
    std::sort(runs.begin(), runs.end(), [](const CRun& a, const CRun& b) { return a.start < b.start; });
    // Segments of one ring lie side by side; where rounding made two
    // overlap or left a sliver between them, they meet.
    for (std::size_t i = 1; i < runs.size(); ++i)
      if (runs[i].start - runs[i - 1].end < kTouching) runs[i - 1].end = std::max(runs[i - 1].start, runs[i].start);
    auto& bins = m_rings[ring].bins;
    bins.assign(kBins, static_cast<std::uint32_t>(runs.size()));
    std::size_t at = 0;
    for (int bin = 0; bin < kBins; ++bin) {
      while (at < runs.size() && runs[at].end < bin * kBinWidth) ++at;
      bins[bin] = static_cast<std::uint32_t>(at);
    }
  }
}

CMapRaster::CColours CMapRaster::ColoursOf(const CSegmentPalette& palette) {
  auto rgba = [](const QColor& color) {
    return CRgba{static_cast<float>(color.red()), static_cast<float>(color.green()), static_cast<float>(color.blue()),
                 255.0f};
  };
  CColours colours;
  colours.folderStart = rgba(palette.folderStart);
  colours.folderEnd = rgba(palette.folderEnd);
  colours.fileStart = rgba(palette.fileStart);
  colours.fileEnd = rgba(palette.fileEnd);
  colours.toothStart = rgba(palette.toothStart);
  colours.toothEnd = rgba(palette.toothEnd);
  colours.other = rgba(QColor(255, 0, 0));
  colours.overlay = static_cast<float>(palette.overlayAlpha) / 255.0f;
  return colours;
}

CMapRaster::CPlace CMapRaster::PlaceAt(int ring, double angle, const CPass& pass) const {
  CPlace place;
  const COverride* override = pass.override;
  if (override != nullptr && override->ring == ring && !override->segment.IsEmpty()) {
    const CFileLightSegment& segment = override->segment;
    if (segment.StartAngle() <= angle && angle <= segment.EndAngle()) {
      place.segment = &segment;
      place.colours = &pass.highlight;
      place.start = segment.StartAngle();
      place.end = segment.EndAngle();
      return place;
    }
  }
  const CRing& rings = m_rings[static_cast<std::size_t>(ring)];
  const std::vector<CRun>& runs = rings.runs;
  const std::size_t count = runs.size();
  if (count == 0) {
    place.start = -1e9;
    place.end = 1e9;
    return place;
  }
  std::size_t at = rings.bins[static_cast<std::size_t>(BinOf(angle))];
  while (at < count && runs[at].end < angle) ++at;
  if (at < count && runs[at].start <= angle) {
    place.segment = runs[at].segment;
    place.colours = &pass.normal;
    place.start = runs[at].start;
    place.end = runs[at].end;
    return place;
  }
  // A gap, from the end of the run before to the start of the run after
  // (across 0 degrees where there is none on this side).
  place.start = at > 0 ? runs[at - 1].end : runs[count - 1].end - 360;
  place.end = at < count ? runs[at].start : runs[0].start + 360;
  return place;
}

CMapRaster::CRgba CMapRaster::RingColour(int ring, const CPlace& place, double angle, double distance) const {
  const CFileLightSegment& segment = *place.segment;
  const CColours& colours = *place.colours;
  const CRgba* start = &colours.other;
  const CRgba* end = &colours.other;
  if (segment.kind == SegFolder || segment.kind == SegFolderLastRing) {
    start = &colours.folderStart;
    end = &colours.folderEnd;
  } else if (segment.kind == SegFile) {
    start = &colours.fileStart;
    end = &colours.fileEnd;
  }
  // The conical gradient runs from the start colour at the start edge to
  // the end colour at the end edge; a neighbour's edge may lie across 0.
  double along = angle - segment.StartAngle();
  if (along < -180) along += 360;
  if (along > segment.spanAngle + 180) along -= 360;
  // The pixel takes the gradient's mean over the part of it on the
  // segment: a segment narrower than a pixel shows its middle colour rather
  // than a stripe of whichever end the pixel's centre falls on.
  const double span = segment.spanAngle;
  const double half = 0.5 / distance * kDegrees;
  const double from = std::clamp(along - half, 0.0, span), to = std::clamp(along + half, 0.0, span);
  const float t = span > 0 ? static_cast<float>((from + to) / 2 / span) : 1.0f;
  // The overlay runs from the end colour at the inner edge to the start
  // colour at the outer edge.
  const float u = static_cast<float>(std::clamp((distance - (ring + 1) * m_ringWidth) / m_ringWidth, 0.0, 1.0));
  const float alpha = colours.overlay;
  auto mix = [&](float s, float e) {
    const float conical = s + (e - s) * t;
    const float overlay = e + (s - e) * u;
    return overlay * alpha + conical * (1 - alpha);
  };
  return {mix(start->r, end->r), mix(start->g, end->g), mix(start->b, end->b), 255.0f};
}

CMapRaster::CRgba CMapRaster::ToothColour(double angle, double x, double y, const CPass& pass) const {
  const CPlace place = PlaceAt(CRadialLayout::kRings - 1, angle, pass);
  if (place.segment == nullptr || place.segment->kind != SegFolderLastRing) return {};
  const CFileLightSegment& segment = *place.segment;
  const double s0 = segment.StartAngle(), span = segment.spanAngle;
  const int teeth = ToothCount(span);
  const double part = span / teeth;
  const double outer = CRadialLayout::kRings * m_ringWidth + m_ringWidth;
  auto point = [&](double radius, double degrees) {
    const double radians = degrees / kDegrees;
    return QPointF(m_center.x() + radius * std::cos(radians), m_center.y() - radius * std::sin(radians));
  };
  // How far inside the tooth's two slanted sides the point lies, in pixels.
  auto inside = [&](int tooth) {
    const double middle = s0 + part / 2 + tooth * part;
    const QPointF left = point(outer, middle - part / 2), right = point(outer, middle + part / 2);
    const QPointF apex = point(outer + pass.toothLength, middle);
    auto side = [&](const QPointF& from, const QPointF& to, const QPointF& other) {
      const double ex = to.x() - from.x(), ey = to.y() - from.y();
      const double length = std::hypot(ex, ey);
      if (length == 0) return -1.0;
      const double cross = (ex * (y - from.y()) - ey * (x - from.x())) / length;
      const double reference = ex * (other.y() - from.y()) - ey * (other.x() - from.x());
      return reference < 0 ? -cross : cross;
    };
    return std::min(side(left, apex, right), side(apex, right, left));
  };
  double along = angle - s0;
  if (along < -180) along += 360;
  const int tooth = std::clamp(static_cast<int>(std::floor(along / part)), 0, teeth - 1);
  double depth = inside(tooth);
  // Near a notch the next tooth's side may be the closer one.
  if (tooth > 0) depth = std::max(depth, inside(tooth - 1));
  if (tooth + 1 < teeth) depth = std::max(depth, inside(tooth + 1));
  const float cover = static_cast<float>(std::clamp(depth + 0.5, 0.0, 1.0));
  if (cover <= 0) return {};
  const CColours& colours = *place.colours;
  const float t = static_cast<float>(std::clamp(along / span, 0.0, 1.0));
  auto mix = [&](float s, float e) { return (s + (e - s) * t) * cover; };
  return {mix(colours.toothStart.r, colours.toothEnd.r), mix(colours.toothStart.g, colours.toothEnd.g),
          mix(colours.toothStart.b, colours.toothEnd.b), 255.0f * cover};
}

CMapRaster::CRgba CMapRaster::ColourAt(int ring, double angle, double distance, double x, double y,
                                       const CPass& pass) const {
  if (ring < 0) return {};
  angle = Wrapped(angle);
  if (ring >= CRadialLayout::kRings) return ToothColour(angle, x, y, pass);
  const CPlace place = PlaceAt(ring, angle, pass);
  return place.segment ? RingColour(ring, place, angle, distance) : CRgba{};
}

std::uint32_t CMapRaster::Pixel(double x, double y, const CPass& pass) const {
  const double dx = x - m_center.x(), dy = m_center.y() - y;
  const double distance = std::sqrt(dx * dx + dy * dy);
  const double w = m_ringWidth;
  if (distance < w - 0.5 || distance > (CRadialLayout::kRings + 1) * w + pass.toothLength + 0.5) return 0;
  double angle = std::atan2(dy, dx) * kDegrees;
  if (angle < 0) angle += 360;
  if (angle >= 360) angle = 0;
  const int ring = static_cast<int>(distance / w) - 1;

  CRgba colour;
  if (ring >= CRadialLayout::kRings) {
    colour = ToothColour(angle, x, y, pass);
  } else if (ring >= 0) {
    const CPlace place = PlaceAt(ring, angle, pass);
    if (place.segment) colour = RingColour(ring, place, angle, distance);
    // Within half a pixel of the segment's (or the gap's) edge the pixel is
    // shared with what lies across it.
    const bool nearStart = angle - place.start < place.end - angle;
    const double edge = nearStart ? place.start : place.end;
    const double apart = std::abs(angle - edge) / kDegrees * distance;
    if (apart < 0.5) {
      const CRgba across = ColourAt(ring, nearStart ? edge - kAcross : edge + kAcross, distance, x, y, pass);
      const float own = static_cast<float>(0.5 + apart);
      colour = {colour.r * own + across.r * (1 - own), colour.g * own + across.g * (1 - own),
                colour.b * own + across.b * (1 - own), colour.a * own + across.a * (1 - own)};
    }
  }
  // The same across the edge of the ring (the centre disc and beyond the
  // last ring are clear, apart from the teeth).
  const double fromInner = distance - (ring + 1) * w;
  const double toOuter = (ring + 2) * w - distance;
  int other = ring;
  double apart = 1;
  if (fromInner < 0.5 && ring >= 0 && ring <= CRadialLayout::kRings) {
    other = ring - 1;
    apart = fromInner;
  } else if (toOuter < 0.5 && ring < CRadialLayout::kRings) {
    other = ring + 1;
    apart = toOuter;
  }
  if (other != ring) {
    const CRgba across = ColourAt(other, angle, distance, x, y, pass);
    const float own = static_cast<float>(0.5 + apart);
    colour = {colour.r * own + across.r * (1 - own), colour.g * own + across.g * (1 - own),
              colour.b * own + across.b * (1 - own), colour.a * own + across.a * (1 - own)};
  }
  auto channel = [](float value) { return static_cast<std::uint32_t>(std::clamp(value + 0.5f, 0.0f, 255.0f)); };
  return (channel(colour.a) << 24) | (channel(colour.r) << 16) | (channel(colour.g) << 8) | channel(colour.b);
}

void CMapRaster::Paint(QImage& image, const QRect& area, const CSegmentPalette& normal,
                       const COverride& override) const {
  const QRect clipped = area.intersected(image.rect());
  if (clipped.isEmpty()) return;
  CPass pass;
  pass.normal = ColoursOf(normal);
  if (override.palette != nullptr) {
    pass.highlight = ColoursOf(*override.palette);
    pass.override = &override;
  }
  pass.toothLength = normal.toothLength;
  const bool rings = m_ringWidth > 0 && m_rings.size() == CRadialLayout::kRings;
  const double reach = (CRadialLayout::kRings + 1) * m_ringWidth + pass.toothLength + 1;
  for (int row = clipped.top(); row <= clipped.bottom(); ++row) {
    auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(row));
    std::fill(line + clipped.left(), line + clipped.right() + 1, 0u);
    if (!rings) continue;
    // Only the pixels within the map's reach on this row are worked out.
    const double y = row + 0.5;
    const double dy = y - m_center.y();
    if (std::abs(dy) > reach) continue;
    const double half = std::sqrt(reach * reach - dy * dy);
    const int from = std::max(clipped.left(), static_cast<int>(std::floor(m_center.x() - half)));
    const int to = std::min(clipped.right(), static_cast<int>(std::ceil(m_center.x() + half)));
    for (int column = from; column <= to; ++column) line[column] = Pixel(column + 0.5, y, pass);
  }
}

QRect CMapRaster::Bounds(int ring, const CFileLightSegment& segment, int toothLength) const {
  const double inner = (ring + 1) * m_ringWidth;
  double outer = (ring + 2) * m_ringWidth;
  if (segment.kind == SegFolderLastRing) outer += toothLength;
  const double s0 = segment.StartAngle(), s1 = segment.EndAngle();
  double left = m_center.x(), right = left, top = m_center.y(), bottom = top;
  bool first = true;
  auto add = [&](double degrees) {
    for (double radius : {inner, outer}) {
      const double radians = degrees / kDegrees;
      const double x = m_center.x() + radius * std::cos(radians), y = m_center.y() - radius * std::sin(radians);
      left = first ? x : std::min(left, x);
      right = first ? x : std::max(right, x);
      top = first ? y : std::min(top, y);
      bottom = first ? y : std::max(bottom, y);
      first = false;
    }
  };
  add(s0);
  add(s1);
  for (double axis = std::ceil(s0 / 90) * 90; axis < s1; axis += 90) add(axis);
  return QRectF(QPointF(left, top), QPointF(right, bottom)).toAlignedRect().adjusted(-2, -2, 2, 2);
}
