/*
 * Lets accessibility clients read and operate a QTableView as a grid of cells and headers.
 * CTableAccessible turns child numbers, screen points and row and column questions into calls to
 * CellAt, which makes a CTableCellAccessible on first demand, registers it and keeps its id in
 * m_parts. Such a part stores its region and position and asks the view again at each question,
 * while modelChange drops all parts. child and indexOfChild must use the same numbering, row by
 * row with the shown headers included. CellHoldingEditor leads back from an editor widget to its
 * cell.
 */
#include "gui/foundation/TableAccessible.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>

namespace {

using Region = CTableAccessible::Region;

// One cell or header of a table view, found again by its row and column
// at each question, so that it reads the model as it is now.
class CTableCellAccessible : public QAccessibleInterface,
                             public QAccessibleTableCellInterface,
                             public QAccessibleActionInterface {
 public:
  CTableCellAccessible(QTableView* view, Region region, int row, int column)
      : m_view(view), m_region(region), m_row(row), m_column(column) {}

  QModelIndex Index() const {
    // Headers get an invalid index too, which leaves them without an editor or children and makes
    // doAction do nothing for them.
    if (m_view == nullptr || m_view->model() == nullptr || m_region != Region::Cell) return {};
    return m_view->model()->index(m_row, m_column, m_view->rootIndex());
  }

  CTableAccessible* Table() const {
    // Looks the table up at each call instead of storing it; null when the view is gone or its
    // interface is of another class, so callers must test the result.
    return m_view == nullptr ? nullptr : dynamic_cast<CTableAccessible*>(QAccessible::queryAccessibleInterface(m_view));
  }
  Region Kind() const { return m_region; }
  int Row() const { return m_row; }
  int Column() const { return m_column; }

  // The widget the view shows over the cell (an open editor), if any.
  QWidget* Editor() const {
    const QModelIndex index = Index();
    return index.isValid() ? m_view->indexWidget(index) : nullptr;
  }

  bool isValid() const override {
    if (m_view == nullptr || m_view->model() == nullptr) return false;
    const QAbstractItemModel* model = m_view->model();
    // The row and column were fixed when the part was made, so they are compared with the model's
    // present size; a header for row 5 turns invalid once five rows are left.
    switch (m_region) {
      case Region::Cell:
        return Index().isValid();
      case Region::ColumnHeader:
        return m_column < model->columnCount(m_view->rootIndex());
      case Region::RowHeader:
        return m_row < model->rowCount(m_view->rootIndex());
      case Region::Corner:
        return true;
    }
    return false;
  }

  // A cell has no QObject behind it, so Qt knows this interface just by the id that CellAt
  // registers.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return Table() != nullptr ? Table()->window() : nullptr; }
  QAccessibleInterface* parent() const override { return Table(); }

  // An open editor is the cell's one child, at index 0; child, indexOfChild, childAt and
  // focusChild all follow this.
  int childCount() const override { return Editor() != nullptr ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    QWidget* editor = Editor();
    return index == 0 && editor != nullptr ? QAccessible::queryAccessibleInterface(editor) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    QWidget* editor = Editor();
    // Compares the QObject behind the interface, so the answer does not depend on which interface
    // object the caller holds.
    return child != nullptr && editor != nullptr && child->object() == editor ? 0 : -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    QAccessibleInterface* editor = child(0);
    return editor != nullptr && editor->rect().contains(x, y) ? editor : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    QWidget* editor = Editor();
    // While the editor has the focus the view does not, so state leaves the cell unfocused and the
    // focus is reported for the editor instead.
    return editor != nullptr && editor->hasFocus() ? child(0) : nullptr;
  }

  QString text(QAccessible::Text kind) const override {
    if (!isValid()) return {};
    const QAbstractItemModel* model = m_view->model();
    switch (m_region) {
      case Region::Cell: {
        const QModelIndex index = Index();
        if (kind == QAccessible::Description) return index.data(Qt::AccessibleDescriptionRole).toString();
        if (kind != QAccessible::Name) return {};
        // Text meant for readers comes before the displayed text: a cell showing "3" with
        // accessible text "3 files" is read as "3 files", and as "3" if the accessible text is
        // empty.
        QString name = index.data(Qt::AccessibleTextRole).toString();
        return name.isEmpty() ? index.data(Qt::DisplayRole).toString() : name;
      }
      case Region::ColumnHeader:
        return kind == QAccessible::Name ? model->headerData(m_column, Qt::Horizontal).toString() : QString();
      case Region::RowHeader:
        return kind == QAccessible::Name ? model->headerData(m_row, Qt::Vertical).toString() : QString();
      case Region::Corner:
        return {};
    }
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!isValid()) return {};
    switch (m_region) {
      case Region::Cell: {
        // visualRect is relative to the viewport, which scrolls below the headers, so the viewport
        // and not the view maps it to the screen.
        const QRect cell = m_view->visualRect(Index());
        return cell.translated(m_view->viewport()->mapToGlobal(QPoint(0, 0)));
      }
      case Region::ColumnHeader: {
        const QHeaderView* header = m_view->horizontalHeader();
        // The section position already takes scrolling into account, so it can be negative for a
        // column scrolled partly out to the left.
        const QRect section(header->sectionViewportPosition(m_column), 0, header->sectionSize(m_column),
                            header->height());
        return section.translated(header->viewport()->mapToGlobal(QPoint(0, 0)));
      }
      case Region::RowHeader: {
        const QHeaderView* header = m_view->verticalHeader();
        const QRect section(0, header->sectionViewportPosition(m_row), header->width(), header->sectionSize(m_row));
        return section.translated(header->viewport()->mapToGlobal(QPoint(0, 0)));
      }
      case Region::Corner: {
        const QHeaderView* top = m_view->horizontalHeader();
        const QHeaderView* side = m_view->verticalHeader();
        // The corner has no section to ask, so its place comes from the headers: with the side
        // header at screen (100, 230) and 40 wide, and the top header 30 high, the corner is 40 by
        // 30 at (100, 200).
        return QRect(side->mapToGlobal(QPoint(0, -top->height())), QSize(side->width(), top->height()));
      }
    }
    return {};
  }

