#include "gui/pages/space/RadialLayout.h"

#include <cstdint>
#include <cstring>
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

// The spans of every ring's segments in layout order, as LayOutFolder will
// give them, each as the key that orders them (see PlaceBySpan).
void SpanKeys(int ring, const CDirInfo* node, double degreesPerByte, CLayoutScratch& scratch) {
  auto key = [&](double size) {
    // +0.0 for a span of 0 whatever its sign, so that all of them tie.
    const double span = size * degreesPerByte > 0 ? size * degreesPerByte : 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &span, sizeof bits);
    scratch.keys[scratch.next[ring]++] = ~bits;
  };
  for (const CDirInfo* child : node->Children()) {
    key(child->TotalSize());
    if (ring < CRadialLayout::kRings - 1) SpanKeys(ring + 1, child, degreesPerByte, scratch);
  }
  for (const CFileEntry& file : node->Files()) key(file.size);
}

// Works out where each segment of a ring goes in the ring ordered by
// decreasing span, equal spans in layout order: places[i] for the i-th
// segment laid out. A crowded ring holds a segment per file, so the keys
// are ordered by a radix sort (stable, a few linear passes) rather than by
// comparisons: a span is not negative, so its bits order as an unsigned
// number, and their complement orders decreasingly. Laying the segments
// out straight into their places needs no second copy of the ring.
void PlaceBySpan(const std::uint64_t* ringKeys, std::size_t count, std::vector<std::uint32_t>& places,
                 CLayoutScratch& scratch) {
  places.resize(count);
  if (count == 0) return;
  constexpr int kBits = 11;
  constexpr int kDigits = (64 + kBits - 1) / kBits;
  constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
  auto& keys = scratch.sortKeys;
  auto& order = scratch.order;
  keys.assign(ringKeys, ringKeys + count);
  order.resize(count);
  scratch.keysSwap.resize(count);
  scratch.orderSwap.resize(count);
  std::vector<std::uint32_t> histogram(kDigits << kBits);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = static_cast<std::uint32_t>(i);
    for (int digit = 0; digit < kDigits; ++digit)
      ++histogram[(digit << kBits) + ((keys[i] >> (digit * kBits)) & kMask)];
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
  for (std::size_t at = 0; at < count; ++at) places[order[at]] = static_cast<std::uint32_t>(at);
}

}  // namespace

void BuildRadialLayout(const CDirInfoTree& tree, CRadialLayout& layout) {
  layout.Clear();
  const CDirInfo* root = tree.Root();
  const double total = root->TotalSize();
  if (total == 0) return;
  layout.rootName = QString::fromStdU16String(root->Name());
  layout.totalSize = total;
  const double degreesPerByte = 360 / total;
  std::size_t counts[CRadialLayout::kRings] = {};
  CountSegments(0, root, counts);
  // Every ring's keys in one list, ring after ring; `next` counts where the
  // next key (and later the next segment) of each ring goes.
  CLayoutScratch& scratch = layout.scratch;
  std::size_t all = 0;
  scratch.next.assign(CRadialLayout::kRings, 0);
  for (int ring = 0; ring < CRadialLayout::kRings; ++ring) {
    scratch.next[ring] = all;
    all += counts[ring];
  }
  scratch.keys.resize(all);
  SpanKeys(0, root, degreesPerByte, scratch);
  scratch.places.resize(CRadialLayout::kRings);
  std::size_t first = 0;
  for (int ring = 0; ring < CRadialLayout::kRings; ++ring) {
    PlaceBySpan(scratch.keys.data() + first, counts[ring], scratch.places[ring], scratch);
    first += counts[ring];
    layout.rings[ring].resize(counts[ring]);
    scratch.next[ring] = 0;
  }
  LayOutFolder(0, 0, degreesPerByte, tree, root, layout);
  scratch.next.clear();
}

void LayOutFolder(int ring, double start, double degreesPerByte, const CDirInfoTree& tree, const CDirInfo* node,
                  CRadialLayout& layout) {
  std::vector<CFileLightSegment>& segments = layout.rings[ring];
  double angle = start;
  // Each segment goes to its place in the ring ordered by span where
  // BuildRadialLayout worked the places out, else after the last.
  CLayoutScratch& scratch = layout.scratch;
  const bool placed = static_cast<std::size_t>(ring) < scratch.next.size();
  auto place = [&](qint32 kind, double size, const CDirInfo* folder, qint32 file) {
    CFileLightSegment& segment =
        placed ? segments[scratch.places[ring][scratch.next[ring]++]] : segments.emplace_back();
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
