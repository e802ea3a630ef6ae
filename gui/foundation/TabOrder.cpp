/*
 * Lists a window's Tab stops in reading order and relinks Qt's focus chain to match. CReadingOrder
 * walks down from the root, with Widget and Layout calling each other, and collects into m_stops.
 * The shared m_seen set gives each widget the place where it is first met, so the order of the
 * steps inside Widget decides the result. OrderTabAsRead compares that list with the present chain
 * and changes the chain if they differ.
 */
#include "gui/foundation/TabOrder.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QSet>
#include <QSplitter>
#include <QTabWidget>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace {

// Holds the state of a single walk; m_seen and m_stops are not reset, so each walk needs a new
// object.
class CReadingOrder {
 public:
  explicit CReadingOrder(QWidget* window) : m_window(window) {}

  void Widget(QWidget* widget) {
    // A child that is a window of its own has a separate focus chain and is left out, while the
    // root may be a window.
    if (m_seen.contains(widget) || (widget != m_window && widget->isWindow())) return;
    m_seen.insert(widget);
    // A widget with a focus proxy passes the focus on, so it is not a stop itself.
    if (widget != m_window && (widget->focusPolicy() & Qt::TabFocus) && widget->focusProxy() == nullptr)
      m_stops << widget;
    // A tab widget's bar comes before its page.
    if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
      if (QWidget* bar = tabs->findChild<QWidget*>(u"qt_tabwidget_tabbar"_qs, Qt::FindDirectChildrenOnly)) Widget(bar);
    }
    // A splitter's panes as they stand, not as they were made.
    if (auto* splitter = qobject_cast<QSplitter*>(widget))
      for (int pane = 0; pane < splitter->count(); ++pane) Widget(splitter->widget(pane));
    // Layout items go first; the child loop then picks up widgets outside the layout, and those
    // already placed return at once through m_seen.
    if (widget->layout() != nullptr) Layout(widget->layout());
    for (QObject* child : widget->children())
      if (child->isWidgetType()) Widget(static_cast<QWidget*>(child));
  }

  QList<QWidget*> Stops() const { return m_stops; }

 private:
  void Layout(QLayout* layout) {
    struct Cell {
      int row, column;
      QLayoutItem* item;
    };
    std::vector<Cell> cells;
    for (int index = 0; index < layout->count(); ++index) {
      // Layouts other than grids and forms keep their item order: all items share row 0 and the
      // index serves as the column.
      int row = 0, column = index;
      if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
      } else if (auto* form = qobject_cast<QFormLayout*>(layout)) {
        QFormLayout::ItemRole role;
        form->getItemPosition(index, &row, &role);
        // Labels and spanning items get column 0 and fields column 1, so a label is read before
        // its field.
        column = role == QFormLayout::FieldRole ? 1 : 0;
      }
      cells.push_back({row, column, layout->itemAt(index)});
    }
    // Cells at (1,0), (0,1), (0,0) come out as (0,0), (0,1), (1,0); the stable sort keeps item
    // order where two share a cell.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; });
    for (const Cell& cell : cells) {
      if (QWidget* widget = cell.item->widget())
        Widget(widget);
      else if (QLayout* inner = cell.item->layout())
        Layout(inner);
    }
  }

  QWidget* m_window;
  QSet<QWidget*> m_seen;
  QList<QWidget*> m_stops;
};

}  // namespace

QList<QWidget*> TabStopsAsRead(QWidget* root) {
  CReadingOrder order(root);
  order.Widget(root);
  return order.Stops();
}

void OrderTabAsRead(QWidget* window) {
  if (window == nullptr) return;
  const QList<QWidget*> stops = TabStopsAsRead(window);
  // The stops as the chain has them now.
  const QSet<QWidget*> wanted(stops.begin(), stops.end());
  QList<QWidget*> current;
  // The focus chain is a ring, so the walk ends when it comes back to the window.
  for (QWidget* widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain())
    if (wanted.contains(widget)) current << widget;
  if (current == stops) return;
  // Each call places the second widget after the first, so the pairs must run front to back: for
  // a, b, c first (a, b), then (b, c).
  for (int step = 1; step < stops.size(); ++step) QWidget::setTabOrder(stops[step - 1], stops[step]);
}
