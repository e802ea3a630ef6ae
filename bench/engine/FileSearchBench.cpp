// The pass's file searches (the first files that fit a window, the filler
// with the fewest failed moves) over a synthetic volume model of 100,000,
// 300,000 and 1,000,000 files, as a consolidation asks them: one window per
// four files, the chosen files done after each window. Beside each figure:
// a plain linear pass over the same list in the same run, and the ratio; the
// ratio stays about the same as the list grows when the searches scale with
// it. For reference, the plain scans of the list answer the same windows on
// small lists (they grow with files x windows).
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/base/FileKinds.h"
#include "engine/operations/FileSizeIndex.h"
#include "engine/volume/DiskMap.h"
#include "engine/volume/Volume.h"

namespace {

using Clock = std::chrono::steady_clock;

class CNoStatistics : public IVolumeStatistics {
 public:
  void Begin(const std::u16string&, const std::u16string&, const std::u16string&, const std::u16string&, std::uint64_t,
             std::uint32_t, const std::u16string&) override {}
  void Reset() override {}
  void AddFile(HANDLE, HANDLE, const VolumeInfoRecord*, const CFileOb&, std::uint32_t) override {}
  void AddSize(std::uint32_t, std::uint64_t) override {}
  void SetFreeSpace(const FreeSpaceFigures&, bool) override {}
  void SetPageFile(double, std::int32_t) override {}
};

struct Model {
  CDiskMap map;
  CNoStatistics statistics;
  CVolume volume{map, statistics};
  CVarLenArray<CFileOb*> list;

  explicit Model(std::uint32_t files) {
    volume.InitWithoutVolume(u"NTFS", 1);
    std::mt19937 rng(files);
    volume.GetFiles().Init(files);
    list.Init(files);
    for (std::uint32_t i = 0; i < files; ++i) {
      CFileOb record;
      record.SetKind(kKindRarelyModified + rng() % 3);
      record.SetAllocatedClusters(1 + rng() % 256);
      record.SetFragments(rng() % 3 == 0 ? 2 : 1);
      CFileOb* stored = volume.GetFiles().Add(record);
      if (stored == nullptr || list.Add(stored) == nullptr) std::abort();
    }
  }
  void Reset() {
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) (*list.GetAt(i))->SetSkipped(false);
  }
};

// One consolidation's searches; `indexed` picks the index or the scans.
double RunPass(Model& model, bool indexed, std::uint64_t* chosen) {
  model.Reset();
  std::mt19937 rng(11);
  const std::uint32_t windows = model.list.GetCount() / 4;
  const auto start = Clock::now();
  CFileSizeIndex index(model.volume, model.list);
  std::vector<std::uint32_t> positions;
  *chosen = 0;
  for (std::uint32_t w = 0; w < windows; ++w) {
    const std::uint64_t gap = 1 + rng() % 600;
    positions.clear();
    std::uint64_t sum = 0;
    if (indexed) {
      index.SelectForGap(gap, false, positions, sum);
    } else {
      CFileSizeIndex::ScanForGap(model.volume, model.list, gap, false, positions, sum);
    }
    if (positions.empty()) {
      const std::uint64_t filler =
          indexed ? index.PickFiller(gap * 4) : CFileSizeIndex::ScanForFiller(model.list, gap * 4);
      if (filler != CFileSizeIndex::kNone) positions.push_back(static_cast<std::uint32_t>(filler));
    }
    for (std::uint32_t at : positions) {
      CFileOb* file = *model.list.GetAt(at);
      file->SetSkipped(true);
      if (indexed) index.NoteChanged(file);
      ++*chosen;
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The baseline: one plain pass over the list, reading what the searches read.
double LinearPass(Model& model, std::uint64_t* sink) {
  const auto start = Clock::now();
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < model.list.GetCount(); ++i) {
    const CFileOb& file = **model.list.GetAt(i);
    sum += CFileSizeIndex::GapSize(model.volume, file, false) + file.GetMoveAttempts();
  }
  *sink += sum;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::uint64_t sink = 0;
  std::printf("%10s %12s %14s %8s %14s\n", "files", "pass ms", "linear ms", "ratio", "pass ns/file");
  for (std::uint32_t files : {100000u, 300000u, 1000000u}) {
    Model model(files);
    std::uint64_t chosen = 0;
    const double pass = RunPass(model, true, &chosen);
    double linear = 0;
    for (int i = 0; i < 5; ++i) linear += LinearPass(model, &sink);
    linear /= 5;
    std::printf("%10u %12.1f %14.3f %8.1f %14.1f\n", files, pass, linear, pass / linear, pass * 1e6 / files);
    sink += chosen;
  }
  std::printf("\nplain scans of the list for the same windows (reference):\n");
  std::printf("%10s %12s %12s %8s\n", "files", "scan ms", "index ms", "ratio");
  for (std::uint32_t files : {10000u, 30000u}) {
    Model model(files);
    std::uint64_t scanChosen = 0, indexChosen = 0;
    const double scan = RunPass(model, false, &scanChosen);
    const double index = RunPass(model, true, &indexChosen);
    std::printf("%10u %12.1f %12.1f %8.1f%s\n", files, scan, index, scan / index,
                scanChosen == indexChosen ? "" : "  (different choices!)");
  }
  return sink == 42 ? 1 : 0;
}
