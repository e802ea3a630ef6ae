// A table of progress rows scrolled through from top to bottom, page by
// page, each page painted: the progress column drawn by ProgressDelegate
// beside the same table drawn by plain QItemDelegate (the baseline), in
// alternating rounds; paint time per painted row, medians and their ratio.
//
//   progress_delegate_bench [rows] [rounds]     (10000 rows, 3 rounds)
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemDelegate>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <cstdio>
#include <cstdlib>

#include "bench/common/BenchRounds.h"
#include "gui/foundation/ProgressDelegate.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"

namespace {

// Counts the rows painted in the progress column.
template <class Delegate>
class CCounting : public Delegate {
 public:
  using Delegate::Delegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() == 1) ++painted;
    Delegate::paint(painter, option, index);
  }
  mutable long painted = 0;
};

void Fill(QStandardItemModel& model, int rows) {
  model.setColumnCount(2);
  model.setRowCount(rows);
  for (int row = 0; row < rows; ++row) {
    model.setData(model.index(row, 0), QStringLiteral("C:\\Users\\someone\\Documents\\file %1.doc").arg(row));
    const int percent = (row * 37) % 101;
    model.setData(model.index(row, 1), QStringLiteral("%1 %").arg(percent));
    model.setData(model.index(row, 1), percent, Qt::UserRole);
  }
}

// Seconds per painted row for one pass from the top to the bottom.
template <class Delegate>
double ScrollThrough(QTableView& view, Delegate& delegate) {
  view.setItemDelegate(&delegate);
  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(0);
  delegate.painted = 0;
  const double seconds = benchcommon::Time([&] {
    for (int value = 0;; value += bar->pageStep()) {
      bar->setValue(value);
      view.viewport()->repaint();
      if (value >= bar->maximum()) break;
    }
  });
  view.setItemDelegate(nullptr);
  return delegate.painted ? seconds / static_cast<double>(delegate.painted) : 0;
}

// Seconds per cell for painting every row's progress cell straight into a
// picture: the delegate's own cost, without the view around it.
double PaintCells(const QAbstractItemDelegate& delegate, const QStandardItemModel& model) {
  QImage image(220, 24, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  QStyleOptionViewItem option;
  option.rect = image.rect();
  const double seconds = benchcommon::Time([&] {
    for (int row = 0; row < model.rowCount(); ++row) delegate.paint(&painter, option, model.index(row, 1));
  });
  return seconds / model.rowCount();
}

// The same cells with the three pictures read from the resources for every
// cell, as a delegate without kept pictures would.
double PaintCellsLoadingPictures(const QStandardItemModel& model) {
  QImage image(220, 24, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  const QRect cell = image.rect();
  const double seconds = benchcommon::Time([&] {
    for (int row = 0; row < model.rowCount(); ++row) {
      const QModelIndex index = model.index(row, 1);
      const QPixmap full = LoadSkinPixmap(QStringLiteral("progress-bar-100.png"));
      const QPixmap empty = LoadSkinPixmap(QStringLiteral("progress-bar-0.png"));
      const QPixmap frame = LoadSkinPixmap(QStringLiteral("progress-bar-frame.png"));
      painter.drawText(cell, Qt::AlignRight | Qt::AlignVCenter, index.data().toString());
      DrawPixmapProgressBar(&painter, QRect(2, 1, static_cast<int>(cell.width() / 1.5 - 4), cell.height() - 2),
                            QSize(3, 4), frame, empty, full, index.data(Qt::UserRole).toDouble() / 100);
    }
  });
  return seconds / model.rowCount();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  SetCurrentSkin(MakeSkin(0));

  QStandardItemModel model;
  Fill(model, rows);
  QTableView view;
  view.setModel(&model);
  view.horizontalHeader()->resizeSection(0, 300);
  view.horizontalHeader()->resizeSection(1, 220);
  view.resize(600, 400);
  view.show();
  QApplication::processEvents();

  CCounting<QItemDelegate> plain;
  CCounting<ProgressDelegate> progress;
  progress.SetImageBaseName(QStringLiteral("progress-bar"));
  progress.AddColumn(1);

  std::printf("%d rows, %d rounds, window %dx%d\n", rows, rounds, view.width(), view.height());
  benchcommon::PrintLoad();
  const auto samples = benchcommon::Alternate(
      rounds, {[&] { return ScrollThrough(view, plain); }, [&] { return ScrollThrough(view, progress); }});
  std::printf("rows painted per pass: %ld\n", progress.painted);
  benchcommon::PrintSamples("QItemDelegate (baseline)", samples[0], "us/row", 1e6);
  benchcommon::PrintSamples("ProgressDelegate", samples[1], "us/row", 1e6);
  const double baseline = benchcommon::Median(samples[0]);
  std::printf("ratio ProgressDelegate / QItemDelegate: %.2f\n",
              baseline > 0 ? benchcommon::Median(samples[1]) / baseline : 0.0);

  std::printf("\nthe progress cells alone, painted into a picture:\n");
  const auto cells = benchcommon::Alternate(
      rounds, {[&] { return PaintCells(plain, model); }, [&] { return PaintCells(progress, model); },
               [&] { return PaintCellsLoadingPictures(model); }});
  benchcommon::PrintSamples("QItemDelegate (baseline)", cells[0], "us/row", 1e6);
  benchcommon::PrintSamples("ProgressDelegate", cells[1], "us/row", 1e6);
  benchcommon::PrintSamples("pictures loaded for every cell", cells[2], "us/row", 1e6);
  const double cell_baseline = benchcommon::Median(cells[0]);
  if (cell_baseline > 0)
    std::printf("ratio ProgressDelegate / QItemDelegate: %.2f; loading for every cell / QItemDelegate: %.2f\n",
                benchcommon::Median(cells[1]) / cell_baseline, benchcommon::Median(cells[2]) / cell_baseline);
  return 0;
}
