// The texts a table or tree view would show cut short: each header text
// and each cell text (with its decoration and check box) measured in its
// font against the room its section or cell gives it, the style's margins
// taken off; a header text also drawn by the style, and cut where less of
// it shows than in a much wider section. The view measures nothing here,
// so a wrong hint of its own does not hide a cut.
#pragma once

#include <QStringList>

class QAbstractItemView;

// "header <column>: <text>" and "<row>,<column>: <text>", one for each
// text that does not fit whole; cells of the top-level rows and, in a
// tree, of the rows shown expanded below them. A cell whose tooltip shows
// its text whole does not count.
QStringList CutTexts(const QAbstractItemView* view);

// "header <column>: <text> ..." for each header section of a shown view
// that the view's edge cuts: its text reaches past the viewport, or the
// section lies wholly beyond it. Read where the view is scrolled now, as a
// person sees it.
QStringList HeadersPastTheEdge(const QAbstractItemView* view);
