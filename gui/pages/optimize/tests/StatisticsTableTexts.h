// What the statistics tab's tests read back from its tables and labels.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QTableWidget>

// The cell's text; "<none>" for a cell without an item.
inline QString CellText(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item ? item->text() : QStringLiteral("<none>");
}

inline QStringList RowTexts(const QTableWidget* table, int row) {
  QStringList texts;
  for (int column = 0; column < table->columnCount(); ++column) texts << CellText(table, row, column);
  return texts;
}

// A picture in one pixel format, for comparing.
inline QImage Picture(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); }
