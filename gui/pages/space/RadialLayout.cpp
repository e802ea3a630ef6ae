#include "RadialLayout.h"

#include <cstring>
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

// Orders a ring by decreasing span, equal spans in layout order. A crowded
// ring holds a segment per file, so the spans are ordered by a radix sort
// (stable, a few linear passes) rather than by comparisons: a span is not
// negative, so its bits order as an unsigned number, and their complement
// orders decreasingly. The scratch memory is kept for the next build.
void SortBySpan(std::vector<CFileLightSegment>& ring, std::vector<CFileLightSegment>& spare,
                CLayoutScratch& scratch) {
  const std::size_t count = ring.size();
  if (count < 2) return;
  constexpr int kBits = 11;
  constexpr int kDigits = (64 + kBits - 1) / kBits;
  constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
  auto& keys = scratch.keys;
  auto& order = scratch.order;
  keys.resize(count);
  order.resize(count);
  scratch.keysSwap.resize(count);
  scratch.orderSwap.resize(count);
  std::vector<std::uint32_t> histogram(kDigits << kBits);
  for (std::size_t i = 0; i < count; ++i) {
    // +0.0 for a span of 0 whatever its sign, so that all of them tie.
    const double span = ring[i].spanAngle > 0 ? ring[i].spanAngle : 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &span, sizeof bits);
    keys[i] = ~bits;
    order[i] = static_cast<std::uint32_t>(i);
    for (int digit = 0; digit < kDigits; ++digit) ++histogram[(digit << kBits) + ((keys[i] >> (digit * kBits)) & kMask)];
  }
  for (int digit = 0; digit < kDigits; ++digit) {
    std::uint32_t* counts = &histogram[digit << kBits];
    // A digit that is the same in every key moves nothing.
    if (counts[(keys[0] >> (digit * kBits)) & kMask] == count) continue;
    std::uint32_t sum = 0;
    for (std::size_t bucket = 0; bucket <= kMask; ++bucket) sum += std::exchange(counts[bucket], sum);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t at = counts[(keys[i] >> (digit * kBits)) & kMask]++;
      scratch.keysSwap[at] = keys[i];
      scratch.orderSwap[at] = order[i];
    }
    keys.swap(scratch.keysSwap);
    order.swap(scratch.orderSwap);
  }
  // The segments are gathered in that order into the ring's spare list,
  // which then swaps places with the ring: each ring keeps its own spare,
  // so that the next build into this layout finds both at their size.
  spare.clear();
  spare.reserve(count);
  for (std::uint32_t at : order) spare.push_back(ring[at]);
  ring.swap(spare);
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
  layout.scratch.spares.resize(CRadialLayout::kRings);
  for (int ring = 0; ring < CRadialLayout::kRings; ++ring)
    SortBySpan(layout.rings[ring], layout.scratch.spares[ring], layout.scratch);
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
