/*
 * Fills a read-only results table through one shared cursor, m_row and m_column. The cell methods
 * format a value into an item, some add a rating to it, and they hand it to AddItem, which places
 * it and steps right; NextRow starts the next line. The header labels decide the column count, so
 * SetHeaders has to come before the cells of a table with another layout. It neither clears cells
 * nor moves the cursor back.
 */
#include "gui/pages/optimize/BeforeAfterTable.h"

#include <QHeaderView>

#include "gui/clients/HealthStatus.h"
#include "gui/foundation/ColumnFitting.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/Translation.h"

namespace {

constexpr Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;

QTableWidgetItem* CentredItem(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(kCentred);
  return item;
}

}  // namespace

CBeforeAfterTable::CBeforeAfterTable(QWidget* parent)
    : QTableWidget(parent), CTranslatable(kProgramTranslationContext) {
  ApplySettings();
  SetCentredHeader({QString(), QString(), Tr("Before"), Tr("After")});
  const int widths[] = {25, 200, 150, 150};
  // Widths can only be set once SetCentredHeader has created the four columns, so this loop comes
  // last.
  for (int column = 0; column < 4; ++column) setColumnWidth(column, widths[column]);
}

void CBeforeAfterTable::FitColumns() { FitColumnsToContents(this); }

void CBeforeAfterTable::showEvent(QShowEvent* event) {
  QTableWidget::showEvent(event);
  FitColumns();
}

QString CBeforeAfterTable::Tr(const char* source) const { return QString::fromStdU16String(Translate(source)); }

void CBeforeAfterTable::ApplySettings() {
  verticalHeader()->hide();
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(true);
  setShowGrid(true);
  // With sorting on, Qt may move a row as soon as an item is set in it, and the cursor would then
  // point at the wrong row.
  setSortingEnabled(false);
  setUpdatesEnabled(true);
  setTabKeyNavigation(false);
  setSelectionMode(QAbstractItemView::NoSelection);
}

void CBeforeAfterTable::SetCentredHeader(const QStringList& labels) {
  if (columnCount() != labels.size()) setColumnCount(static_cast<int>(labels.size()));
  setHorizontalHeaderLabels(labels);
  for (int column = 0; column < columnCount(); ++column) {
    // The header items exist only after the labels are set, so the alignment is applied to them
    // afterwards.
    if (QTableWidgetItem* header = horizontalHeaderItem(column)) header->setTextAlignment(kCentred);
  }
}

void CBeforeAfterTable::SetHeaders(const QStringList& labels) {
  ApplySettings();
  SetCentredHeader(labels);
}

void CBeforeAfterTable::AddItem(QTableWidgetItem* item) {
  if (rowCount() < m_row + 1) setRowCount(m_row + 1);
  if (m_column < columnCount()) {
    setItem(m_row, m_column, item);
  } else {
    delete item;  // past the last column the table would not take it
  }
  // The cursor advances for a dropped item too, so it can stand past the last column until NextRow
  // sets it back to 0.
  ++m_column;
}

void CBeforeAfterTable::AddTextCell(const QString& text) { AddItem(new QTableWidgetItem(text)); }

void CBeforeAfterTable::ApplyRating(QTableWidgetItem* item, int rating) const {
  const char* suffix = nullptr;
  const char* icon = nullptr;
  switch (rating) {
    case HealthPoor:
      suffix = " (POOR)";
      icon = "status_poor_16.png";
      break;
    case HealthFair:
      suffix = " (GOOD)";
      icon = "status_good_16.png";
      break;
    case HealthExcellent:
      suffix = " (EXCELLENT)";
      icon = "status_excellent_16.png";
      break;
    default:
      return;
  }
  // The word is appended to the text already there, so callers set the text first.
  item->setText(item->text() + Tr(suffix));
  item->setIcon(QIcon(LoadSkinPixmap(QString::fromLatin1(icon))));
}

void CBeforeAfterTable::AddPercentCell(double percent, int rating) {
  // The padding below tests the rounded number: 99.6 becomes 100 and gets no spaces, 7.2 with
  // HealthPoor reads "  7% (POOR)", and 0.4 becomes 0 and gets four spaces.
  const int32_t n = TruncateToInt32(RoundToDecimals(percent, 0));
  QString text = Tr("%1%").arg(n);
  if (n == 0) {
    text.prepend(QStringLiteral("    "));
  } else if (n < 100) {
    text.prepend(QStringLiteral("  "));
  }
  QTableWidgetItem* item = CentredItem(text);
  ApplyRating(item, rating);
  AddItem(item);
}

QString CBeforeAfterTable::NumberText(double value, bool isSize) const {
  // Counts are cut, not rounded as percentages are: 3.9 gives "3".
  return isSize ? FormatByteSize(value) : QString::number(TruncateToInt32(value));
}

void CBeforeAfterTable::AddNumberCell(double value, bool isSize) { AddItem(CentredItem(NumberText(value, isSize))); }

void CBeforeAfterTable::AddRatedValueCell(double value, int rating, bool isSize) {
  QTableWidgetItem* item = CentredItem(NumberText(value, isSize));
  ApplyRating(item, rating);
  AddItem(item);
}

// Writes five cells from the cursor on, so it expects column 0 and five columns; with the
// constructor's four, the last count would be dropped.
void CBeforeAfterTable::AddSelectedFileRow(const QString& fileName, double size, int fragmentsBefore,
                                           int fragmentsAfter) {
  auto* icon = new QTableWidgetItem;
  icon->setIcon(QIcon(LoadSkinPixmap(QStringLiteral("bullet_info_16.png"))));
  AddItem(icon);
  AddTextCell(fileName);
  AddItem(CentredItem(FormatByteSize(size)));
  AddItem(CentredItem(QString::number(fragmentsBefore)));
  AddItem(CentredItem(QString::number(fragmentsAfter)));
  NextRow();
}
