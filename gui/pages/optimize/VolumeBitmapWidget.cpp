// The optimise pane's cluster map (VolumeBitmapWidget.h).
#include "gui/pages/optimize/VolumeBitmapWidget.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "gui/core/ModelSet.h"
#include "gui/core/OptimizeArea.h"
#include "gui/core/OptimizeStatus.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"
#include "gui/pages/optimize/BitmapColorTable.h"

namespace {

const QColor kGridColor(226, 234, 245);
const QColor kOutlineColor(6, 6, 6);
const QColor kSwatchFrame(142, 172, 206);
const QColor kSwatchShade(174, 189, 206);
const QColor kPlainFrame(192, 192, 192);
const QColor kMissingKind(127, 127, 127);
constexpr int kMinimumWidth = 180;
constexpr int kMinimumHeight = 135;
// Upper half of a cell's low byte. With any of these bits set, the cell is drawn outlined and its
// tool tip reads "Fragmented", unless the cell is selected.
constexpr uint32_t kFragmentedBits = 0xF0;

// Compares the whole value, so a free block that also carries fragmented bits still gets a tip.
bool HidesToolTip(uint32_t value) { return value == 0 || value == BlockFreeSpace || value == BlockNoClusters; }

// Saturation and value are clamped because callers scale them. Hue passes through as it is, since
// Qt uses -1 for colours without a hue and fromHsvF accepts that.
QColor Hsv(double hue, double saturation, double value) {
  return QColor::fromHsvF(static_cast<float>(hue), static_cast<float>(std::clamp(saturation, 0.0, 1.0)),
                          static_cast<float>(std::clamp(value, 0.0, 1.0)));
}

// floor(x) and whether x has no fractional part, for the spreading of the
// spare pixels over columns and rows.
bool SpansOneMore(int position, double spread) {
  // True when the accumulated spare pixels reach the next whole pixel within this column or row.
  // With a spread of 0.4, position 2 runs from 0.8 to 1.2 and is one pixel larger, while position
  // 1 runs from 0.4 to 0.8 and is not.
  const double here = position * spread;
  return here != std::floor(here) && std::ceil(here) == std::floor((position + 1) * spread);
}

}  // namespace

