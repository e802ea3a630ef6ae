// The optimise pane's drive table under the engine's stream of status
// updates: 26 drives, each update changing one drive's progress, announcing
// the Status column (flags 0x6004) and reading every cell's text as a
// repaint does. The table model with its row cache and without it (every
// cell walking the drive map from its start), beside a plain
// QStandardItemModel holding the same texts (the raw operation: an item
// set and the texts read back).
//
//   optimize_table_bench [updates] [rounds]     (2000 updates, 7 rounds)
#include <QApplication>
#include <QStandardItemModel>
#include <cstdio>
#include <cstdlib>

#include "bench/common/BenchRounds.h"
#include "gui/core/ModelSet.h"
#include "gui/pages/optimize/OptimizeTableModel.h"

namespace {

constexpr int kDrives = 26;

// Every cell's display text, as a repaint of the whole table reads it.
size_t ReadAll(const QAbstractItemModel& model) {
  size_t characters = 0;
  for (int row = 0; row < model.rowCount(); ++row)
    for (int column = 0; column < model.columnCount(); ++column)
      characters += model.index(row, column).data(Qt::DisplayRole).toString().size();
  return characters;
}

}  // namespace

int main(int argc, char** argv) {
  const int updates = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);

  CModelSet models;
  auto& drives = models.Defrager()->drives;
  for (int i = 0; i < kDrives; ++i) {
    DriveEntry entry;
    entry.Name = std::u16string(1, char16_t(u'A' + i)) + u":\\";
    entry.volumeGuid = u"\\\\?\\Volume{" + std::u16string(1, char16_t(u'a' + i)) + u"}";
    entry.EngineFileSystem = i % 2 ? QStringLiteral("NTFS") : QStringLiteral("FAT32");
    entry.SizeMB = 1000.0 * (i + 1);
    entry.fragmentation = i * 1.5;
    entry.LastRun = 45000 + i;
    entry.activity = ActivityAnalyzing;
    entry.statusText.Set(QStringLiteral("Analyzing"), 0);
    drives[entry.volumeGuid] = entry;
  }
  COptimizeTableModel cached(&models), walking(&models);
  walking.UseRowCache(false);

  QStandardItemModel plain(kDrives, COptimizeTableModel::ColumnCount);
  for (int row = 0; row < kDrives; ++row)
    for (int column = 0; column < COptimizeTableModel::ColumnCount; ++column)
      plain.setItem(row, column, new QStandardItem(cached.index(row, column).data().toString()));

  size_t read = 0;
  auto stream = [&](COptimizeTableModel& model) {
    return benchcommon::Time([&] {
      for (int update = 0; update < updates; ++update) {
        DriveEntry& drive = std::next(drives.begin(), update % kDrives)->second;
        drive.statusText.Set(QStringLiteral("Analyzing"), update % 100);
        model.RefreshColumns(0x6004);
        read += ReadAll(model);
      }
    });
  };
  auto baseline = [&] {
    return benchcommon::Time([&] {
      for (int update = 0; update < updates; ++update) {
        plain.item(update % kDrives, COptimizeTableModel::ColumnStatus)
            ->setText(QStringLiteral("Analyzing %1%").arg(update % 100));
        read += ReadAll(plain);
      }
    });
  };
  const auto samples =
      benchcommon::Alternate(rounds, {[&] { return stream(cached); }, [&] { return stream(walking); }, baseline});
  std::printf("drive table of %d drives, %d status updates (%zu characters read)\n", kDrives, updates, read);
  benchcommon::PrintSamples("table model, row cache", samples[0], "ms", 1000);
  benchcommon::PrintSamples("table model, map walk per cell", samples[1], "ms", 1000);
  benchcommon::PrintSamples("QStandardItemModel, same texts", samples[2], "ms", 1000);
  std::printf("ratio row cache / plain model: %.2f\n",
              benchcommon::Median(samples[0]) / benchcommon::Median(samples[2]));
  std::printf("ratio map walk / row cache: %.2f\n", benchcommon::Median(samples[1]) / benchcommon::Median(samples[0]));
  benchcommon::PrintLoad();
  return 0;
}
