// CVolumeBitmapWidget: the drive map of the optimise pane. The current
// drive's 3600 map blocks as a grid of 100 x 36 cells, each in its kind's
// colour (BitmapColorTable.h), flat with a light top band, or shaded and
// outlined when the block holds fragmented files. The cells of a file the
// user located through the legend blink once a second.
//
// Everything is drawn into one canvas image; painting only copies from it.
// Cell images are made once per layout for every (kind, outlined, one pixel
// wider, one pixel taller) combination, so a map-block update redraws just
// its cells and the outlines next to them. GUI thread only.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/translation/Translatable.h"
#include "gui/pages/optimize/OptimizeWidgetParts.h"

class CVolumeBitmapWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // The number of blocks of a drive's map.
  static constexpr uint32_t kMapBlocks = 3600;
  static constexpr uint32_t kColumns = 100;
  // Cell-image index bits besides the kind (0..15).
  static constexpr int kOutlined = 0x10;
  static constexpr int kWider = 0x20;
  static constexpr int kTaller = 0x40;
  static constexpr int kBlinkMs = 1000;
  static constexpr int kBlinkAlpha = 96;

  explicit CVolumeBitmapWidget(const COptimizeWidgetParts& parts, QWidget* parent = nullptr,
                               Qt::WindowFlags flags = {});
  ~CVolumeBitmapWidget() override;

  // Takes the current drive's map, selected cells and file from the
  // optimisation model and, once laid out, redraws everything. Without a
  // current drive or its entry nothing changes.
  void Refresh();
  // Writes `kind` into `count` cells from `start` and redraws them. Cells
  // beyond the map are ignored, so a range is clipped to it.
  void SetBlocks(uint32_t kind, uint32_t start, uint32_t count);
  void Relayout();
  // Draws every cell and outline into the canvas again.
  void RedrawAll();

  // The cell's rectangle in widget coordinates; ORs kWider and kTaller into
  // `flags` (when given) for a cell one pixel wider or taller.
  QRect CellRect(int index, int* flags = nullptr) const;
  static int NormalizeCellValue(uint32_t value);

  // The tip for the cell under `point`; none when the tip is to be hidden.
  std::optional<QString> ToolTipAt(const QPoint& point) const;

  // The map's drawings, shared with the legend and the colour dialog.
  static QPixmap MakeCellImage(const QSize& size, const QColor& color, bool outlined);
  static QPixmap MakeFramedCellImage(const QSize& size, const QColor& color, bool outlined);
  static QPixmap MakeLegendSwatch(const QSize& size, const QColor& color);

  const std::vector<uint32_t>& Cells() const { return m_cells; }
  const std::set<int>& SelectedCells() const { return m_selectedCells; }
  const QString& SelectedFileName() const { return m_selectedFileName; }
  const std::u16string& DriveKey() const { return m_driveKey; }
  const QImage& Canvas() const { return m_canvas; }
  QSize CellSize() const { return m_cellSize; }
  bool IsBlinkOn() const { return m_blinkOn; }
  int BlinkTimerId() const { return m_blinkTimerId; }

 signals:
  // The context-menu gesture, at its global position.
  void OnProperties(const QPoint& global_position);

 protected:
  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildCellImages();
  void DrawOutlines(const std::set<int>& cells);
  void DrawCell(QPainter& painter, int index, int image);
  void BlinkTick();

  COptimizeWidgetParts m_parts;
  std::vector<uint32_t> m_cells;
  bool m_laidOut = false;
  bool m_blinkOn = false;
  int m_blinkTimerId = 0;
  QString m_selectedFileName;
  std::set<int> m_selectedCells;
  std::array<QPixmap, 256> m_cellImages;
  uint32_t m_columns = kColumns;
  QSize m_cellSize;
  QImage m_canvas;
  std::u16string m_driveKey;

  // Geometry of the last layout (see CellRect).
  int m_pitchX = 0;
  int m_pitchY = 0;
  double m_spreadX = 0;
  double m_spreadY = 0;
};
