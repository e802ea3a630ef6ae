// The cluster map's repaint under a real run's stream of map-block records:
// the stream of a defragmentation of a fragmented FAT32 image, recorded
// from the engine client, replayed through CVolumeBitmapWidget::SetBlocks
// (only the cells given and their neighbours' outlines are drawn) beside
// the same stream with a full redraw of all 3600 cells per record.
//
//   cluster_map_bench [rounds]     (9 rounds)
#include <QApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ModelSet.h"
#include "gui/pages/optimize/VolumeBitmapWidget.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/RecordingController.h"
#include "gui/testsupport/RecordingOptimizeController.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace {

using Record = std::tuple<uint32_t, uint32_t, uint32_t>;

// The records of one defragmentation of the image drive H:.
std::vector<Record> RecordRun(CNq2EngineInterface& engine) {
  std::vector<Record> records;
  std::list<std::u16string> volumes;
  std::u16string volume;
  if (SUCCEEDED(engine.GetVolumeGuids(&volumes)))
    for (const std::u16string& v : volumes) {
      std::u16string name;
      if (SUCCEEDED(engine.GetDriveDisplayName(v, &name)) && name.rfind(u"H:", 0) == 0) volume = v;
    }
  if (volume.empty()) return records;
  // Waits in an event loop: a processEvents loop with a time limit does not
  // wait for events, and its spinning takes a core from the engine.
  QEventLoop loop;
  QObject::connect(&engine, &CNq2EngineInterface::BitmapUpdated, &loop,
                   [&](std::u16string v, uint kind, uint first, uint count) {
                     if (v == volume) records.emplace_back(kind, first, count);
                   });
  QObject::connect(&engine, &CNq2EngineInterface::OpCompleted, &loop, [&](std::u16string v) {
    if (v == volume) loop.quit();
  });
  if (FAILED(engine.DefragOnlineDefragOnly(volume))) return {};
  QTimer::singleShot(600000, &loop, &QEventLoop::quit);
  loop.exec();
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  CGuiTestMachine machine("cluster-map-bench");
  if (const std::string failed = machine.Start(); !failed.empty()) {
    std::fprintf(stderr, "no test machine: %s\n", failed.c_str());
    return 1;
  }
  const std::filesystem::path images = machine.Prefix() / "images";
  if (RunProgram("/bin/bash", {SourceFile("gui/pages/optimize/tests/MakeFragmentedImages.sh"), images.string()}) != 0 ||
      win::fs::AttachDrive('H', images / "h.img") != 0) {
    std::fprintf(stderr, "cannot make the image\n");
    return 1;
  }
  CNq2EngineInterface engine;
  if (FAILED(engine.Init(u"", u"", u"", u""))) {
    std::fprintf(stderr, "the engine cannot be reached\n");
    return 1;
  }
  const std::vector<Record> records = RecordRun(engine);
  if (records.empty()) {
    std::fprintf(stderr, "the run gave no map blocks\n");
    return 1;
  }
  std::printf("%zu map-block records of a real run\n", records.size());

  // The map is only fed blocks here: what it is handed stays untouched.
  CModelSet models;
  CRecordingOptimizeController optimize;
  CRecordingController controller;
  QSettings settings(QString::fromStdString((machine.Prefix() / "bench.ini").string()), QSettings::IniFormat);
  CVolumeBitmapWidget map({optimize, controller, models, settings, {}});
  map.resize(1001, 361);
  map.show();
  map.Relayout();
  auto replay = [&](bool full) {
    return benchcommon::Time([&] {
      for (const auto& [kind, first, count] : records) {
        map.SetBlocks(kind, first, count);
        if (full) map.RedrawAll();
      }
    });
  };
  const auto samples = benchcommon::Alternate(rounds, {[&] { return replay(false); }, [&] { return replay(true); }});
  benchcommon::PrintLoad();
  const double per = 1e6 / double(records.size());
  benchcommon::PrintSamples("SetBlocks per record", samples[0], "us", per);
  benchcommon::PrintSamples("full redraw per record (baseline)", samples[1], "us", per);
  const double ours = benchcommon::Median(samples[0]), theirs = benchcommon::Median(samples[1]);
  std::printf("ratio %.3f\n", theirs > 0 ? ours / theirs : 0);
  return 0;
}
