// Tab in the order a person reads a window: the order of its layouts, each
// row or column from its start, a grid's and a form's cells row by row, a
// tab widget's tabs before its page; widgets outside any layout (a scroll
// area's page, a table's cell widgets) right after the widget that holds
// them, in the order they were made.
#pragma once

#include <QList>

class QWidget;

// The controls under `root` that Tab stops at, in reading order (hidden
// ones too: they take their place once shown).
QList<QWidget*> TabStopsAsRead(QWidget* root);

// Links the focus chain of `window` in reading order; nothing changes
// where it already is.
void OrderTabAsRead(QWidget* window);