// The map starts as all free blocks and has no canvas yet. The first resize event builds the cell
// images and the canvas; until then SetBlocks and Refresh change only the stored state.
CVolumeBitmapWidget::CVolumeBitmapWidget(const COptimizeWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_parts(parts),
      m_cells(kMapBlocks, BlockFreeSpace) {
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  setFocusPolicy(Qt::NoFocus);
}

CVolumeBitmapWidget::~CVolumeBitmapWidget() = default;

// ---- Drawings ---------------------------------------------------------

QPixmap CVolumeBitmapWidget::MakeCellImage(const QSize& size, const QColor& color, bool outlined) {
  QPixmap image(size);
  // The fill remains visible as a one-pixel border around the cell, because everything below is
  // painted inside `inner`.
  image.fill(kGridColor);
  QPainter painter(&image);
  const QRect inner = QRect(QPoint(0, 0), size).adjusted(1, 1, -1, -1);
  const double hue = color.hsvHueF(), saturation = color.hsvSaturationF(), value = color.valueF();
  if (!outlined) {
    QColor fill = color;
    fill.setAlpha(255);
    painter.fillRect(inner, fill);
    // The lighter band covers only the top of the cell. At a height of 11, `inner` is 9 rows high
    // and loses 6 at the bottom, which leaves a band of 3 rows.
    painter.fillRect(inner.adjusted(0, 0, 0, -(size.height() * 6) / 10),
                     Hsv(hue, saturation * 0.6, std::min(value * 1.2, 1.0)));
    return image;
  }
  // Outlined cells get two nested gradients, a one-pixel ring and the core inside it. For a
  // saturation of 0.8 and a value of 0.6, `dark` has about 0.6 and 0.45, and `ring` about 0.3 and
  // 0.45.
  const QColor dark = Hsv(hue, saturation * 0.75, value * 0.75);
  const QColor ring = Hsv(dark.hsvHueF(), dark.hsvSaturationF() * 0.5, dark.valueF());
  const QColor light = Hsv(hue, saturation * 0.5, value);
  QLinearGradient outer(inner.topLeft(), inner.bottomLeft());
  outer.setColorAt(0, ring);
  outer.setColorAt(1, light);
  painter.fillRect(inner, outer);
  const QRect core = inner.adjusted(1, 1, -1, -1);
  QLinearGradient body(core.topLeft(), core.bottomLeft());
  QColor opaque = color;
  opaque.setAlpha(255);
  body.setColorAt(0, dark);
  body.setColorAt(1, opaque);
  painter.fillRect(core, body);
  return image;
}

QPixmap CVolumeBitmapWidget::MakeFramedCellImage(const QSize& size, const QColor& color, bool outlined) {
  QPixmap image = MakeCellImage(size, color, outlined);
  QPainter painter(&image);
  painter.setPen(outlined ? QColor(0, 0, 0) : kPlainFrame);
  painter.setBrush(Qt::NoBrush);
  // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so it is shrunk to
  // keep the right and bottom edges inside the image.
  painter.drawRect(QRect(QPoint(0, 0), size).adjusted(0, 0, -1, -1));
  return image;
}

QPixmap CVolumeBitmapWidget::MakeLegendSwatch(const QSize& size, const QColor& color) {
  QPixmap image(size);
  image.fill(kSwatchFrame);
  QPainter painter(&image);
  painter.drawPixmap(1, 1, MakeCellImage(size - QSize(2, 2), color, false));
  // The two lines fall on row height - 2 and column width - 2, which are the bottom and right
  // borders of the inset cell image, and leave the outer frame intact.
  const QRect edge = QRect(QPoint(0, 0), size).adjusted(2, 2, -1, -1);
  painter.setPen(kSwatchShade);
  painter.drawLine(edge.bottomLeft(), edge.bottomRight());
  painter.drawLine(edge.topRight(), edge.bottomRight());
  return image;
}

// ---- Geometry ---------------------------------------------------------

int CVolumeBitmapWidget::NormalizeCellValue(uint32_t value) {
  const uint32_t low = value & 0xFF;
  return low < 0x10 ? static_cast<int>(low) : static_cast<int>((low & 0x0F) | kOutlined);
}

// Uses the column count, pitch and spread set by BuildCellImages, so that must have run for the
// current size. The size bits are only added to `flags`; callers start it at 0.
QRect CVolumeBitmapWidget::CellRect(int index, int* flags) const {
  const int column = index % static_cast<int>(m_columns);
  const int row = index / static_cast<int>(m_columns);
  const int left = m_pitchX * column + static_cast<int>(std::floor(column * m_spreadX));
  const int top = m_pitchY * row + static_cast<int>(std::floor(row * m_spreadY));
  QSize size = m_cellSize;
  if (SpansOneMore(column, m_spreadX)) {
    size.rwidth() += 1;
    if (flags) *flags |= kWider;
  }
  if (SpansOneMore(row, m_spreadY)) {
    size.rheight() += 1;
    if (flags) *flags |= kTaller;
  }
  return QRect(QPoint(left, top), size);
}

void CVolumeBitmapWidget::BuildCellImages() {
  m_columns = kColumns;
  const int rows = static_cast<int>((kMapBlocks + m_columns - 1) / m_columns);
  m_pitchX = (width() - 1) / static_cast<int>(m_columns);
  m_pitchY = (height() - 1) / rows;
  // Cells are one pixel larger than the pitch, so neighbours share a border line. With 10 columns
  // and a width of 106, the pitch is 10, the cells are 11 wide and the spread is 0.5; the last
  // cell starts at 94, is widened to 12 and ends exactly at the edge.
  m_cellSize = QSize(m_pitchX + 1, m_pitchY + 1);
  m_spreadX = double(width() - m_pitchX * static_cast<int>(m_columns) - 1) / m_columns;
  m_spreadY = double(height() - m_pitchY * rows - 1) / rows;

  const BitmapColorTable colors(true);
  m_cellImages.fill(QPixmap());
  // Bit 0 of `grow` means wider and bit 1 taller. Shifted left by 5, they have to match kWider and
  // kTaller, which CellRect reports and DrawCell adds to the index.
  const QSize sizes[4] = {m_cellSize, m_cellSize + QSize(1, 0), m_cellSize + QSize(0, 1), m_cellSize + QSize(1, 1)};
  for (int grow = 0; grow < 4; ++grow) {
    for (int kind = 0; kind <= BlockNoClusters; ++kind) {
      // Kind 0 borrows the free-space colour, and a kind without a valid colour is drawn grey.
      const QColor color = colors.ColorOf(kind == 0 ? int(BlockFreeSpace) : kind);
      for (int outlined = 0; outlined < 2; ++outlined)
        m_cellImages[kind | (outlined ? kOutlined : 0) | (grow << 5)] =
            MakeCellImage(sizes[grow], color.isValid() ? color : kMissingKind, outlined != 0);
    }
  }
}

// ---- Drawing ----------------------------------------------------------

void CVolumeBitmapWidget::DrawCell(QPainter& painter, int index, int image) {
  int flags = 0;
  const QRect rect = CellRect(index, &flags);
  const QPixmap& cell = m_cellImages[(image | flags) & 0xFF];
  if (!cell.isNull()) painter.drawPixmap(rect.topLeft(), cell);
}

void CVolumeBitmapWidget::RedrawAll() {
  m_canvas = QImage(size(), QImage::Format_ARGB32_Premultiplied);
  m_canvas.fill(0);
  // Outlines wait until all cells are drawn, because a later cell overlaps the shared border of an
  // earlier one. The inner scope ends the first painter before DrawOutlines opens another on the
  // same canvas.
  std::set<int> outlined;
  {
    QPainter painter(&m_canvas);
    for (int i = 0; i < static_cast<int>(m_cells.size()); ++i) {
      const int image = NormalizeCellValue(m_cells[i]);
      if (image & kOutlined) outlined.insert(i);
      DrawCell(painter, i, image);
    }
  }
  DrawOutlines(outlined);
  // Started only if no timer is running, so repeated redraws never stack timers. BlinkTick stops
  // it once the selection is empty.
  if (!m_selectedCells.empty() && m_blinkTimerId == 0) m_blinkTimerId = startTimer(kBlinkMs);
}

void CVolumeBitmapWidget::DrawOutlines(const std::set<int>& cells) {
  if (cells.empty() || m_canvas.isNull()) return;
  QPainter painter(&m_canvas);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kOutlineColor, 1));
  for (int index : cells) painter.drawRect(CellRect(index).adjusted(0, 0, -1, -1));
}

