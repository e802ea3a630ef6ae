#include "RadialLayout.h"

#include <algorithm>

QString CFileLightSegment::Name() const {
  if (folder == nullptr) return QString();
  if (file < 0) return QString::fromStdU16String(folder->Name());
  return QString::fromStdU16String(folder->Files()[static_cast<size_t>(file)].name);
}

QString CFileLightSegment::Path() const {
  if (folder == nullptr) return QString();
  if (file < 0) return QString::fromStdU16String(folder->Path());
  return QString::fromStdU16String(JoinPath(folder->Path(), folder->Files()[static_cast<size_t>(file)].name));
}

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
  std::vector<CFileLightSegment>& segments = layout.rings[ring];
  // Grown geometrically: a ring is filled folder by folder.
  const std::size_t needed = segments.size() + node->Children().size() + node->Files().size();
  if (needed > segments.capacity()) segments.reserve(std::max(needed, 2 * segments.capacity()));
  double angle = start;
  auto place = [&](qint32 kind, double size, const CDirInfo* folder, qint32 file) {
    CFileLightSegment& segment = segments.emplace_back();
    segment.kind = kind;
    segment.file = file;
    segment.spanAngle = size * degreesPerByte;
    segment.centerAngle = angle + segment.spanAngle / 2;
    segment.size = size;
    segment.folder = folder;
    angle += segment.spanAngle;
  };
  for (const CDirInfo* child : node->Children()) {
    const double childStart = angle;
    place(ring == CRadialLayout::kRings - 1 ? SegFolderLastRing : SegFolder, child->TotalSize(), child, -1);
    if (ring < CRadialLayout::kRings - 1) LayOutFolder(ring + 1, childStart, degreesPerByte, tree, child, layout);
  }
  // The files as the scan listed and summed them: reading them again here
  // would let a changed file overlap the next folder's range or leave a gap.
  const std::vector<CFileEntry>& files = node->Files();
  for (std::size_t i = 0; i < files.size(); ++i) place(SegFile, files[i].size, node, static_cast<qint32>(i));
}
