// CBeforeAfterTable: the read-only table of the statistics tab's result
// widgets. It is filled cell by cell through a cursor, left to right and
// row by row, and formats each kind of value the same way wherever it is
// used: percentages as whole numbers with a rating word and icon, sizes
// through FormatByteSize, counts as decimal integers. Its columns are
// widened to their header texts and cells when it is shown; the widths the
// result widgets give are the least they get.
#pragma once

#include <QStringList>
#include <QTableWidget>

#include "common/translation/Translatable.h"

class CBeforeAfterTable : public QTableWidget, public CTranslatable {
 public:
  explicit CBeforeAfterTable(QWidget* parent = nullptr);

  // The table settings again, and `labels` as the centred header.
  void SetHeaders(const QStringList& labels);

  // Puts `item` (the table owns it) at the cursor, growing the row count to
  // reach it, and moves one column right. Past the last column the item is
  // dropped.
  void AddItem(QTableWidgetItem* item);
  void SkipCell() { ++m_column; }
  // Column 0 of the next row; adds no row by itself.
  void NextRow() {
    ++m_row;
    m_column = 0;
  }

  void AddTextCell(const QString& text);
  // Rounded to a whole percent; `rating` a HealthStatus (others: plain).
  void AddPercentCell(double percent, int rating);
  // A size (FormatByteSize) or a count (truncated to 32 bits).
  void AddNumberCell(double value, bool isSize);
  void AddRatedValueCell(double value, int rating, bool isSize);
  // A whole row of the selected-files table, then the next row.
  void AddSelectedFileRow(const QString& fileName, double size, int fragmentsBefore, int fragmentsAfter);

  // Widens the columns that are too narrow for their texts, as showing the
  // table does; for a table whose rows are then sized to their contents.
  void FitColumns();

  int CurrentRow() const { return m_row; }
  int CurrentColumn() const { return m_column; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ApplySettings();
  void SetCentredHeader(const QStringList& labels);
  QString Tr(const char* source) const;
  QString NumberText(double value, bool isSize) const;
  // Appends the rating's word to `item`'s text and sets its icon.
  void ApplyRating(QTableWidgetItem* item, int rating) const;

  int m_row = 0;
  int m_column = 0;
};