void CVolumeBitmapWidget::Relayout() {
  BuildCellImages();
  RedrawAll();
}

void CVolumeBitmapWidget::SetBlocks(uint32_t kind, uint32_t start, uint32_t count) {
  // The cells are the model's copy; the same rule keeps a range that runs
  // past the end (or wraps around) from writing beyond it.
  const uint32_t before = start;
  const bool any = StoreMapBlocks(m_cells, kind, start, count);
  if (any && m_laidOut && !m_canvas.isNull()) {
    // Clips the range to the map: with 100 cells, start 95 and count 10, `end` is 100. The
    // subtraction relies on `start` lying inside the map whenever StoreMapBlocks returns true.
    const uint32_t end = before + std::min<uint32_t>(count, static_cast<uint32_t>(m_cells.size()) - before);
    const int image = NormalizeCellValue(kind);
    const int columns = static_cast<int>(m_columns);
    const int cell_count = static_cast<int>(m_cells.size());
    std::set<int> outlined;
    {
      QPainter painter(&m_canvas);
      for (uint32_t i = before; i < end; ++i) {
        const int index = static_cast<int>(i);
        DrawCell(painter, index, image);
        if (image & kOutlined) {
          outlined.insert(index);
          continue;
        }
        // The new image may have covered part of a neighbour's outline.
        const int column = index % columns, row = index / columns;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int c = column + dx, r = row + dy;
            // Without the column check, the left neighbour of a cell in column 0 would be the last
            // cell of the row above. The later test against `cell_count` covers a last row that is
            // not full.
            if (c < 0 || c >= columns || r < 0) continue;
            const int neighbour = r * columns + c;
            if (neighbour < cell_count && (m_cells[neighbour] & kFragmentedBits)) outlined.insert(neighbour);
          }
        }
      }
    }
    DrawOutlines(outlined);
  }
  update();
}

// Copies the current drive's map and found-file cells from the model. With no current drive or no
// entry for it, the previous map stays on show.
void CVolumeBitmapWidget::Refresh() {
  const CModelDefrager* model = m_parts.models.Defrager();
  if (!model || !model->currentDrive) return;
  const DriveEntry* entry = model->FindDrive(*model->currentDrive);
  if (!entry) return;
  m_driveKey = entry->volumeGuid;
  m_cells = entry->clusterMap.blocks;
  m_selectedCells.clear();
  // Cells beyond the map name no block of it.
  for (uint32_t cell : entry->clusterMap.foundFileExtents)
    if (cell < m_cells.size()) m_selectedCells.insert(static_cast<int>(cell));
  m_selectedFileName = WStringToQString(entry->foundFileName);
  if (m_laidOut) {
    Relayout();
    update();
  }
}

