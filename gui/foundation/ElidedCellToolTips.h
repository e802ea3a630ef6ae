// Tooltips for the cells of an item view whose text is shortened: pointing
// at such a cell shows its whole text, as long as the model gives the cell
// no tooltip of its own.
#pragma once

class QAbstractItemView;
class QModelIndex;

// Installs the tooltips on `view` for its life.
void InstallElidedCellToolTips(QAbstractItemView* view);
// Whether the view draws the cell's text shortened: the text is wider than
// the room the cell leaves it beside its check box and icon.
bool IsCellTextElided(const QAbstractItemView* view, const QModelIndex& index);
