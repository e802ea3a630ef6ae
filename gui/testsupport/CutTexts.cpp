#include "gui/testsupport/CutTexts.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>

namespace {

QHeaderView* HeaderOf(const QAbstractItemView* view) {
  if (const auto* table = qobject_cast<const QTableView*>(view)) return table->horizontalHeader();
  if (const auto* tree = qobject_cast<const QTreeView*>(view)) return tree->header();
  return nullptr;
}

// The section as the header has the style draw it, `width` pixels wide.
QStyleOptionHeaderV2 HeaderOption(const QHeaderView* header, int column, const QString& text, int width) {
  QStyleOptionHeaderV2 option;
  option.initFrom(header);
  option.state |= QStyle::State_Horizontal | QStyle::State_Raised;
  option.orientation = Qt::Horizontal;
  option.section = column;
  option.text = text;
  const QVariant alignment = header->model()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole);
  option.textAlignment = alignment.isValid() ? Qt::Alignment(alignment.toInt()) : header->defaultAlignment();
  option.iconAlignment = Qt::AlignVCenter;
  option.textElideMode = header->textElideMode();
  option.rect = QRect(0, 0, width, header->height());
  if (header->isSortIndicatorShown() && header->sortIndicatorSection() == column)
    option.sortIndicator =
        header->sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
  return option;
}

// The label's room in the section as the style lays it out: its margins or
// the style sheet's padding taken off, and the sort arrow's room when the
// section shows it.
QRect HeaderLabel(const QHeaderView* header, int column, const QString& text) {
  const QStyleOptionHeaderV2 option = HeaderOption(header, column, text, header->sectionSize(column));
  QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
  // A style sheet's arrow is drawn over the label's end rather than beside
  // it: the text has only the room before the arrow.
  if (option.sortIndicator != QStyleOptionHeader::None) {
    const QRect arrow = header->style()->subElementRect(QStyle::SE_HeaderArrow, &option, header);
    if (arrow.isValid() && arrow.left() > label.left() && arrow.left() <= label.right())
      label.setRight(arrow.left() - 1);
  }
  return label;
}

// How many pixels across the style draws of the section's text in a
// section `width` wide: the section drawn with its text and without, and
// the columns where the two differ counted from the first to the last.
// Read from the drawing, so that whatever a style keeps back for its own
// parts (a sort arrow's place, a sheet's padding) counts as Qt draws it.
int DrawnTextWidth(const QHeaderView* header, int column, const QString& text, int width) {
  const auto draw = [&](const QString& shown) {
    QStyleOptionHeaderV2 option = HeaderOption(header, column, shown, width);
    // From the left, so that the text lies on the same pixels however wide
    // the section: centred, its edges would blur differently.
    option.textAlignment = (option.textAlignment & Qt::AlignVertical_Mask) | Qt::AlignLeft;
    QImage picture(option.rect.size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setFont(header->font());
    header->style()->drawControl(QStyle::CE_Header, &option, &painter, header);
    return picture;
  };
  const QImage with = draw(text), without = draw(QString());
  // A letter's faint edge over a picture stretched to another width may
  // vanish into it; its body does not.
  const auto inked = [](QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) > 48;
  };
  int left = width, right = -1;
  for (int y = 0; y < with.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(with.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(without.constScanLine(y));
    for (int x = 0; x < with.width(); ++x)
      if (inked(a[x], b[x])) left = std::min(left, x), right = std::max(right, x);
  }
  return right < left ? 0 : right - left + 1;
}

int HeaderLabelWidth(const QHeaderView* header, int column, const QString& text) {
  return HeaderLabel(header, column, text).width();
}

int DecorationWidth(const QAbstractItemView* view, const QVariant& decoration) {
  if (decoration.canConvert<QPixmap>() && !decoration.value<QPixmap>().isNull())
    return decoration.value<QPixmap>().deviceIndependentSize().toSize().width();
  if (decoration.canConvert<QIcon>() && !decoration.value<QIcon>().isNull()) {
    const QSize size = view->iconSize();
    return size.isValid() ? size.width() : view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
  }
  return 0;
}

// The cell's text as Qt's delegates write it: dates and numbers in the
// view's locale.
QString CellText(const QAbstractItemView* view, const QModelIndex& index) {
  static const QStyledItemDelegate kWriter;
  const QVariant value = index.data(Qt::DisplayRole);
  return value.isValid() ? kWriter.displayText(value, view->locale()) : QString();
}

// What a cell needs: its text, decoration and check box, each with the
// item's margin on both sides.
int CellWidth(const QAbstractItemView* view, const QModelIndex& index) {
  const QString text = CellText(view, index);
  const QVariant font = index.data(Qt::FontRole);
  const QFontMetrics metrics(font.canConvert<QFont>() ? font.value<QFont>() : view->font());
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  int width = text.isEmpty() ? 0 : metrics.horizontalAdvance(text) + 2 * margin;
  if (const int decoration = DecorationWidth(view, index.data(Qt::DecorationRole)); decoration > 0)
    width += decoration + 2 * margin;
  if (index.data(Qt::CheckStateRole).isValid())
    width += view->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view) + 2 * margin;
  return width;
}

