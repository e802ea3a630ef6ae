#include "RadialLayout.h"

#include <algorithm>

void BuildRadialLayout(const CDirInfoTree& tree, CRadialLayout& layout) {
  layout.Clear();
  const CDirInfo* root = tree.Root();
  const double total = root->TotalSize();
  if (total == 0) return;
  layout.rootName = QString::fromStdU16String(root->Name());
  layout.totalSize = total;
  LayOutFolder(0, 0, 360 / total, tree, root, layout);
  for (auto& ring : layout.rings)
    std::stable_sort(ring.begin(), ring.end(),
                     [](const CFileLightSegment& a, const CFileLightSegment& b) { return a.spanAngle > b.spanAngle; });
}

void LayOutFolder(int ring, double start, double degreesPerByte, const CDirInfoTree& tree, const CDirInfo* node,
                  CRadialLayout& layout) {
  const std::u16string folder = tree.NodePath(node);
  double angle = start;
  auto place = [&](qint32 kind, double size, const std::u16string& name) {
    CFileLightSegment segment;
    segment.kind = kind;
    segment.spanAngle = size * degreesPerByte;
    segment.centerAngle = angle + segment.spanAngle / 2;
    segment.size = size;
    // Joined, so that a drive root's contents get no doubled separator.
    segment.path = QString::fromStdU16String(JoinPath(folder, name));
    segment.name = QString::fromStdU16String(name);
    layout.rings[ring].push_back(std::move(segment));
  };
  for (const CDirInfo* child : node->Children()) {
    const double size = child->TotalSize();
    place(ring == CRadialLayout::kRings - 1 ? SegFolderLastRing : SegFolder, size, child->Name());
    if (ring < CRadialLayout::kRings - 1) LayOutFolder(ring + 1, angle, degreesPerByte, tree, child, layout);
    angle += size * degreesPerByte;
  }
  // The files as the scan listed and summed them: reading them again here
  // would let a changed file overlap the next folder's range or leave a gap.
  for (const CFileEntry& file : node->Files()) {
    place(SegFile, file.size, file.name);
    angle += file.size * degreesPerByte;
  }
}
