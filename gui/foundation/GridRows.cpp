/*
 * Builds each heading as a nested row layout, so that caption and line share one grid cell; the
 * counting variant adds only the step to the next row.
 */
#include "gui/foundation/GridRows.h"

#include <QHBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/StyledFrame.h"

void AddGridLabelRow(QGridLayout* grid, const QString& caption, int row, int column, int row_span, int column_span,
                     Qt::Alignment alignment) {
  auto* label = new CAccLabel(QStringLiteral("   ") + caption);
  // Label and line start without a parent; the widget the grid lays out becomes it.
  CStyledFrame* line = CreateStyledFrame(nullptr, QFrame::HLine | QFrame::Sunken);
  auto* layout = new QHBoxLayout;
  layout->addWidget(label, 0);
  layout->addWidget(line, 1);
  grid->addLayout(layout, row, column, row_span, column_span, alignment);
}

void AddGridRow(QGridLayout* grid, const QString& caption, int& row, int column, int row_span, int column_span,
                Qt::Alignment alignment) {
  AddGridLabelRow(grid, caption, row, column, row_span, column_span, alignment);
  ++row;
}
