// The space explorer's scan of a generated tree on a folder drive beside
// GNU du --apparent-size of the same host folder (the goal: within 2x), and
// one frame of the map of that tree (layout and full render into the map
// image, goal under 100 ms) beside the least a frame must do: one pass over
// the tree that gives every file its span.
//
//   space_scan_bench [files] [rounds] [frames] [picture.png]
//   (500000 files, 3 rounds, 10 frames; the last frame is saved to the
//   picture when one is named, to be looked at)
//
// A frame is built, as the pane does, into the memory of the map's previous
// layout; the first frame of a run fills fresh memory and is shown apart.
#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QEventLoop>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/common/BenchRounds.h"
#include "gui/pages/space/DirInfoTreeBuilder.h"
#include "gui/pages/space/FileLightControl.h"
#include "gui/pages/space/RadialLayout.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace {

// files spread over folders of 1000 (two levels), sizes varying.
void MakeTree(const std::filesystem::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    const std::filesystem::path folder = root / ("g" + std::to_string(i / 20000)) / ("f" + std::to_string(i / 1000));
    if (i % 1000 == 0) std::filesystem::create_directories(folder);
    const std::string file = (folder / ("file" + std::to_string(i) + ".dat")).string();
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) continue;
    if (::ftruncate(fd, (i * 7919) % 65536) != 0) std::perror("ftruncate");
    ::close(fd);
  }
}

// This thread's processor time in seconds: under a loaded machine's
// waiting it says what a frame itself costs.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Every file's span, folder by folder: the raw pass under a layout.
void Spans(const CDirInfo* node, double degreesPerByte, std::vector<double>& spans) {
  for (const CDirInfo* child : node->Children()) Spans(child, degreesPerByte, spans);
  for (const CFileEntry& file : node->Files()) spans.push_back(file.size * degreesPerByte);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int files = argc > 1 ? std::atoi(argv[1]) : 500000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int frame_rounds = argc > 3 ? std::atoi(argv[3]) : 10;
  TestPrefix prefix("space-scan-bench");
  const std::filesystem::path host = prefix.root() / "d";
  std::printf("generating %d files ...\n", files);
  MakeTree(host / "Tree", files);
  if (win::fs::AttachDrive('D', host) != 0) {
    std::fprintf(stderr, "cannot attach the folder drive\n");
    return 1;
  }

  CDirInfoTree tree;
  auto scan = [&] {
    return benchcommon::Time([&] {
      // The GUI thread waits in its event loop as the pane's does: a loop
      // of processEvents with a time limit does not wait, and would spin on
      // a processor the scan needs.
      CDirInfoTreeBuilder builder;
      QEventLoop loop;
      QObject::connect(&builder, &CDirInfoTreeBuilder::Completed, &loop, &QEventLoop::quit);
      if (builder.Start(&tree, "D:\\Tree") != 0) return;
      loop.exec();
    });
  };
  const std::string du = "du -s --apparent-size --block-size=1 '" + (host / "Tree").string() + "' >/dev/null";
  auto baseline = [&] { return benchcommon::Time([&] { (void)std::system(du.c_str()); }); };
  const auto samples = benchcommon::Alternate(rounds, {scan, baseline});

  CFileLightControl control;
  control.resize(800, 800);
  std::vector<double> layouts, renders, processor;
  auto frame = [&] {
    // As the pane does: the map's previous layout is built into again.
    CRadialLayout layout = control.TakeLayout();
    const double before = ThreadSeconds();
    layouts.push_back(benchcommon::Time([&] { BuildRadialLayout(tree, layout); }));
    renders.push_back(benchcommon::Time([&] { control.SetLayout(std::move(layout)); }));
    processor.push_back(ThreadSeconds() - before);
    return layouts.back() + renders.back();
  };
  std::size_t spanCount = 0;
  auto pass = [&] {
    return benchcommon::Time([&] {
      std::vector<double> spans;
      Spans(tree.Root(), 360 / tree.Root()->TotalSize(), spans);
      spanCount += spans.size();
    });
  };
  const auto frameSamples = benchcommon::Alternate(frame_rounds, {frame, pass});
  if (argc > 4 && !control.MapImage().save(argv[4])) std::fprintf(stderr, "cannot save %s\n", argv[4]);

  benchcommon::PrintLoad();
  std::printf("tree: %d files, %.0f bytes\n", files, tree.Root()->TotalSize());
  benchcommon::PrintSamples("scan (builder, folder drive)", samples[0], "s");
  benchcommon::PrintSamples("baseline (du --apparent-size)", samples[1], "s");
  std::printf("ratio scan/du: %.2f (goal within 2)\n",
              benchcommon::Median(samples[0]) / benchcommon::Median(samples[1]));
  benchcommon::PrintSamples("map frame (layout + render)", frameSamples[0], "ms", 1000);
  if (!frameSamples[0].empty())
    std::printf("  the first frame (fresh memory): %.1f ms\n", 1000 * frameSamples[0].front());
  benchcommon::PrintSamples("  of which the layout", layouts, "ms", 1000);
  benchcommon::PrintSamples("  of which the render", renders, "ms", 1000);
  benchcommon::PrintSamples("  its processor time", processor, "ms", 1000);
  benchcommon::PrintSamples("baseline (one pass giving each file its span)", frameSamples[1], "ms", 1000);
  std::printf("ratio frame/pass: %.2f (%zu spans a pass)\n",
              benchcommon::Median(frameSamples[0]) / benchcommon::Median(frameSamples[1]),
              spanCount / std::max<std::size_t>(frameSamples[1].size(), 1));
  std::printf("goal: one frame under 100 ms (median %.1f ms)\n", 1000 * benchcommon::Median(frameSamples[0]));
  return 0;
}