  QAccessible::Role role() const override {
    switch (m_region) {
      case Region::Cell:
        return QAccessible::Cell;
      case Region::ColumnHeader:
        return QAccessible::ColumnHeader;
      case Region::RowHeader:
      // The corner shares the row header's role, so code that must tell them apart has to use
      // Kind().
      case Region::Corner:
        return QAccessible::RowHeader;
    }
    return QAccessible::Cell;
  }

  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    // The part of the screen that shows cells. Headers lie outside the viewport, so just cells are
    // tested against it.
    const QRect shown(m_view->viewport()->mapToGlobal(QPoint(0, 0)), m_view->viewport()->size());
    const bool hidden = m_region == Region::Cell && (m_view->isColumnHidden(m_column) || m_view->isRowHidden(m_row));
    if (!m_view->isVisible() || hidden || (m_region == Region::Cell && !shown.intersects(rect()))) {
      state.invisible = true;
      state.offscreen = true;
    }
    // Selection, focus and check states below need a model index, which headers do not have.
    if (m_region != Region::Cell) return state;
    const QModelIndex index = Index();
    const Qt::ItemFlags flags = index.flags();
    if (flags.testFlag(Qt::ItemIsSelectable)) {
      state.selectable = true;
      state.focusable = true;
      state.multiSelectable = m_view->selectionMode() == QAbstractItemView::MultiSelection;
      state.extSelectable = m_view->selectionMode() == QAbstractItemView::ExtendedSelection;
    }
    const QItemSelectionModel* selection = m_view->selectionModel();
    if (selection != nullptr && selection->isSelected(index)) state.selected = true;
    // The view's current cell has the focus only while the view has it:
    // an editor over it, or any other control, holds it otherwise.
    if (selection != nullptr && selection->currentIndex() == index && m_view->hasFocus()) state.focused = true;
    // A valid check value is enough to report a check box; actionNames also asks for the
    // user-checkable flag, so a mark the user may not change is read out but not offered for
    // toggling.
    if (const QVariant check = index.data(Qt::CheckStateRole); check.isValid()) {
      state.checkable = true;
      state.checked = check.toInt() == Qt::Checked;
      state.checkStateMixed = check.toInt() == Qt::PartiallyChecked;
    }
    state.editable = flags.testFlag(Qt::ItemIsEditable);
    return state;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // Each cast selects the base that the caller will read the void pointer as; without it the
    // address would be wrong for a class with several bases. Headers answer as table cells too,
    // but offer no actions.
    if (type == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
    if (type == QAccessible::ActionInterface && m_region == Region::Cell)
      return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  // QAccessibleTableCellInterface
  bool isSelected() const override { return state().selected; }
  QList<QAccessibleInterface*> columnHeaderCells() const override {
    // Table() is null whenever m_view is, so testing it first also protects the use of m_view
    // after it. A hidden header yields an empty list.
    QAccessibleInterface* header = Table() != nullptr && !m_view->horizontalHeader()->isHidden()
                                       ? Table()->CellAt(Region::ColumnHeader, 0, m_column)
                                       : nullptr;
    return header != nullptr ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
  }
  QList<QAccessibleInterface*> rowHeaderCells() const override {
    QAccessibleInterface* header = Table() != nullptr && !m_view->verticalHeader()->isHidden()
                                       ? Table()->CellAt(Region::RowHeader, m_row, 0)
                                       : nullptr;
    return header != nullptr ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
  }
  int columnIndex() const override { return m_column; }
  int rowIndex() const override { return m_row; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return Table(); }

  // QAccessibleActionInterface: a cell with a check box toggles it; any
  // cell can become the current one.
  QStringList actionNames() const override {
    QStringList names;
    if (state().checkable && Index().flags().testFlag(Qt::ItemIsUserCheckable)) names << toggleAction();
    names << setFocusAction();
    return names;
  }
  void doAction(const QString& action) override {
    const QModelIndex index = Index();
    if (!index.isValid()) return;
    if (action == toggleAction()) {
      // Just a full check mark is cleared; an unchecked or partially checked cell becomes checked.
      const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
      m_view->model()->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    } else if (action == setFocusAction()) {
      // Both calls are needed: state reports a cell as focused when it is the current index and
      // the view has the keyboard focus.
      m_view->setCurrentIndex(index);
      m_view->setFocus(Qt::OtherFocusReason);
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Turns null when the view is destroyed, so a part that is still registered answers as invalid
  // instead of reaching into a dead view.
  QPointer<QTableView> m_view;
  Region m_region;
  int m_row;
  int m_column;
};

}  // namespace

CTableAccessible::CTableAccessible(QTableView* view) : QAccessibleWidget(view, QAccessible::Table) {}

CTableAccessible::~CTableAccessible() { ForgetCells(); }

// The cast holds because the constructor accepts nothing but a QTableView.
QTableView* CTableAccessible::View() const { return static_cast<QTableView*>(widget()); }

// isHidden asks about the header itself and not its window, so hiding a window that was on screen
// does not shift the child numbers.
bool CTableAccessible::ColumnHeaderShown() const { return !View()->horizontalHeader()->isHidden(); }

bool CTableAccessible::RowHeaderShown() const { return !View()->verticalHeader()->isHidden(); }

QAccessible::State CTableAccessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  // With a current cell, the cell holds the focus a reader hears.
  if (state.focused && View()->currentIndex().isValid()) state.focused = false;
  return state;
}

int CTableAccessible::columnCount() const {
  const QAbstractItemModel* model = View()->model();
  // Counts are taken below the view's root index, as a view may show just a branch of its model.
  return model == nullptr ? 0 : model->columnCount(View()->rootIndex());
}

int CTableAccessible::rowCount() const {
  const QAbstractItemModel* model = View()->model();
  return model == nullptr ? 0 : model->rowCount(View()->rootIndex());
}

int CTableAccessible::childCount() const {
  if (View()->model() == nullptr) return 0;
  // Shown headers add a row and a column: 3 rows and 2 columns with both headers give 4 * 3 = 12
  // children, and with the row header hidden 4 * 2 = 8.
  return (rowCount() + (ColumnHeaderShown() ? 1 : 0)) * (columnCount() + (RowHeaderShown() ? 1 : 0));
}

// Returns the one part for a region and position, or null if the position does not exist. Callers
// pass 0 for the coordinate a header does not use; another value would make a second part for the
// same header.
QAccessibleInterface* CTableAccessible::CellAt(Region region, int row, int column) const {
  const auto key = std::make_tuple(int(region), row, column);
  if (const auto found = m_parts.constFind(key); found != m_parts.constEnd())
    return QAccessible::accessibleInterface(*found);
  auto* made = new CTableCellAccessible(View(), region, row, column);
  // Tested before registration, while the object still belongs to this function and can be deleted
  // directly. Afterwards it belongs to Qt's cache and must go by its id, as in ForgetCells.
  if (!made->isValid()) {
    delete made;
    return nullptr;
  }
  m_parts.insert(key, QAccessible::registerAccessibleInterface(made));
  return made;
}

QAccessibleInterface* CTableAccessible::child(int index) const {
  // This also guards the division below: a width of 0 makes childCount 0, so no index gets past.
  if (index < 0 || index >= childCount()) return nullptr;
  const int rowHeader = RowHeaderShown() ? 1 : 0;
  const int width = columnCount() + rowHeader;
  // With 3 rows, 2 columns and both headers the width is 3. Index 7 gives row 2, column 1, and
  // after both headers are taken off, cell (1, 0); index 3 is the header of row 0, and index 2 the
  // header of column 1.
  int row = index / width;
  int column = index % width;
  if (ColumnHeaderShown()) {
    // The first grid row is the column header; its first place is the corner if row headers are
    // shown as well.
    if (row == 0)
      return rowHeader != 0 && column == 0 ? CellAt(Region::Corner, 0, 0)
                                           : CellAt(Region::ColumnHeader, 0, column - rowHeader);
    --row;
  }
  if (rowHeader != 0) {
    if (column == 0) return CellAt(Region::RowHeader, row, 0);
    --column;
  }
  return CellAt(Region::Cell, row, column);
}

int CTableAccessible::indexOfChild(const QAccessibleInterface* child) const {
  const auto* cell = dynamic_cast<const CTableCellAccessible*>(child);
  // Null, parts of other tables and parts whose row or column is gone have no number here.
  if (cell == nullptr || cell->Table() != this || !cell->isValid()) return -1;
  const int rowHeader = RowHeaderShown() ? 1 : 0;
  const int columnHeader = ColumnHeaderShown() ? 1 : 0;
  const int width = columnCount() + rowHeader;
  // The inverse of child: with both headers and 2 columns, cell (1, 0) gives (1 + 1) * 3 + 1 + 0 =
  // 7. A header part made before its header was hidden gives -1, since child no longer counts it.
  switch (cell->Kind()) {
    case Region::Corner:
      return rowHeader != 0 && columnHeader != 0 ? 0 : -1;
    case Region::ColumnHeader:
      return columnHeader != 0 ? rowHeader + cell->Column() : -1;
    case Region::RowHeader:
      return rowHeader != 0 ? (cell->Row() + columnHeader) * width : -1;
    case Region::Cell:
      return (cell->Row() + columnHeader) * width + rowHeader + cell->Column();
  }
  return -1;
}

QAccessibleInterface* CTableAccessible::childAt(int x, int y) const {
  // The cells and the header each have their own viewport, so the screen point is mapped
  // separately for each.
  const QPoint inViewport = View()->viewport()->mapFromGlobal(QPoint(x, y));
  const QModelIndex index = View()->indexAt(inViewport);
  if (index.isValid()) return CellAt(Region::Cell, index.row(), index.column());
  const QHeaderView* top = View()->horizontalHeader();
  if (!top->isHidden()) {
    const QPoint inHeader = top->viewport()->mapFromGlobal(QPoint(x, y));
    if (top->viewport()->rect().contains(inHeader)) {
      // Gives the model's column number even if the user has moved columns, and -1 beyond the last
      // section.
      const int section = top->logicalIndexAt(inHeader.x());
      return section < 0 ? nullptr : CellAt(Region::ColumnHeader, 0, section);
    }
  }
  return nullptr;
}

QAccessibleInterface* CTableAccessible::focusChild() const {
  const QModelIndex current = View()->currentIndex();
  if (!current.isValid()) return nullptr;
  // Null while an editor or another control has the focus, in line with the cell's focused state.
  if (View()->hasFocus()) return CellAt(Region::Cell, current.row(), current.column());
  return nullptr;
}

void* CTableAccessible::interface_cast(QAccessible::InterfaceType type) {
  // The table interface is a separate base, so it needs its own cast; other types are left to
  // QAccessibleWidget.
  if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

// Takes model rows and columns without headers, unlike child; a position outside the model gives
// null.
QAccessibleInterface* CTableAccessible::cellAt(int row, int column) const { return CellAt(Region::Cell, row, column); }

int CTableAccessible::selectedCellCount() const {
  return View()->selectionModel() == nullptr ? 0 : int(View()->selectionModel()->selectedIndexes().size());
}

QList<QAccessibleInterface*> CTableAccessible::selectedCells() const {
  QList<QAccessibleInterface*> cells;
  if (View()->selectionModel() == nullptr) return cells;
  for (const QModelIndex& index : View()->selectionModel()->selectedIndexes())
    if (QAccessibleInterface* cell = CellAt(Region::Cell, index.row(), index.column())) cells << cell;
  return cells;
}

QString CTableAccessible::columnDescription(int column) const {
  const QAbstractItemModel* model = View()->model();
  return model == nullptr ? QString() : model->headerData(column, Qt::Horizontal).toString();
}

QString CTableAccessible::rowDescription(int row) const {
  const QAbstractItemModel* model = View()->model();
  return model == nullptr ? QString() : model->headerData(row, Qt::Vertical).toString();
}

QList<int> CTableAccessible::selectedColumns() const {
  QList<int> columns;
  if (View()->selectionModel() == nullptr) return columns;
  // Qt lists a column here if all its rows are selected, so a column with a few selected cells is
  // left out; the 0 just picks the row of the returned indexes.
  for (const QModelIndex& index : View()->selectionModel()->selectedColumns(0)) columns << index.column();
  return columns;
}

QList<int> CTableAccessible::selectedRows() const {
  QList<int> rows;
  if (View()->selectionModel() == nullptr) return rows;
  // As with columns, just rows selected across their full width are listed.
  for (const QModelIndex& index : View()->selectionModel()->selectedRows(0)) rows << index.row();
  return rows;
}

bool CTableAccessible::isColumnSelected(int column) const {
  return View()->selectionModel() != nullptr && View()->selectionModel()->isColumnSelected(column, View()->rootIndex());
}

bool CTableAccessible::isRowSelected(int row) const {
  return View()->selectionModel() != nullptr && View()->selectionModel()->isRowSelected(row, View()->rootIndex());
}

bool CTableAccessible::selectRow(int row) {
  // The result says that there is a model and that selection is allowed; what gets selected is up
  // to the view's selection mode and behavior.
  if (View()->model() == nullptr || View()->selectionMode() == QAbstractItemView::NoSelection) return false;
  View()->selectRow(row);
  return true;
}

bool CTableAccessible::selectColumn(int column) {
  if (View()->model() == nullptr || View()->selectionMode() == QAbstractItemView::NoSelection) return false;
  View()->selectColumn(column);
  return true;
}

bool CTableAccessible::unselectRow(int row) {
  QItemSelectionModel* selection = View()->selectionModel();
  // rowCount is 0 without a model, so the range test also protects the model calls below.
  if (selection == nullptr || row < 0 || row >= rowCount()) return false;
  const QModelIndex first = View()->model()->index(row, 0, View()->rootIndex());
  const QModelIndex last = View()->model()->index(row, columnCount() - 1, View()->rootIndex());
  // Deselects one rectangle and leaves the rest of the selection alone: for row 2 of a table with
  // 4 columns it runs from (2, 0) to (2, 3).
  selection->select(QItemSelection(first, last), QItemSelectionModel::Deselect);
  return true;
}

bool CTableAccessible::unselectColumn(int column) {
  QItemSelectionModel* selection = View()->selectionModel();
  // Same guard as in unselectRow: without a model columnCount is 0 and no column passes.
  if (selection == nullptr || column < 0 || column >= columnCount()) return false;
  const QModelIndex first = View()->model()->index(0, column, View()->rootIndex());
  const QModelIndex last = View()->model()->index(rowCount() - 1, column, View()->rootIndex());
  selection->select(QItemSelection(first, last), QItemSelectionModel::Deselect);
  return true;
}

// Parts are keyed by position, and an inserted or removed row can put other data there, so all are
// dropped whatever the event reports; CellAt makes them anew when asked.
void CTableAccessible::modelChange(QAccessibleTableModelChangeEvent*) { ForgetCells(); }

void CTableAccessible::ForgetCells() {
  // The map is emptied before the deletions and the loop runs over a copy, so a CellAt call made
  // meanwhile cannot find an id about to go or disturb the loop.
  const auto parts = m_parts;
  m_parts.clear();
  for (const QAccessible::Id id : parts) QAccessible::deleteAccessibleInterface(id);
}

// Finds the table cell that a widget is the editor of, or null. The widget must be a direct child
// of the view's viewport; a control deeper inside an editor does not count.
QAccessibleInterface* CellHoldingEditor(const QWidget* widget) {
  for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
    auto* view = qobject_cast<QTableView*>(const_cast<QWidget*>(up));
    if (view == nullptr || view->model() == nullptr || widget->parentWidget() != view->viewport()) continue;
    // The widget's geometry is relative to its parent, here the viewport, which is the coordinate
    // system indexAt expects.
    const QModelIndex index = view->indexAt(widget->geometry().center());
    // Lying over a cell is not enough: the view must name this very widget as the cell's index
    // widget.
    if (!index.isValid() || view->indexWidget(index) != widget) return nullptr;
    auto* table = dynamic_cast<CTableAccessible*>(QAccessible::queryAccessibleInterface(view));
    return table == nullptr ? nullptr : table->cellAt(index.row(), index.column());
  }
  return nullptr;
}
