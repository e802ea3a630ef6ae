// The radial map's geometry: five rings of angular segments, one per
// folder and per file, each span proportional to the size. Angles are in
// degrees counter-clockwise from 3 o'clock, as the painter's arcs take them.
//
// A segment names its folder or file by referring to the scan tree's node
// (and the file's place in the node's list) rather than by copies of its
// texts: a map of half a million files is laid out on the GUI thread, and
// two texts per file would cost more than the rest of a frame. The tree
// must therefore outlive every layout made from it and stay unchanged while
// a layout of it is shown; the pane clears the map before it scans again.
#pragma once

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "gui/pages/space/DirInfo.h"

enum ESegmentKind { SegNone = 0, SegFolder = 1, SegFolderLastRing = 2, SegFile = 3 };

struct CFileLightSegment {
  qint32 kind = SegNone;
  qint32 file = -1;  // the file's index in the folder's file list; -1 for a folder
  double centerAngle = 0;
  double spanAngle = 0;
  double size = 0;
  const CDirInfo* folder = nullptr;  // the folder itself, or the file's folder

  bool IsEmpty() const { return kind == SegNone; }
  double StartAngle() const { return centerAngle - spanAngle / 2; }
  double EndAngle() const { return centerAngle + spanAngle / 2; }
  // The folder's or file's own name (empty for an empty segment).
  QString Name() const;
  // The containing folder's path joined with the name (JoinPath).
  QString Path() const;
  // Whether the pointer is still on the same segment: the texts take no part.
  bool operator==(const CFileLightSegment& other) const {
    return kind == other.kind && centerAngle == other.centerAngle && spanAngle == other.spanAngle;
  }
  bool operator!=(const CFileLightSegment& other) const { return !(*this == other); }
};

// Working memory of a layout's build, kept for the next build into the same
// layout; a copy of a layout starts without it.
struct CLayoutScratch {
  std::vector<std::uint64_t> keys;  // every ring's span keys in layout order
  std::vector<std::uint64_t> sortKeys, keysSwap;
  std::vector<std::uint32_t> order, orderSwap;
  std::vector<std::vector<std::uint32_t>> places;  // a ring's places by span, in layout order
  std::vector<std::size_t> next;                   // a ring's next key or segment
  CLayoutScratch() = default;
  CLayoutScratch(const CLayoutScratch&) {}
  CLayoutScratch& operator=(const CLayoutScratch&) { return *this; }
  CLayoutScratch(CLayoutScratch&&) = default;
  CLayoutScratch& operator=(CLayoutScratch&&) = default;
};

struct CRadialLayout {
  static constexpr int kRings = 5;
  std::vector<std::vector<CFileLightSegment>> rings = std::vector<std::vector<CFileLightSegment>>(kRings);
  QString rootName;
  double totalSize = 0;
  CLayoutScratch scratch;

  // Five empty rings; their memory is kept for the next build into this
  // layout (a map's rings are large, and fresh memory costs more to fill).
  void Clear() {
    rings.resize(kRings);
    for (auto& ring : rings) ring.clear();
    rootName.clear();
    totalSize = 0;
  }
};

// Replaces layout by the layout of a completed tree; a tree of total size
// 0 leaves it cleared. Each ring ends up ordered by decreasing span (stable).
void BuildRadialLayout(const CDirInfoTree& tree, CRadialLayout& layout);
// The recursive step: the contents of node on ring `ring` from `start`.
void LayOutFolder(int ring, double start, double degreesPerByte, const CDirInfoTree& tree, const CDirInfo* node,
                  CRadialLayout& layout);
