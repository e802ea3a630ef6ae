// Section headings of the settings grids: the caption at its natural
// width followed by a skinned line that fills the rest of the cell.
#pragma once

#include <QGridLayout>
#include <QString>

void AddGridLabelRow(QGridLayout* grid, const QString& caption, int row, int column, int row_span, int column_span,
                     Qt::Alignment alignment = {});
// The same at the row `row`, which then moves on by one.
void AddGridRow(QGridLayout* grid, const QString& caption, int& row, int column, int row_span, int column_span,
                Qt::Alignment alignment = {});