void CollectCells(const QAbstractItemView* view, const QHeaderView* header, const QModelIndex& parent,
                  QStringList* cut) {
  const QAbstractItemModel* model = view->model();
  const auto* tree = qobject_cast<const QTreeView*>(view);
  for (int row = 0; row < model->rowCount(parent); ++row) {
    for (int column = 0; column < model->columnCount(parent); ++column) {
      if (header->isSectionHidden(column)) continue;
      const QModelIndex index = model->index(row, column, parent);
      const QString text = CellText(view, index);
      if (text.isEmpty()) continue;
      const int room = view->visualRect(index).width();
      // A cell shown shortened is whole in its tooltip.
      if (CellWidth(view, index) > room && !index.data(Qt::ToolTipRole).toString().contains(text)) {
        const QString where = parent.isValid() ? index.parent().data().toString() + "/" : QString();
        *cut << QStringLiteral("%1%2,%3: %4").arg(where).arg(row).arg(column).arg(text);
      }
    }
    const QModelIndex first = model->index(row, 0, parent);
    if (tree != nullptr && tree->isExpanded(first)) CollectCells(view, header, first, cut);
  }
}

}  // namespace

QStringList CutTexts(const QAbstractItemView* view) {
  QStringList cut;
  const QHeaderView* header = HeaderOf(view);
  const QAbstractItemModel* model = view->model();
  if (header == nullptr || model == nullptr) return cut;
  if (!header->isHidden()) {
    const QFontMetrics metrics(header->font());
    for (int column = 0; column < header->count(); ++column) {
      if (header->isSectionHidden(column)) continue;
      const QString text = model->headerData(column, Qt::Horizontal).toString();
      if (text.isEmpty()) continue;
      // A header of several lines needs its widest line's width and room
      // for every line.
      const QStringList lines = text.split(u'\n');
      int widest = 0;
      for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
      const bool tall = static_cast<int>(lines.size()) * metrics.height() > header->height();
      // The text drawn in its section as it is drawn in one with room to
      // spare: a style may clip a label short of the room it reports.
      const int width = header->sectionSize(column);
      const bool clipped =
          DrawnTextWidth(header, column, text, width) < DrawnTextWidth(header, column, text, width + widest + 100);
      if (widest > HeaderLabelWidth(header, column, text) || tall || clipped)
        cut << QStringLiteral("header %1: %2").arg(column).arg(text);
    }
  }
  CollectCells(view, header, {}, &cut);
  return cut;
}

QStringList HeadersPastTheEdge(const QAbstractItemView* view) {
  QStringList cut;
  const QHeaderView* header = HeaderOf(view);
  const QAbstractItemModel* model = view->model();
  if (header == nullptr || model == nullptr || header->isHidden()) return cut;
  const int edge = view->viewport()->width();
  const QFontMetrics metrics(header->font());
  for (int column = 0; column < header->count(); ++column) {
    if (header->isSectionHidden(column)) continue;
    const int left = header->sectionViewportPosition(column);
    if (left + header->sectionSize(column) <= edge) continue;
    const QString text = model->headerData(column, Qt::Horizontal).toString();
    if (left >= edge) {
      cut << QStringLiteral("header %1: %2 lies past the view's edge").arg(column).arg(text);
      continue;
    }
    // The label starts where the style puts it and shows up to the edge.
    const QRect label = HeaderLabel(header, column, text);
    const int shown = std::min(label.right(), edge - 1 - left) - label.left() + 1;
    int widest = 0;
    for (const QString& line : text.split(u'\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    if (widest > shown)
      cut << QStringLiteral("header %1: %2 cut by the view's edge (%3 of %4 pixels shown)")
                 .arg(column)
                 .arg(text)
                 .arg(std::max(shown, 0))
                 .arg(widest);
  }
  return cut;
}
