// Columns of the program's tables and trees wide enough for their texts:
// the header's own text and every cell now laid out, so that neither is
// cut short with "...".
#pragma once

class QAbstractItemView;
class QHeaderView;

// The horizontal header of a table view or the header of a tree view; null
// for other views.
QHeaderView* ColumnHeader(const QAbstractItemView* view);

// The width column `column` needs: the wider of its header section's hint
// (the text with the style's margins, and the sort indicator's room where
// one is shown) and its cells' hints (decorations and persistent editors
// included); 0 for a hidden column.
int ColumnContentsWidth(const QAbstractItemView* view, int column);

// Widens each shown column that is narrower than it needs; a column wider
// than that keeps its width, so the widths a page chose stay its minimum,
// unless the columns of a shown view together run past its edge: then the
// wider ones give up what they do not need. The last column, when the
// header stretches it, takes the room left and keeps the width it needs
// when there is none (the view then scrolls rather than cutting it),
// unless the view has a column that may be shortened (KeepColumnsFitted):
// that column then gives up what is still missing, down to its title, and
// its texts are elided. Without a model or header it does nothing.
void FitColumnsToContents(QAbstractItemView* view);

// Fits the columns now and again whenever the model the view has now
// changes its rows or their texts, and when the view is shown (the style
// sheet's margins reach it then) or resized; for a list whose rows come
// and go. `elided_column`, when given, is the column (a path, never the
// last) that is shortened, its texts elided in the middle, so that the
// columns after it stay in the view.
void KeepColumnsFitted(QAbstractItemView* view, int elided_column = -1);
