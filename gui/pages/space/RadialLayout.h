// The radial map's geometry: five rings of angular segments, one per
// folder and per file, each span proportional to the size. Angles are in
// degrees counter-clockwise from 3 o'clock, as the painter's arcs take them.
#pragma once

#include <QString>
#include <vector>

#include "DirInfo.h"

enum ESegmentKind { SegNone = 0, SegFolder = 1, SegFolderLastRing = 2, SegFile = 3 };

struct CFileLightSegment {
  qint32 kind = SegNone;
  double centerAngle = 0;
  double spanAngle = 0;
  double size = 0;
  QString path;
  QString name;

  bool IsEmpty() const { return kind == SegNone; }
  double StartAngle() const { return centerAngle - spanAngle / 2; }
  double EndAngle() const { return centerAngle + spanAngle / 2; }
  // Whether the pointer is still on the same segment: the texts take no part.
  bool operator==(const CFileLightSegment& other) const {
    return kind == other.kind && centerAngle == other.centerAngle && spanAngle == other.spanAngle;
  }
  bool operator!=(const CFileLightSegment& other) const { return !(*this == other); }
};

struct CRadialLayout {
  static constexpr int kRings = 5;
  std::vector<std::vector<CFileLightSegment>> rings = std::vector<std::vector<CFileLightSegment>>(kRings);
  QString rootName;
  double totalSize = 0;

  void Clear() {
    rings.assign(kRings, {});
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
