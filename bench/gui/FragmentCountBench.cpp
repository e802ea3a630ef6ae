// The Defragment Selected Files tree on a folder of many files of an image
// drive: with counts asked of the engine asynchronously, the time until the
// folder's rows can be painted and until every count has come in, beside
// the raw operation the synchronous design waited for before the folder
// opened: one engine count after the other, each through the worker.
// Against the real engine of a test machine.
//
//   fragment_count_bench [files] [rounds]     (5000 files, 3 rounds)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "gui/pages/drive/FragDirModel.h"
#include "gui/pages/drive/tests/DriveSettingsTestMachine.h"
#include "tests/support/include/TestSupport.h"

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  CDriveSettingsTestMachine machine;
  if (const std::string failed = machine.Start(); !failed.empty()) {
    std::fprintf(stderr, "test machine: %s\n", failed.c_str());
    return 1;
  }
  // The files, one cluster each, into H:\MANY with one mcopy.
  const std::filesystem::path source = machine.Machine().Prefix() / "bench-files";
  std::filesystem::create_directories(source);
  std::vector<std::string> copy = {"-i", machine.Image('H').string()};
  for (int i = 0; i < files; ++i) {
    const std::filesystem::path file = source / ("B" + std::to_string(100000 + i) + ".TXT");
    std::ofstream(file) << i;
    copy.push_back(file.string());
  }
  copy.push_back("::/MANY/");
  if (RunProgram("/usr/bin/mmd", {"-i", machine.Image('H').string(), "::/MANY"}) != 0 ||
      RunProgram("/usr/bin/mcopy", copy) != 0) {
    std::fprintf(stderr, "writing the files failed\n");
    return 1;
  }
  const QString folder = QStringLiteral("H:\\MANY");
  auto counter = EngineFragmentCounter(&machine.Engine());
  double first_rows = 0;
  auto asynchronous = [&] {
    return benchcommon::Time([&] {
      QElapsedTimer clock;
      clock.start();
      CFragDirModel model({QStringLiteral("H:\\")}, counter);
      int known = 0;
      // An event loop waits for the counts; a processEvents loop would spin.
      QEventLoop loop;
      QObject::connect(&model, &CFragDirModel::FragmentCountKnown, &loop, [&] {
        if (++known >= files) loop.quit();
      });
      const QModelIndex index = model.IndexOfPath(folder);
      for (int row = 0; row < model.rowCount(index); ++row)
        model.index(row, CFragDirModel::ColumnFragments, index).data();  // as a paint asks
      first_rows = clock.nsecsElapsed() / 1e9;
      if (known < files) loop.exec();
    });
  };
  auto synchronous = [&] {
    return benchcommon::Time([&] {
      CFragmentCountWorker worker(counter);
      worker.Start();
      for (int i = 0; i < files; ++i)
        worker.Request((folder + QStringLiteral("\\B%1.TXT").arg(100000 + i)).toStdU16String());
    });
  };
  const auto samples = benchcommon::Alternate(rounds, {asynchronous, synchronous});
  std::printf("folder of %d files on a FAT32 image\n", files);
  std::printf("asynchronous: first rows ready after %.1f ms (last round)\n", first_rows * 1000);
  benchcommon::PrintSamples("asynchronous: all counts in", samples[0], "ms", 1000);
  benchcommon::PrintSamples("synchronous counts before the folder opens (baseline)", samples[1], "ms", 1000);
  std::printf("ratio synchronous wait before the rows / asynchronous first rows: %.1f\n",
              benchcommon::Median(samples[1]) / (first_rows > 0 ? first_rows : 1e-9));
  std::printf("ratio all counts asynchronous / synchronous: %.2f\n",
              benchcommon::Median(samples[0]) / benchcommon::Median(samples[1]));
  benchcommon::PrintLoad();
  return 0;
}
