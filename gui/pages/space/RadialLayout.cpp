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
  // The folder's part of every path once, joined so that a drive root's
  // contents get no doubled separator: a map of many files is laid out on
  // the GUI thread, and each file then costs two texts, no more.
  const QString prefix = QString::fromStdU16String(JoinPath(tree.NodePath(node), u"x")).chopped(1);
  std::vector<CFileLightSegment>& segments = layout.rings[ring];
  // Grown geometrically: a ring is filled folder by folder.
  const std::size_t needed = segments.size() + node->Children().size() + node->Files().size();
  if (needed > segments.capacity()) segments.reserve(std::max(needed, 2 * segments.capacity()));
  double angle = start;
  auto place = [&](qint32 kind, double size, const std::u16string& name) {
    CFileLightSegment& segment = segments.emplace_back();
    segment.kind = kind;
    segment.spanAngle = size * degreesPerByte;
    segment.centerAngle = angle + segment.spanAngle / 2;
    segment.size = size;
    segment.name = QString::fromStdU16String(name);
    segment.path = prefix + segment.name;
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