void CVolumeBitmapWidget::BlinkTick() {
  if (m_selectedCells.empty()) {
    killTimer(m_blinkTimerId);
    m_blinkTimerId = 0;
    return;
  }
  m_blinkOn = !m_blinkOn;
  if (m_canvas.isNull()) return;
  QPainter painter(&m_canvas);
  for (int index : m_selectedCells) {
    int flags = 0;
    const QRect rect = CellRect(index, &flags);
    const QPixmap& cell = m_cellImages[(NormalizeCellValue(m_cells[index]) | flags) & 0xFF];
    if (cell.isNull()) continue;
    // Only the interior is repainted, so borders and outlines shared with neighbours survive. It
    // is copied afresh from the cached image on each tick, which keeps the shade from building up.
    QPixmap interior = cell.copy(1, 1, rect.width() - 2, rect.height() - 2);
    if (m_blinkOn) {
      QPainter shade(&interior);
      shade.fillRect(interior.rect(), QColor(0, 0, 0, kBlinkAlpha));
    }
    painter.drawPixmap(rect.topLeft() + QPoint(1, 1), interior);
  }
  painter.end();
  update();
}

// ---- Events -----------------------------------------------------------

std::optional<QString> CVolumeBitmapWidget::ToolTipAt(const QPoint& point) const {
  int cell = -1;
  for (int i = 0; i < static_cast<int>(m_cells.size()); ++i) {
    if (CellRect(i).contains(point)) {
      cell = i;
      break;
    }
  }
  const uint32_t value = cell >= 0 ? m_cells[cell] : 0xFFFFFFFFu;
  if (cell >= 0 && HidesToolTip(value)) return std::nullopt;
  if (cell >= 0 && m_selectedCells.count(cell))
    return WStringToQString(TranslateString(*this, "Selected File:\n\n%1")).arg(m_selectedFileName);
  if (cell >= 0 && (value & kFragmentedBits)) return WStringToQString(TranslateString(*this, "Fragmented"));
  return WStringToQString(TranslateString(*this, "Not Fragmented"));
}

bool CVolumeBitmapWidget::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const std::optional<QString> tip = ToolTipAt(help->pos());
  if (!tip) {
    QToolTip::hideText();
  } else {
    QRect bound;
    // Repeats the first-match search of ToolTipAt, so the rectangle belongs to the cell the text
    // describes. Qt hides the tip when the cursor leaves it.
    for (int i = 0; i < static_cast<int>(m_cells.size()); ++i) {
      if (CellRect(i).contains(help->pos())) {
        bound = CellRect(i);
        break;
      }
    }
    QToolTip::showText(help->globalPos(), *tip, this, bound);
  }
  return true;
}

void CVolumeBitmapWidget::timerEvent(QTimerEvent* event) {
  if (event->timerId() == m_blinkTimerId)
    BlinkTick();
  else
    QWidget::timerEvent(event);
}

// Any button press asks the controller to set an empty found file for the shown drive. The
// selection held here is not touched; it changes at the next Refresh.
void CVolumeBitmapWidget::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (m_driveKey.empty()) return;
  m_parts.optimize.SetFoundFile(m_driveKey, {}, std::u16string());
}

void CVolumeBitmapWidget::paintEvent(QPaintEvent* event) {
  if (!m_canvas.isNull()) {
    QPainter painter(this);
    // The canvas has the widget's size, so the same rectangle serves as source and target and only
    // the exposed part is copied.
    painter.drawImage(event->rect(), m_canvas, event->rect());
  }
  QWidget::paintEvent(event);
}

void CVolumeBitmapWidget::resizeEvent(QResizeEvent* event) {
  // Set before anything else so that from now on Refresh and SetBlocks also draw. Each resize
  // rebuilds the images, since their sizes depend on the widget's.
  m_laidOut = true;
  Relayout();
  QWidget::resizeEvent(event);
}

void CVolumeBitmapWidget::contextMenuEvent(QContextMenuEvent* event) { emit OnProperties(event->globalPos()); }
