#include "RadialLayout.h"

#include <algorithm>
#include <cstdint>
#include <utility>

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

namespace {

// How many segments each ring will hold: the rings are then allocated once
// (a map of half a million files would otherwise copy its rings as they grow).
void CountSegments(int ring, const CDirInfo* node, std::size_t counts[CRadialLayout::kRings]) {
  counts[ring] += node->Children().size() + node->Files().size();
  if (ring == CRadialLayout::kRings - 1) return;
  for (const CDirInfo* child : node->Children()) CountSegments(ring + 1, child, counts);
}

// Orders a ring by decreasing span, equal spans in layout order: the spans
// are sorted with their positions (stable without a merge buffer), and the
// segments gathered in that order into the scratch ring, which then swaps
// places with the ring. The scratch memory is kept for the next build.
void SortBySpan(std::vector<CFileLightSegment>& ring, CLayoutScratch& scratch) {
  if (ring.size() < 2) return;
  auto& order = scratch.order;
  order.clear();
  order.reserve(ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i) order.emplace_back(ring[i].spanAngle, static_cast<std::uint32_t>(i));
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  });
  auto& sorted = scratch.segments;
  sorted.clear();
  sorted.reserve(ring.size());
  for (const auto& [span, at] : order) sorted.push_back(ring[at]);
  ring.swap(sorted);
}

}  // namespace

void BuildRadialLayout(const CDirInfoTree& tree, CRadialLayout& layout) {
  layout.Clear();
  const CDirInfo* root = tree.Root();
  const double total = root->TotalSize();
  if (total == 0) return;
  layout.rootName = QString::fromStdU16String(root->Name());
  layout.totalSize = total;
  std::size_t counts[CRadialLayout::kRings] = {};
  CountSegments(0, root, counts);
  for (int ring = 0; ring < CRadialLayout::kRings; ++ring) layout.rings[ring].reserve(counts[ring]);
  LayOutFolder(0, 0, 360 / total, tree, root, layout);
  for (auto& ring : layout.rings) SortBySpan(ring, layout.scratch);
}

void LayOutFolder(int ring, double start, double degreesPerByte, const CDirInfoTree& tree, const CDirInfo* node,
                  CRadialLayout& layout) {
  std::vector<CFileLightSegment>& segments = layout.rings[ring];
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
